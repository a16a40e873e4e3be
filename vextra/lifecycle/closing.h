// The normal way out: closing the door and returning to the BBS.
#pragma once
#include <cstdint>
#include <string_view>

namespace vextra {

// The normal end of every door: with show_signoff, the framework's sign-off line first; a
// caller being logged off (door.logging_off) is logged off and the line hung up; the USERS
// record and PCBOARD.SYS are written back for the board (PCBOARD.SYS not in a LOCAL run,
// nothing in a drop-file run), the line and the capture file closed; exit code 0. Never
// returns. Waits only for the last output to reach the caller.
[[noreturn]] void close_door(bool show_signoff);
void log_off_caller();
void show_minutes_used(int16_t minutes);
void move_file(std::string_view source, std::string_view target);
bool copy_file(std::string_view source, std::string_view target);  // true when the copy is complete

}  // namespace vextra
