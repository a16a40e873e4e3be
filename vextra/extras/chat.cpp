// Sysop chat: both sides type, each in their own colour, until the sysop presses Esc.
#include <vextra/extras/chat.h>

#include <vextra/control/input.h>
#include <vextra/display/console.h>
#include <vextra/display/dispfile.h>
#include <vextra/display/output.h>
#include <vextra/state/door_state.h>

namespace vextra {

namespace {

constexpr uint8_t esc = 27;
constexpr int wrap_after_blank = 68;  // a word started past here goes to the next line
constexpr int last_column = 78;

void chat_key(uint8_t key, uint8_t previous) {
    switch (key) {
        case 10:
        case 26:
        case esc:
        case 255:
        case no_key:  // the caller is gone: nothing to show
            return;
        case ' ':
            if (where_x() > last_column) newline();
            else space();
            return;
        case 8:
        case 127:
            if (where_x() > 1) display("\b \b");
            return;
        case 13: newline(); return;
        default:
            if ((previous == ' ' && where_x() > wrap_after_blank) || where_x() > last_column)
                newline();
            emit_typed(byte_view(key));
            return;
    }
}

}  // namespace

void sysop_chat() {
    if (door.chat_active) return;
    door.chat_active = true;

    sys_flag_set(SYS_DISPLAY_FLAG, true);
    newline();
    newline();
    local_write("Press (ESC) to exit chat mode.  ");
    local_flush();
    log_show("Sysop CHAT active at @SYSTIME@", true);
    show_file("VEXCHAT");

    uint8_t last = '?';
    for (;;) {
        door.nonstop_count = 1;
        door.activity_code = '7';
        const uint8_t previous = last;
        last = get_key();
        display_mac(door.key_from_line ? "$WHITE$" : "$GREEN$");
        chat_key(last, previous);
        if ((last == esc && !door.key_from_line) || last == no_key) break;
    }

    newline();
    log_show("Sysop CHAT ended at @SYSTIME@", true);
    newline();
    door.chat_active = false;
}

}  // namespace vextra
