// Output routing and colour: every piece of text for the caller leaves through emit.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/text.h>

namespace vextra {

// Which bytes of a line are text to be shown, never obeyed: a caller's name or city that a
// macro put there, a message parameter, text from a file or from another caller.
struct literal_marks {
    bool any = false;
    uint8_t at[256];  // 1 for a byte of such text; read only while any is set

    bool has(std::size_t i) const { return any && at[i] != 0; }
    // Marks n bytes from i (clearing the others first, when none was marked).
    void mark(std::size_t i, std::size_t n);
};

// To the caller's line, the sysop's screen, the capture file and the printer, as they are on;
// the sysop's keys typed meanwhile are acted on. None of these waits, except newline.
void emit(std::string_view s);
// emit of a line with text in it that is shown, never obeyed (see literal_marks): a byte of
// such text that a terminal would obey reaches the caller as "." and the sysop's screen as
// its glyph; with line_controls, CR, LF, BS, BEL and TAB among them still act.
void emit_literal(std::string_view s, const literal_marks& literal, bool line_controls = false);
// emit of what a caller typed (echo, chat): shown locally without its control sequences.
void emit_typed(std::string_view s);
void emit_char(unsigned char c);
// The line end (CR LF). Waits while much output is still on its way to the caller, checks
// the carrier, and counts the line for paging.
void newline();
// The text as it is; display_ln adds the line end.
void display(std::string_view s);
void display_ln(std::string_view s);
// The text with its macros expanded ("@FIRST@", "$YELLOW$", "@X0E"...); display_mac_ln adds
// the line end. A door's own lines go out this way.
void display_mac(std::string_view s);
void display_mac_ln(std::string_view s);
// Text from a file or from another caller, shown safely: no macros, and its control
// characters other than CR, LF, BS, BEL and TAB go to the caller as "." and to the sysop's
// screen as glyphs, so no such text can clear a screen or move a cursor. Any length.
void display_safe(std::string_view s);
void display_safe_ln(std::string_view s);
void beep();
void spaces(int count);
void space();
// Wipes the current output line (count characters back), so the next text starts there.
void erase_line(int count);
void default_colour();
void clear_eol();
void printer_echo(std::string_view s);
// One record in the caller log named in PCBOARD.DAT: the text with its macros expanded, cut or
// filled to 62 characters, CR LF. Shows nothing, waits for nothing; without a caller log
// nothing is written.
void log_line(std::string_view s);
// A dry run's caller log: while a gatherer is set, log_line gives it each line as it would be
// logged (its macros expanded) and writes it nowhere, printer included.
using log_gatherer_t = void (*)(std::string_view line);
void set_log_gatherer(log_gatherer_t gatherer);  // nullptr: the caller log
// Why log_line would write nothing to the caller log named log (it is one of the board's
// data files, or not a caller log); empty when it would write. Nothing is said.
std::string_view caller_log_refused(std::string_view log);
// With show, the text in white on its own line (display_mac_ln); then logged with six
// leading blanks, as the framework logs its own events.
void log_show(std::string_view s, bool show);

text<30> colour_seq(std::string_view code);
text<20> named_colour(int position);
// pending: the text ahead of the code that has not reached the screen yet, so that '@X00'
// saves the colour in force where it stands.
text<30> xcode_colour(std::string_view code, std::string_view pending = {});

}  // namespace vextra
