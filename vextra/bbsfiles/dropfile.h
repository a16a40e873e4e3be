// Drop files of other BBS hosts: DOOR32.SYS and DOOR.SYS. A door that allows them may be
// started with the drop file's path in place of PCBoard's directory; the caller, the time
// left, the graphics and the line then come from it, and what it does not carry keeps the
// values of a LOCAL run. Nothing is written back: the host reads no PCBoard file.
#pragma once
#include <string_view>

namespace vextra {

// DOOR32.SYS or DOOR.SYS by the last part of the name, in any case.
bool is_drop_file_name(std::string_view name);
// Reads the drop file into the door state; a file that cannot be opened is fatal (code 10003).
void load_drop_file(std::string_view name);

}  // namespace vextra
