// What the last DOS call of the checked operations gave, as the text device reports it
// from an open: 0, the DOS code of an unreported failure (2 for a missing file), 65535
// after a reported failure, 3 for an empty name.
#pragma once
#include <cstdint>

namespace vextra {

extern uint16_t last_call_code;

}  // namespace vextra
