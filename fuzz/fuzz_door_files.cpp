// The ratio door's own files: its configuration file and the security-level file.
#include "door/kilomark.h"
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_door();
    // The door's own variables as at the start of a run (kilomark_run sets them so): the
    // mistakes of earlier inputs would pile up without end.
    kilomark = kilomark_vars();
    vextra::door.local_mode = true;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // The two files, cut at the first form feed (the configuration first).
    const std::size_t ff = all.find('\f');
    fuzz::write("KILOMARK.CFG", all.substr(0, ff));
    fuzz::write("PWRD", ff == std::string_view::npos ? std::string_view() : all.substr(ff + 1));
    fuzz::run([] {
        read_ratio_config("C:\\KILOMARK.CFG");
        read_security_file("C:\\PWRD");
        apply_comment_ratio();
        show_allowance();
    });
    return 0;
}
