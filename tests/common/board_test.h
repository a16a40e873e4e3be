// In-process fixture for PCBoard's files: a board in a temporary folder that is also the
// current directory and drive C:, a virtual screen, a fixed clock and an observable end.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lifecycle/door_state.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/crt_seam.h"
#include "platform/dos.h"
#include "platform/process.h"
#include "support/convert.h"
#include "tests/common/board.h"

using namespace vextra;

class board_test : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(b.dir());
        setenv("DOSDRIVE_C", b.dir().c_str(), 1);
        reset_door_state();
        crt_test_mode(25);
        crt_test_clear_stdout();
        clock_set_fixed(2026, 12, 22, 10, 0, 0);
        set_program_end_hook([](int code) { throw program_ended{code}; });
        door.system_dir = "C:";
        door.pcbsys_path = "C:\\PCBOARD.SYS";
        door.door_bat_path = "C:\\$DOOR.BAT";
    }
    void TearDown() override {
        set_program_end_hook(nullptr);
        clock_use_host();
        std::filesystem::current_path(old_cwd);
        unsetenv("DOSDRIVE_C");
    }
    // Runs f and returns the exit code it ended with (-1 when it returned).
    template <typename F>
    int ends_with(F f) {
        try {
            f();
        } catch (const program_ended& e) {
            return e.code;
        }
        return -1;
    }
    std::string door_err() const { return b.read_text("$door.err"); }

    fixture::board b;
    std::filesystem::path old_cwd;
};
