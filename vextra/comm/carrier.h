// Carrier loss, hang-up and the modem's off-hook dialogue.
#pragma once
#include <string_view>

#include <vextra/support/text.h>

namespace vextra {

// What carrier handling asks of the output room above it; connect_rooms
// (lifecycle/startup.h) sets them. Unset, nothing is shown or logged.
struct carrier_hooks {
    void (*caller_lost)(
        std::string_view notice);  // ends the caller's line, then shows and logs the notice
    void (*local_text)(std::string_view s);  // for the sysop's screen only
};
void set_carrier_hooks(const carrier_hooks& hooks);

void check_carrier();
void hang_up();
void modem_off_hook();
text<255> read_modem_line();

}  // namespace vextra
