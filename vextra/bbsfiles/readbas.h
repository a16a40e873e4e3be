// READBAS, the sequential line reader of PCBoard's text files, and PCBOARD.DAT.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/convert.h>
#include <vextra/support/text.h>

namespace vextra {

extern bool readbas_open;  // the open flag: the last openfile succeeded
extern unsigned char comment_char;  // '#' from the start; input translation makes it ';'
extern text<255> readbas_work;  // the last line read

void openfile(std::string_view name);
void closefile();
text<255> get_text(int n);
text<255> get_clean_text(int n);
int16_t get_int();
bool get_flag();
void get_str(saved_str& ref);
void skip_line();
void skip_lines(int n);
text<128> get_field(int n);
text<65> get_path_field();
int16_t get_int_field();
bool readbas_eof();  // the comma-field readers have reached the end

void load_board_cfg();

}  // namespace vextra
