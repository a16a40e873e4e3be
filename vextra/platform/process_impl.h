// Between the platform's own files: what the waiting point owes the process layer.
#pragma once

// Runs the break handler once for each Ctrl-C / Ctrl-Break that arrived since the last call.
// The signal only records the break; the handler runs here, in the program's own flow, as
// DOS runs INT 23h at its next call.
namespace vextra {

void deliver_pending_break();

}  // namespace vextra
