// The console's mirror: what the sysop's terminal shows of the screen, kept cell by cell so
// that a flush sends only the cells that changed, and scrolls sent as scrolls.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <vextra/platform/crt_impl.h>
#include <vextra/platform/sparse.h>
#include <vextra/platform/signals.h>

namespace vextra::crt_detail {

namespace {

// A screen cell's character is one byte, so no real cell equals this mark. A shadow cell holding
// it differs from whatever the screen has there and is drawn at the next render.
constexpr uint16_t UNKNOWN_CELL = 0xFFFF;

struct shadow_cell {
    uint16_t ch;
    uint8_t attr;
};

// Rows top to bottom moved up by count lines, kept until the next render replays the move on the
// terminal and on the shadow.
struct scroll_op {
    int top, bottom, count;  // 1-based screen rows
};

SPARSE_BEGIN
SPARSE shadow_cell mirror_shadow[MAX_ROWS][COLS];
SPARSE_END

struct mirror_state {
    bool on = false;
    bool suspended = false;
    term_caps caps;
    bool shadow_valid = false;
    int term_rows = 25, term_cols = 80;
    int tx = -1, ty = -1;  // terminal cursor, 0-based; -1 unknown
    int tattr = -1;  // terminal attribute; -1 unknown
    int tvisible = -1;  // terminal cursor shown; -1 unknown
    bool dirty = true;
    // Bytes gather here until render writes them in one go. A bell can sit here between flushes.
    std::string out;
    std::vector<scroll_op> scrolls;
    // Apart, so that a program with no terminal to draw on never touches its pages.
    shadow_cell (*shadow)[COLS] = mirror_shadow;
};

mirror_state mir;

char restore_seq[256];
size_t restore_len = 0;

// Continues after a partial write, and waits up to 100 ms at a time while the descriptor takes
// nothing. Other failures, and a write of zero bytes, count as the terminal being gone.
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
            terminal_lost();  // nothing more to show
            return;
        }
    }
}

void term_size() {
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        mir.term_rows = ws.ws_row;
        mir.term_cols = ws.ws_col;
    } else {
        // The kernel gave no usable size, so the terminal database's is used, and 25 by 80 where
        // that has none.
        mir.term_rows = mir.caps.db_lines > 0 ? mir.caps.db_lines : 25;
        mir.term_cols = mir.caps.db_cols > 0 ? mir.caps.db_cols : 80;
    }
}

// Starts from sgr0 because the strings below only switch things on. Attribute 0x1E gives fg 6, bg
// 1 and bright: with 16 colours or more the foreground number is raised by 8, with fewer bold
// stands for it.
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
            term_put(o, c.setaf, CRT_ANSI_COLOUR[fg] + (bright && sixteen ? 8 : 0));
            term_put(o, c.setab, CRT_ANSI_COLOUR[bg]);
        } else {
            // setf/setb number the colours as the PC does.
            term_put(o, c.setf, fg + (bright && sixteen ? 8 : 0));
            term_put(o, c.setb, bg);
        }
    }
    if (a & 0x80) term_put(o, c.blink);
    mir.tattr = a;
}

// The screen has already scrolled, so terminal and shadow are brought level with it before cells
// are compared. For rows 1 to 25 and a count of 3, ind is sent three times on the bottom row,
// shadow rows 0 to 21 take over rows 3 to 24, and rows 22 to 24 become unknown. Without csr or
// ind, or when nothing of the region survives, the whole region is marked unknown and redrawn.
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
            // Setting the scroll region moves the cursor, so the next cell drawn must address it
            // afresh.
            mir.tx = mir.ty = -1;
            for (int r = top - 1; r + n < bottom; ++r)
                std::memcpy(mir.shadow[r], mir.shadow[r + n], sizeof mir.shadow[r]);
            for (int r = bottom - n; r < bottom; ++r)
                for (int col = 0; col < COLS; ++col)
                    mir.shadow[r][col] = shadow_cell{UNKNOWN_CELL, 0};
        } else {
            for (int r = top - 1; r < bottom; ++r)
                for (int col = 0; col < COLS; ++col)
                    mir.shadow[r][col] = shadow_cell{UNKNOWN_CELL, 0};
        }
    }
    mir.scrolls.clear();
}

void render() {
    std::string& o = mir.out;
    const term_caps& c = mir.caps;
    // Comes before the tests below, since a resize invalidates the shadow and so forces a full
    // redraw.
    mirror_take_resize();
    if (!mir.dirty && mir.shadow_valid && o.empty()) return;
    if (!mir.shadow_valid) {
        term_put(o, c.sgr0);
        term_put(o, c.clear);
        for (int r = 0; r < MAX_ROWS; ++r)
            for (int col = 0; col < COLS; ++col) mir.shadow[r][col] = shadow_cell{UNKNOWN_CELL, 0};
        // Pending scrolls refer to a picture just cleared; replaying them later would shift the
        // new one wrongly.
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
    // Such a terminal wraps as soon as its last column is written, so filling the bottom right
    // corner would scroll the whole picture. That cell is left undrawn.
    bool last_cell_scrolls = c.am && !c.xenl;
    for (int r = 0; r < max_rows; ++r) {
        for (int col = 0; col < max_cols; ++col) {
            const crt_cell& cell = scr.row(r)[col];
            shadow_cell& sh = mir.shadow[r][col];
            if (sh.ch == cell.ch && sh.attr == cell.attr) continue;
            if (last_cell_scrolls && r == mir.term_rows - 1 && col == mir.term_cols - 1) continue;
            if (mir.tx != col || mir.ty != r) term_put(o, c.cup, r, col);
            if (mir.tattr != cell.attr) emit_attr(cell.attr);
            put_utf8(o, cell.ch);
            sh = shadow_cell{cell.ch, cell.attr};
            mir.ty = r;
            // On 80 columns, writing column 79 leaves the position unknown, and the next cell gets
            // a cup of its own.
            mir.tx = col + 1 < mir.term_cols ? col + 1 : -1;  // past the edge: a pending wrap
        }
    }
    // The cursor is 1-based and may lie outside what a small terminal shows; it is then hidden.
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

// Prepared ahead in a fixed buffer, so that handing it out later needs no allocation or capability
// lookup.
void build_restore_seq() {
    std::string s;
    term_put(s, mir.caps.sgr0);
    term_put(s, mir.caps.cnorm);
    term_put(s, mir.caps.rmkx);
    s += "\r\n";
    restore_len = s.size() < sizeof restore_seq ? s.size() : sizeof restore_seq;
    std::memcpy(restore_seq, s.data(), restore_len);
}

}  // namespace

void mirror_begin(bool usable, const term_caps& caps) {
    mir.caps = caps;
    // Without cup no cell can be addressed, so the mirror stays off.
    mir.on = usable && !mir.caps.cup.empty();
    if (!mir.on) return;
    term_size();
    build_restore_seq();
}

bool mirror_on() { return mir.on; }

void mirror_end() { mir.on = false; }

void mirror_test_reset() {
    mir.on = false;
    mir.suspended = false;
    mir.scrolls.clear();
}

int mirror_rows() { return mir.term_rows; }

void mirror_take_resize() {
    if (!signals_take_winch()) return;
    term_size();
    mirror_invalidate();
}

bool mirror_has_colour() { return !mir.caps.setaf.empty() || !mir.caps.setf.empty(); }

void mirror_touch() { mir.dirty = true; }

void mirror_invalidate() {
    mir.shadow_valid = false;
    mir.dirty = true;
}

// Only a repeat of the latest region is merged, as the order of differing scrolls matters: ten
// scrolls of rows 1 to 25 make one entry with count 10. When 64 entries are held, a further region
// gives up on scrolling and redraws everything.
void mirror_scrolled(int top, int bottom) {
    if (!mir.on || !mir.shadow_valid) return;
    if (!mir.scrolls.empty() && mir.scrolls.back().top == top &&
        mir.scrolls.back().bottom == bottom)
        ++mir.scrolls.back().count;
    else if (mir.scrolls.size() < 64) mir.scrolls.push_back(scroll_op{top, bottom, 1});
    else mirror_invalidate();
}

void mirror_bell() {
    if (mir.on) term_put(mir.out, mir.caps.bel);
}

void mirror_flush() {
    if (mir.on && !mir.suspended) render();
}

bool mirror_suspended() { return mir.suspended; }

void mirror_set_suspended(bool suspended) { mir.suspended = suspended; }

// The screen's text stays, with the cursor on the line below it.
void mirror_release() {
    if (!mir.on) return;
    render();
    std::string& o = mir.out;
    const term_caps& c = mir.caps;
    term_put(o, c.sgr0);
    // Counts rows from 1, so it is also the 0-based row just below: text ending in row 10 puts the
    // cursor at cup row 10, the eleventh. A coloured background counts as text.
    int last = 0;
    for (int r = 0; r < scr.rows; ++r)
        for (int col = 0; col < COLS; ++col)
            if ((scr.row(r)[col].ch != ' ' && scr.row(r)[col].ch != 0) ||
                (scr.row(r)[col].attr & 0x70) != 0)
                last = r + 1;
    if (!scr.cursor_off && scr.cy > last) last = scr.cy;
    if (last < mir.term_rows) {
        term_put(o, c.cup, last, 0);
    } else {
        // No row is free below, so the line feed at the bottom scrolls one in.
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

void mirror_take() {
    if (!mir.on) return;
    term_size();
    term_put(mir.out, mir.caps.smkx);
    // What was shown in the meantime is unknown, so the next flush clears and redraws. The smkx
    // queued above goes out ahead of that.
    mirror_invalidate();
}

const char* mirror_restore_bytes(std::size_t* len) {
    *len = restore_len;
    return restore_seq;
}

}  // namespace vextra::crt_detail
