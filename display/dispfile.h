// Display files and help.
#pragma once
#include <cstdint>
#include <string_view>
namespace vextra {

void display_file(std::string_view name, uint8_t mode);
void show_file(std::string_view name);
void show_help(std::string_view name);
void disp_request(std::string_view name);

}  // namespace vextra
