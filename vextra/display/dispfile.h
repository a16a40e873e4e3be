// Display files and help.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/text.h>
namespace vextra {

// Shows a text file (a DOS name) to the caller, line by line with a line end after each,
// in the variant for the caller (find_display_file), "@X" colour codes and macros expanded
// (none after a "$NOMACS$" line). It pages: more_check before each line, so it waits only at
// "More:", and stops when the caller does. No file, no output and no report. mode: 1 a
// display file; 2 the logoff text (a leading ';' shown as a blank, no pauses); 4 a help
// file, shown from the topic named in door.pending_input when that is not empty.
void display_file(std::string_view name, uint8_t mode);
// The file display_file would show this caller for the name (the variant for the caller's
// graphics, language and security level, or the name itself); false when there is none.
bool find_display_file(std::string_view name, text<50>& found);
// display_file (name, 1): what a door shows, a bulletin, a news file, a menu.
void show_file(std::string_view name);
// display_file (name, 4): a help file, from the topic in door.pending_input.
void show_help(std::string_view name);
// A display the input translation asked for: shown when the file security list allows it for
// this caller, else "Rejected DISP request: NAME" shown and logged.
void disp_request(std::string_view name);

}  // namespace vextra
