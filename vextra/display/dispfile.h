// Display files and help.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/text.h>
namespace vextra {

void display_file(std::string_view name, uint8_t mode);
// The file display_file would show this caller for the name (the variant for the caller's
// graphics, language and security level, or the name itself); false when there is none.
bool find_display_file(std::string_view name, text<50>& found);
void show_file(std::string_view name);
void show_help(std::string_view name);
void disp_request(std::string_view name);

}  // namespace vextra
