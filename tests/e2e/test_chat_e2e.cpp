// The sysop chats with a caller, and disconnects one: the door runs in a tmux pane (the
// sysop's terminal) and the test is the caller on a pseudo-terminal. The door is the example
// prompt door (examples/prompt_door), which waits at one prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/tmux_door.h"

namespace {

std::string demo_file(const std::string& name) {
    std::ifstream in(std::filesystem::path(KILOMARK_SOURCE_DIR) / "demo" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using chat_session = fixture::tmux_door;

class chat_e2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fixture::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
        fixture::caller_fields caller = fixture::caller_on_line_now("9600");
        fixture::board_fields cfg;
        cfg.port = "COM1";
        cfg.logoff_file = "C:\\LOGOFF";
        fixture::user_fields user;
        user.exp_date = "991231";
        board.make(caller, {user}, cfg);
        for (const char* f : {"VEXCHAT", "VEXDUMP"}) board.write(f, demo_file(f));
        board.write("LOGOFF", ";  Goodbye from the test board\r\nCall again, @FIRST@!\r\n");
    }
    fixture::board board;
};

const std::string green = "\x1b[0;1;32m", white = "\x1b[0;1;37m";

TEST_F(chat_e2e, sysop_and_caller_chat_in_their_colours_until_the_sysop_presses_esc) {
    chat_session s(board);
    ASSERT_TRUE(s.caller_sees("Press (Enter) when the sysop is done:")) << s.caller();
    ASSERT_TRUE(s.sysop_sees("JOHN DOE")) << s.screen();

    s.keys("F10");
    ASSERT_TRUE(s.caller_sees("Sysop CHAT active at ")) << s.caller();
    EXPECT_TRUE(s.caller_sees("would like a word with you, JOHN."));
    EXPECT_TRUE(s.sysop_sees("Press (ESC) to exit chat mode.")) << s.screen();

    s.keys("-l 'Hi there'");
    EXPECT_TRUE(s.caller_sees(green + "H" + green + "i" + green + " " + green + "t")) << s.caller();
    s.caller_types("hello\x1b");  // the caller's Esc does not end the chat
    EXPECT_TRUE(s.caller_sees(white + "h" + white + "e")) << s.caller();
    EXPECT_TRUE(s.sysop_sees("Hi therehello")) << s.screen();
    // On the sysop's screen the sysop's words are green and the caller's white.
    const std::string coloured = s.screen(true);
    const std::size_t hi = coloured.find("Hi"), hello = coloured.find("hello");
    ASSERT_NE(hi, std::string::npos);
    ASSERT_NE(hello, std::string::npos);
    // The pane gives the bright colours as 92 (green) and 97 (white).
    const std::string before_hi = coloured.substr(coloured.rfind('\x1b', hi), 5);
    const std::string before_hello = coloured.substr(coloured.rfind('\x1b', hello), 5);
    EXPECT_EQ(before_hi, "\x1b[92m") << coloured;
    EXPECT_EQ(before_hello, "\x1b[97m") << coloured;

    // A key after the Esc still comes back as chat: the Esc has been taken and the chat goes on.
    s.caller_types("!");
    EXPECT_TRUE(s.caller_sees(white + "!")) << s.caller();
    EXPECT_EQ(s.caller().find("Sysop CHAT ended"), std::string::npos);

    s.keys("Escape");
    ASSERT_TRUE(s.caller_sees("Sysop CHAT ended at ")) << s.caller();
    // The door goes on at its prompt, which comes back, and the caller answers it.
    const std::size_t ended = s.caller().find("Sysop CHAT ended at ");
    EXPECT_TRUE(s.until([&] {
        return s.caller().find("Press (Enter) when the sysop is done:", ended) != std::string::npos;
    })) << s.caller();
    s.caller_types("\r");
    ASSERT_EQ(s.wait_exit(), 0);
    const std::string log = board.read_text("CALLER");
    EXPECT_NE(log.find("      Sysop CHAT active at "), std::string::npos) << log;
    EXPECT_NE(log.find("      Sysop CHAT ended at "), std::string::npos) << log;
}

TEST_F(chat_e2e, a_caller_the_sysop_disconnects_sees_the_goodbye_and_the_logoff_text) {
    chat_session s(board);
    ASSERT_TRUE(s.caller_sees("Press (Enter) when the sysop is done:")) << s.caller();
    ASSERT_TRUE(s.sysop_sees("JOHN DOE")) << s.screen();
    s.keys("F8");
    ASSERT_EQ(s.wait_exit(), 0);
    s.read_caller();
    const std::string& got = s.caller();
    const std::size_t dump = got.find("The sysop has ended your call, JOHN.");
    const std::size_t logoff = got.find("   Goodbye from the test board\r\nCall again, JOHN!\r\n");
    EXPECT_NE(dump, std::string::npos) << got;
    EXPECT_NE(logoff, std::string::npos) << got;
    EXPECT_LT(dump, logoff);
    EXPECT_NE(board.read_text("CALLER").find("Automatic Disconnect Completed!"), std::string::npos);
}

TEST_F(chat_e2e, local_run_chat_at_the_console) {
    const fixture::bytes sys_before = board.read("PCBOARD.SYS");
    chat_session s(board, true);
    ASSERT_TRUE(s.sysop_sees("Press (Enter) when the sysop is done:")) << s.screen();
    s.keys("F10");
    ASSERT_TRUE(s.sysop_sees("Sysop CHAT active at ")) << s.screen();
    s.keys("-l 'Testing one two'");
    EXPECT_TRUE(s.sysop_sees("Testing one two")) << s.screen();
    s.keys("Escape");
    ASSERT_TRUE(s.sysop_sees("Sysop CHAT ended at ")) << s.screen();
    s.keys("Enter");
    ASSERT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(board.read("PCBOARD.SYS"), sys_before);
}

}  // namespace
