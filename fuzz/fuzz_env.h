// The door's environment for one fuzz input: the door state as at load, a virtual screen,
// the clock fixed, an end of program that throws, and a private folder that is drive C:
// and the current directory. File contents are fuzzed, never file names.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <vextra/state/door_state.h>
#include <vextra/lifecycle/startup.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/dosmem.h>
#include <vextra/platform/process.h>
#include <vextra/state/door_state_impl.h>

namespace fuzz {

inline const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/vextra-fuzz-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) std::abort();
        std::filesystem::path p(d);
        ::setenv("DOSDRIVE_C", p.c_str(), 1);
        // No real device is ever opened: every port's line is /dev/null.
        for (const char* com : {"COM1", "COM2", "COM3", "COM4"}) ::setenv(com, "/dev/null", 1);
        ::unsetenv("LPT1");
        std::filesystem::current_path(p);
        return p;
    }();
    return dir;
}

inline void write(const std::string& name, std::string_view data) {
    std::ofstream(folder() / name, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void fresh_door() {
    folder();
    vextra::connect_rooms();
    vextra::reset_door_state();
    vextra::dos_mem_reset();
    vextra::crt_test_mode(25);
    vextra::crt_test_clear_stdout();
    vextra::clock_set_fixed(2026, 12, 22, 10, 0, 0);
    vextra::set_program_end_hook([](int code) { throw vextra::program_ended{code}; });
    vextra::door.system_dir = "C:";
}

// Runs f; an ending of the program (a fatal failure) is an allowed result.
template <typename F>
int run(F f) {
    try {
        f();
    } catch (const vextra::program_ended& e) {
        return e.code;
    }
    return -1;
}

}  // namespace fuzz
