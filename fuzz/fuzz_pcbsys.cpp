// PCBOARD.SYS through its loader, then the caller's USERS record read by the number it holds.
#include <vextra/bbsfiles/pcbsys.h>
#include <vextra/bbsfiles/users.h>
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_door();
    // The first 400 bytes are the USERS file (one record), the rest PCBOARD.SYS.
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = size < 400 ? size : 400;
    fuzz::write("USERS", all.substr(0, cut));
    fuzz::write("PCBOARD.SYS", all.substr(cut));
    vextra::door.pcbsys_path = "C:\\PCBOARD.SYS";
    vextra::savestr(vextra::door.board_cfg.users_path, "C:\\USERS");
    fuzz::run([] {
        vextra::load_pcbsys();
        vextra::load_user();
    });
    return 0;
}
