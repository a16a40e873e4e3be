// A door's environment in one process, the base of the in-process tests above support/:
// the rooms connected, the door state as at load, a virtual screen of 25 rows with scripted keys, the clock fixed
// at 22 December 2026 10:00, an end of program that throws program_ended, and the working
// folder given back when the test ends.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <vextra/state/door_state.h>
#include <vextra/control/input_impl.h>
#include <vextra/control/sysop_impl.h>
#include <vextra/lifecycle/startup.h>
#include <vextra/platform/bios.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/process.h>
#include <vextra/state/door_state_impl.h>
#include "tests/common/scratch_dir.h"

class door_env : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        vextra::connect_rooms();
        vextra::reset_door_state();
        vextra::line_keys_reset();
        vextra::sysop_reset();
        vextra::crt_test_mode(25);
        vextra::clock_set_fixed(2026, 12, 22, 10, 0, 0);
        vextra::set_program_end_hook([](int code) { throw vextra::program_ended{code}; });
        vextra::bios_printers_reset();
    }
    void TearDown() override {
        vextra::set_program_end_hook(nullptr);
        vextra::clock_use_host();
        std::filesystem::current_path(old_cwd);
        scratch.reset();
    }

    // Runs f and returns the exit code it ended with (-1 when it returned).
    template <typename F>
    static int ends_with(F f) {
        try {
            f();
        } catch (const vextra::program_ended& e) {
            return e.code;
        }
        return -1;
    }

    // What the door has written to its local output since the last call.
    static std::string shown() {
        std::string s(vextra::crt_test_stdout());
        vextra::crt_test_clear_stdout();
        return s;
    }

    // A private folder that is the current directory until the test ends.
    const std::filesystem::path& enter_temp_dir() {
        scratch.emplace();
        temp_dir = scratch->path();
        std::filesystem::current_path(temp_dir);
        return temp_dir;
    }

    std::filesystem::path old_cwd;
    std::filesystem::path temp_dir;

  private:
    std::optional<fixture::scratch_dir> scratch;
};
