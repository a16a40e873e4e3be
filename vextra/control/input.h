// Keyboard and line input.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/text.h>
#include <vextra/support/textfile.h>

namespace vextra {

extern text_file input_file;  // the sysop's input from a file
extern bool local_keys_only;  // a question for the sysop: the caller's keys wait unread

// Waits for one key, from the caller's line or the sysop's keyboard, as long as it takes
// (the processor is given up meanwhile; the keyboard time-out and the time limit still run).
// Shows nothing. The key's byte; 255 for a key the framework took itself (a sysop key); 11
// when output was stopped meanwhile; no_key (227) once the visit is ending (door.logging_off:
// hang-up, time limit, time-out).
uint8_t get_key();
// The line editor: edits t from its current text, showing each key typed (dots in place of
// the characters when echo is false), Backspace and Esc rub out, until Enter; at most max
// characters. No line end follows. When the caller is gone t is the single character 227.
void read_line(text<255>& t, int16_t max, bool echo);
void redisplay_prompt();
void add_input_char(text<255>& t, int16_t max, bool echo, uint8_t key);
uint8_t input_char_filter(uint8_t c);
// Empties t and reads a line into it with the typed keys shown (read_line with echo).
void input_line(text<255>& t, int16_t max);
// Cuts the first word (up to a blank, ';' or ',') off t and gives it.
text<128> next_token(text<255>& t);
// The next word of the caller's answer: cut from door.pending_input into door.input_token
// (at most 128 characters), its number, when it is one, in door.token_value.
void take_token();
// Puts door.input_token back in front of door.pending_input.
void push_back_token();
void xlat(std::string_view table_name);
void count_input_error(int16_t limit);
void force_redisplay();
void keyboard_time_expired();

}  // namespace vextra
