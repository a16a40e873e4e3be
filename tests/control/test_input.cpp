// Key waits and the line editor, driven by scripted local keys and a fixed clock.
#include <algorithm>
#include <vector>

#include "console_fixture.h"
#include <vextra/extras/chat.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/io_regs.h>
#include <vextra/platform/uart.h>
#include <vextra/comm/serial_impl.h>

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
    EXPECT_EQ(pause_char, no_pause_char);  // Ctrl-S is an ordinary key while the door waits
}

// The key wait sleeps until its next moment and ends its sleep at it exactly: each second of
// the status line and its bells, the keyboard time-out, the minute the time limit runs out.
// (A fixed clock moves a tick at most in a wait, so only a wait that ends at a moment lands
// on it.)
TEST_F(input_test, the_key_wait_wakes_exactly_at_its_moments) {
    struct {
        uint16_t time_limit;
        int ends_at;  // seconds of waiting
        const char* shown;
    } cases[] = {{60, 180, "Keyboard Time Expired!"}, {2, 120, "Time Limit Exceeded!"}};
    for (const auto& c : cases) {
        SetUp();
        put_u16(door.pcbsys_image + SYS_TIME_LIMIT, c.time_limit);
        for (int off : {SYS_TIME_54, SYS_TIME_76, SYS_TIME_78}) put_i16(door.pcbsys_image + off, 0);
        const int64_t t0 = clock_steady_ms();
        ASSERT_EQ(t0 % 1000, 0);
        std::vector<int64_t> woke;
        wait_hook() = [&] { woke.push_back(clock_steady_ms() - t0); };
        EXPECT_EQ(get_key(), no_key);
        wait_hook() = nullptr;
        EXPECT_NE(shown().find(c.shown), std::string::npos) << c.ends_at;
        EXPECT_EQ(clock_steady_ms() - t0, c.ends_at * 1000);
        std::vector<int64_t> moments;
        for (int s : {2, 30, 55, 58, 62, 90, 115, 118, 122, 150, 175, 178})
            if (s < c.ends_at) moments.push_back(s * 1000);
        for (const int64_t m : moments)
            EXPECT_NE(std::find(woke.begin(), woke.end(), m), woke.end()) << m << " " << c.ends_at;
    }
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

TEST_F(input_test, a_refused_key_rings_the_bell_and_rubs_out_nothing) {
    line_after("\t\r", "abcdefghij", 10);
    EXPECT_EQ(shown(), "abcdefghij\x07");  // one signal, nothing added

    EXPECT_EQ(line_after("1\x15\x01"
                         "2\r",
                         "", 10),
              "12");
    EXPECT_EQ(shown(),
              "1\x07\x07"
              "2");
    EXPECT_EQ(line_after("abcdef\r", "", 4), "abcd");
    EXPECT_EQ(shown(), "abcd\x07\x07");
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

// A remote caller on COM1 whose terminal sends each key in one burst, as terminals do: a burst
// arrives once the door has taken the one before and 200 ms (or the pause given) have passed,
// longer than a terminal leaves between the bytes of one key.
class caller_keys_test : public input_test {
  protected:
    void SetUp() override {
        input_test::SetUp();
        uart_reset_bus();
        serial_rings_clear();
        door.local_mode = false;
        door.serial_via_bios = false;
        door.board_cfg.com_port = 1;
        uart_no_line(1);
        uart_set_inputs(1, MSR_DCD | MSR_DSR | MSR_CTS);
        com_open();
    }
    void TearDown() override {
        com_close();
        uart_reset_bus();
        input_test::TearDown();
    }
    // Then, once the caller is done, the sysop types local_keys.
    void caller_types(std::vector<std::string> bursts, std::string local_keys = "",
                      int64_t pause_ms = 200) {
        pause_ms_ = pause_ms;
        bursts_ = std::move(bursts);
        local_keys_ = std::move(local_keys);
        next_ = 0;
        last_ms_ = steady_ms() - 1000;
        wait_hook() = [this] {
            if (rx_ring.count > 0 || steady_ms() - last_ms_ < pause_ms_) return;
            if (next_ < bursts_.size()) {
                for (char c : bursts_[next_]) uart_receive(1, static_cast<uint8_t>(c));
                ++next_;
                last_ms_ = steady_ms();
            } else if (!local_keys_.empty()) {
                crt_push_keys(local_keys_);
                local_keys_.clear();
            }
        };
    }
    std::string answer(std::vector<std::string> bursts, int64_t pause_ms = 200) {
        caller_types(std::move(bursts), "", pause_ms);
        text<255> t;
        input_line(t, 40);
        return t.str();
    }

  private:
    std::vector<std::string> bursts_;
    std::string local_keys_;
    std::size_t next_ = 0;
    int64_t last_ms_ = 0;
    int64_t pause_ms_ = 200;
};

TEST_F(caller_keys_test, escape_sequences_are_taken_whole) {
    struct row {
        std::vector<std::string> bursts;
        const char* answer;
    };
    const row rows[] = {
        {{"12", "\x1b[D", "\r"}, "1"},  // Left, as CSI and as SS3, and Delete rub out
        {{"12", "\x1bOD", "\r"}, "1"},
        {{"12", "\x1b[3~", "\r"}, "1"},
        {{"12\x1b[D3\r"}, "13"},  // in the middle of a burst too
        {{"1", "\x1b[A", "\x1bOB", "\x1b[C", "\x1b[1;5A", "\x1b[15~", "\x1b[200~2\r"}, "12"},
        {{"12", "\x1b", "3\r"}, "3"},  // nothing follows the ESC: the Esc key erases
        {{"12", "\x1bx\r"}, "x"},  // ESC and a key that begins no sequence: Esc, then the key
        {{"12", "\x1b\x1b[D", "3\r"}, "3"},
        {{"12", "\x1b[", "3\r"}, "123"},  // a sequence cut short is dropped
        {{"1\x1b[2\r"}, "1"},  // a byte that cannot be in it ends it and is a key
        {{"Z\xff"
          "AB\r"},
         "ZAB"},  // FFh is a key the line ignores: it takes nothing with it
        {{"Z\xff\r"}, "Z"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(answer(r.bursts), r.answer) << ::testing::PrintToString(r.bursts);
        EXPECT_FALSE(door.logging_off);
    }
}

// A slow connection spaces a key's bytes out: the gap allowed grows with it.
TEST_F(caller_keys_test, a_slow_connection_still_sends_a_key_whole) {
    const std::vector<std::string> spaced = {"12", "\x1b", "[", "D", "\r"};  // 150 ms apart
    door.connect_speed = "300";
    EXPECT_EQ(answer(spaced, 150), "1");
    door.connect_speed = "38400";
    EXPECT_EQ(answer(spaced, 150), "[D");  // that long a pause: Esc, then two keys
}

TEST_F(caller_keys_test, the_screen_shows_exactly_what_was_typed) {
    shown();
    EXPECT_EQ(answer({"12", "\x1b[D", "\x1b[A", "\x01", "3\r"}), "13");
    EXPECT_EQ(shown(),
              "12\b \b\x07"
              "3");
}

// The sysop asks for an input file while a caller's escape sequence is still coming in. The
// sysop's prompt takes no keys from the line, so the sequence's end is not its moment: it
// sleeps until its own, not again and again on a deadline gone by. (A fixed clock moves a
// tick, 55 ms, in a wait that has nothing sooner to wake for; only a moment cuts one short.)
TEST_F(caller_keys_test, a_sysop_prompt_during_a_callers_escape_sleeps_until_its_own_moments) {
    door.board_cfg.keyboard_timeout = 0;
    uart_receive(1, 0x1b);
    int short_waits = 0;
    int64_t prompt_from = -1, last = -1;
    wait_hook() = [&] {
        const int64_t now = steady_ms();
        if (prompt_from < 0) {  // the caller's ESC is taken and waits for the rest
            crt_push_keys(std::string("\0\x17", 2));
            prompt_from = now;
        } else if (now - prompt_from < 3000) {
            if (last >= 0 && now - last < 55) ++short_waits;
        } else {
            crt_push_keys("\r");  // no file: the prompt ends
        }
        last = now;
    };
    get_key();
    wait_hook() = nullptr;
    EXPECT_NE(shown().find("Input from what file:"), std::string::npos);
    EXPECT_LE(short_waits, 3) << "in 3 s of the sysop's prompt";
}

TEST_F(caller_keys_test, in_chat_the_cursor_keys_type_nothing) {
    door.board_cfg.keyboard_timeout = 0;
    caller_types({"ab", "\x1b[D", "\x1b[A", "c"}, "\x1b");
    sysop_chat();
    const std::string out = shown();
    EXPECT_NE(out.find("ab\b \bc"), std::string::npos) << out;
    EXPECT_EQ(out.find("[A"), std::string::npos) << out;
    EXPECT_FALSE(door.logging_off);
}

}  // namespace
