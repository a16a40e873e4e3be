// The input translation table, with the caller's typed command taken from the input.
#include <vextra/control/input.h>
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_door();
    vextra::door.local_mode = true;
    vextra::door.board_cfg.keyboard_timeout = 1;
    std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = all.find('\n');
    vextra::door.pending_input = all.substr(0, nl < 60 ? nl : 60);
    fuzz::write("VEXXMORE", nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1));
    fuzz::run([] { vextra::xlat("C:\\VEXXMORE"); });
    return 0;
}
