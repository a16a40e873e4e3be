#include <vextra/state/door_state.h>
#include <vextra/state/door_state_impl.h>

#include <cstring>

#include <vextra/support/dosfile.h>

namespace vextra {

namespace {

// The values of program load that a plain default cannot give: PCBOARD.SYS's stand-alone
// image, blank but for its display switch, port speed and connect text. Worked out when the
// program is built: the state is in the program's data from the start, and only the pages
// of it that the run uses are ever touched.
constexpr door_state load_state() {
    door_state s;
    for (uint8_t& b : s.pcbsys_image) b = ' ';
    put_field(s.pcbsys_image + SYS_DISPLAY_FLAG, 2, "-1");
    put_field(s.pcbsys_image + SYS_PORT_SPEED, 5, "19200");
    put_field(s.pcbsys_image + SYS_CONNECT_TEXT, 5, "Local");
    return s;
}

constexpr door_state load_values = load_state();

}  // namespace

constinit door_state door = load_state();

void reset_door_state() {
    // Saved strings are released so a reset does not leak what the last run saved.
    board_config& c = door.board_cfg;
    saved_str* strs[] = {&c.sysop_name,         &c.users_path,       &c.caller_log_path,
                         &c.security_file_path, &c.disp_list_path,   &c.node_status_path,
                         &c.logoff_file,        &c.off_hook_command, &c.node_text,
                         &c.board_name};
    for (saved_str* s : strs) release_str(*s);
    for (saved_str& s : c.sysop_key_texts) release_str(s);
    // At the program's start the state is as loaded still: left alone, its pages stay unwritten.
    if (std::memcmp(&door, &load_values, sizeof door) != 0) door = load_values;
    dosfile_set_debug(door.debug_env);  // the file layer's copy of the setting follows
}

}  // namespace vextra
