// Keyboard and line input.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/text.h>
#include <vextra/support/textfile.h>

namespace vextra {

extern text_file input_file;  // the sysop's input from a file
extern bool local_keys_only;  // a question for the sysop: the caller's keys wait unread

uint8_t get_key();
void line_keys_reset();  // module initialisation: no escape sequence from the caller under way
void read_line(text<255>& t, int16_t max, bool echo);
void redisplay_prompt();
void add_input_char(text<255>& t, int16_t max, bool echo, uint8_t key);
uint8_t input_char_filter(uint8_t c);
void input_line(text<255>& t, int16_t max);
text<128> next_token(text<255>& t);
void take_token();
void push_back_token();
void xlat(std::string_view table_name);
void count_input_error(int16_t limit);
void force_redisplay();
void keyboard_time_expired();

}  // namespace vextra
