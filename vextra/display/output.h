// Output routing and colour: every piece of text for the caller leaves through emit.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/text.h>

namespace vextra {

void emit(std::string_view s);
// emit of what a caller typed (echo, chat): shown locally without its control sequences.
void emit_typed(std::string_view s);
void emit_char(unsigned char c);
void newline();
void display(std::string_view s);
void display_ln(std::string_view s);
void display_mac(std::string_view s);
void display_mac_ln(std::string_view s);
void beep();
void spaces(int count);
void space();
void erase_line(int count);
void default_colour();
void clear_eol();
void printer_echo(std::string_view s);
void log_line(std::string_view s);
void log_show(std::string_view s, bool show);

text<30> colour_seq(std::string_view code);
text<20> named_colour(int position);
// pending: the text ahead of the code that has not reached the screen yet, so that '@X00'
// saves the colour in force where it stands.
text<30> xcode_colour(std::string_view code, std::string_view pending = {});

}  // namespace vextra
