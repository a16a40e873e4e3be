// A line of output through macro expansion and the "@X" colour codes.
#include <vextra/display/macros.h>
#include <vextra/display/output.h>
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_door();
    vextra::door.local_mode = true;
    vextra::door.board_cfg.keyboard_timeout = 1;  // a "More:" prompt left unanswered ends
    vextra::door.ansi_graphics = size > 0 && (data[0] & 1);
    vextra::text<255> line(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::run([&] {
        vextra::expand_macros(line);
        if (line.len >= 4) vextra::xcode_colour(line.view().substr(0, 4));
        vextra::display_mac_ln(std::string_view(reinterpret_cast<const char*>(data), size));
    });
    return 0;
}
