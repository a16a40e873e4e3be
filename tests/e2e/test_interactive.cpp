// The sysop at the node's keyboard while a caller is on line: the door runs in tmux, whose
// pane is the sysop's terminal (the local screen and keyboard), and the test is the caller
// on the other side of a pseudo-terminal.
//
// The ratio door asks nothing and ends at once, so these tests run the example prompt door
// (examples/prompt_door), which opens like any door, waits at one prompt for the caller,
// and closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/tmux_door.h"

namespace {

using sysop_session = fixture::tmux_door;

// The caller's text without its ANSI sequences.
std::string without_ansi(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b') {
            std::size_t j = i + 1;
            if (j < s.size() && s[j] == '[') ++j;
            while (j < s.size() && !std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
            i = j;
            continue;
        }
        out += s[i];
    }
    return out;
}

bool blank(const std::string& row) { return row.find_first_not_of(' ') == std::string::npos; }

class interactive_test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fixture::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
        fixture::caller_fields caller = fixture::caller_on_line_now("9600");
        caller.time_limit = 60;
        fixture::board_fields cfg;
        cfg.port = "COM1";
        fixture::user_fields user;
        user.security = 20;
        user.exp_date = "991231";
        board.make(caller, {user}, cfg);
    }
    fixture::board board;
};

TEST_F(interactive_test, status_rows_display_key_time_credit_and_exit_flag) {
    sysop_session s(board);
    ASSERT_TRUE(s.wait_for([](const auto& rows) {
        return rows[23].find(" (9600) JOHN DOE - ") != std::string::npos;
    })) << s.tmux("capture-pane -p -t door");
    const auto first = s.rows();
    EXPECT_NE(first[24].find("Sec0=20"), std::string::npos) << first[24];
    EXPECT_NE(first[24].find("(Home)=Help"), std::string::npos) << first[24];
    EXPECT_TRUE(s.caller_sees("Hello JOHN, please hold the line."));

    // F9: the local display goes off and the sysop's screen is blank; again: it comes back.
    s.keys("F9");
    EXPECT_TRUE(s.wait_for([](const auto& rows) {
        for (const std::string& r : rows)
            if (!blank(r)) return false;
        return true;
    })) << s.tmux("capture-pane -p -t door");
    s.keys("F9");
    EXPECT_TRUE(s.wait_for(
        [](const auto& rows) { return rows[23].find("JOHN DOE") != std::string::npos; }));

    // Home shows the key help.
    s.keys("Home");
    EXPECT_TRUE(s.wait_for(
        [](const auto& rows) { return rows[24].find("F10=Chat") != std::string::npos; }));

    s.keys("Up");  // five more minutes
    s.keys("M-x");  // the BBS is to exit after this caller
    EXPECT_TRUE(s.wait_for([](const auto& rows) {
        return rows[23].size() > 72 && rows[23][72] == 'X';
    })) << s.tmux("capture-pane -p -t door");
    s.caller_types("\r");
    ASSERT_EQ(s.wait_exit(), 0);

    const fixture::bytes sys = board.read("PCBOARD.SYS");
    ASSERT_GE(sys.size(), 144u);
    EXPECT_EQ(sys[8], 'X');
    EXPECT_EQ(static_cast<int16_t>(sys[78] | sys[79] << 8), 5);
    EXPECT_EQ(std::string(sys.begin() + 84, sys.begin() + 92), "JOHN DOE");  // still logged in
}

TEST_F(interactive_test, f2_locks_the_caller_out_and_logs_off) {
    const fixture::bytes users_before = board.read("USERS");
    sysop_session s(board);
    ASSERT_TRUE(s.wait_for([](const auto& rows) {
        return rows[23].find("JOHN DOE") != std::string::npos;
    })) << s.tmux("capture-pane -p -t door");
    s.keys("F2");
    ASSERT_EQ(s.wait_exit(), 0);
    s.read_caller();
    EXPECT_NE(s.caller().find("Automatic Lock-Out completed!"), std::string::npos);

    const fixture::bytes users = board.read("USERS");
    ASSERT_EQ(users.size(), users_before.size());
    EXPECT_EQ(users[107], 0);
    // Logged off: the caller part of PCBOARD.SYS is blank for the BBS.
    const fixture::bytes sys = board.read("PCBOARD.SYS");
    ASSERT_GE(sys.size(), 128u);
    EXPECT_EQ(std::string(sys.begin() + 9, sys.begin() + 128), std::string(119, ' '));
    EXPECT_NE(board.read_text("CALLER").find("Automatic Lock-Out completed!"), std::string::npos);
}

TEST_F(interactive_test, only_the_sysop_names_the_input_file) {
    sysop_session s(board);
    ASSERT_TRUE(s.wait_for([](const auto& rows) {
        return rows[23].find("JOHN DOE") != std::string::npos;
    })) << s.tmux("capture-pane -p -t door");
    s.keys("M-i");
    ASSERT_TRUE(s.caller_sees("Input from what file:"));
    // The caller answers first, with the name of the USERS file: the door does not take it.
    s.caller_types("USERS\r");
    ASSERT_TRUE(s.caller_keys_taken());  // the door has them before the sysop answers
    s.keys("Enter");  // the sysop: no file
    // The caller's keys then answer the door's own prompt, and it ends.
    ASSERT_EQ(s.wait_exit(), 0);
    s.read_caller();
    const std::string seen = without_ansi(s.caller());
    EXPECT_EQ(seen.find("JOHN DOE"), std::string::npos) << seen;  // no record fed back as keys
}

TEST_F(interactive_test, a_caller_who_hangs_up_at_the_prompt_is_logged_off) {
    sysop_session s(board);
    ASSERT_TRUE(s.caller_sees("Press (Enter) when the sysop is done:"));
    s.caller_hangs_up();
    ASSERT_EQ(s.wait_exit(), 0) << s.tmux("capture-pane -p -t door");
    const fixture::bytes sys = board.read("PCBOARD.SYS");
    ASSERT_GE(sys.size(), 128u);
    EXPECT_EQ(std::string(sys.begin() + 9, sys.begin() + 128), std::string(119, ' '));
    EXPECT_NE(board.read_text("CALLER").find("Carrier Lost"), std::string::npos);
}

TEST_F(interactive_test, local_run_keeps_the_sysop_at_the_keyboard) {
    const fixture::bytes sys_before = board.read("PCBOARD.SYS");
    const fixture::bytes users_before = board.read("USERS");
    sysop_session s(board, true);
    ASSERT_TRUE(s.wait_for([](const auto& rows) {
        for (const std::string& r : rows)
            if (r.find("Press (Enter) when the sysop is done:") != std::string::npos) return true;
        return false;
    })) << s.tmux("capture-pane -p -t door");
    ASSERT_TRUE(s.wait_for([](const auto& rows) {
        return rows[24].find("(Home)=Help") != std::string::npos;
    })) << s.tmux("capture-pane -p -t door");
    s.keys("F2");  // no one to lock out at the console
    s.keys("PgDn");
    EXPECT_TRUE(s.wait_for([](const auto& rows) {
        return rows[23].find("P/W: ************") != std::string::npos;
    })) << s.tmux("capture-pane -p -t door");
    s.keys("Enter");
    ASSERT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(board.read("PCBOARD.SYS"), sys_before);  // a LOCAL run never writes it
    EXPECT_EQ(board.read("USERS")[107], users_before[107]);
    EXPECT_TRUE(s.wait_for([](const auto& rows) { return blank(rows[23]) && blank(rows[24]); }))
        << s.tmux("capture-pane -p -t door");  // the status rows are taken away at the end
}

}  // namespace
