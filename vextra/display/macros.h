// Macro expansion of one line of at most 255 characters, in place.
#pragma once
#include <vextra/display/output.h>
#include <vextra/support/text.h>
namespace vextra {

// Text a caller chose (the name, city and phone numbers they typed) and the message
// parameters go in as text: they are never read for macros again, and their control
// characters, which a screen or a log would obey, become "." here.
void expand_macros(text<255>& line);
// The same for a line on its way to the screens: such text is left as it is and marked,
// for emit_literal to show its control characters as glyphs.
void expand_macros(text<255>& line, literal_marks& literal);

}  // namespace vextra
