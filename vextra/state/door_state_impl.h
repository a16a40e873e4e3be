// The door state put back to its load-time values: start-up's module initialisations, and
// tests that run a door's parts in one process. Not installed.
#pragma once

namespace vextra {

void reset_door_state();

}  // namespace vextra
