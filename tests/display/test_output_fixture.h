// A door with a virtual local screen, scripted local keys and a fixed clock, for the tests of
// macro expansion and output routing.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "control/timelimit.h"
#include "display/console.h"
#include "display/macros.h"
#include "display/output.h"
#include "lifecycle/door_state.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/crt_seam.h"
#include "platform/dos.h"
#include "platform/process.h"
#include "support/convert.h"

using namespace vextra;

class output_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_door_state();
        crt_test_mode(25);
        clock_set_fixed(2026, 12, 22, 10, 0, 0);
        set_program_end_hook([](int code) { throw program_ended{code}; });
        timelimit_reset();
        local_console_init();
        door.local_mode = true;
        sys_flag_set(SYS_DISPLAY_FLAG, true);
        sys_flag_set(SYS_PRINTER_FLAG, false);
        sys_flag_set(SYS_ALARM_FLAG, true);
        door.pcbsys_image[SYS_LANGUAGE] = ' ';
        door.user_rec[USER_PAGE_LENGTH] = 23;
        crt_test_clear_stdout();
    }
    void TearDown() override {
        if (!temp_dir.empty()) {
            std::filesystem::current_path(old_cwd);
            std::filesystem::remove_all(temp_dir);
        }
        unsetenv("LPT1");
        unsetenv("LPT2");
        set_program_end_hook(nullptr);
    }

    // What reached the local output since the last call.
    static std::string shown() {
        std::string s(crt_test_stdout());
        crt_test_clear_stdout();
        return s;
    }
    static std::string expanded(std::string_view line) {
        text<255> t = line;
        expand_macros(t);
        return t.str();
    }
    std::filesystem::path enter_temp_dir() {
        old_cwd = std::filesystem::current_path();
        char tmpl[] = "/tmp/kilomark-h5-XXXXXX";
        temp_dir = mkdtemp(tmpl);
        std::filesystem::current_path(temp_dir);
        return temp_dir;
    }
    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path old_cwd;
    std::filesystem::path temp_dir;
};
