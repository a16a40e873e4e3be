// The local console: the output window above the two status rows, the BIOS or direct
// video choice, and the small ANSI interpreter that the local copy of the output passes
// through on its way to the screen.
#include <vextra/display/console.h>

#include <cctype>
#include <cstring>

#include <vextra/state/door_state.h>
#include <vextra/platform/bios.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/dos.h>

namespace vextra {

namespace {

// The interpreter's state lives for the whole run, so a sequence may span two writes.
struct ansi_state {
    bool in_escape = false;
    bool skip_next = false;  // the character after ESC is still to come
    uint8_t param[11] = {};  // 1-based
    int16_t count = 0;
    uint8_t number = 0;
    bool has_digit = false;
    uint8_t fg = 7, bg = 0;
    uint8_t saved_x = 1, saved_y = 1;
};

ansi_state ansi;

bool contains_no_case(const char* s, const char* what) {
    size_t n = std::strlen(what);
    for (; *s; ++s) {
        size_t i = 0;
        while (i < n && s[i] && std::toupper(static_cast<unsigned char>(s[i])) == what[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

// Select graphic rendition on the interpreter's colours st.fg and st.bg: the attribute
// that follows attr.
uint8_t rendition(ansi_state& st, uint8_t attr) {
    bool bold = (attr & 0x08) != 0;
    bool blink = (attr & 0x80) != 0;
    for (int i = 1; i <= st.count; ++i) {
        uint8_t p = st.param[i];
        if (p == 0) {
            st.fg = 7;
            st.bg = 0;
            bold = false;
            blink = false;
        } else if (p == 1) {
            bold = true;
        } else if (p == 5) {
            blink = true;
        } else if (p >= 30 && p <= 37) {
            st.fg = CRT_ANSI_COLOUR[p - 30];
        } else if (p >= 40 && p <= 47) {
            st.bg = CRT_ANSI_COLOUR[p - 40];
        }
    }
    attr = static_cast<uint8_t>(st.fg + 16 * st.bg);
    if (st.bg != 0 && crt_mono()) attr &= 0xF0;
    if (bold) attr = static_cast<uint8_t>(attr + 0x08);
    if (blink) attr = static_cast<uint8_t>(attr + 0x80);
    return attr;
}

void select_graphic_rendition() { crt_set_attr(rendition(ansi, crt_attr())); }

void run_command(unsigned char c) {
    int p1 = ansi.param[1], p2 = ansi.param[2];
    int x = where_x(), y = where_y();
    switch (c) {
        case 'A': place_cursor(x, y - p1); break;
        case 'B': place_cursor(x, y + p1); break;
        case 'C': place_cursor(x + p1, y); break;
        case 'D': place_cursor(x - p1, y); break;
        case 'H':
        case 'f': place_cursor(p2, p1); break;
        case 'J': local_clrscr(); break;
        case 'K': local_clreol(); break;
        case 'm': select_graphic_rendition(); break;
        case 's':
            ansi.saved_x = static_cast<uint8_t>(x);
            ansi.saved_y = static_cast<uint8_t>(y);
            break;
        case 'u': place_cursor(ansi.saved_x, ansi.saved_y); break;
        default: break;
    }
}

void start_sequence(ansi_state& st) {
    for (int i = 1; i <= 10; ++i) st.param[i] = 1;
    st.count = 0;
    st.number = 0;
    st.has_digit = false;
    st.in_escape = true;
    st.skip_next = true;
}

// Examines characters of an open sequence; returns how many it used. command runs for
// the letter that ends it.
template <typename Command>
size_t continue_sequence(ansi_state& st, std::string_view s, Command command) {
    size_t i = 0;
    if (st.skip_next && i < s.size()) {
        st.skip_next = false;  // normally "[", never examined
        ++i;
    }
    while (st.in_escape && i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i++]);
        if (c >= '0' && c <= '9') {
            st.number = static_cast<uint8_t>(st.number * 10 + (c - '0'));
            st.has_digit = true;
        } else if (c == ';') {
            if (st.count < 10) {
                ++st.count;
                if (st.has_digit) {
                    st.param[st.count] = st.number;
                    st.has_digit = false;
                }
                st.number = 0;
            }
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            if (st.count < 10 && st.has_digit) {
                ++st.count;
                st.param[st.count] = st.number;
            }
            st.in_escape = false;
            command(c);
        }
    }
    return i;
}

}  // namespace

void local_console_init() {
    crt_init();
    ansi = ansi_state();
    const char* pcb = dos_getenv("PCB");
    const char* ovcrt = dos_getenv("OVCRT");
    if ((pcb != nullptr && contains_no_case(pcb, "/BIO")) || (ovcrt != nullptr && *ovcrt != '\0'))
        door.direct_video = false;
    crt_set_direct_video(door.direct_video);
    uint8_t attr = crt_attr();
    ansi.fg = attr & 0x07;
    ansi.bg = (attr >> 4) & 0x07;
    if (door.direct_video && (bios_ega_info() & 0x08) == 0) {
        // The last row number of the screen, less the two status rows.
        uint8_t last_row = bios_char_gen_info(static_cast<uint8_t>(door.output_rows + 1));
        door.output_rows = static_cast<uint8_t>(last_row - 1);
    }
    full_window();
}

bool local_screen_follow_size() {
    const int rows = crt_new_rows();
    if (rows == 0) return false;
    // Through the BIOS the window keeps its 23 rows, whatever the screen's size (as at start);
    // the screen is drawn again all the same.
    if (!door.direct_video || (bios_ega_info() & 0x08) != 0) return false;
    const int x = where_x();
    int y = where_y();
    if (y > door.output_rows) y = door.output_rows;
    const uint8_t attr = crt_attr();
    full_window();
    crt_set_attr(0x07);
    for (int r = door.output_rows + 1; r <= door.output_rows + 2; ++r) {
        goto_xy(1, r);
        local_clreol();
    }
    crt_set_attr(attr);
    // The line the cursor is on stays on the screen: what is above it scrolls away first.
    const int new_output_rows = rows - 2;
    const int drop = y > new_output_rows ? y - new_output_rows : 0;
    crt_resize(rows, drop);
    const uint8_t last_row = bios_char_gen_info(static_cast<uint8_t>(door.output_rows + 1));
    door.output_rows = static_cast<uint8_t>(last_row - 1);
    output_window(door.output_rows);
    goto_xy(x, y - drop);
    return true;
}

bool local_key_ready() { return crt_keypressed(); }

bool local_keyboard_present() { return crt_keyboard_present(); }

uint8_t local_read_key() { return crt_readkey(); }

void set_window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    crt_window(left, top, right, bottom);
}

void full_window() { set_window(1, 1, 80, static_cast<uint8_t>(door.output_rows + 2)); }

void output_window(uint8_t bottom) { set_window(1, 1, 80, bottom); }

void goto_xy(int x, int y) {
    if (x < 1) x = 1;
    if (y < 1) y = 1;
    if (x > 255) x = 255;
    if (y > 255) y = 255;
    crt_gotoxy(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

void place_cursor(int x, int y) {
    goto_xy(x, y);
    door.cursor_moved = true;
}

void hide_cursor() { bios_set_cursor(0, static_cast<uint8_t>(door.output_rows + 2), 0); }

uint8_t where_x() { return crt_wherex(); }

uint8_t where_y() { return crt_wherey(); }

void local_clrscr() { crt_clrscr(); }

void local_clreol() { crt_clreol(); }

void white_on_black() { crt_set_attr(0x0F); }

void black_on_grey() { crt_set_attr(0x70); }

void blink_on_grey() { crt_set_attr(0xF0); }

void save_attr() { door.saved_attr = crt_attr(); }

void restore_attr() { crt_set_attr(door.saved_attr); }

namespace {

// Plain text onto the screen; a form feed in the output clears it and homes the cursor, as
// the caller's screen does, instead of showing as a glyph. One the caller typed stays a glyph.
void write_plain(std::string_view s, bool form_feed_clears) {
    for (std::size_t ff = s.find('\x0c'); form_feed_clears && ff != std::string_view::npos;
         ff = s.find('\x0c')) {
        if (ff > 0) crt_write(s.substr(0, ff));
        local_clrscr();
        s.remove_prefix(ff + 1);
    }
    if (!s.empty()) crt_write(s);
}

void interpret(std::string_view s, bool form_feed_clears) {
    while (!s.empty()) {
        if (!ansi.in_escape) {
            size_t esc = s.find('\x1b');
            if (esc == std::string_view::npos) {
                write_plain(s, form_feed_clears);
                return;
            }
            if (esc > 0) write_plain(s.substr(0, esc), form_feed_clears);
            start_sequence(ansi);
            s.remove_prefix(esc + 1);
        }
        s.remove_prefix(continue_sequence(ansi, s, run_command));
    }
}

}  // namespace

void ansi_write(std::string_view s) { interpret(s, true); }

uint8_t attr_after(std::string_view pending) {
    // The interpreter's own state, on a copy: nothing reaches the screen.
    ansi_state st = ansi;
    uint8_t attr = crt_attr();
    while (!pending.empty()) {
        if (!st.in_escape) {
            size_t esc = pending.find('\x1b');
            if (esc == std::string_view::npos) break;
            start_sequence(st);
            pending.remove_prefix(esc + 1);
        }
        pending.remove_prefix(continue_sequence(st, pending, [&](unsigned char c) {
            if (c == 'm') attr = rendition(st, attr);
        }));
    }
    return attr;
}

void local_write(std::string_view s) {
    crt_stdout_raw(s);
    ansi_write(s);
}

void local_write_typed(std::string_view s) {
    crt_stdout_typed(s);
    interpret(s, false);
}

void local_write_literal(std::string_view s, bool line_controls) {
    crt_stdout_literal(s, line_controls);
    crt_write_literal(s, line_controls);
}

void local_flush() { crt_flush(); }

void local_text(std::string_view s) { crt_write(s); }

void local_glyphs(std::string_view s) { crt_write_literal(s, false); }

}  // namespace vextra
