// Macro expansion of one line of at most 255 characters, in place.
#pragma once
#include <vextra/support/text.h>
namespace vextra {

void expand_macros(text<255>& line);

}  // namespace vextra
