// Sysop chat: colours by who typed, word wrap, backspace, who may end it.
#include <vextra/extras/chat.h>

#include "tests/control/console_fixture.h"

using namespace vextra;

namespace {

class chat_test : public console_test {
  protected:
    void SetUp() override {
        console_test::SetUp();
        enter_temp_dir();
        write_file("VEXCHAT", "Chat file\n");
        savestr(door.board_cfg.caller_log_path, "CALLER");  // chat is logged
        door.nonstop_count = 1;
    }
    // Runs a chat with the sysop's keys; returns what was shown after the opening.
    std::string chat(const std::string& keys) {
        type(keys);
        shown();
        sysop_chat();
        std::string out = shown();
        const std::size_t start = out.find("Chat file\r\n");
        EXPECT_NE(start, std::string::npos);
        return start == std::string::npos ? out : out.substr(start + 11);
    }
    // The row on which text starts, found on the screen.
    static int row_of(const std::string& s) {
        for (int r = 1; r <= 25; ++r)
            if (screen_row(r).find(s) != std::string::npos) return r;
        return 0;
    }
};

TEST_F(chat_test, opens_and_closes_with_its_lines_and_ends_on_esc) {
    sys_flag_set(SYS_DISPLAY_FLAG, false);
    type("hi\x1b");
    shown();
    sysop_chat();
    const std::string out = shown();
    EXPECT_TRUE(sys_flag_on(SYS_DISPLAY_FLAG));  // the sysop sees the chat
    EXPECT_EQ(
        out.rfind(
            "\r\n\r\nPress (ESC) to exit chat mode.  Sysop CHAT active at 10:00\r\nChat file\r\n",
            0),
        0u)
        << out;
    EXPECT_NE(out.find("hi\r\nSysop CHAT ended at 10:00\r\n\r\n"), std::string::npos) << out;
    EXPECT_FALSE(door.chat_active);
    EXPECT_TRUE(all_typed());
}

TEST_F(chat_test, sysop_keys_are_green_caller_keys_white_and_only_the_sysop_ends_it) {
    door.ansi_graphics = true;
    // The caller's keys, waiting as type-ahead from the line, with an Esc among them.
    door.type_ahead =
        "a\x1b"
        "b";
    door.key_from_line = true;
    const std::string out = chat("s\x1b");
    const std::string white = "\x1b[0;1;37m", green = "\x1b[0;1;32m";
    EXPECT_NE(out.find(white + "a" + white + white + "b" + green + "s" + green), std::string::npos)
        << out;
}

TEST_F(chat_test, a_word_after_a_blank_past_column_68_wraps_and_a_long_word_at_79) {
    const std::string first(70, 'a');
    const std::string longword(85, 'b');
    chat(first + " word\r" + longword + "\x1b");
    const int row = row_of(first);
    ASSERT_GT(row, 0);
    EXPECT_EQ(screen_row(row), first + std::string(10, ' '));
    EXPECT_EQ(screen_row(row + 1).substr(0, 5), "word ");
    EXPECT_EQ(screen_row(row + 2), std::string(78, 'b') + "  ");
    EXPECT_EQ(screen_row(row + 3).substr(0, 8), "bbbbbbb ");
}

TEST_F(chat_test, blanks_past_column_78_start_a_new_line) {
    chat(std::string(78, 'c') + "  d\x1b");
    const int row = row_of(std::string(78, 'c'));
    ASSERT_GT(row, 0);
    EXPECT_EQ(screen_row(row), std::string(78, 'c') + "  ");  // the first blank ends the line
    EXPECT_EQ(screen_row(row + 1).substr(0, 3), " d ");
}

TEST_F(chat_test, backspace_rubs_out_but_not_past_column_one) {
    const std::string out = chat("ab\b\x7f\b\rx\x1b");
    EXPECT_EQ(out.substr(0, 10), "ab\b \b\b \b\r\n");
    EXPECT_NE(out.find("\r\nx"), std::string::npos);
}

TEST_F(chat_test, a_caller_gone_ends_the_chat_with_its_closing_line) {
    door.logging_off = true;
    shown();
    sysop_chat();
    const std::string out = shown();
    EXPECT_NE(out.find("Sysop CHAT ended at"), std::string::npos);
    EXPECT_FALSE(door.chat_active);
}

TEST_F(chat_test, a_second_f10_during_a_chat_does_nothing) {
    door.chat_active = true;
    shown();
    sysop_chat();
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(door.chat_active);
}

}  // namespace
