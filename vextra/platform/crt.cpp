// The text-mode console: a virtual 80-column screen with a window, a cursor and a current
// attribute, and its set-up: the screen is mirrored onto the sysop's terminal when standard
// output is one (crt_mirror.cpp), or passed on as a plain byte stream when it is not; the
// local keyboard is standard input (crt_keyboard.cpp).
#include <vextra/platform/crt.h>

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vextra/platform/crt_impl.h>
#include <vextra/platform/sparse.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/signals.h>

namespace vextra {

namespace crt_detail {

// clang-format off
const uint16_t cp437_unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

void put_utf8(std::string& o, unsigned char ch) {
    uint16_t u = cp437_unicode[ch];
    if (u < 0x80) {
        o.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        o.push_back(static_cast<char>(0xC0 | (u >> 6)));
        o.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        o.push_back(static_cast<char>(0xE0 | (u >> 12)));
        o.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        o.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

SPARSE_BEGIN
SPARSE crt_cell screen_cells[MAX_ROWS][COLS];
SPARSE_END
screen_state scr;

}  // namespace crt_detail

using namespace crt_detail;

namespace {

constexpr int MIN_ROWS = 5;

int bounded_rows(int rows) {
    return rows < MIN_ROWS ? MIN_ROWS : rows > MAX_ROWS ? MAX_ROWS : rows;
}

bool raw_stdout = false;
int test_terminal_rows = 0;  // test mode: the rows of a resized terminal; 0 none
bool headless_at_start = false;  // asked for before the console started
std::string test_out;

// The plain stream gathers here and goes out in large writes: when the buffer is full and
// whenever what was shown must be there (stdout_push). The buffer is the stream's from
// the start, so the host is not asked what standard output is in order to size one.
char stdout_buffer[4096];
bool stdout_buffer_set = false;
bool hooks_installed = false;

// The program drew on or read from a terminal of its own at start, and whether it has gone.
bool own_terminal = false;
bool terminal_went = false;

volatile sig_atomic_t sig_mirror_on = 0;
volatile sig_atomic_t sig_raw_tty = 0;
volatile sig_atomic_t sig_plain_gathers = 0;

// The cells are kept only where someone can look at them: the sysop's terminal, or a test.
// With neither (the plain stream, no screen at all) the cursor and window move as ever and
// the cells' pages are never touched.
bool cells_kept() { return scr.test || mirror_on(); }

void blank_screen() {
    for (int r = 0; r < MAX_ROWS; ++r) scr.row_at[r] = static_cast<uint8_t>(r);
    if (!cells_kept()) return;
    for (int r = 0; r < MAX_ROWS; ++r)
        for (int c = 0; c < COLS; ++c) scr.cells[r][c] = crt_cell{' ', 7};
}

void reset_screen(int rows) {
    scr.rows = bounded_rows(rows);
    blank_screen();
    scr.wl = 1;
    scr.wt = 1;
    scr.wr = COLS;
    scr.wb = scr.rows;
    scr.cx = 1;
    scr.cy = 1;
    scr.cursor_off = false;
    scr.attr = 7;
    scr.mono = false;
    scr.direct = true;
    scr.headless = false;
}

// What a fatal signal puts back: set while the terminal is the program's.
void arm_signal_restore(bool armed) {
    sig_mirror_on = armed && mirror_on();
    sig_raw_tty = armed && keyboard_raw_tty();
}

// Leaves the terminal as the sysop had it.
void release_terminal() {
    mirror_release();
    keyboard_release();
}

void take_terminal() {
    keyboard_take();
    mirror_take();
}

// ---- process hooks ----------------------------------------------------------------

// A fatal signal gives the sysop's terminal back before the program ends (async-signal-safe).
void restore_terminal_now() {
#ifdef __GLIBC__
    // What the plain stream gathered and has not written yet would die with the program.
    if (sig_plain_gathers) {
        const char* from = stdout->_IO_write_base;
        const char* to = stdout->_IO_write_ptr;
        if (from != nullptr && to > from) {
            ssize_t w = ::write(STDOUT_FILENO, from, static_cast<size_t>(to - from));
            (void)w;
        }
    }
#endif
    if (sig_mirror_on) {
        size_t len = 0;
        const char* seq = mirror_restore_bytes(&len);
        ssize_t w = ::write(STDOUT_FILENO, seq, len);
        (void)w;
    }
    if (sig_raw_tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &keyboard_saved_modes());
}

void install_hooks() {
    if (hooks_installed) return;
    hooks_installed = true;
    std::atexit(crt_shutdown);
    keyboard_add_wait_source();
    if (mirror_on() || keyboard_raw_tty() || stdout_buffer_set)
        signals_catch_fatal(restore_terminal_now);
    if (mirror_on()) signals_catch_winch();
}

// The caller's line named by COMn is the host's standard input or output: "stdio", or
// a descriptor or device that is the same terminal.
bool line_is_console(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return false;
    if (::strcasecmp(v, "stdio") == 0) return true;
    struct stat line {};
    if (std::strncmp(v, "fd:", 3) == 0) {
        char* end = nullptr;
        long fd = std::strtol(v + 3, &end, 10);
        if (end == v + 3 || *end != '\0' || fd < 0 || fd > 65535) return false;
        if (fd <= 2) return true;
        if (::fstat(static_cast<int>(fd), &line) != 0) return false;
    } else if (v[0] == '/') {
        if (::stat(v, &line) != 0) return false;
    } else {
        return false;
    }
    if (!S_ISCHR(line.st_mode)) return false;
    for (int fd = STDIN_FILENO; fd <= STDOUT_FILENO; ++fd) {
        struct stat own {};
        if (::fstat(fd, &own) == 0 && S_ISCHR(own.st_mode) && own.st_rdev == line.st_rdev)
            return true;
    }
    return false;
}

}  // namespace

// ---- set-up -----------------------------------------------------------------------

void crt_init() {
    if (scr.inited) return;
    reset_screen(25);
    scr.inited = true;
    scr.test = false;
    scr.headless = headless_at_start;
    // A caller on standard input/output leaves the sysop no screen and no keyboard.
    for (int n = 1; n <= 8; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "COM%d", n);
        if (line_is_console(name)) scr.headless = true;
    }
    bool out_tty = ::isatty(STDOUT_FILENO) == 1;
    errno = 0;
    bool in_tty = ::isatty(STDIN_FILENO) == 1;
    // Standard input is there unless isatty found no descriptor at all (EBADF).
    const bool in_open = in_tty || errno != EBADF;
    term_caps caps;
    bool caps_ok = false;
    if (!scr.headless && (out_tty || in_tty))
        caps_ok = term_load(nullptr, out_tty ? STDOUT_FILENO : STDIN_FILENO, &caps);
    mirror_begin(!scr.headless && out_tty && caps_ok, caps);
    if (mirror_on()) {
        reset_screen(mirror_rows());
        // A terminal without colours is the monochrome adapter of this console.
        scr.mono = !mirror_has_colour();
    }
    raw_stdout = !scr.headless && !mirror_on();
    // A terminal keeps the stream's own line buffering.
    if (raw_stdout && !out_tty && !stdout_buffer_set) {
        stdout_buffer_set = true;
        std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
        sig_plain_gathers = 1;
    }
    keyboard_open(!scr.headless && in_open, in_tty, caps_ok ? &caps : nullptr);
    own_terminal = mirror_on() || keyboard_raw_tty();
    terminal_went = false;
    arm_signal_restore(true);
    take_terminal();
    install_hooks();
}

void crt_shutdown() {
    if (!scr.inited || scr.test) return;
    crt_flush();
    if (!mirror_suspended()) release_terminal();
    if (raw_stdout) std::fflush(stdout);
    // Whatever the end of the program still says reaches the terminal as plain bytes.
    if (mirror_on() && !scr.headless) raw_stdout = true;
    mirror_end();
    keyboard_forget_tty();
    arm_signal_restore(false);
}

void crt_suspend() {
    ensure_init();
    if (scr.test || mirror_suspended()) return;
    crt_flush();
    if (raw_stdout) std::fflush(stdout);
    release_terminal();
    mirror_set_suspended(true);
    arm_signal_restore(false);
}

void crt_resume() {
    ensure_init();
    if (scr.test || !mirror_suspended()) return;
    mirror_set_suspended(false);
    take_terminal();
    arm_signal_restore(true);
    crt_flush();
}

int crt_rows() {
    ensure_init();
    return scr.rows;
}

int crt_new_rows() {
    if (!scr.inited) return 0;
    int rows = 0;
    if (scr.test) {
        rows = test_terminal_rows;
    } else if (mirror_on()) {
        mirror_take_resize();
        rows = mirror_rows();
    }
    if (rows <= 0) return 0;
    rows = bounded_rows(rows);
    return rows != scr.rows ? rows : 0;
}

void crt_resize(int rows, int drop_top) {
    ensure_init();
    rows = bounded_rows(rows);
    if (drop_top < 0) drop_top = 0;
    if (drop_top > scr.rows) drop_top = scr.rows;
    // The rows keep their cells and change places; the dropped ones come round to the end.
    uint8_t moved[MAX_ROWS];
    for (int r = 0; r < MAX_ROWS; ++r) moved[r] = scr.row_at[(r + drop_top) % MAX_ROWS];
    std::memcpy(scr.row_at, moved, sizeof moved);
    if (cells_kept())
        for (int r = scr.rows - drop_top; r < MAX_ROWS; ++r)
            for (int c = 0; c < COLS; ++c) scr.row(r)[c] = crt_cell{' ', 7};
    scr.rows = rows;
    scr.wl = 1;
    scr.wt = 1;
    scr.wr = COLS;
    scr.wb = rows;
    scr.cy = scr.cy - drop_top < 1 ? 1 : scr.cy - drop_top > rows ? rows : scr.cy - drop_top;
    mirror_invalidate();
}

bool crt_mono() { return scr.mono; }

void crt_set_mono(bool mono) {
    ensure_init();
    if (scr.mono != mono) mirror_invalidate();
    scr.mono = mono;
}

void crt_set_direct_video(bool on) {
    ensure_init();
    scr.direct = on;
}

bool crt_direct_video() { return scr.direct; }

// ---- window, cursor, attribute ----------------------------------------------------

void crt_window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    ensure_init();
    int r = right > COLS ? COLS : right;
    int b = bottom > scr.rows ? scr.rows : bottom;
    if (left < 1 || top < 1 || left > r || top > b) return;
    scr.wl = left;
    scr.wt = top;
    scr.wr = r;
    scr.wb = b;
    scr.cx = left;
    scr.cy = top;
    scr.cursor_off = false;
    mirror_touch();
}

void crt_gotoxy(uint8_t x, uint8_t y) {
    ensure_init();
    int w = scr.wr - scr.wl + 1, h = scr.wb - scr.wt + 1;
    int cx = x < 1 ? 1 : x > w ? w : x;
    int cy = y < 1 ? 1 : y > h ? h : y;
    scr.cx = scr.wl + cx - 1;
    scr.cy = scr.wt + cy - 1;
    scr.cursor_off = false;
    mirror_touch();
}

uint8_t crt_wherex() {
    ensure_init();
    int x = scr.cx - scr.wl + 1;
    return static_cast<uint8_t>(x < 1 ? 1 : x > 255 ? 255 : x);
}

uint8_t crt_wherey() {
    ensure_init();
    int y = scr.cy - scr.wt + 1;
    return static_cast<uint8_t>(y < 1 ? 1 : y > 255 ? 255 : y);
}

void crt_bios_set_cursor(uint8_t row0, uint8_t col0) {
    ensure_init();
    scr.cx = col0 + 1;
    scr.cy = row0 + 1;
    scr.cursor_off = scr.cy > scr.rows || scr.cx > COLS;
    mirror_touch();
}

namespace {

void fill_row(int row, int from, int to, uint8_t attr) {
    if (!cells_kept()) return;
    crt_cell* cells = scr.row(row - 1);
    for (int c = from; c <= to; ++c) cells[c - 1] = crt_cell{' ', attr};
}

void keep_cursor_in_window() {
    if (scr.cx < scr.wl) scr.cx = scr.wl;
    if (scr.cx > scr.wr) scr.cx = scr.wr;
    if (scr.cy < scr.wt) scr.cy = scr.wt;
    if (scr.cy > scr.wb) scr.cy = scr.wb;
    scr.cursor_off = false;
}

void scroll_window() {
    // Whole rows move up by their places (the top one comes back as the new bottom row);
    // in a narrower window each row's run of cells moves.
    const std::size_t width = static_cast<std::size_t>(scr.wr - scr.wl + 1);
    if (scr.wl == 1 && scr.wr == COLS) {
        const uint8_t top = scr.row_at[scr.wt - 1];
        std::memmove(&scr.row_at[scr.wt - 1], &scr.row_at[scr.wt],
                     static_cast<std::size_t>(scr.wb - scr.wt));
        scr.row_at[scr.wb - 1] = top;
    } else if (cells_kept()) {
        for (int r = scr.wt; r < scr.wb; ++r)
            std::memmove(&scr.row(r - 1)[scr.wl - 1], &scr.row(r)[scr.wl - 1],
                         sizeof(crt_cell) * width);
    }
    fill_row(scr.wb, scr.wl, scr.wr, scr.attr);
    // Only a scroll of whole rows can be sent to the terminal as a scroll.
    if (scr.wl == 1 && scr.wr == COLS) mirror_scrolled(scr.wt, scr.wb);
}

void line_feed() {
    if (scr.cy < scr.wb) ++scr.cy;
    else scroll_window();
}

}  // namespace

void crt_clrscr() {
    ensure_init();
    for (int r = scr.wt; r <= scr.wb; ++r) fill_row(r, scr.wl, scr.wr, scr.attr);
    scr.cx = scr.wl;
    scr.cy = scr.wt;
    scr.cursor_off = false;
    mirror_touch();
}

void crt_clreol() {
    ensure_init();
    keep_cursor_in_window();
    fill_row(scr.cy, scr.cx, scr.wr, scr.attr);
    mirror_touch();
}

void crt_set_attr(uint8_t attr) {
    ensure_init();
    scr.attr = attr;
}

uint8_t crt_attr() { return scr.attr; }

namespace {

// CR, LF, BS and BEL act; every other byte is a character.
constexpr bool acts(unsigned char ch) { return ch <= 13 && ((0x2580u >> ch) & 1u); }

}  // namespace

namespace {

// The cells of a text at the cursor; with controls_act, CR, LF, BS and BEL act.
template <bool controls_act>
void write_cells(std::string_view bytes) {
    ensure_init();
    if (bytes.empty()) return;
    keep_cursor_in_window();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    while (p < end) {
        const unsigned char ch = *p;
        if (controls_act && acts(ch)) {
            switch (ch) {
                case 13: scr.cx = scr.wl; break;
                case 10: line_feed(); break;
                case 8:
                    if (scr.cx > scr.wl) --scr.cx;
                    break;
                default: mirror_bell(); break;
            }
            ++p;
            continue;
        }
        // A run of characters as far as the window's right edge goes into the row at once.
        // The BIOS path (INT 10h, write character and attribute at the cursor) and the direct
        // path (the cells in video memory) leave the same cells; they differed only in speed.
        int room = scr.wr - scr.cx + 1;
        if (cells_kept()) {
            crt_cell* cell = &scr.row(scr.cy - 1)[scr.cx - 1];
            const uint8_t attr = scr.attr;
            for (; room > 0 && p < end && !(controls_act && acts(*p)); --room) {
                *cell++ = crt_cell{*p++, attr};
                ++scr.cx;
            }
        } else {
            for (; room > 0 && p < end && !(controls_act && acts(*p)); --room, ++p) ++scr.cx;
        }
        if (scr.cx > scr.wr) {
            scr.cx = scr.wl;
            line_feed();
        }
    }
    mirror_touch();
}

}  // namespace

void crt_write(std::string_view bytes) { write_cells<true>(bytes); }

void crt_write_literal(std::string_view bytes, bool line_controls) {
    if (line_controls) write_cells<true>(bytes);
    else write_cells<false>(bytes);
}

// ---- standard output --------------------------------------------------------------

void crt_stdout_raw(std::string_view bytes) {
    ensure_init();
    if (scr.headless || bytes.empty()) return;
    if (scr.test) test_out.append(bytes);
    else if (raw_stdout) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

namespace {

// The standard output's form of text that is shown, never obeyed: only the line's own
// controls may pass; the PC's other characters become their glyphs, or are left out.
void stdout_shown(std::string_view bytes, bool line_controls, bool glyphs) {
    ensure_init();
    if (scr.headless || bytes.empty() || (!scr.test && !raw_stdout)) return;
    std::string o;
    for (char b : bytes) {
        const unsigned char ch = static_cast<unsigned char>(b);
        if (line_controls && (ch == 13 || ch == 10 || ch == 8 || ch == 7 || ch == 9)) {
            o.push_back(b);
        } else if (ch < 32) {
            if (glyphs) put_utf8(o, ch);
        } else if (ch < 127) {
            o.push_back(b);
        } else {
            put_utf8(o, ch);
        }
    }
    if (scr.test) test_out.append(o);
    else std::fwrite(o.data(), 1, o.size(), stdout);
}

}  // namespace

void crt_stdout_typed(std::string_view bytes) {
    // What a caller typed never reaches the sysop's terminal (or a pipe read by one) as a
    // control sequence: 8-bit controls and their UTF-8 forms become text.
    stdout_shown(bytes, true, false);
}

void crt_stdout_literal(std::string_view bytes, bool line_controls) {
    stdout_shown(bytes, line_controls, true);
}

std::string crt_glyphs(std::string_view bytes) {
    std::string o;
    for (char b : bytes) {
        const unsigned char ch = static_cast<unsigned char>(b);
        if (ch >= 32 && ch < 127) o.push_back(b);
        else put_utf8(o, ch);
    }
    return o;
}

bool crt_stdout_is_terminal() {
    ensure_init();
    return mirror_on();
}

void crt_set_headless(bool headless) {
    if (!scr.inited) {
        headless_at_start = headless;
        return;
    }
    if (headless && !scr.headless && !scr.test) {
        // The caller's line is standard input/output: hand the terminal back untouched.
        crt_flush();
        stdout_push();
        release_terminal();
        mirror_end();
        raw_stdout = false;
        keyboard_drop();
        arm_signal_restore(false);
    }
    scr.headless = headless;
}

bool crt_headless() { return scr.headless; }

bool crt_terminal_gone() {
    if (!scr.inited || scr.test || !own_terminal) return false;
    if (!terminal_went) {
        // A hung-up terminal answers a look with POLLHUP (or an error) whatever is asked.
        struct pollfd p[2] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}};
        const bool in = keyboard_raw_tty(), out = mirror_on();
        if (::poll(p, 2, 0) > 0 && ((in && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) ||
                                    (out && (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)))))
            terminal_lost();
    }
    return terminal_went;
}

namespace crt_detail {

void terminal_lost() {
    if (terminal_went || !own_terminal) return;
    terminal_went = true;
    // Nothing of it to put back: its modes went with it.
    arm_signal_restore(false);
    mirror_end();
    keyboard_lost();
}

}  // namespace crt_detail

void crt_flush() {
    if (!scr.inited || scr.test) return;
    mirror_flush();
}

void crt_flush_now() {
    crt_flush();
    stdout_push();
}

namespace crt_detail {

void stdout_push() {
    if (scr.inited && !scr.test && raw_stdout) std::fflush(stdout);
}

}  // namespace crt_detail

// ---- test seam --------------------------------------------------------------------

void crt_test_mode(int rows) {
    if (scr.inited && !scr.test) crt_shutdown();
    scr.test = true;  // first: a test reads the cells
    reset_screen(rows);
    scr.inited = true;
    test_terminal_rows = 0;
    mirror_test_reset();
    raw_stdout = false;
    test_out.clear();
    keyboard_script();
}

void crt_test_leave() {
    crt_test_mode(25);
    scr.inited = false;
    scr.test = false;
    headless_at_start = false;
    keyboard_close();
}

crt_cell crt_cell_at(int col, int row) {
    ensure_init();
    if (col < 1 || col > COLS || row < 1 || row > scr.rows) return crt_cell{0, 0};
    return scr.row(row - 1)[col - 1];
}

std::string_view crt_test_stdout() { return test_out; }

void crt_test_terminal_rows(int rows) { test_terminal_rows = rows; }

void crt_test_clear_stdout() { test_out.clear(); }

}  // namespace vextra
