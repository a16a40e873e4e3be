// The sysop's console keys and the status rows.
#pragma once
#include <cstdint>
namespace vextra {

void sysop_key(uint8_t scan_code);
void update_status_line(uint8_t page);
void status_line_start();
void status_line_remove();
void sysop_shell();
void input_from_file();
void lock_out_caller();

}  // namespace vextra
