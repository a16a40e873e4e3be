// The sysop's console keys and the status rows.
#pragma once
#include <cstdint>
namespace vextra {

void sysop_key(uint8_t scan_code);
void update_status_line(uint8_t page);
// The status rows redrawn when what they show has changed without a word to them: the door
// has named itself since they were drawn, or the sysop's terminal was resized (the screen
// follows it first). Cheap when nothing changed (every line end and key wait runs it).
void status_line_follow();
void status_line_start();
void status_line_remove();
void sysop_shell();
void input_from_file();
void lock_out_caller();

}  // namespace vextra
