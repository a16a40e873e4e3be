// PCBOARD.DAT through the board configuration loader.
#include <vextra/bbsfiles/readbas.h>
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_door();
    fuzz::write("PCBOARD.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::run([] { vextra::load_board_cfg(); });
    vextra::closefile();
    return 0;
}
