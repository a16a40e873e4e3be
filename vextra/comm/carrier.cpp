// Carrier loss, hang-up, and taking the modem off-hook after the caller has gone.
#include <vextra/comm/carrier.h>

#include <vextra/comm/serial.h>
#include <vextra/state/door_state.h>
#include <vextra/support/convert.h>

namespace vextra {

namespace {

// newline runs check_carrier, and check_carrier may run newline: the inner call must
// return at once.
bool carrier_guard = false;

struct guard_scope {
    bool& flag;
    explicit guard_scope(bool& f) : flag(f) { flag = true; }
    ~guard_scope() { flag = false; }
};

const carrier_hooks unset = {
    .caller_lost = [](std::string_view) {},
    .local_text = [](std::string_view) {},
};
carrier_hooks hooks = unset;

bool speeds_differ() {
    return field_view(door.pcbsys_image + SYS_PORT_SPEED, 5) !=
           field_view(door.pcbsys_image + SYS_CONNECT_TEXT, 5);
}

}  // namespace

void set_carrier_hooks(const carrier_hooks& h) {
    // A hook given as null keeps what it does while unset.
    hooks.caller_lost = h.caller_lost != nullptr ? h.caller_lost : unset.caller_lost;
    hooks.local_text = h.local_text != nullptr ? h.local_text : unset.local_text;
}

void check_carrier() {
    if (carrier_guard) return;
    guard_scope g(carrier_guard);
    // A line that never opened had no carrier to lose: start-up reports it.
    if (door.local_mode || com_carrier() || com_line_failed()) return;
    if (!door.logging_off && door.list_index != -77) {
        delay_ms(1000);
        if (!com_carrier() && (door.exit_mode == '-' || door.exit_mode == 'N')) {
            hooks.caller_lost("Carrier Lost ...");
        }
    }
    // A drop shorter than the wait still ends the visit.
    door.logging_off = true;
}

void hang_up() {
    com_drain();
    // Only a modem needs the time: to settle before the drop (longer when it connected at
    // another speed than the port's), and to see DTR low. A line with no modem behind it
    // (a pseudo-terminal, standard input/output, a socket) frees the node at once.
    const bool modem = com_has_modem();
    if (modem) delay_ms((!door.local_mode && speeds_differ()) ? 5000 : 500);
    com_dtr_off();
    if (modem) delay_ms(500);
}

text<255> read_modem_line() {
    com_drain();
    int32_t start = seconds_now();
    text<255>& work = door.input_token;
    text<255>& response = door.pending_input;
    work.clear();
    response.clear();
    while (response.empty()) {
        int32_t now = seconds_now();
        if (now > start + 5 || now < start) {  // quiet for the whole time-out, or midnight
            response = "?";
        } else if (com_char_ready()) {
            uint8_t b = com_get_char();
            if (b >= 32 && b <= 126) {
                work.push_back(b);
            } else if (b == 10 && work.len > 1) {
                // A one-character line (a numeric result code) is not a line of its own.
                response = work;
                work.clear();
            }
        } else {
            // The modem is slow; do not spin while it thinks. Nothing changes before its next
            // byte (which wakes the wait) or the second that ends the time-out.
            give_up_until(steady_moment_of_local_ms((start + 6) * 1000LL));
        }
    }
    return response;
}

void modem_off_hook() {
    if (door.board_cfg.com_port == 0 || door.local_mode) return;
    hooks.local_text("Going Off-Hook ...");
    int pass = 0;
    com_dtr_on();
    text<255> line;
    while (true) {
        ++pass;
        if (com_char_ready()) read_modem_line();
        if (com_carrier()) {
            com_dtr_off();
            delay_ms(500);
            com_dtr_on();
            delay_ms(200);
        }
        com_send("\r");
        // Flush whatever the modem still has to say until it has been quiet a while.
        do line = read_modem_line();
        while (!line.starts_with("?"));
        text<255> command(door.board_cfg.off_hook_command.view());
        command += '\r';
        com_send(command);
        do line = read_modem_line();
        while (line.starts_with("A"));  // the command's echo
        hooks.local_text(line);
        hooks.local_text(" ");
        if (line == "OK" || line.starts_with("?") || pass > 5) break;
    }
    hooks.local_text("\r\n");
}

}  // namespace vextra
