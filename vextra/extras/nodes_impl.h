// The node status watch's own state, put back for tests. Not installed.
#pragma once

namespace vextra {

void nodes_reset();  // the watch flag and the last check back to their start

}  // namespace vextra
