// The normal way out: closing the door and returning to the BBS.
#pragma once
#include <cstdint>
#include <string_view>

namespace vextra {

[[noreturn]] void close_door(bool show_signoff);
void log_off_caller();
void show_minutes_used(int16_t minutes);
void move_file(std::string_view source, std::string_view target);
bool copy_file(std::string_view source, std::string_view target);  // true when the copy is complete

}  // namespace vextra
