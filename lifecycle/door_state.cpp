#include "lifecycle/door_state.h"

door_state door;

void reset_door_state() {
    // Saved strings are released so a reset does not leak what the last run saved.
    board_config& c = door.board_cfg;
    saved_str* strs[] = {&c.sysop_name, &c.users_path, &c.caller_log_path, &c.security_file_path,
                         &c.disp_list_path, &c.node_status_path, &c.logoff_file, &c.off_hook_command,
                         &c.node_text, &c.board_name};
    for (saved_str* s : strs) release_str(*s);
    for (saved_str& s : c.sysop_key_texts) release_str(s);
    door = door_state();
}
