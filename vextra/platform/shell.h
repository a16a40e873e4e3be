// The sysop's shell.
#pragma once

namespace vextra {

// Runs a command interpreter (empty command line) and waits for it; the terminal is given
// to it and taken back after. Returns the exit status, or -1 when it could not run.
int run_shell(const char* comspec);

}  // namespace vextra
