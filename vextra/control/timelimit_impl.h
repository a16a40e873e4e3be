// Time limits' own state, put back for tests. Not installed.
#pragma once

namespace vextra {

void timelimit_reset();  // the call's clock, the last warning and the guards as at program load

}  // namespace vextra
