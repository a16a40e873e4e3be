// The file-security list, and the password prompt it can lead to (unanswered: the keyboard
// time-out ends it).
#include <vextra/extras/security.h>
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_door();
    vextra::door.local_mode = true;
    vextra::door.board_cfg.keyboard_timeout = 1;
    vextra::door.security_level = size ? data[0] : 0;
    fuzz::write("FSEC", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::run([] {
        vextra::check_file_security("C:\\PCB\\FILES\\FUZZ.ZIP", "C:\\FSEC");
        vextra::check_file_security("FUZZ.TXT", "C:\\FSEC");
    });
    return 0;
}
