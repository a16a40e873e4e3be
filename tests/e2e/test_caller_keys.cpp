// A caller's keys at a prompt as today's terminals send them, through the program: what the
// caller's screen shows row by row (the bytes received, rendered by a VT emulator) and the
// answer the door took (the bulletin reader names the bulletin it was asked for and does not
// have). On a pseudo-terminal and over telnet.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/live_caller.h"
#include "tests/common/vt_screen.h"

namespace {

using namespace fixture;

// A caller on line now with an hour to go, and a reader with one bulletin.
void make_board(board& b) {
    const caller_fields c = caller_on_line_now("38400");
    user_fields u;
    u.exp_date = "991231";
    b.make(c, {u}, {.port = "COM1"});
    b.write("KILOMARK.CFG", "I\r\n\r\nC:\\BLT1 First news\r\n");
    b.write("BLT1", "One line\r\n");
}

const std::string prompt = "Read which bulletin (1-1), (L)ist, (?)help (Enter)=none? ";

class caller_keys_e2e : public ::testing::TestWithParam<caller_line> {
  protected:
    void SetUp() override {
        if (!vt_renderer_installed()) GTEST_SKIP() << "no VT renderer (python3-pyte)";
        make_board(b);
        c.emplace(b, GetParam(), BULLETINS_BINARY);
        ASSERT_TRUE(prompt_after(0)) << c->received;
    }
    bool prompt_after(std::size_t from) {
        return c->wait_until([&](const std::string& r) {
            return r.size() >= from &&
                   without_ansi(r.substr(from)).find(prompt) != std::string::npos;
        });
    }
    void send(std::string bytes) {
        if (GetParam() == caller_line::telnet) {  // a data byte FFh goes over telnet doubled
            std::string doubled;
            for (char ch : bytes)
                doubled += ch == '\xff' ? std::string("\xff\xff") : std::string(1, ch);
            bytes = doubled;
        }
        c->send(bytes);
    }
    // Types the keys as a person does, each key in one burst with a pause after it, then
    // Enter; the door answers and asks again.
    void types(const std::vector<std::string>& keys) {
        for (const std::string& k : keys) {
            send(k);
            c->read_some(150);
        }
        const std::size_t from = c->received.size();
        send("\r");
        ASSERT_TRUE(prompt_after(from)) << c->received.substr(from);
    }
    // The row of the last answer and the prompt row above it, as the caller's screen shows them.
    std::pair<std::string, std::string> last_answer() const {
        const vt_screen s = vt_render(c->received);
        int answer = 0;
        for (int r = s.find("There is no bulletin"); r != 0;
             r = s.find("There is no bulletin", r + 1))
            answer = r;
        if (answer < 2) return {"", s.dump()};
        return {s.row(answer - 1), s.row(answer)};
    }
    board b;
    std::optional<live_caller> c;
};

TEST_P(caller_keys_e2e, the_screen_shows_what_was_typed_and_the_door_takes_it) {
    struct row {
        std::vector<std::string> keys;
        std::string shown, answer;
    };
    const row rows[] = {
        // Left rubs out as Backspace; Up, a function key and Home type nothing.
        {{"1", "2", "\x1b[D", "\x1b[A", "\x1bOP", "\x1b[1~", "5"}, "15", "15"},
        // A refused key rings and rubs out nothing, however many come.
        {{"1", "\x15", "2"}, "12", "12"},
        {{"\x01", "\x02", "\x04", "\x05", "7", "7"}, "77", "77"},
        // A lone Esc still erases what was typed.
        {{"4", "\x1b", "6"}, "6", "6"},
        // FFh is a key the line ignores; the key after it is kept.
        {{"9", "\xff", "7", "8"}, "978", "978"},
    };
    for (const row& r : rows) {
        types(r.keys);
        const auto [prompt_row, answer_row] = last_answer();
        EXPECT_EQ(prompt_row, prompt + r.shown) << ::testing::PrintToString(r.keys);
        EXPECT_EQ(answer_row, "There is no bulletin " + r.answer + " here.") << answer_row;
    }
    send("\r");
    EXPECT_EQ(c->wait_exit(), 0) << c->err;
}

TEST_P(caller_keys_e2e, a_paste_past_the_end_of_the_line_keeps_what_fits_on_the_screen) {
    std::string paste;
    for (int i = 0; i < 1000; ++i) paste += static_cast<char>('A' + i % 26);
    const std::size_t from = c->received.size();
    send(paste);
    send("\r");
    ASSERT_TRUE(prompt_after(from)) << c->received.substr(from);

    // One bell back for each key past the 255 the answer holds, and nothing else.
    const std::string back = without_ansi(c->received.substr(from));
    const std::size_t end = back.find("There is no bulletin");
    ASSERT_NE(end, std::string::npos);
    std::string echoed;
    std::size_t bells = 0;
    for (char ch : back.substr(0, end)) {
        if (ch == '\x07') ++bells;
        else if (ch != '\r' && ch != '\n') echoed += ch;
    }
    EXPECT_EQ(echoed, paste.substr(0, 255));
    EXPECT_EQ(bells, 1000u - 255u);
    // As sent, colours and all: the refused keys' answer is their bells and nothing else.
    const std::string raw = c->received.substr(from);
    const std::size_t first_bell = raw.find('\x07');
    ASSERT_NE(first_bell, std::string::npos);
    EXPECT_EQ(raw.substr(first_bell, 1000 - 255), std::string(1000 - 255, '\x07'));

    // The caller's screen: the prompt and the 255 kept characters on the rows after it.
    const vt_screen s = vt_render(c->received);
    const int answer = s.find("There is no bulletin ABCDEFGHIJKLMNOPQRST here.");
    ASSERT_GT(answer, 4) << s.dump();
    int first = answer - 1;
    while (first > 1 && s.row(first).rfind(prompt, 0) != 0) --first;
    std::string kept = s.row(first).substr(prompt.size());
    for (int r = first + 1; r < answer; ++r) kept += s.row(r);
    EXPECT_EQ(kept, paste.substr(0, 255)) << s.dump();
    send("\r");
    EXPECT_EQ(c->wait_exit(), 0) << c->err;
}

INSTANTIATE_TEST_SUITE_P(lines, caller_keys_e2e,
                         ::testing::Values(caller_line::pty, caller_line::telnet));

}  // namespace
