// The console's test seam: a virtual screen of the given rows with no terminal and no
// standard output, scripted keys, cells read back. Tests only; the program uses crt.h.
#pragma once
#include <cstdint>
#include <string_view>

#include <vextra/platform/crt.h>

namespace vextra {

struct crt_cell {
    unsigned char ch;
    uint8_t attr;
};
void crt_test_mode(int rows = 25);
void crt_test_leave();  // back to the state at load: the next crt_init sets up on the real descriptors
void crt_push_keys(std::string_view keys);
void crt_test_terminal_rows(int rows);  // the terminal is resized to this many rows
crt_cell crt_cell_at(int col, int row);  // 1-based screen coordinates
std::string_view crt_test_stdout();  // what went to "standard output" in test mode
void crt_test_clear_stdout();
// Key decoder seam: load the key strings of a terminal type from the capability database,
// then feed bytes as if typed on it; a pause after them completes a lone prefix such as ESC.
// The decoded PC keys are read with crt_readkey.
bool crt_test_terminal_keys(const char* term_type);
void crt_test_type(std::string_view bytes, bool pause_after = true);

}  // namespace vextra
