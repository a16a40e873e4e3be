// Output routing: emit's steps, line ends, erasing, colour operations, the printer and the
// caller log.
#include <sys/wait.h>
#include <fstream>
#include <set>
#include <vextra/comm/serial.h>
#include <vextra/display/paging.h>
#include <vextra/failure/failure.h>
#include "test_output_fixture.h"
#include "tests/common/file_size_limit.h"

using namespace vextra;

namespace {

std::string esc(std::string_view code) { return "\x1b[" + std::string(code) + "m"; }

TEST_F(output_test, emit_keeps_the_current_line_and_shows_it_locally) {
    emit("abc");
    emit("def");
    EXPECT_EQ(door.current_line, "abcdef");
    newline();
    EXPECT_EQ(door.current_line, "\n");  // the CR emptied it, the LF went in after
    EXPECT_EQ(shown(), "abcdef\r\n");
    EXPECT_EQ(door.nonstop_count, 1);

    sys_flag_set(SYS_DISPLAY_FLAG, false);
    emit("hidden");
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(door.current_line, "\nhidden");
}

TEST_F(output_test, current_line_is_cut_at_255) {
    emit(std::string(200, 'a'));
    emit(std::string(200, 'b'));
    EXPECT_EQ(door.current_line, std::string(200, 'a') + std::string(55, 'b'));
}

TEST_F(output_test, bell_with_the_alarm_off_stays_off_the_local_screen) {
    sys_flag_set(SYS_ALARM_FLAG, false);
    emit("\x07Hi");
    EXPECT_EQ(door.current_line, "Hi");
    EXPECT_EQ(shown(), "Hi");
    beep();
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(door.current_line, "Hi");

    sys_flag_set(SYS_ALARM_FLAG, true);
    beep();
    EXPECT_EQ(shown(), "\x07");
}

TEST_F(output_test, empty_emit_still_polls_the_keyboard) {
    crt_push_keys("xy");
    emit("");
    EXPECT_EQ(door.type_ahead, "x");  // one key a call
    emit("");
    EXPECT_EQ(door.type_ahead, "xy");
    EXPECT_EQ(shown(), "");
}

TEST_F(output_test, extended_keys_go_to_the_sysop_keys_and_no_key_is_ignored) {
    crt_push_keys(std::string_view("\x00\x43", 2));  // F9: the local display off
    emit("");
    EXPECT_FALSE(sys_flag_on(SYS_DISPLAY_FLAG));
    EXPECT_EQ(door.type_ahead, "");
    crt_push_keys("\xe3");
    emit("");
    EXPECT_EQ(door.type_ahead, "");
}

TEST_F(output_test, type_ahead_drops_keys_once_full) {
    door.type_ahead = std::string(255, 'k');
    crt_push_keys("z");
    emit("");
    EXPECT_EQ(door.type_ahead, std::string(255, 'k'));
}

TEST_F(output_test, aborted_output_shows_the_cancel_line_first) {
    door.nonstop_count = 9000;
    emit("");
    EXPECT_EQ(shown(), "^K\r\n");
    EXPECT_EQ(door.nonstop_count, 2001);
}

TEST_F(output_test, local_ctrl_k_cancels_and_the_next_output_says_so) {
    door.type_ahead = "typed";
    crt_push_keys("\x0b");
    emit("a");
    EXPECT_GT(door.nonstop_count, 8000);
    EXPECT_EQ(door.type_ahead, "");
    emit("b");
    EXPECT_EQ(shown(), "a^K\r\nb");
    EXPECT_EQ(door.nonstop_count, 2001);
}

TEST_F(output_test, the_capture_file_gets_what_the_caller_gets) {
    const auto dir = enter_temp_dir();
    door.capture_name = (dir / "CAPTURE").string();
    open_capture();
    ASSERT_TRUE(door.capture_open);
    sys_flag_set(SYS_ALARM_FLAG, false);
    door.pcbsys_image[SYS_LANGUAGE] = 'E';  // a language chosen: braced lines pass untouched
    display_ln("\x07line one");
    display_mac_ln("{$RED$kept as it is");
    close_capture();
    EXPECT_EQ(read_file(dir / "CAPTURE"), "\x07line one\r\n{$RED$kept as it is\r\n");
    EXPECT_EQ(shown(), "line one\r\n{$RED$kept as it is\r\n");
}

TEST_F(output_test, spaces_use_the_low_eight_bits) {
    const struct {
        int count;
        std::size_t blanks;
    } cases[] = {{0, 0}, {-3, 253}, {1, 1}, {40, 40}, {256, 0}, {300, 44}};
    for (const auto& c : cases) {
        spaces(c.count);
        EXPECT_EQ(shown(), std::string(c.blanks, ' ')) << c.count;
    }
}

TEST_F(output_test, erase_line_with_and_without_graphics) {
    emit("0123456789");
    shown();
    erase_line(5);
    EXPECT_EQ(shown(), "\r" + std::string(15, ' ') + "\r");

    door.ansi_graphics = true;
    emit("0123456789");
    shown();
    erase_line(5);
    EXPECT_EQ(shown(), "\r\x1b[K" + esc("0"));
    EXPECT_EQ(door.current_line, esc("0"));
}

TEST_F(output_test, colour_sequences_and_the_last_colour) {
    door.ansi_graphics = true;
    EXPECT_EQ(named_colour(1), esc("0;1;31"));
    EXPECT_EQ(door.last_colour, esc("0;1;31"));
    EXPECT_EQ(colour_seq("0;1;33;44"), esc("0;1;33;44"));
    EXPECT_EQ(colour_seq(std::string(40, '1')).size(), 30u);

    door.ansi_graphics = false;
    EXPECT_EQ(named_colour(1), "");
    EXPECT_EQ(door.last_colour, "");
    EXPECT_EQ(xcode_colour("@X1F"), "");
}

TEST_F(output_test, xcode_colour_table) {
    door.ansi_graphics = true;
    // clang-format off
    const struct { const char* code; std::string want; } cases[] = {
        {"@X1F", esc("0;1;44")}, {"@X07", esc("0")},       {"@X47", esc("0;41")},
        {"@X70", esc("0;30;47")}, {"@XF0", esc("0;30;5;47")}, {"@X1f", ""},
        {"@XZZ", ""},            {"@X1", ""},              {"@X", ""},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(xcode_colour(c.code), c.want) << c.code;

    crt_set_attr(0x4E);
    EXPECT_EQ(xcode_colour("@X00"), "");
    EXPECT_EQ(door.saved_attr, 0x4E);
    crt_set_attr(0x07);
    EXPECT_EQ(xcode_colour("@XFF"), esc("0;1;33;41"));
}

TEST_F(output_test, log_records_are_62_characters_and_a_line_end) {
    const auto dir = enter_temp_dir();
    savestr(door.board_cfg.caller_log_path, (dir / "CALLER").string());
    log_line(std::string(70, 'x'));
    log_line("ABC");
    door.full_name = "JOHN DOE";
    log_show("@USER@ left", false);
    EXPECT_EQ(read_file(dir / "CALLER"), std::string(62, 'x') + "\r\n" + "ABC" +
                                             std::string(59, ' ') + "\r\n" + "      JOHN DOE left" +
                                             std::string(43, ' ') + "\r\n");
    EXPECT_EQ(shown(), "");

    log_show("shown", true);
    EXPECT_EQ(shown(), "shown\r\n");
}

TEST_F(output_test, caller_log_missing_or_unset_is_skipped) {
    log_line("nowhere");
    const auto dir = enter_temp_dir();
    savestr(door.board_cfg.caller_log_path, (dir / "NO" / "SUCH" / "CALLER").string());
    log_line("nowhere either");
    EXPECT_FALSE(std::filesystem::exists(dir / "NO"));
}

TEST_F(output_test, appends_from_several_processes_never_cut_each_other) {
    // Nodes of one board log to one file: each record lands whole at the true end.
    const auto dir = enter_temp_dir();
    savestr(door.board_cfg.caller_log_path, (dir / "CALLER").string());
    log_line("first");
    constexpr int nodes = 12, lines = 40;
    std::vector<pid_t> kids;
    for (int n = 0; n < nodes; ++n) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = 0; k < lines; ++k)
                log_line("node " + std::to_string(n) + " line " + std::to_string(k));
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }
    const std::string log = read_file(dir / "CALLER");
    ASSERT_EQ(log.size(), 64u * (1 + nodes * lines));
    std::set<std::string> seen;
    for (std::size_t at = 0; at < log.size(); at += 64) seen.insert(log.substr(at, 64));
    EXPECT_EQ(seen.size(), 1u + nodes * lines);
    for (int n = 0; n < nodes; ++n)
        for (int k = 0; k < lines; ++k) {
            std::string rec = "node " + std::to_string(n) + " line " + std::to_string(k);
            rec.resize(62, ' ');
            EXPECT_EQ(seen.count(rec + "\r\n"), 1u) << rec;
        }
}

TEST_F(output_test, a_line_the_disk_cannot_take_whole_leaves_the_log_as_it_was) {
    // A file-size limit stands for the full disk: the write comes back short.
    const auto dir = enter_temp_dir();
    savestr(door.board_cfg.caller_log_path, (dir / "CALLER").string());
    const std::string old = "old record\r\n\x1a";
    std::ofstream(dir / "CALLER", std::ios::binary) << old;
    {
        const fixture::file_size_limit small(old.size() + 20);
        ASSERT_TRUE(small.set());
        log_line("does not fit");
        log_line("nor this");
    }
    EXPECT_EQ(read_file(dir / "CALLER"), old);  // no half line, the Ctrl-Z kept
    log_line("room again");
    std::string rec = "room again";
    rec.resize(62, ' ');
    EXPECT_EQ(read_file(dir / "CALLER"), "old record\r\n" + rec + "\r\n");
}

TEST_F(output_test, printer_gets_the_output_and_the_log) {
    const auto dir = enter_temp_dir();
    setenv("LPT1", (dir / "printer").c_str(), 1);
    door.board_cfg.printer_port = 1;
    door.print_output = true;
    sys_flag_set(SYS_ALARM_FLAG, false);  // the bell is kept off the local screen only
    emit("\x07Hi");
    sys_flag_set(SYS_PRINTER_FLAG, true);
    log_line("logged");
    EXPECT_EQ(read_file(dir / "printer"), "\x07Hilogged\r\n");
    EXPECT_EQ(shown(), "Hi");
    EXPECT_TRUE(door.print_output);
}

// Before the board's files say where the caller log is (a start-up that fails early) a line
// has nowhere to go and nothing is said; once they have said there is none, the sysop is
// told, once.
TEST_F(output_test, a_run_without_a_caller_log_says_so_once_the_board_has_said_it) {
    log_line("too early");
    EXPECT_EQ(shown(), "");
    door.caller_log_known = true;
    log_line("one");
    log_line("two");
    EXPECT_EQ(shown(), "No caller log in this run: nothing is logged\r\n");
}

TEST_F(output_test, printer_time_out_ends_printing) {
    // LPT2: the platform opens each printer once per run, and LPT1 may be open already.
    setenv("LPT2", "/nonexistent-dir/printer", 1);
    door.board_cfg.printer_port = 2;
    door.print_output = true;
    sys_flag_set(SYS_PRINTER_FLAG, true);
    emit("Hello");
    EXPECT_FALSE(door.print_output);
    EXPECT_EQ(
        std::string_view(reinterpret_cast<const char*>(door.pcbsys_image + SYS_PRINTER_FLAG), 2),
        " 0");
    EXPECT_EQ(shown(), "Hello");  // the rest of the routes carry on
}

TEST_F(output_test, no_printer_port_prints_nothing) {
    const auto dir = enter_temp_dir();
    setenv("LPT1", (dir / "printer").c_str(), 1);
    door.board_cfg.printer_port = 0;
    door.print_output = true;
    emit("Hi");
    EXPECT_FALSE(std::filesystem::exists(dir / "printer"));
    EXPECT_TRUE(door.print_output);
}

}  // namespace

// A caller with paging off (page length 5 or less) is never asked "More:", so nothing resets
// the line count: a long listing must still run to its end instead of stopping at line 1000.
TEST_F(output_test, long_output_with_paging_off_never_stops_by_itself) {
    door.user_rec[USER_PAGE_LENGTH] = 0;
    door.exit_mode = 'K';  // no time limit in the way
    door.nonstop_count = 1;
    for (int i = 0; i < 1500; ++i) newline();
    EXPECT_LT(door.nonstop_count, 1000);
    EXPECT_FALSE(more_check());
}
