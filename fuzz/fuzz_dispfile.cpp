// A display file and a help file: "@X" codes, control lines, topics, long lines. Prompts go
// unanswered; the keyboard time-out ends them.
#include <vextra/display/dispfile.h>
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::fresh_door();
    vextra::door.local_mode = true;
    vextra::door.board_cfg.keyboard_timeout = 1;
    vextra::door.nonstop_count = 1;
    const uint8_t modes[] = {1, 2, 4};
    const uint8_t mode = modes[data[0] % 3];
    vextra::door.ansi_graphics = data[0] & 4;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // A help topic asked for: the text before the first NUL, when there is one.
    const std::size_t nul = rest.find('\0');
    if (mode == 4 && nul != std::string_view::npos && nul < 40) {
        vextra::door.pending_input = rest.substr(0, nul);
        rest.remove_prefix(nul + 1);
    }
    fuzz::write("FUZZFILE", rest);
    fuzz::run([&] { vextra::display_file("FUZZFILE", mode); });
    return 0;
}
