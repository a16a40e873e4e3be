// Key waits and the line editor, driven by scripted local keys and a fixed clock.
#include <algorithm>
#include <vector>

#include "console_fixture.h"
#include <vextra/platform/clock.h>

namespace {

using console_test_support::wait_hook;

class input_test : public console_test {
  protected:
    // Runs get_key with nobody typing and records the second of every bell.
    std::vector<int> bells_while_waiting(uint8_t* key_out) {
        std::vector<int> seconds;
        const int32_t start = seconds_now();
        std::size_t seen = 0;
        wait_hook() = [&] {
            const std::string_view line = door.current_line.view();
            const std::size_t bells =
                static_cast<std::size_t>(std::count(line.begin(), line.end(), '\x07'));
            for (; seen < bells; ++seen) seconds.push_back(seconds_now() - start);
        };
        *key_out = get_key();
        wait_hook() = nullptr;
        return seconds;
    }
    std::string line_after(std::string_view keys, std::string start = "", int16_t max = 40,
                           bool echo = true) {
        type(std::string(keys));
        text<255> t = start;
        read_line(t, max, echo);
        return t.str();
    }
};

TEST_F(input_test, keyboard_timeout_rings_at_its_seconds_and_expires_at_180) {
    door.board_cfg.keyboard_timeout = 3;
    uint8_t key = 0;
    const std::vector<int> bells = bells_while_waiting(&key);
    EXPECT_EQ(bells, (std::vector<int>{115, 118, 122, 150, 175, 178}));
    EXPECT_EQ(key, no_key);
    EXPECT_TRUE(door.logging_off);
    EXPECT_NE(shown().find("Keyboard Time Expired!"), std::string::npos);
    EXPECT_EQ(pause_char, 0xFF);  // Ctrl-S is an ordinary key while the door waits
}

TEST_F(input_test, no_timeout_means_waiting_until_a_key) {
    door.board_cfg.keyboard_timeout = 0;
    wait_hook() = [] {
        if (seconds_now() - 10 * 3600 >= 2000) crt_push_keys("k");
    };
    EXPECT_EQ(get_key(), 'k');
    EXPECT_FALSE(door.logging_off);
}

TEST_F(input_test, chat_keeps_the_timeout_from_expiring) {
    door.board_cfg.keyboard_timeout = 1;
    door.chat_active = true;
    wait_hook() = [] {
        if (seconds_now() - 10 * 3600 >= 600) crt_push_keys("c");
    };
    EXPECT_EQ(get_key(), 'c');
    EXPECT_FALSE(door.logging_off);
}

TEST_F(input_test, a_clock_set_back_restarts_the_inactivity_count) {
    door.board_cfg.keyboard_timeout = 1;
    bool jumped = false;
    wait_hook() = [&] {
        if (!jumped && seconds_now() - 10 * 3600 >= 50) {
            jumped = true;
            clock_set_fixed(2026, 12, 23, 0, 0, 5);  // midnight has passed
        }
    };
    EXPECT_EQ(get_key(), no_key);
    EXPECT_TRUE(jumped);
    EXPECT_EQ(seconds_now(), 65);  // a full minute after the jump
}

TEST_F(input_test, the_wait_refreshes_the_status_rows) {
    door.board_cfg.keyboard_timeout = 0;
    status_line_start();
    ASSERT_EQ(status_row(1).substr(73, 5), "10:00");
    std::string at_61, at_63;
    wait_hook() = [&] {
        const int32_t elapsed = seconds_now() - 10 * 3600;
        if (elapsed == 61 && at_61.empty()) at_61 = status_row(1).substr(73, 5);
        if (elapsed == 63 && at_63.empty()) {
            at_63 = status_row(1).substr(73, 5);
            crt_push_keys("k");
        }
    };
    EXPECT_EQ(get_key(), 'k');
    EXPECT_EQ(at_61, "10:00");  // the minute has turned, the rows wait for second 2
    EXPECT_EQ(at_63, "10:01");
}

TEST_F(input_test, keys_come_from_type_ahead_first_then_the_keyboard) {
    door.type_ahead = "ab";
    crt_push_keys("z");
    EXPECT_EQ(get_key(), 'a');
    EXPECT_EQ(get_key(), 'b');
    EXPECT_EQ(get_key(), 'z');
    EXPECT_FALSE(door.key_from_line);
    // A local 227 and a handled sysop key both mean "nothing to handle".
    crt_push_keys(std::string("\xE3") + std::string(1, '\0') + "\x31");
    EXPECT_EQ(get_key(), 255);
    EXPECT_EQ(get_key(), 255);
    EXPECT_EQ(door.pcbsys_image[SYS_SYSOP_NEXT], 'N');
}

TEST_F(input_test, aborted_output_and_logoff_end_the_wait) {
    door.nonstop_count = 2000;
    EXPECT_EQ(get_key(), 11);
    door.nonstop_count = 1;
    door.logging_off = true;
    EXPECT_EQ(get_key(), no_key);
    text<255> t = "abc";
    read_line(t, 10, true);
    EXPECT_EQ(t.str(), "\xE3");
}

TEST_F(input_test, line_editing_keys) {
    struct row {
        const char* keys;
        const char* start;
        int16_t max;
        const char* result;
    };
    const row rows[] = {
        {"hello\r", "", 40, "hello"},
        {"ab\bc\r", "", 40, "ac"},
        {"ab\x7f\x7f\x7f"
         "d\r",
         "", 40, "d"},
        {"abc\x1b"
         "x\r",
         "", 40, "x"},
        {"\n\x01x\r", "", 40, "x"},  // LF does nothing, control keys are refused
        {"\r", "start", 40, "start"},  // the text's content is the starting value
        {"\t\r", "abcde", 10, "abcde   "},  // Tab to the next multiple of 4
        {"\t\r", "abcdefgh", 10, "abcdefgh  "},
        {"\t\r", "abcdefghi", 10, "abcdefghi "},
        {"\t\r", "abcdefghij", 10, "abcdefghij"},
        {"abcdef\r", "", 4, "abcd"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(line_after(r.keys, r.start, r.max), r.result) << r.keys;
    }
}

TEST_F(input_test, line_full_signal_and_refused_key_sequence) {
    line_after("\t\r", "abcdefghij", 10);
    EXPECT_EQ(shown(), "abcdefghij\x07\x18\b \b");  // one signal, nothing added

    line_after("\x01\r", "", 10);
    EXPECT_EQ(shown(), "\x18\x18\x18\b\b\b   \b\b\b");
}

TEST_F(input_test, echo_off_shows_dots_and_keeps_the_real_text) {
    EXPECT_EQ(line_after("se\bcret\r", "", 20, false), "scret");
    EXPECT_EQ(shown(), "..\b \b....");
}

TEST_F(input_test, a_hidden_answer_stays_hidden_when_the_prompt_is_shown_again) {
    display("Password: ");
    // Ctrl-K shows the prompt and the answer so far again; the line keeps what was shown.
    EXPECT_EQ(line_after("ab\x0b"
                         "c\r",
                         "", 20, false),
              "abc");
    EXPECT_EQ(shown().find("ab"), std::string::npos) << shown();
    EXPECT_EQ(door.current_line.str().find("ab"), std::string::npos) << door.current_line.str();
}

TEST_F(input_test, input_filter_drops_foreign_characters_silently) {
    EXPECT_EQ(line_after("a\x82\xb3\xf8\xfb"
                         "b\r"),
              "a\xb3\xf8"
              "b");
    EXPECT_EQ(shown().find('\x07'), std::string::npos);
    door.board_cfg.allow_all_chars = true;
    EXPECT_EQ(line_after("a\x82\r"), "a\x82");

    door.board_cfg.allow_all_chars = false;
    for (int c = 0; c < 256; ++c) {
        const bool passes = c == 8 || c == 9 || c == 13 || c == 27 || c == 28 || c == 29 ||
                            c == 31 || (c >= 32 && c <= 127) || (c >= 169 && c <= 223) ||
                            (c >= 247 && c <= 250);
        EXPECT_EQ(input_char_filter(static_cast<uint8_t>(c)), passes ? c : 0) << c;
    }
}

TEST_F(input_test, the_line_becomes_prompt_plus_answer) {
    display("Name? ");
    line_after("Bob\r");
    EXPECT_EQ(door.current_line.str(), "Name? Bob");
    EXPECT_EQ(door.nonstop_count, 1);
}

TEST_F(input_test, ctrl_k_redisplays_the_prompt_and_the_text_so_far) {
    display("Name? ");
    shown();
    EXPECT_EQ(line_after("ab\x0b"
                         "c\r"),
              "abc");
    const std::string out = shown();
    EXPECT_NE(out.find("^K"), std::string::npos);
    EXPECT_NE(out.find("\rName? ab"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 1), "c");
}

TEST_F(input_test, next_token_cuts_at_blanks_semicolons_and_commas) {
    struct row {
        const char* in;
        const char* token;
        const char* rest;
    };
    const row rows[] = {
        {"  y;ns  ", "y", "ns"},   {"abc", "abc", ""}, {"a,b c", "a", "b c"},
        {"q  d 12", "q", " d 12"}, {"", "", ""},
    };
    for (const row& r : rows) {
        text<255> t = r.in;
        EXPECT_EQ(next_token(t).str(), r.token) << r.in;
        EXPECT_EQ(t.str(), r.rest) << r.in;
    }
    text<255> long_word(std::string(130, 'w'));
    EXPECT_EQ(next_token(long_word).len, 128);
    EXPECT_TRUE(long_word.empty());
}

TEST_F(input_test, take_and_push_back_tokens) {
    door.pending_input = "40000;rest";
    door.nonstop_count = 1500;
    take_token();
    EXPECT_EQ(door.input_token.str(), "40000");
    EXPECT_EQ(door.token_value, -25536);  // 16 bits
    EXPECT_EQ(door.nonstop_count, 1);
    EXPECT_EQ(door.pending_input.str(), "rest");

    door.input_token = "Q";
    door.pending_input = "X  ";
    push_back_token();
    EXPECT_EQ(door.pending_input.str(), "Q X");
    door.input_token.clear();
    door.pending_input = "Y  ";
    push_back_token();
    EXPECT_EQ(door.pending_input.str(), "Y");
}

TEST_F(input_test, count_input_error_resets_and_logs_off_at_the_limit) {
    door.input_error_count = 7;
    count_input_error(0);
    EXPECT_EQ(door.input_error_count, 0);
    count_input_error(-3);
    EXPECT_EQ(door.input_error_count, 0);
    EXPECT_FALSE(door.logging_off);
    count_input_error(3);
    count_input_error(3);
    EXPECT_FALSE(door.logging_off);
    count_input_error(3);
    EXPECT_TRUE(door.logging_off);
    EXPECT_NE(shown().find("Excessive Input Errors!"), std::string::npos);
}

TEST_F(input_test, force_redisplay_empties_type_ahead) {
    door.type_ahead = "xyz";
    force_redisplay();
    EXPECT_TRUE(door.type_ahead.empty());
    EXPECT_EQ(door.nonstop_count, 2000);
}

TEST_F(input_test, xlat_renames_answers_by_level) {
    enter_temp_dir();
    write_file("VEXXMORE",
               "; the board's renames\r\n  10 Q G   ; quit means goodbye\r\n0 HI HELLO THERE\r\n");
    struct row {
        int16_t level;
        const char* pending;
        const char* result;
    };
    const row rows[] = {
        {10, "Q REST", "G REST"},
        {9, "Q REST", "Q REST"},
        {0, "HI", "HELLO THERE"},
        {10, "q", "q"},  // only upper-case answers match
        {10, "", ""},
    };
    for (const row& r : rows) {
        door.security_level = r.level;
        door.pending_input = r.pending;
        xlat("VEXXMORE");
        EXPECT_EQ(door.pending_input.str(), r.result) << r.pending << " at " << r.level;
    }
    // A table for the caller's language wins over the plain one.
    write_file("VEXXMOREX", "0 Q LANG\r\n");
    door.language = "X";
    door.pending_input = "Q";
    xlat("VEXXMORE");
    EXPECT_EQ(door.pending_input.str(), "LANG");
    // No table: the answer stays.
    door.pending_input = "Q";
    xlat("NOSUCHTABLE");
    EXPECT_EQ(door.pending_input.str(), "Q");
}

TEST_F(input_test, xlat_disp_reply_shows_a_file) {
    enter_temp_dir();
    write_file("VEXXMORE", "0 MAP DISP-MAPFILE\r\n0 TOUR DISP-NOFILE REST\r\n");
    write_file("MAPFILE", "The map of the board.\n");
    write_file("DISPLIST", ",MAPFILE,5,\r\n");
    savestr(door.board_cfg.disp_list_path, "DISPLIST");
    door.pending_input = "MAP";
    xlat("VEXXMORE");
    EXPECT_NE(shown().find("The map of the board."), std::string::npos);
    EXPECT_TRUE(door.pending_input.empty());
    door.pending_input = "TOUR";
    xlat("VEXXMORE");
    EXPECT_NE(shown().find("Rejected DISP request: NOFILE"), std::string::npos);
    EXPECT_EQ(door.pending_input.str(), "REST");
}

TEST_F(input_test, input_file_feeds_keys_until_its_end) {
    enter_temp_dir();
    write_file("KEYS.TXT", "hi\r\n\x1Aignored");
    type("keys.txt\r");
    input_from_file();
    ASSERT_TRUE(door.input_file_active);
    EXPECT_TRUE(door.pending_input.empty());
    text<255> t;
    input_line(t, 40);
    EXPECT_EQ(t.str(), "hi");
    crt_push_keys("z");
    EXPECT_EQ(get_key(), '\n');
    EXPECT_EQ(get_key(), 'z');  // ^Z ended the file, the keyboard is back
    EXPECT_FALSE(door.input_file_active);
}

}  // namespace
