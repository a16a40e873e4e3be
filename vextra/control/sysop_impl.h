// The status rows' own state, put back for tests. Not installed.
#pragma once

namespace vextra {

void sysop_reset();  // no status rows drawn, the caller page next, the first conferences

}  // namespace vextra
