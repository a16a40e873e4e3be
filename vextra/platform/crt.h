// The text-mode console library: a virtual screen of 80 columns by R rows of
// (character, attribute) cells with a window, a cursor and a current attribute (crt.cpp);
// mirrored onto the sysop's terminal when standard output is one (crt_mirror.cpp); the
// local keyboard (crt_keyboard.cpp). Its test seam is crt_seam.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vextra {

void crt_init();  // once at program load; safe to call again
void crt_shutdown();  // puts the terminal back as it was (also runs at exit)
int crt_rows();  // R: from the terminal's size, else 25
// The sysop's terminal was resized: the rows the screen would have to follow it, or 0 when it
// has them already (or there is no terminal). The mirror draws what fits meanwhile.
int crt_new_rows();
// The screen gets that many rows (bounded as at start), its rows moved up by drop_top first
// (those at the top are dropped); the rows that come in are blank, the window is the whole
// screen and the cursor stays on its text.
void crt_resize(int rows, int drop_top);
bool crt_mono();  // monochrome mode (text mode 7)
void crt_set_mono(bool mono);
void crt_set_direct_video(bool on);  // direct-video or BIOS write path
bool crt_direct_video();

// Window and cursor, 1-based like the console library of the PC; coordinates are
// relative to the window.
void crt_window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void crt_gotoxy(uint8_t x, uint8_t y);
uint8_t crt_wherex();
uint8_t crt_wherey();
void crt_clrscr();
void crt_clreol();
void crt_set_attr(uint8_t attr);
uint8_t crt_attr();

// The PC's colour numbers (blue 1, red 4) and the terminal's ANSI ones (red 1, blue 4) differ
// by swapping blue and red, so the one table turns either into the other.
inline constexpr uint8_t CRT_ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Writes plain text at the cursor in the current attribute: CR, LF, BS and BEL act,
// the window scrolls at its bottom, every other byte is a character of CP437.
void crt_write(std::string_view bytes);
// The same for text that is shown, never obeyed: every byte is a character; with
// line_controls, CR, LF, BS and BEL still act.
void crt_write_literal(std::string_view bytes, bool line_controls);

// The program's standard output stream: when standard output is not a terminal (and the
// screen is not headless) the bytes go to it unchanged; a terminal sees the screen instead.
void crt_stdout_raw(std::string_view bytes);
// The same for what a caller typed: no control sequence of it passes (see crt.cpp).
void crt_stdout_typed(std::string_view bytes);
// The same for text that is shown, never obeyed (a caller's name, another caller's words):
// its control characters as their glyphs; with line_controls, CR, LF, BS, BEL and TAB pass.
void crt_stdout_literal(std::string_view bytes, bool line_controls);
bool crt_stdout_is_terminal();
// A text of the PC character set as the sysop's terminal shows it: each character other than
// printable ASCII as its glyph in UTF-8, controls included, so that no byte of it acts on
// the terminal.
std::string crt_glyphs(std::string_view bytes);
// The caller's line is stdio: no local screen at all. Asked before the console starts, it
// starts so, never touching the terminal (a dry run prints a report of its own).
void crt_set_headless(bool headless);
bool crt_headless();
// The screen brought up to date: the terminal's mirror is drawn; the plain stream's bytes
// gather and go out in large writes, and always before the program waits, reads the local
// keyboard, runs another program or ends.
void crt_flush();
void crt_flush_now();  // the same, the plain stream's gathered bytes written at once

// The local keyboard: extended keys as 0 followed by the scan code.
bool crt_keypressed();
// Whether the local keyboard can still give a key: keys are waiting, or standard input is a
// terminal or a pipe that has not ended.
bool crt_keyboard_present();
// The sysop's terminal (the one the screen is mirrored on or the keys come from) has gone away:
// hung up, closed, its window shut. Looked at now; from then on nothing is drawn on it or read
// from it, as if it had never been there.
bool crt_terminal_gone();
enum : uint8_t { CRT_NO_KEY = 227 };
uint8_t crt_readkey();  // waits for a key; CRT_NO_KEY when the keyboard has none to give
int crt_keyboard_fd();  // for the platform's wait; -1 when there are no keys

// The BIOS cursor (INT 10h AH=02h): 0-based screen row and column, the window ignored;
// a position off the screen hides the cursor.
void crt_bios_set_cursor(uint8_t row0, uint8_t col0);

// Gives the terminal to a child program (screen flushed, modes put back, cursor below the
// text) and takes it again afterwards (modes set, screen repainted).
void crt_suspend();
void crt_resume();

}  // namespace vextra
