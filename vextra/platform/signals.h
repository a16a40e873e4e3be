// What the host's signals do to the door, set in this one place. A handler only records its
// signal; the program acts on it at its next service point, in its own flow.
#pragma once

namespace vextra {

// SIGPIPE and SIGXFSZ ignored (the failing write reports instead of ending the door),
// SIGINT counted as a Ctrl-Break, SIGHUP recorded as a hang-up. Called again, it puts back
// whichever of these something else changed.
void signals_install();
// SIGINT alone counted as a Ctrl-Break again (a break handler is being set), unless it is
// still as signals_install left it: only the platform sets signals.
void signals_install_break();

// The fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGQUIT) first run
// `restore` (async-signal-safe: it gives the sysop's terminal back), then end the program as
// the signal would. A handler already there (a sanitizer's) is left alone.
void signals_catch_fatal(void (*restore)());
void signals_catch_winch();  // SIGWINCH recorded, when nothing else handles it

// Each recorded signal is taken once.
bool signals_take_break();  // one Ctrl-C, when one is waiting
bool signals_take_hangup();
bool signals_take_winch();
// The signals that end a wait (a break, a hang-up, a resized terminal) each put a byte in
// a pipe whose reading end the waiting point watches with the rest, so that one that comes
// between its look and its sleep ends the sleep too. -1 before signals_install.
int signals_wake_fd();
void signals_wake_drain();  // after the wait: the bytes read away

// Around a child program, as system() does: Ctrl-C and Ctrl-\ are the child's alone.
void signals_hold_for_child();
void signals_release_after_child();
// In the child, before exec: every signal the door handles back to its default.
void signals_defaults_in_child();

}  // namespace vextra
