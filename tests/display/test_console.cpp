// The local console: screen layout at start-up and the ANSI interpreter of the local output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <vextra/display/console.h>
#include <vextra/state/door_state.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/state/door_state_impl.h>
#include "tests/common/door_env.h"

using namespace vextra;

namespace {

struct console_test : door_env {
    void SetUp() override {
        door_env::SetUp();
        local_console_init();
    }
    void TearDown() override {
        unsetenv("PCB");
        unsetenv("OVCRT");
        door_env::TearDown();
    }
    static void start(int rows) {
        reset_door_state();
        crt_test_mode(rows);
        local_console_init();
    }
    static std::string row_text(int row, int from, int to) {
        std::string s;
        for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(crt_cell_at(c, row).ch));
        return s;
    }
};

TEST_F(console_test, output_rows_come_from_the_screen_unless_the_bios_writes) {
    struct {
        int rows;
        const char* pcb;
        const char* ovcrt;
        int output_rows;
        bool direct;
    } cases[] = {
        {25, nullptr, nullptr, 23, true},
        {43, nullptr, nullptr, 41, true},
        {50, nullptr, nullptr, 48, true},
        {50, "/BIO", nullptr, 23, false},
        {50, "/NODOS /bio", nullptr, 23, false},
        {50, "/BIOS_NOT", nullptr, 23, false},  // a plain text search, as PCBoard's own switch test
        {50, nullptr, "1", 23, false},
        {50, nullptr, "", 48, true},  // set but empty: direct video
        {50, "/LOCAL", nullptr, 48, true},
    };
    for (const auto& c : cases) {
        if (c.pcb) setenv("PCB", c.pcb, 1);
        else unsetenv("PCB");
        if (c.ovcrt) setenv("OVCRT", c.ovcrt, 1);
        else unsetenv("OVCRT");
        start(c.rows);
        SCOPED_TRACE(std::to_string(c.rows) + " rows, PCB=" + (c.pcb ? c.pcb : "-"));
        EXPECT_EQ(door.output_rows, c.output_rows);
        EXPECT_EQ(door.direct_video, c.direct);
        EXPECT_EQ(crt_direct_video(), c.direct);
        // The whole screen down to the second status row is the window.
        goto_xy(1, 99);
        EXPECT_EQ(where_y(), c.output_rows + 2);
        // The hidden cursor sits on the row below the status rows.
        hide_cursor();
        EXPECT_EQ(where_x(), 1);
        EXPECT_EQ(where_y(), c.output_rows + 3);
    }
}

TEST_F(console_test, window_operations_and_attributes) {
    output_window(door.output_rows);
    goto_xy(0, -3);  // below 1 is 1
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
    EXPECT_FALSE(door.cursor_moved);
    place_cursor(4, 30);
    EXPECT_EQ(where_y(), 23);  // the status rows stay out of the output window
    EXPECT_TRUE(door.cursor_moved);

    black_on_grey();
    EXPECT_EQ(crt_attr(), 0x70);
    save_attr();
    EXPECT_EQ(door.saved_attr, 0x70);
    blink_on_grey();
    EXPECT_EQ(crt_attr(), 0xF0);
    white_on_black();
    EXPECT_EQ(crt_attr(), 0x0F);
    restore_attr();
    EXPECT_EQ(crt_attr(), 0x70);

    local_text("\x1b[2J");  // plain text goes straight onto the screen
    EXPECT_EQ(crt_cell_at(4, 23).ch, 0x1B);
    EXPECT_EQ(row_text(23, 5, 7), "[2J");
    EXPECT_EQ(crt_test_stdout(), "");

    crt_push_keys("q");
    EXPECT_TRUE(local_key_ready());
    EXPECT_EQ(local_read_key(), 'q');
    EXPECT_FALSE(local_key_ready());
}

TEST_F(console_test, local_write_sends_the_bytes_on_and_interprets_them) {
    local_write("\x1b[1;33mHi\r\n");
    EXPECT_EQ(crt_test_stdout(), "\x1b[1;33mHi\r\n");
    EXPECT_EQ(row_text(1, 1, 3), "Hi ");
    EXPECT_EQ(crt_cell_at(1, 1).attr, 0x0E);
    EXPECT_EQ(where_y(), 2);
    EXPECT_EQ(where_x(), 1);
}

// Each case starts on a 25-row screen with some text, the cursor at column 3 of row 4
// and the attribute 07.
TEST_F(console_test, ansi_sequences) {
    struct {
        const char* name;
        std::string input;
        int x, y;
        uint8_t attr;
        bool moved;
    } cases[] = {
        {"text without ESC", "plain", 8, 4, 0x07, false},
        {"cursor position", "\x1b[10;5H", 5, 10, 0x07, true},
        {"f like H", "\x1b[2;7f", 7, 2, 0x07, true},
        {"home", "\x1b[H", 1, 1, 0x07, true},
        {"up one", "\x1b[A", 3, 3, 0x07, true},
        {"down, right", "\x1b[2B\x1b[4C", 7, 6, 0x07, true},
        {"left past column 1", "\x1b[9D", 1, 4, 0x07, true},
        {"save and restore", "\x1b[s\x1b[20;20H\x1b[u", 3, 4, 0x07, true},
        {"bright red", "\x1b[0;1;31m", 3, 4, 0x0C, false},
        {"then blue background", "\x1b[0;1;31m\x1b[1;44m", 3, 4, 0x1C, false},
        {"blink", "\x1b[5;32m", 3, 4, 0x82, false},
        {"reset", "\x1b[1;5;41m\x1b[0m", 3, 4, 0x07, false},
        {"unsupported parameter", "\x1b[7m", 3, 4, 0x07, false},
        {"no command letter h", "\x1b[?5h", 3, 4, 0x07, false},
        {"m alone keeps the colour", "\x1b[1;36m\x1b[m", 3, 4, 0x0B, false},
        {"eleventh parameter dropped", "\x1b[0;0;0;0;0;0;0;0;0;0;31m", 3, 4, 0x07, false},
        {"parameters are 8 bits", "\x1b[287m", 3, 4, 0x04, false},  // 287 wraps to 31
        {"empty parameter keeps 1", "\x1b[;31m", 3, 4, 0x0C, false},
        {"unknown command", "\x1b[5n", 3, 4, 0x07, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(25);
        local_text("line 1\r\nline 2\r\nline 3\r\nab");
        door.cursor_moved = false;
        ansi_write(c.input);
        EXPECT_EQ(where_x(), c.x);
        EXPECT_EQ(where_y(), c.y);
        EXPECT_EQ(crt_attr(), c.attr);
        EXPECT_EQ(door.cursor_moved, c.moved);
        EXPECT_EQ(row_text(1, 1, 6), "line 1");  // nothing of a sequence reaches the screen
        EXPECT_EQ(crt_cell_at(3, 4).ch, c.input == "plain" ? 'p' : ' ');
    }
}

TEST_F(console_test, clear_commands_work_in_the_window) {
    local_text("line 1\r\nline 2\r\nline 3");
    full_window();
    goto_xy(1, door.output_rows + 1);
    local_text("status");
    output_window(door.output_rows);
    ansi_write("\x1b[2;3H\x1b[0;44m\x1b[K");
    EXPECT_EQ(row_text(2, 1, 6), "li    ");
    EXPECT_EQ(crt_cell_at(80, 2).attr, 0x17);
    EXPECT_EQ(crt_cell_at(2, 2).attr, 0x07);
    ansi_write("\x1b[2J");
    EXPECT_EQ(row_text(1, 1, 6), "      ");
    EXPECT_EQ(crt_cell_at(1, 23).attr, 0x17);
    EXPECT_EQ(row_text(24, 1, 6), "status");  // the status rows are outside the window
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
}

// A form feed clears the window and homes the cursor, alone or as "@CLS@" sends it; it never
// shows as a glyph that pushes the next text to column 2.
TEST_F(console_test, a_form_feed_clears_and_homes) {
    const char* texts[] = {"old\r\nlines\x0cTop", "old\x1b[2J\x0c\x1b[HTop",
                           "\x1b[5;7Hold\x1b[2J\x0c\x1b[HTop", "ol\x0c\x0cTop"};
    for (const char* t : texts) {
        start(25);
        full_window();
        goto_xy(1, door.output_rows + 1);
        local_text("status");
        output_window(door.output_rows);
        goto_xy(1, 1);
        ansi_write(t);
        EXPECT_EQ(row_text(1, 1, 4), "Top ") << t;
        EXPECT_EQ(row_text(2, 1, 5), "     ") << t;
        EXPECT_EQ(row_text(5, 7, 9), "   ") << t;
        EXPECT_EQ(row_text(24, 1, 6), "status") << t;  // outside the window
        EXPECT_EQ(where_x(), 4) << t;
        EXPECT_EQ(where_y(), 1) << t;
    }
    // A form feed the caller typed (in a chat) is shown as the screen shows it: a glyph.
    local_write_typed("ab\x0c");
    EXPECT_EQ(row_text(1, 1, 6), "Topab\x0c");
}

TEST_F(console_test, a_sequence_split_over_writes_ends_as_the_whole_one) {
    const std::string whole = "\x1b[1;31mX\x1b[5;10H";
    start(25);
    ansi_write(whole);
    crt_cell cell = crt_cell_at(1, 1);
    uint8_t x = where_x(), y = where_y(), attr = crt_attr();
    ASSERT_EQ(cell.ch, 'X');
    ASSERT_EQ(cell.attr, 0x0C);
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        start(25);
        ansi_write(whole.substr(0, cut));
        ansi_write(whole.substr(cut));
        EXPECT_EQ(crt_cell_at(1, 1).ch, cell.ch);
        EXPECT_EQ(crt_cell_at(1, 1).attr, cell.attr);
        EXPECT_EQ(crt_cell_at(2, 1).ch, ' ');
        EXPECT_EQ(where_x(), x);
        EXPECT_EQ(where_y(), y);
        EXPECT_EQ(crt_attr(), attr);
    }
}

TEST_F(console_test, monochrome_keeps_only_the_background_under_a_colour) {
    crt_set_mono(true);
    ansi_write("\x1b[1;44m");
    EXPECT_EQ(crt_attr(), 0x18);  // 17 hex less its foreground, then bright
    ansi_write("\x1b[0;33m");
    EXPECT_EQ(crt_attr(), 0x06);  // on black the foreground stays
}

}  // namespace
