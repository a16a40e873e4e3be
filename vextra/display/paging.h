// Paged output and the standard prompts.
//
// A prompt shows its text in yellow and its hint in green, waits for the caller's line (the
// caller's and the sysop's keys both type; carrier loss, the time limit and the keyboard
// time-out end the wait with door.logging_off set) and leaves the answer, upper-cased, in
// door.pending_input. A door takes words from it with take_token (control/input.h).
#pragma once
#include <string_view>
namespace vextra {

// Before each line of long output: true when the output is to stop (the caller answered
// "N" or typed a command at "More:", Ctrl-K, or the visit is ending). Waits only when a page
// is full: shows "(time left) More:", reads the answer (Enter or "Y" goes on, "NS" goes on
// without pauses, "?" shows the help VEXMORE and asks again) and erases the prompt line.
// A command typed there is left in door.pending_input as the next answer.
bool more_check();
// Ends the line, shows "Press (Enter) to continue:" and waits for Enter; the prompt line
// is erased and door.pending_input emptied.
void press_enter();
// Makes the next more_check pause at "More:" whatever the count of lines (as "@MORE@").
void force_more();
// press_enter when a page is partly shown and the caller is not in expert mode; else nothing.
void final_pause();
// The prompt of a door's question: shows prompt and hint, waits, answer in
// door.pending_input; the prompt line is then erased, so what follows starts on the same
// row (no line end). The input translation VEXXMORE runs on the answer, and the page count
// starts again.
void prompt_input(std::string_view prompt, std::string_view hint);
// As prompt_input, but the line is ended after the answer and nothing is translated; an
// answer ending in " NS" has it cut off and shows the output that follows without pauses.
void prompt_line(std::string_view prompt, std::string_view hint);
// prompt_line with the hint "(Enter)=none? ".
void prompt_none(std::string_view prompt);
// Shows prompt and hint, with no wait and no line end.
void show_prompt(std::string_view prompt, std::string_view hint);
// The reading part of the prompts: the answer into door.pending_input; n above 0 erases n
// characters of the prompt line, 0 ends the line.
void read_answer(int n);

}  // namespace vextra
