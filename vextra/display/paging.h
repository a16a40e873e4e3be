// Paged output and the standard prompts.
#pragma once
#include <string_view>
namespace vextra {

bool more_check();
void press_enter();
void force_more();
void final_pause();
void prompt_input(std::string_view prompt, std::string_view hint);
void prompt_line(std::string_view prompt, std::string_view hint);
void prompt_none(std::string_view prompt);
void show_prompt(std::string_view prompt, std::string_view hint);
void read_answer(int n);

}  // namespace vextra
