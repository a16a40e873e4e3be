// The text-mode console: a virtual 80-column screen with a window, a cursor and a current
// attribute; mirrored onto the sysop's terminal when standard output is one, or passed on
// as a plain byte stream when it is not; and the local keyboard on standard input.
#include "platform/crt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/crt_term.h"
#include "platform/dos.h"
#include "platform/wait.h"

namespace vextra {

namespace {

constexpr int COLS = 80;
constexpr int MAX_ROWS = 200;
constexpr int MIN_ROWS = 5;
constexpr uint8_t NO_KEY = 227;
constexpr uint16_t UNKNOWN_CELL = 0xFFFF;
constexpr int ESC_DELAY_MS = 40;   // how long a lone ESC waits for the rest of a key

// CP437 as Unicode, the glyphs of the PC's character generator (0..31 included).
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

// PC colour number (blue = 1, red = 4) to the terminal's ANSI number (red = 1, blue = 4).
const int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Scan codes of Alt with a letter a..z.
const uint8_t alt_letter_scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

struct screen_state {
    bool inited = false;
    bool test = false;
    int rows = 25;
    crt_cell cells[MAX_ROWS][COLS];
    int wl = 1, wt = 1, wr = COLS, wb = 25;   // window in 1-based screen coordinates
    int cx = 1, cy = 1;                        // cursor in 1-based screen coordinates
    bool cursor_off = false;                   // the BIOS put it off the screen
    uint8_t attr = 7;
    bool mono = false;
    bool direct = true;
    bool headless = false;
};

struct shadow_cell {
    uint16_t ch;
    uint8_t attr;
};

struct scroll_op {
    int top, bottom, count;   // 1-based screen rows
};

// What the terminal shows, so that a flush sends only the cells that changed.
struct mirror_state {
    bool on = false;
    bool suspended = false;
    term_caps caps;
    shadow_cell shadow[MAX_ROWS][COLS];
    bool shadow_valid = false;
    int term_rows = 25, term_cols = 80;
    int tx = -1, ty = -1;      // terminal cursor, 0-based; -1 unknown
    int tattr = -1;            // terminal attribute; -1 unknown
    int tvisible = -1;         // terminal cursor shown; -1 unknown
    bool dirty = true;
    std::string out;
    std::vector<scroll_op> scrolls;
};

enum kb_kind { KB_NONE, KB_SCRIPT, KB_RAW, KB_TERMINAL };

struct keyboard_state {
    kb_kind kind = KB_NONE;
    int fd = -1;
    bool eof = false;
    bool raw_tty = false;       // stdin's terminal modes were changed
    struct termios saved {};
    bool decode = false;
    std::vector<term_key> table;
    std::string pending;        // terminal bytes not yet decoded
    std::deque<uint8_t> keys;   // PC keys ready to read
};

screen_state scr;
mirror_state mir;
keyboard_state kb;
bool raw_stdout = false;
std::string test_out;
bool hooks_installed = false;

volatile sig_atomic_t winch_seen = 0;
volatile sig_atomic_t sig_mirror_on = 0;
volatile sig_atomic_t sig_raw_tty = 0;
char restore_seq[256];
size_t restore_len = 0;

void ensure_init() {
    if (!scr.inited) crt_init();
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else {
            return;   // the terminal is gone; nothing more to show
        }
    }
}

void blank_screen() {
    for (int r = 0; r < MAX_ROWS; ++r)
        for (int c = 0; c < COLS; ++c) scr.cells[r][c] = crt_cell{' ', 7};
}

void reset_screen(int rows) {
    scr.rows = rows < MIN_ROWS ? MIN_ROWS : rows > MAX_ROWS ? MAX_ROWS : rows;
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

// ---- the mirror -------------------------------------------------------------------

void term_size() {
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        mir.term_rows = ws.ws_row;
        mir.term_cols = ws.ws_col;
    } else {
        mir.term_rows = mir.caps.db_lines > 0 ? mir.caps.db_lines : 25;
        mir.term_cols = mir.caps.db_cols > 0 ? mir.caps.db_cols : 80;
    }
}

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

void emit_attr(uint8_t a) {
    std::string& o = mir.out;
    const term_caps& c = mir.caps;
    term_put(o, c.sgr0);
    bool colour = !scr.mono && (!c.setaf.empty() || !c.setf.empty());
    if (!colour) {
        // The monochrome adapter's rendering: reverse, underline, bright, blink.
        if ((a & 0x77) == 0x70) term_put(o, c.rev);
        else if ((a & 0x77) == 0x01) term_put(o, c.smul);
        if (a & 0x08) term_put(o, c.bold);
    } else {
        int fg = a & 7, bg = (a >> 4) & 7;
        bool bright = (a & 0x08) != 0;
        bool sixteen = c.colors >= 16;
        if (bright && !sixteen) term_put(o, c.bold);
        if (!c.setaf.empty()) {
            term_put(o, c.setaf, pc_to_ansi[fg] + (bright && sixteen ? 8 : 0));
            term_put(o, c.setab, pc_to_ansi[bg]);
        } else {
            // setf/setb number the colours as the PC does.
            term_put(o, c.setf, fg + (bright && sixteen ? 8 : 0));
            term_put(o, c.setb, bg);
        }
    }
    if (a & 0x80) term_put(o, c.blink);
    mir.tattr = a;
}

void invalidate_shadow() {
    mir.shadow_valid = false;
    mir.dirty = true;
}

void apply_scrolls() {
    std::string& o = mir.out;
    const term_caps& c = mir.caps;
    for (const scroll_op& op : mir.scrolls) {
        int top = op.top, bottom = op.bottom;
        if (bottom > mir.term_rows) bottom = mir.term_rows;
        if (top > bottom) continue;
        int height = bottom - top + 1;
        int n = op.count < height ? op.count : height;
        if (!c.csr.empty() && !c.ind.empty() && n < height) {
            // New lines come in in the terminal's own colours; they are redrawn below.
            term_put(o, c.sgr0);
            mir.tattr = -1;
            term_put(o, c.csr, top - 1, bottom - 1);
            term_put(o, c.cup, bottom - 1, 0);
            for (int i = 0; i < n; ++i) term_put(o, c.ind);
            term_put(o, c.csr, 0, mir.term_rows - 1);
            mir.tx = mir.ty = -1;
            for (int r = top - 1; r + n < bottom; ++r)
                std::memcpy(mir.shadow[r], mir.shadow[r + n], sizeof mir.shadow[r]);
            for (int r = bottom - n; r < bottom; ++r)
                for (int col = 0; col < COLS; ++col) mir.shadow[r][col] = shadow_cell{UNKNOWN_CELL, 0};
        } else {
            for (int r = top - 1; r < bottom; ++r)
                for (int col = 0; col < COLS; ++col) mir.shadow[r][col] = shadow_cell{UNKNOWN_CELL, 0};
        }
    }
    mir.scrolls.clear();
}

void render() {
    std::string& o = mir.out;
    const term_caps& c = mir.caps;
    if (winch_seen) {
        winch_seen = 0;
        term_size();
        invalidate_shadow();
    }
    if (!mir.dirty && mir.shadow_valid && o.empty()) return;
    if (!mir.shadow_valid) {
        term_put(o, c.sgr0);
        term_put(o, c.clear);
        for (int r = 0; r < MAX_ROWS; ++r)
            for (int col = 0; col < COLS; ++col) mir.shadow[r][col] = shadow_cell{UNKNOWN_CELL, 0};
        mir.scrolls.clear();
        mir.tx = mir.ty = -1;
        mir.tattr = -1;
        mir.tvisible = -1;
        mir.shadow_valid = true;
    } else {
        apply_scrolls();
    }
    int max_rows = scr.rows < mir.term_rows ? scr.rows : mir.term_rows;
    int max_cols = COLS < mir.term_cols ? COLS : mir.term_cols;
    bool last_cell_scrolls = c.am && !c.xenl;
    for (int r = 0; r < max_rows; ++r) {
        for (int col = 0; col < max_cols; ++col) {
            const crt_cell& cell = scr.cells[r][col];
            shadow_cell& sh = mir.shadow[r][col];
            if (sh.ch == cell.ch && sh.attr == cell.attr) continue;
            if (last_cell_scrolls && r == mir.term_rows - 1 && col == mir.term_cols - 1) continue;
            if (mir.tx != col || mir.ty != r) term_put(o, c.cup, r, col);
            if (mir.tattr != cell.attr) emit_attr(cell.attr);
            put_utf8(o, cell.ch);
            sh = shadow_cell{cell.ch, cell.attr};
            mir.ty = r;
            mir.tx = col + 1 < mir.term_cols ? col + 1 : -1;   // past the edge: a pending wrap
        }
    }
    bool visible = !scr.cursor_off && scr.cy <= max_rows && scr.cx <= max_cols;
    if (visible) {
        if (mir.tx != scr.cx - 1 || mir.ty != scr.cy - 1) {
            term_put(o, c.cup, scr.cy - 1, scr.cx - 1);
            mir.tx = scr.cx - 1;
            mir.ty = scr.cy - 1;
        }
        if (mir.tvisible != 1) term_put(o, c.cnorm);
        mir.tvisible = 1;
    } else if (mir.tvisible != 0) {
        term_put(o, c.civis);
        mir.tvisible = 0;
    }
    write_all(STDOUT_FILENO, o.data(), o.size());
    o.clear();
    mir.dirty = false;
}

// Leaves the terminal as the sysop had it, with the screen's text kept and the cursor on
// the line below it.
void release_terminal() {
    if (mir.on) {
        render();
        std::string& o = mir.out;
        const term_caps& c = mir.caps;
        term_put(o, c.sgr0);
        int last = 0;
        for (int r = 0; r < scr.rows; ++r)
            for (int col = 0; col < COLS; ++col)
                if ((scr.cells[r][col].ch != ' ' && scr.cells[r][col].ch != 0) ||
                    (scr.cells[r][col].attr & 0x70) != 0)
                    last = r + 1;
        if (!scr.cursor_off && scr.cy > last) last = scr.cy;
        if (last < mir.term_rows) {
            term_put(o, c.cup, last, 0);
        } else {
            term_put(o, c.cup, mir.term_rows - 1, 0);
            o += "\r\n";
        }
        term_put(o, c.cnorm);
        term_put(o, c.rmkx);
        write_all(STDOUT_FILENO, o.data(), o.size());
        o.clear();
        mir.tx = mir.ty = -1;
        mir.tattr = -1;
        mir.tvisible = -1;
    }
    if (kb.raw_tty) ::tcsetattr(kb.fd, TCSANOW, &kb.saved);
}

void take_terminal() {
    if (kb.kind == KB_TERMINAL && kb.raw_tty) {
        struct termios t = kb.saved;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(kb.fd, TCSANOW, &t);
    }
    if (mir.on) {
        term_size();
        term_put(mir.out, mir.caps.smkx);
        invalidate_shadow();
    }
}

void build_restore_seq() {
    std::string s;
    term_put(s, mir.caps.sgr0);
    term_put(s, mir.caps.cnorm);
    term_put(s, mir.caps.rmkx);
    s += "\r\n";
    restore_len = s.size() < sizeof restore_seq ? s.size() : sizeof restore_seq;
    std::memcpy(restore_seq, s.data(), restore_len);
}

// ---- the keyboard -----------------------------------------------------------------

bool kb_live() {
    return (kb.kind == KB_RAW || kb.kind == KB_TERMINAL) && !kb.eof;
}

void push_extended(uint8_t scan) {
    kb.keys.push_back(0);
    kb.keys.push_back(scan);
}

uint8_t alt_scan(unsigned char d) {
    if (d >= 'a' && d <= 'z') return alt_letter_scan[d - 'a'];
    if (d >= 'A' && d <= 'Z') return alt_letter_scan[d - 'A'];
    if (d >= '1' && d <= '9') return static_cast<uint8_t>(0x78 + (d - '1'));
    if (d == '0') return 0x81;
    return 0;
}

int from_unicode(uint32_t u) {
    for (int i = 1; i < 256; ++i)
        if (cp437_unicode[i] == u) return i;
    return -1;
}

// Turns terminal bytes into PC keys. Without settle, a proper prefix of a known key waits
// for its rest; with it (a pause, or the end of input) the bytes are taken as they stand.
void decode_keys(bool settle) {
    std::string& p = kb.pending;
    while (!p.empty()) {
        unsigned char c = static_cast<unsigned char>(p[0]);
        const term_key* best = nullptr;
        bool longer_possible = false;
        for (const term_key& k : kb.table) {
            if (p.size() >= k.bytes.size()) {
                if (p.compare(0, k.bytes.size(), k.bytes) == 0 && (best == nullptr || k.bytes.size() > best->bytes.size()))
                    best = &k;
            } else if (k.bytes.compare(0, p.size(), p) == 0) {
                longer_possible = true;
            }
        }
        if (longer_possible && !settle) return;
        if (best != nullptr) {
            if (best->extended) push_extended(best->code);
            else kb.keys.push_back(best->code);
            p.erase(0, best->bytes.size());
            continue;
        }
        if (c == 27) {
            if (p.size() == 1) {
                if (!settle) return;
                kb.keys.push_back(27);
                p.erase(0, 1);
                continue;
            }
            unsigned char d = static_cast<unsigned char>(p[1]);
            if (d == '[') {
                // A control sequence of a key the database does not name: swallowed whole.
                size_t i = 2;
                while (i < p.size() && static_cast<unsigned char>(p[i]) >= 0x20 && static_cast<unsigned char>(p[i]) <= 0x3F) ++i;
                if (i < p.size()) {
                    unsigned char f = static_cast<unsigned char>(p[i]);
                    if (f >= 0x40 && f <= 0x7E) {
                        p.erase(0, i + 1);
                        continue;
                    }
                } else if (!settle) {
                    return;
                }
                kb.keys.push_back(27);
                p.erase(0, 1);
                continue;
            }
            if (d == 'O' && p.size() >= 3) {
                unsigned char f = static_cast<unsigned char>(p[2]);
                if (f >= 0x40 && f <= 0x7E) {
                    p.erase(0, 3);
                    continue;
                }
            } else if (d == 'O' && !settle) {
                return;
            }
            uint8_t scan = alt_scan(d);
            if (scan != 0) {
                push_extended(scan);
                p.erase(0, 2);
                continue;
            }
            kb.keys.push_back(27);
            p.erase(0, 1);
            continue;
        }
        if (c >= 0xC2 && c <= 0xF4) {
            // The terminal speaks UTF-8: back to the PC character set.
            size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (p.size() < need && !settle) {
                bool ok = true;
                for (size_t i = 1; i < p.size(); ++i)
                    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) ok = false;
                if (ok) return;
            }
            bool valid = p.size() >= need;
            uint32_t u = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            for (size_t i = 1; valid && i < need; ++i) {
                unsigned char b = static_cast<unsigned char>(p[i]);
                if ((b & 0xC0) != 0x80) valid = false;
                u = (u << 6) | (b & 0x3F);
            }
            if (valid) {
                int pc = from_unicode(u);
                if (pc >= 0) kb.keys.push_back(static_cast<uint8_t>(pc));
                p.erase(0, need);
                continue;
            }
        }
        kb.keys.push_back(c);
        p.erase(0, 1);
    }
}

void read_keyboard() {
    char buf[256];
    ssize_t n = ::read(kb.fd, buf, sizeof buf);
    if (n > 0) {
        if (kb.decode) {
            kb.pending.append(buf, static_cast<size_t>(n));
            decode_keys(false);
        } else {
            for (ssize_t i = 0; i < n; ++i) kb.keys.push_back(static_cast<uint8_t>(buf[i]));
        }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        kb.eof = true;
        decode_keys(true);
    }
}

// Takes what the keyboard has without waiting; a started key sequence may wait briefly
// for its rest, as terminals send them in one burst.
void poll_keyboard() {
    if (!kb_live()) return;
    struct pollfd pfd = {kb.fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0) {
        if (pfd.revents & POLLNVAL) kb.eof = true;
        else read_keyboard();
    }
    for (int tries = 0; !kb.pending.empty() && kb_live() && tries < 4; ++tries) {
        pfd.revents = 0;
        if (::poll(&pfd, 1, ESC_DELAY_MS) <= 0) break;
        if (pfd.revents & POLLNVAL) kb.eof = true;
        else read_keyboard();
    }
    if (!kb.pending.empty()) decode_keys(true);
}

void add_normal_mode_keys(std::vector<term_key>& table) {
    // Cursor keys in the terminal's normal mode send CSI where the keypad mode (which the
    // database describes) sends SS3; both are taken.
    size_t n = table.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& b = table[i].bytes;
        if (b.size() == 3 && b[0] == 27 && b[1] == 'O') {
            std::string alt = std::string("\x1b[") + b[2];
            bool have = false;
            for (const term_key& k : table) have = have || k.bytes == alt;
            if (!have) table.push_back(term_key{alt, table[i].code, table[i].extended});
        }
    }
}

int kb_fill(struct pollfd* fds, int max) {
    crt_flush();
    if (max < 1 || !kb_live() || !kb.keys.empty()) return 0;
    fds[0].fd = kb.fd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    return 1;
}

void kb_done(const struct pollfd* fds, int count) {
    for (int i = 0; i < count; ++i) {
        if (fds[i].fd != kb.fd || fds[i].revents == 0 || !kb_live()) continue;
        if (fds[i].revents & POLLNVAL) kb.eof = true;
        else read_keyboard();
    }
}

// ---- process hooks ----------------------------------------------------------------

void on_fatal_signal(int sig) {
    if (sig_mirror_on) {
        ssize_t w = ::write(STDOUT_FILENO, restore_seq, restore_len);
        (void)w;
    }
    if (sig_raw_tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &kb.saved);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void on_winch(int) { winch_seen = 1; }

void install_if_default(int sig, void (*handler)(int)) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) return;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(sig, &sa, nullptr);
    }
}

void install_hooks() {
    if (hooks_installed) return;
    hooks_installed = true;
    std::atexit(crt_shutdown);
    platform_add_wait_source(kb_fill, kb_done);
    if (mir.on || kb.raw_tty) {
        const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGQUIT};
        for (int sig : fatal) install_if_default(sig, on_fatal_signal);
    }
    if (mir.on) install_if_default(SIGWINCH, on_winch);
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
        if (::fstat(fd, &own) == 0 && S_ISCHR(own.st_mode) && own.st_rdev == line.st_rdev) return true;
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
    // A caller on standard input/output leaves the sysop no screen and no keyboard.
    for (int n = 1; n <= 8; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "COM%d", n);
        if (line_is_console(name)) scr.headless = true;
    }
    bool out_tty = ::isatty(STDOUT_FILENO) == 1;
    bool in_tty = ::isatty(STDIN_FILENO) == 1;
    bool caps_ok = false;
    if (!scr.headless && (out_tty || in_tty))
        caps_ok = term_load(nullptr, out_tty ? STDOUT_FILENO : STDIN_FILENO, &mir.caps);
    mir.on = !scr.headless && out_tty && caps_ok && !mir.caps.cup.empty();
    if (mir.on) {
        term_size();
        reset_screen(mir.term_rows);
        // A terminal without colours is the monochrome adapter of this console.
        scr.mono = mir.caps.setaf.empty() && mir.caps.setf.empty();
    }
    raw_stdout = !scr.headless && !mir.on;

    kb = keyboard_state();
    if (!scr.headless && ::fcntl(STDIN_FILENO, F_GETFD) != -1) {
        kb.fd = STDIN_FILENO;
        if (in_tty) {
            kb.kind = KB_TERMINAL;
            kb.decode = caps_ok;
            if (caps_ok) {
                kb.table = mir.caps.keys;
                add_normal_mode_keys(kb.table);
            }
            if (::tcgetattr(STDIN_FILENO, &kb.saved) == 0) kb.raw_tty = true;
        } else {
            kb.kind = KB_RAW;
        }
    }
    if (mir.on) build_restore_seq();
    sig_mirror_on = mir.on;
    sig_raw_tty = kb.raw_tty;
    take_terminal();
    install_hooks();
}

void crt_shutdown() {
    if (!scr.inited || scr.test) return;
    crt_flush();
    if (!mir.suspended) release_terminal();
    if (raw_stdout) std::fflush(stdout);
    // Whatever the end of the program still says reaches the terminal as plain bytes.
    if (mir.on && !scr.headless) raw_stdout = true;
    mir.on = false;
    kb.raw_tty = false;
    sig_mirror_on = 0;
    sig_raw_tty = 0;
}

void crt_suspend() {
    ensure_init();
    if (scr.test || mir.suspended) return;
    crt_flush();
    if (raw_stdout) std::fflush(stdout);
    release_terminal();
    mir.suspended = true;
    sig_mirror_on = 0;
    sig_raw_tty = 0;
}

void crt_resume() {
    ensure_init();
    if (scr.test || !mir.suspended) return;
    mir.suspended = false;
    take_terminal();
    sig_mirror_on = mir.on;
    sig_raw_tty = kb.raw_tty;
    crt_flush();
}

int crt_rows() {
    ensure_init();
    return scr.rows;
}

bool crt_mono() { return scr.mono; }

void crt_set_mono(bool mono) {
    ensure_init();
    if (scr.mono != mono) invalidate_shadow();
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
    mir.dirty = true;
}

void crt_gotoxy(uint8_t x, uint8_t y) {
    ensure_init();
    int w = scr.wr - scr.wl + 1, h = scr.wb - scr.wt + 1;
    int cx = x < 1 ? 1 : x > w ? w : x;
    int cy = y < 1 ? 1 : y > h ? h : y;
    scr.cx = scr.wl + cx - 1;
    scr.cy = scr.wt + cy - 1;
    scr.cursor_off = false;
    mir.dirty = true;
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
    mir.dirty = true;
}

namespace {

void fill_row(int row, int from, int to, uint8_t attr) {
    for (int c = from; c <= to; ++c) scr.cells[row - 1][c - 1] = crt_cell{' ', attr};
}

void keep_cursor_in_window() {
    if (scr.cx < scr.wl) scr.cx = scr.wl;
    if (scr.cx > scr.wr) scr.cx = scr.wr;
    if (scr.cy < scr.wt) scr.cy = scr.wt;
    if (scr.cy > scr.wb) scr.cy = scr.wb;
    scr.cursor_off = false;
}

void scroll_window() {
    for (int r = scr.wt; r < scr.wb; ++r)
        for (int c = scr.wl; c <= scr.wr; ++c) scr.cells[r - 1][c - 1] = scr.cells[r][c - 1];
    fill_row(scr.wb, scr.wl, scr.wr, scr.attr);
    if (mir.on && mir.shadow_valid) {
        if (scr.wl == 1 && scr.wr == COLS) {
            if (!mir.scrolls.empty() && mir.scrolls.back().top == scr.wt && mir.scrolls.back().bottom == scr.wb)
                ++mir.scrolls.back().count;
            else if (mir.scrolls.size() < 64)
                mir.scrolls.push_back(scroll_op{scr.wt, scr.wb, 1});
            else
                invalidate_shadow();
        }
    }
}

void line_feed() {
    if (scr.cy < scr.wb) ++scr.cy;
    else scroll_window();
}

// The BIOS path (INT 10h, write character and attribute at the cursor) and the direct
// path (the cell in video memory) leave the same cell; they differed only in speed.
void bios_put(unsigned char ch) { scr.cells[scr.cy - 1][scr.cx - 1] = crt_cell{ch, scr.attr}; }

}  // namespace

void crt_clrscr() {
    ensure_init();
    for (int r = scr.wt; r <= scr.wb; ++r) fill_row(r, scr.wl, scr.wr, scr.attr);
    scr.cx = scr.wl;
    scr.cy = scr.wt;
    scr.cursor_off = false;
    mir.dirty = true;
}

void crt_clreol() {
    ensure_init();
    keep_cursor_in_window();
    fill_row(scr.cy, scr.cx, scr.wr, scr.attr);
    mir.dirty = true;
}

void crt_set_attr(uint8_t attr) {
    ensure_init();
    scr.attr = attr;
}

uint8_t crt_attr() { return scr.attr; }

void crt_write(std::string_view bytes) {
    ensure_init();
    if (bytes.empty()) return;
    keep_cursor_in_window();
    for (char b : bytes) {
        unsigned char ch = static_cast<unsigned char>(b);
        switch (ch) {
            case 13: scr.cx = scr.wl; break;
            case 10: line_feed(); break;
            case 8:
                if (scr.cx > scr.wl) --scr.cx;
                break;
            case 7:
                if (mir.on) term_put(mir.out, mir.caps.bel);
                break;
            default:
                if (scr.direct) scr.cells[scr.cy - 1][scr.cx - 1] = crt_cell{ch, scr.attr};
                else bios_put(ch);
                if (++scr.cx > scr.wr) {
                    scr.cx = scr.wl;
                    line_feed();
                }
        }
    }
    mir.dirty = true;
}

// ---- standard output --------------------------------------------------------------

void crt_stdout_raw(std::string_view bytes) {
    ensure_init();
    if (scr.headless || bytes.empty()) return;
    if (scr.test) test_out.append(bytes);
    else if (raw_stdout) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool crt_stdout_is_terminal() {
    ensure_init();
    return mir.on;
}

void crt_set_headless(bool headless) {
    ensure_init();
    if (headless && !scr.headless && !scr.test) {
        // The caller's line is standard input/output: hand the terminal back untouched.
        crt_flush();
        release_terminal();
        mir.on = false;
        raw_stdout = false;
        kb.raw_tty = false;
        kb.kind = KB_NONE;
        kb.keys.clear();
        sig_mirror_on = 0;
        sig_raw_tty = 0;
    }
    scr.headless = headless;
}

bool crt_headless() { return scr.headless; }

void crt_flush() {
    if (!scr.inited || scr.test) return;
    if (raw_stdout) std::fflush(stdout);
    if (mir.on && !mir.suspended) render();
}

// ---- the keyboard -----------------------------------------------------------------

bool crt_keypressed() {
    ensure_init();
    if (kb.keys.empty()) {
        crt_flush();
        poll_keyboard();
    }
    return !kb.keys.empty();
}

uint8_t crt_readkey() {
    ensure_init();
    for (;;) {
        if (!kb.keys.empty()) {
            uint8_t k = kb.keys.front();
            kb.keys.pop_front();
            return k;
        }
        if (!kb_live()) return NO_KEY;
        crt_flush();
        poll_keyboard();
        if (kb.keys.empty() && kb_live()) platform_wait(1000);   // wakes at once on a key
    }
}

bool crt_keyboard_present() {
    ensure_init();
    if (kb.keys.empty() && kb.kind != KB_SCRIPT) poll_keyboard();
    return !kb.keys.empty() || kb_live() || kb.kind == KB_SCRIPT;
}

int crt_keyboard_fd() {
    ensure_init();
    return kb_live() ? kb.fd : -1;
}

// ---- test seam --------------------------------------------------------------------

void crt_test_mode(int rows) {
    if (scr.inited && !scr.test) crt_shutdown();
    reset_screen(rows);
    scr.inited = true;
    scr.test = true;
    mir.on = false;
    mir.suspended = false;
    mir.scrolls.clear();
    raw_stdout = false;
    test_out.clear();
    kb = keyboard_state();
    kb.kind = KB_SCRIPT;
}

void crt_test_leave() {
    crt_test_mode(25);
    scr.inited = false;
    scr.test = false;
    kb = keyboard_state();
}

void crt_push_keys(std::string_view keys) {
    ensure_init();
    for (char c : keys) kb.keys.push_back(static_cast<uint8_t>(c));
}

crt_cell crt_cell_at(int col, int row) {
    ensure_init();
    if (col < 1 || col > COLS || row < 1 || row > scr.rows) return crt_cell{0, 0};
    return scr.cells[row - 1][col - 1];
}

std::string_view crt_test_stdout() { return test_out; }

void crt_test_clear_stdout() { test_out.clear(); }

bool crt_test_terminal_keys(const char* term_type) {
    ensure_init();
    term_caps caps;
    if (!term_load(term_type, STDERR_FILENO, &caps)) return false;
    kb.table = caps.keys;
    add_normal_mode_keys(kb.table);
    kb.decode = true;
    kb.pending.clear();
    return true;
}

void crt_test_type(std::string_view bytes, bool pause_after) {
    ensure_init();
    kb.pending.append(bytes);
    decode_keys(false);
    if (pause_after) decode_keys(true);
}

}  // namespace vextra
