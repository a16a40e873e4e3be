// Key input's own state, put back at load and for tests. Not installed.
#pragma once

namespace vextra {

void line_keys_reset();  // no escape sequence from the caller under way

}  // namespace vextra
