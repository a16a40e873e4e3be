// Between the console's own files: the screen and its set-up (crt.cpp), the screen's mirror
// on the sysop's terminal (crt_mirror.cpp) and the local keyboard (crt_keyboard.cpp).
#pragma once
#include <string>
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/crt_term.h>

namespace vextra::crt_detail {

constexpr int COLS = 80;
constexpr int MAX_ROWS = 200;

// CP437 as Unicode, the glyphs of the PC's character generator (0..31 included): what the
// mirror draws and what the keyboard turns typed characters back into.
extern const uint16_t cp437_unicode[256];
// Appends the glyph of PC character ch in UTF-8.
void put_utf8(std::string& o, unsigned char ch);

// The screen (crt.cpp).
extern crt_cell screen_cells[MAX_ROWS][COLS];

struct screen_state {
    bool inited = false;
    bool test = false;
    int rows = 25;
    // The rows' cells, reached through row(): a scroll of whole rows moves the rows' places
    // in row_at, not their cells. Apart from the rest, touched only when they are kept.
    crt_cell (*cells)[COLS] = screen_cells;
    uint8_t row_at[MAX_ROWS] = {};  // screen row (0-based) -> its row of cells
    crt_cell* row(int r) { return cells[row_at[r]]; }
    const crt_cell* row(int r) const { return cells[row_at[r]]; }
    int wl = 1, wt = 1, wr = COLS, wb = 25;  // window in 1-based screen coordinates
    int cx = 1, cy = 1;  // cursor in 1-based screen coordinates
    bool cursor_off = false;  // the BIOS put it off the screen
    uint8_t attr = 7;
    bool mono = false;
    bool direct = true;
    bool headless = false;
};
extern screen_state scr;

inline void ensure_init() {
    if (!scr.inited) crt_init();
}

// The plain stream's gathered bytes out now (crt.cpp): before the program waits, reads the
// keyboard or gives the terminal away.
void stdout_push();

// The mirror (crt_mirror.cpp): draws the screen on standard output when that is a terminal.
void mirror_begin(bool usable,
                  const term_caps& caps);  // on when usable and the terminal can place the cursor
bool mirror_on();
void mirror_end();  // off: nothing more is drawn
void mirror_test_reset();  // off, not suspended, nothing pending
int mirror_rows();  // the terminal's rows
void mirror_take_resize();  // a SIGWINCH taken: the terminal's size read again, all redrawn
bool mirror_has_colour();
void mirror_touch();  // the screen changed: draw at the next flush
void mirror_invalidate();  // redraw everything at the next flush
void mirror_scrolled(int top, int bottom);  // the full-width rows top..bottom moved up one
void mirror_bell();
void mirror_flush();  // draws the changes unless suspended
bool mirror_suspended();
void mirror_set_suspended(bool suspended);
void mirror_release();  // the terminal as the sysop had it, the text kept
void mirror_take();  // the terminal set up for drawing, redrawn at the next flush
const char* mirror_restore_bytes(
    std::size_t* len);  // for a fatal signal: plain modes, cursor shown

// The sysop's terminal has gone away (crt.cpp): the mirror and the keyboard let go of it.
void terminal_lost();

// The keyboard (crt_keyboard.cpp): standard input, as a terminal (its key strings decoded)
// or as a plain byte stream; scripted keys in test mode.
void keyboard_open(bool usable, bool is_tty,
                   const term_caps* caps);  // caps: nullptr when none were loaded
void keyboard_script();  // test mode: keys only from crt_push_keys
void keyboard_close();  // no keyboard at all
void keyboard_drop();  // the terminal went to the caller: no keys, modes left alone
void keyboard_lost();  // the terminal went away: no more keys, nothing to put back
bool keyboard_raw_tty();  // the terminal's modes were saved and are to be put back
void keyboard_forget_tty();  // they were put back for good
void keyboard_take();  // raw modes on the terminal
void keyboard_release();  // the saved modes back
const struct termios& keyboard_saved_modes();
void keyboard_add_wait_source();

}  // namespace vextra::crt_detail
