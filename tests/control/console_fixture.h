// A door's environment (tests/common/door_env.h) set up as a local caller's session, for the
// tests of key input, paging prompts and the sysop's console.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <vextra/comm/serial.h>
#include <vextra/control/input.h>
#include <vextra/control/sysop.h>
#include <vextra/control/timelimit.h>
#include <vextra/display/console.h>
#include <vextra/display/output.h>
#include <vextra/display/paging.h>
#include <vextra/extras/nodes.h>
#include <vextra/state/door_state.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/platform/wait.h>
#include <vextra/support/convert.h>
#include <vextra/control/timelimit_impl.h>
#include <vextra/extras/nodes_impl.h>
#include "tests/common/door_env.h"
#include "tests/common/wait_hook.h"

using namespace vextra;

namespace console_test_support {

using test_wait::wait_done;
using test_wait::wait_fill;
using test_wait::wait_hook;

}  // namespace console_test_support

class console_test : public door_env {
  protected:
    void SetUp() override {
        door_env::SetUp();
        platform_add_wait_source(console_test_support::wait_fill, console_test_support::wait_done);
        console_test_support::wait_hook() = nullptr;
        timelimit_reset();
        nodes_reset();
        local_console_init();
        door.local_mode = true;
        door.exit_mode = '-';
        // The caller's switches as PCBoard hands them over: display on, alarm on.
        sys_flag_set(SYS_DISPLAY_FLAG, true);
        sys_flag_set(SYS_PRINTER_FLAG, false);
        sys_flag_set(SYS_PAGE_BELL_FLAG, false);
        sys_flag_set(SYS_ALARM_FLAG, true);
        door.pcbsys_image[SYS_SYSOP_NEXT] = ' ';
        // Logged on this minute with an hour to go.
        put_u16(door.pcbsys_image + SYS_LOGON_MINUTE, static_cast<uint16_t>(minutes_now()));
        put_u16(door.pcbsys_image + SYS_TIME_LIMIT, 60);
        door.user_rec[USER_PAGE_LENGTH] = 23;
        // A prompt that no test types at ends at once on the fixed clock, with
        // "Keyboard Time Expired!", instead of waiting for ever.
        door.board_cfg.keyboard_timeout = 3;
        door.security_level = 10;
        door.input_error_count = 0;
        pause_char = 0x13;
        crt_test_clear_stdout();
    }
    void TearDown() override {
        console_test_support::wait_hook() = nullptr;
        door_env::TearDown();
    }

    // Types the keys as a person does: one at a time, each while the door waits for it.
    // (Keys pushed all at once are found by output routing as type-ahead, and a Ctrl-K
    // among them would cancel the ones before it.)
    void type(std::string keys) {
        typed = std::move(keys);
        typed_pos = 0;
        console_test_support::wait_hook() = [this] {
            if (typed_pos < typed.size() && !crt_keypressed()) {
                // An extended key goes in as its two bytes together.
                const std::size_t n =
                    typed[typed_pos] == '\0' && typed_pos + 1 < typed.size() ? 2 : 1;
                crt_push_keys(std::string_view(typed).substr(typed_pos, n));
                typed_pos += n;
            }
        };
    }
    bool all_typed() const { return typed_pos >= typed.size(); }

    // One row of the virtual screen, columns from..to (1-based, inclusive).
    static std::string screen_row(int row, int from = 1, int to = 80) {
        std::string s;
        for (int c = from; c <= to; ++c) s += static_cast<char>(crt_cell_at(c, row).ch);
        return s;
    }
    static std::string status_row(int n) { return screen_row(door.output_rows + n); }

    static void write_file(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }

    std::string typed;
    std::size_t typed_pos = 0;
};
