// The local console: the output window, the status rows, the ANSI interpreter of the
// local copy of the output, and the keyboard.
#pragma once
#include <cstdint>
#include <string_view>

namespace vextra {

void local_console_init();
// The sysop's terminal was resized: the screen takes its new rows, the output window ends two
// rows above its bottom again (where the screen's rows were taken from it at start) with the
// cursor's line kept in it, and the old status rows are cleared. True when the layout changed:
// the status rows are then to be drawn again.
bool local_screen_follow_size();
bool local_key_ready();
bool local_keyboard_present();  // someone can still type at the console
uint8_t local_read_key();
void set_window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void full_window();
void output_window(uint8_t bottom);
void goto_xy(int x, int y);
void place_cursor(int x, int y);
void hide_cursor();
uint8_t where_x();
uint8_t where_y();
void local_clrscr();
void local_clreol();
void white_on_black();
void black_on_grey();
void blink_on_grey();
void save_attr();
void restore_attr();
void ansi_write(std::string_view s);
// The attribute the local screen will have once text still on its way to it has been
// written: its colour sequences taken from the interpreter's present state.
uint8_t attr_after(std::string_view pending);
// The program's standard text output (the local output): through the ANSI interpreter to
// the screen, and to standard output itself when that is not a terminal.
void local_write(std::string_view s);
// What a caller typed (echo, chat): on a standard output that is not a terminal no control
// sequence of it passes.
void local_write_typed(std::string_view s);
// Text that is shown, never obeyed (a caller's name, another caller's words): it never
// reaches the interpreter, and its control characters are glyphs on the screen and on
// standard output; with line_controls, CR, LF, BS, BEL and TAB act as in other output.
void local_write_literal(std::string_view s, bool line_controls);
void local_flush();
// Direct text on the local screen at the cursor (the status rows and local-only notes).
void local_text(std::string_view s);
// The same with every byte a glyph, CR, LF, BS and BEL too: fields that hold a caller's text.
void local_glyphs(std::string_view s);

}  // namespace vextra
