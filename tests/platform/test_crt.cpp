// The console library: the virtual screen, scripted keys and the terminal key decoder.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>

using namespace vextra;

namespace {

std::string row_text(int row, int from = 1, int to = 80) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(crt_cell_at(c, row).ch));
    return s;
}

std::string read_all_keys() {
    std::string s;
    while (crt_keypressed()) s.push_back(static_cast<char>(crt_readkey()));
    return s;
}

struct crt_test : ::testing::Test {
    void SetUp() override { crt_test_mode(25); }
};

TEST_F(crt_test, writes_wrap_at_the_window_edge_and_control_bytes_act) {
    crt_set_attr(0x1E);
    crt_write("ab\rX\nY\x08Z\x07");
    EXPECT_EQ(row_text(1, 1, 2), "Xb");
    EXPECT_EQ(row_text(2, 1, 3), " Z ");  // LF keeps the column, BS steps back, BEL shows nothing
    EXPECT_EQ(crt_cell_at(2, 2).attr, 0x1E);
    EXPECT_EQ(crt_cell_at(3, 2).attr, 0x07);
    EXPECT_EQ(crt_wherex(), 3);
    EXPECT_EQ(crt_wherey(), 2);

    crt_gotoxy(79, 3);
    crt_write("12\x01\xC9");
    EXPECT_EQ(row_text(3, 79, 80), "12");
    EXPECT_EQ(crt_cell_at(1, 4).ch, 0x01);  // control glyphs other than CR LF BS BEL are characters
    EXPECT_EQ(crt_cell_at(2, 4).ch, 0xC9);
    EXPECT_EQ(crt_wherex(), 3);

    crt_gotoxy(1, 5);
    crt_write(std::string(80, 'w'));  // exactly one row: the cursor is at the next row's start
    EXPECT_EQ(crt_wherex(), 1);
    EXPECT_EQ(crt_wherey(), 6);
}

TEST_F(crt_test, window_scrolls_only_inside_itself_with_the_current_attribute) {
    for (int r = 1; r <= 24; ++r) {  // a full row 25 would scroll the screen
        crt_gotoxy(1, static_cast<uint8_t>(r));
        crt_write(std::string(80, static_cast<char>('A' + r - 1)));
    }
    crt_window(11, 3, 20, 5);
    EXPECT_EQ(crt_wherex(), 1);  // a new window puts the cursor at its top left
    EXPECT_EQ(crt_wherey(), 1);
    crt_set_attr(0x4F);
    crt_gotoxy(1, 3);
    crt_write("one\r\ntwo");
    EXPECT_EQ(row_text(2, 11, 20), "BBBBBBBBBB");
    EXPECT_EQ(row_text(3, 11, 20), "DDDDDDDDDD");  // row 4 moved up into row 3
    EXPECT_EQ(row_text(4, 11, 20), "oneEEEEEEE");
    EXPECT_EQ(row_text(5, 11, 20), "two       ");
    EXPECT_EQ(crt_cell_at(15, 5).attr, 0x4F);  // the new line is blank in the current colour
    EXPECT_EQ(row_text(3, 1, 10), "CCCCCCCCCC");  // outside the window nothing moved
    EXPECT_EQ(row_text(5, 21, 30), "EEEEEEEEEE");
    EXPECT_EQ(row_text(6, 11, 20), "FFFFFFFFFF");
    EXPECT_EQ(crt_wherey(), 3);
    EXPECT_EQ(crt_wherex(), 4);

    crt_gotoxy(5, 1);
    crt_clreol();
    EXPECT_EQ(row_text(3, 11, 20), "DDDD      ");
    EXPECT_EQ(crt_cell_at(21, 3).ch, 'C');
    EXPECT_EQ(crt_wherex(), 5);

    crt_clrscr();
    EXPECT_EQ(row_text(4, 11, 20), std::string(10, ' '));
    EXPECT_EQ(crt_cell_at(11, 4).attr, 0x4F);
    EXPECT_EQ(crt_cell_at(10, 4).ch, 'D');
    EXPECT_EQ(crt_wherex(), 1);
    EXPECT_EQ(crt_wherey(), 1);
}

// The screen as a plain grid of cells that a text goes onto byte by byte: the cursor and
// then every cell.
struct screen_model {
    int left, top, right, bottom, x, y;
    uint8_t attr;
    int cells[25][80];

    screen_model(int l, int t, int r, int b)
        : left(l), top(t), right(r), bottom(b), x(l), y(t), attr(0) {
        for (auto& row : cells)
            for (int& cell : row) cell = ' ' << 8 | 7;
    }

    void line_feed() {
        if (y < bottom) {
            ++y;
            return;
        }
        for (int r = top; r < bottom; ++r)
            for (int c = left; c <= right; ++c) cells[r - 1][c - 1] = cells[r][c - 1];
        for (int c = left; c <= right; ++c) cells[bottom - 1][c - 1] = ' ' << 8 | attr;
    }
    void write(const std::string& text) {
        for (const char b : text) {
            const unsigned char ch = static_cast<unsigned char>(b);
            if (ch == '\r') x = left;
            else if (ch == '\n') line_feed();
            else if (ch == '\b') x = x > left ? x - 1 : x;
            else if (ch != '\a') {
                cells[y - 1][x - 1] = ch << 8 | attr;
                if (++x > right) x = left, line_feed();
            }
        }
    }
    std::vector<int> seen() const {
        std::vector<int> v{x - left + 1, y - top + 1};
        for (const auto& row : cells) v.insert(v.end(), std::begin(row), std::end(row));
        return v;
    }
};

std::vector<int> screen_seen() {
    std::vector<int> v{crt_wherex(), crt_wherey()};
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            v.push_back(crt_cell_at(col, row).ch << 8 | crt_cell_at(col, row).attr);
    return v;
}

TEST_F(crt_test, texts_land_as_on_a_plain_grid_of_cells) {
    // Runs of characters that reach the window's edge, wrap and scroll, with CR, LF, BS and
    // BEL between them, in full-width windows (their rows scroll as wholes) and narrow ones,
    // written at once and in pieces.
    const char bytes[] = {'a', 'b', '\r', '\n', '\b', '\a', '\x01', '\xC9', ' '};
    std::mt19937 rng(80);
    for (int round = 0; round < 200; ++round) {
        // Full width, then narrow ones at the left edge, at the right edge and between.
        const int shape = round % 4;
        const int left = shape < 2 ? 1 : static_cast<int>(2 + rng() % 40);
        const int right = shape == 0 || shape == 2
                              ? 80
                              : static_cast<int>(static_cast<unsigned>(left) +
                                                 rng() % static_cast<unsigned>(80 - left));
        const int top = static_cast<int>(1 + rng() % 5),
                  bottom = top + static_cast<int>(rng() % 20);
        // Rows that differ beside the window, where nothing may move.
        crt_test_mode(25);
        screen_model model(left, top, right, bottom);
        for (int r = 1; r <= 24; ++r) {
            crt_gotoxy(1, static_cast<uint8_t>(r));
            crt_write(std::string(80, static_cast<char>('A' + r)));
            for (int& cell : model.cells[r - 1]) cell = ('A' + r) << 8 | 7;
        }
        crt_window(static_cast<uint8_t>(left), static_cast<uint8_t>(top),
                   static_cast<uint8_t>(right), static_cast<uint8_t>(bottom));
        for (int piece = 0; piece < 4; ++piece) {
            const uint8_t attr = static_cast<uint8_t>(rng() % 256);
            crt_set_attr(attr);
            model.attr = attr;
            std::string text;
            for (std::size_t n = rng() % 200; n > 0; --n) {
                const char b = bytes[rng() % sizeof bytes];
                text.append(b == 'a' ? rng() % 90 : 1, b);
            }
            crt_write(text);
            model.write(text);
        }
        ASSERT_EQ(screen_seen(), model.seen())
            << "window " << left << "," << top << ".." << right << "," << bottom;
    }
}

TEST_F(crt_test, window_and_cursor_limits) {
    crt_window(1, 1, 80, 40);  // past the screen: cut to its 25 rows
    crt_gotoxy(1, 30);
    EXPECT_EQ(crt_wherey(), 25);
    crt_window(10, 5, 5, 8);  // empty window: ignored
    crt_gotoxy(99, 99);  // past the window: its last cell
    EXPECT_EQ(crt_wherex(), 80);
    EXPECT_EQ(crt_wherey(), 25);

    crt_window(1, 1, 80, 23);
    crt_bios_set_cursor(25, 0);  // below the screen: hidden; the next write comes back in
    crt_write("x");
    EXPECT_EQ(crt_cell_at(1, 23).ch, 'x');
}

TEST_F(crt_test, rows_follow_the_screen_given) {
    crt_test_mode(50);
    EXPECT_EQ(crt_rows(), 50);
    crt_gotoxy(1, 50);
    crt_write("z");
    EXPECT_EQ(crt_cell_at(1, 50).ch, 'z');
}

TEST_F(crt_test, mode_flags_and_standard_output_capture) {
    EXPECT_FALSE(crt_mono());
    crt_set_mono(true);
    EXPECT_TRUE(crt_mono());
    EXPECT_TRUE(crt_direct_video());
    crt_set_direct_video(false);
    crt_write("b");
    EXPECT_EQ(crt_cell_at(1, 1).ch, 'b');  // both write paths fill the same cell
    EXPECT_FALSE(crt_stdout_is_terminal());

    crt_stdout_raw("\x1b[1mHi\r\n");
    EXPECT_EQ(crt_test_stdout(), "\x1b[1mHi\r\n");
    crt_test_clear_stdout();
    crt_set_headless(true);
    crt_stdout_raw("gone");
    EXPECT_EQ(crt_test_stdout(), "");
}

TEST_F(crt_test, scripted_keys_arrive_in_order_then_no_key) {
    crt_push_keys(std::string("a\0\x3B", 3));
    EXPECT_TRUE(crt_keypressed());
    EXPECT_EQ(crt_readkey(), 'a');
    EXPECT_EQ(crt_readkey(), 0);
    EXPECT_EQ(crt_readkey(), 0x3B);
    EXPECT_FALSE(crt_keypressed());
    EXPECT_EQ(crt_readkey(), 227);  // nothing more will come: no key, not a hang
    EXPECT_EQ(crt_keyboard_fd(), -1);
}

// The xterm description ships with every terminfo database.
struct decoder_test : crt_test {
    void SetUp() override {
        crt_test_mode(25);
        ASSERT_TRUE(crt_test_terminal_keys("xterm"));
    }
};

TEST_F(decoder_test, terminal_keys_become_pc_keys) {
    struct {
        const char* bytes;
        std::string keys;
    } cases[] = {
        {"\x1bOP", std::string("\0\x3B", 2)},  // F1
        {"\x1b[21~", std::string("\0\x44", 2)},  // F10
        {"\x1b[1;2P", std::string("\0\x54", 2)},  // Shift-F1
        {"\x1b[23~", ""},  // F11: no PC key
        {"\x1bOA", std::string("\0\x48", 2)},  // Up, keypad mode
        {"\x1b[A", std::string("\0\x48", 2)},  // Up, normal mode
        {"\x1bOB", std::string("\0\x50", 2)},
        {"\x1bOH", std::string("\0\x47", 2)},  // Home
        {"\x1b[5~", std::string("\0\x49", 2)},  // PgUp
        {"\x1b[6~", std::string("\0\x51", 2)},  // PgDn
        {"\x1b"
         "b",
         std::string("\0\x30", 2)},  // Alt-B
        {"\x1bX", std::string("\0\x2D", 2)},  // Alt-X (shifted too)
        {"\x1bn\x1bi\x1bm\x1bp\x1b"
         "f",
         std::string("\0\x31\0\x17\0\x32\0\x19\0\x21", 10)},
        {"\x7f", "\x08"},  // Backspace
        {"\x1b", "\x1b"},  // Esc alone, after a pause
        {"\x1b\x1b", "\x1b\x1b"},
        {"ab\r", "ab\r"},
        {"\x1b[1;5A"
         "q",
         "q"},  // an unknown sequence is swallowed
        {"\xe2\x95\x94\xc3\xa9", "\xC9\x82"},  // UTF-8 back to CP437
    };
    for (const auto& c : cases) {
        crt_test_type(c.bytes);
        EXPECT_EQ(read_all_keys(), c.keys) << "bytes: " << c.bytes + 1;
    }
}

// Each terminal sends the shifted function keys its own way: xterm and tmux as kf13-kf22, the
// Linux console as kf11-kf20, screen passes xterm's forms through without naming them.
TEST_F(crt_test, shifted_function_keys_as_each_terminal_sends_them) {
    struct {
        const char* type;
        const char* shift_f1;
        const char* shift_f10;
        const char* f11;  // not a PC key: nothing, and never a shifted one
    } terminals[] = {
        {"xterm", "\x1b[1;2P", "\x1b[21;2~", "\x1b[23~"},
        {"tmux-256color", "\x1b[1;2P", "\x1b[21;2~", "\x1b[23~"},
        {"screen", "\x1b[1;2P", "\x1b[21;2~", "\x1b[23~"},
        {"linux", "\x1b[23~", "\x1b[34~", nullptr},  // the console's F11 is its Shift-F1
    };
    for (const auto& t : terminals) {
        crt_test_mode(25);
        if (!crt_test_terminal_keys(t.type)) continue;  // not in this terminfo database
        crt_test_type(t.shift_f1);
        EXPECT_EQ(read_all_keys(), std::string("\0\x54", 2)) << t.type;
        crt_test_type(t.shift_f10);
        EXPECT_EQ(read_all_keys(), std::string("\0\x5D", 2)) << t.type;
        crt_test_type("\x1b[1;2S");  // Shift-F4 on xterm-type terminals
        if (std::string(t.type) != "linux")
            EXPECT_EQ(read_all_keys(), std::string("\0\x57", 2)) << t.type;
        else read_all_keys();
        if (t.f11) {
            crt_test_type(t.f11);
            EXPECT_EQ(read_all_keys(), "") << t.type;
        }
    }
}

// Whatever the terminal is named, the sysop's keys come in every form terminals send them: a
// terminal inside another (tmux, screen, an SSH client) sends its own, not the database's.
TEST_F(crt_test, sysop_keys_in_every_common_form_under_any_terminal_name) {
    const struct {
        const char* bytes;
        uint8_t scan;
    } forms[] = {
        {"\x1b[1~", 0x47},  {"\x1b[H", 0x47},    {"\x1bOH", 0x47},     {"\x1b[7~", 0x47},
        {"\x1bOP", 0x3B},   {"\x1b[11~", 0x3B},  {"\x1b[[A", 0x3B},    {"\x1bOR", 0x3D},
        {"\x1b[13~", 0x3D}, {"\x1b[[C", 0x3D},   {"\x1bOS", 0x3E},     {"\x1b[14~", 0x3E},
        {"\x1b[15~", 0x3F}, {"\x1b[20~", 0x43},  {"\x1b[21~", 0x44},   {"\x1b[A", 0x48},
        {"\x1bOA", 0x48},   {"\x1b[B", 0x50},    {"\x1bOB", 0x50},     {"\x1b[5~", 0x49},
        {"\x1b[6~", 0x51},  {"\x1b[1;2P", 0x54}, {"\x1b[21;2~", 0x5D},
    };
    for (const char* type : {"xterm-256color", "tmux-256color", "screen", "linux", "rxvt", "vt220",
                             "putty", "vt100"}) {
        crt_test_mode(25);
        if (!crt_test_terminal_keys(type)) continue;  // not in this terminfo database
        for (const auto& f : forms) {
            crt_test_type(f.bytes);
            EXPECT_EQ(read_all_keys(), std::string(1, '\0') + static_cast<char>(f.scan))
                << type << " " << ::testing::PrintToString(f.bytes);
        }
    }
}

TEST_F(decoder_test, a_key_split_between_reads_waits_for_its_rest) {
    crt_test_type("\x1bO", false);
    EXPECT_FALSE(crt_keypressed());
    crt_test_type("Q", false);
    EXPECT_EQ(read_all_keys(), std::string("\0\x3C", 2));  // F2, not Alt-O then Q

    crt_test_type("\x1bO", true);  // a pause: it was Alt-O
    EXPECT_EQ(read_all_keys(), std::string("\0\x18", 2));
}

}  // namespace
