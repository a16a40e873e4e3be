// A door's environment (tests/common/door_env.h) with a local console, for the tests of
// macro expansion and output routing.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <vextra/control/timelimit.h>
#include <vextra/display/console.h>
#include <vextra/display/macros.h>
#include <vextra/display/output.h>
#include <vextra/state/door_state.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/support/convert.h>
#include <vextra/control/timelimit_impl.h>
#include "tests/common/door_env.h"

using namespace vextra;

class output_test : public door_env {
  protected:
    void SetUp() override {
        door_env::SetUp();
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
        unsetenv("LPT1");
        unsetenv("LPT2");
        door_env::TearDown();
    }

    static std::string expanded(std::string_view line) {
        text<255> t = line;
        expand_macros(t);
        return t.str();
    }
    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
