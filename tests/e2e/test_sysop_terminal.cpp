// The sysop's terminal as sysops have it: the door in a tmux pane under several TERM values,
// the sysop's keys as each terminal sends them, the door's own name on the status row.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/tmux_door.h"

namespace {

using fixture::tmux_door;
using rows_t = std::vector<std::string>;

class sysop_terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fixture::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
        fixture::caller_fields caller = fixture::caller_on_line_now("9600");
        caller.time_limit = 60;
        fixture::user_fields user;
        user.exp_date = "991231";
        board.make(caller, {user}, {.port = "COM1"});
    }
    static bool help_page(const rows_t& rows) {
        return rows[24].find("F10=Chat") != std::string::npos;
    }
    // The caller page's switches, as "(PBA)" shows them: "" when the page is not shown.
    static std::string switches(const rows_t& rows) {
        const std::size_t help = rows[24].find("(Home)=Help");
        if (help == std::string::npos || rows[23].find("JOHN DOE") == std::string::npos) return "";
        const std::size_t close = rows[24].rfind(')', help);
        const std::size_t open = rows[24].rfind('(', close);
        if (close == std::string::npos || open == std::string::npos) return "";
        return rows[24].substr(open, close - open + 1);
    }
    fixture::board board;
};

// Home draws the key help, F3 and F4 switch the printer and the page bell (and draw the caller
// page again), in the forms tmux sends and those of other terminals, whatever TERM says.
class sysop_keys_by_term : public sysop_terminal,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(sysop_keys_by_term, every_common_form_of_the_sysop_keys_works) {
    tmux_door s(board, false, PROMPT_DOOR_BINARY, std::string("TERM=") + GetParam());
    ASSERT_TRUE(s.wait_for([](const rows_t& r) { return !switches(r).empty(); })) << s.screen();
    const std::string start = switches(s.rows());

    struct press {
        std::string home, toggle;  // a tmux key name, or the bytes a terminal sends
        bool named;
    };
    const press presses[] = {
        {"Home", "F4", true},  // as tmux sends them
        {"\x1b[1~", "\x1bOS", false},  // VT220 Home; xterm F4
        {"\x1b[H", "\x1b[14~", false},  // xterm's normal mode; the VT220's F4
        {"\x1bOH", "\x1b[[D", false},  // xterm's keypad mode; the Linux console's F4
        {"\x1b[7~", "\x1bOR", false},  // rxvt's Home; xterm F3
        {"Home", "F3", true},
    };
    bool bell = false, printer = false;
    for (const press& p : presses) {
        const std::string what = ::testing::PrintToString(p.home) + " " + p.toggle;
        if (p.named) s.keys(p.home);
        else s.key_bytes(p.home);
        ASSERT_TRUE(s.wait_for(help_page)) << what << "\n" << s.screen();
        if (p.named) s.keys(p.toggle);
        else s.key_bytes(p.toggle);
        const bool f3 = p.toggle == "F3" || p.toggle == "\x1bOR";
        (f3 ? printer : bell) = !(f3 ? printer : bell);
        ASSERT_TRUE(s.wait_for([&](const rows_t& r) {
            const std::string sw = switches(r);
            return !sw.empty() &&
                   (sw.find('B') != std::string::npos) ==
                       (bell != (start.find('B') != std::string::npos)) &&
                   (sw.find('P') != std::string::npos) ==
                       (printer != (start.find('P') != std::string::npos));
        })) << what
            << "\n"
            << s.screen();
    }

    // Shift-F1 with no macro text, in each terminal's form, types nothing: the door still
    // waits at its prompt until the caller answers.
    s.keys("S-F1");
    s.key_bytes("\x1b[1;2P");
    s.key_bytes("\x1b[23~");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(board.exists("exit_code"));
    s.caller_types("\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(terminals, sysop_keys_by_term,
                         ::testing::Values("xterm-256color", "linux", "screen", "rxvt"));

// The ratio door names itself and ends without waiting for a key: the rows it leaves on the
// sysop's screen (moved up as the door gives the terminal back) name it.
TEST_F(sysop_terminal, the_status_row_names_the_door_once_it_has_named_itself) {
    tmux_door s(board, false, KILOMARK_BINARY);
    ASSERT_EQ(s.wait_exit(), 0);
    EXPECT_TRUE(s.wait_for([](const rows_t& rows) {
        for (const std::string& r : rows)
            if (r.find("JOHN DOE") != std::string::npos && r.size() > 67)
                return r.substr(58, 9) == "Kilomark ";
        return false;
    })) << s.screen();
}

// The sysop shuts the door's terminal. In a LOCAL run the sysop was the caller: the door ends
// as it does when a caller hangs up, its files written, within a couple of seconds.
TEST_F(sysop_terminal, a_local_run_ends_when_its_terminal_is_closed) {
    const fixture::bytes sys_before = board.read("PCBOARD.SYS");
    const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(board.dir() / "USERS", long_ago);
    tmux_door s(board, true);
    ASSERT_TRUE(s.wait_for([](const rows_t& r) {
        return r[24].find("(Home)=Help") != std::string::npos;
    })) << s.screen();
    s.tmux("kill-pane -t door");
    EXPECT_TRUE(s.wait_door_ended());
    EXPECT_GT(std::filesystem::last_write_time(board.dir() / "USERS"), long_ago);  // written back
    EXPECT_EQ(board.read("PCBOARD.SYS"), sys_before);  // a LOCAL run never writes it
}

// In a remote run the caller is still on line: the sysop's screen is gone, the caller goes on
// being served and is not logged off.
TEST_F(sysop_terminal, a_caller_goes_on_when_the_sysops_terminal_is_closed) {
    tmux_door s(board);
    ASSERT_TRUE(s.caller_sees("Press (Enter) when the sysop is done:"));
    s.tmux("kill-pane -t door");
    // Longer than a lost carrier takes to be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_FALSE(s.door_ended());
    const std::size_t before = s.caller().size();
    s.caller_types("x");
    EXPECT_TRUE(s.until([&] { return s.caller().find('x', before) != std::string::npos; }));
    s.caller_types("\r");
    ASSERT_TRUE(s.wait_door_ended());
    const fixture::bytes sys = board.read("PCBOARD.SYS");
    ASSERT_GE(sys.size(), 144u);
    EXPECT_EQ(std::string(sys.begin() + 84, sys.begin() + 92), "JOHN DOE");  // still logged in
    const std::string log = board.exists("CALLER") ? board.read_text("CALLER") : "";
    EXPECT_EQ(log.find("Carrier Lost"), std::string::npos) << log;
    EXPECT_EQ(log.find("Off Abnormally"), std::string::npos) << log;
}

// The sysop's window resized: the screen is drawn again with the status rows on its last two
// rows, shrunk and grown.
TEST_F(sysop_terminal, the_status_rows_follow_the_window_when_it_is_resized) {
    tmux_door s(board);
    ASSERT_TRUE(s.caller_sees("Press (Enter) when the sysop is done:"));
    auto status_on = [&](std::size_t row) {
        return s.wait_for([&](const rows_t& r) {
            return r.size() > row + 1 && r[row].find("JOHN DOE") != std::string::npos &&
                   r[row + 1].find("(Home)=Help") != std::string::npos;
        });
    };
    ASSERT_TRUE(status_on(23)) << s.screen();
    s.tmux("resize-window -t door -y 15");
    EXPECT_TRUE(status_on(13)) << s.screen();
    EXPECT_NE(s.screen().find("Press (Enter) when the sysop is done:"), std::string::npos)
        << s.screen();
    s.tmux("resize-window -t door -y 40");
    EXPECT_TRUE(status_on(38)) << s.screen();
    const rows_t grown = s.rows();
    EXPECT_EQ(grown[13].find("JOHN DOE"), std::string::npos) << s.screen();
    EXPECT_NE(s.screen().find("Press (Enter) when the sysop is done:"), std::string::npos);
    s.caller_types("\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
