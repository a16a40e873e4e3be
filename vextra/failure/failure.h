// Failure reporting: the fatal way out, the fatal-on-failure record operations, the
// capture file and the end-of-program procedure.
#pragma once
#include <cstdint>
#include <string_view>

namespace vextra {

// The fatal way out: the message (macros expanded) in "$door.err", on the sysop's screen and
// in the caller log, "Fatal Error!  Returning to system..." to a remote caller; nothing
// written back; exit code 99. Waits up to 15 s for the sysop's key (not without a keyboard).
[[noreturn]] void fatal_error(std::string_view message);
// A dry run's way out: while a gatherer is set, fatal_error gives it the failure's message,
// its macros expanded, and unwinds with fatal_gathered; nothing is written, shown to the
// caller, logged or waited for, and the program does not end.
struct fatal_gathered {};
using fatal_gatherer_t = void (*)(std::string_view message);
void set_fatal_gatherer(fatal_gatherer_t gatherer);  // nullptr: the real way out
// fatal_error of "Error: " and the message, after two bells on the sysop's screen.
[[noreturn]] void error_exit(std::string_view message);
// error_exit of "[code] Can't open: " and the name of the file last opened; the code tells
// the sysop where, shown as "[10,002]" for 10002.
[[noreturn]] void cant_open_error(uint16_t code);
// The pause after a fatal failure, for the sysop to read the screen: up to 15 s, ended by a key.
void sysop_pause();
void set_file_param(int16_t handle);
int16_t open_or_fail(std::string_view name, uint8_t mode, uint16_t code);
void read_or_fail(int16_t handle, void* buf, uint16_t count);
void write_or_fail(int16_t handle, const void* buf, uint16_t count);
// write_or_fail in two halves, for a caller that must clear up before the door ends: the
// checked write (false when it failed, the report's parameters filled), then the ending.
bool write_checked(int16_t handle, const void* buf, uint16_t count);
bool commit_checked(int16_t handle);  // file_commit; a failure fills the same parameters
[[noreturn]] void write_failure_exit();  // "... is locked by another program" for a lock
// Ends the door with "NAME is locked by another program" for the file of the handle.
[[noreturn]] void locked_exit(int16_t handle);
// A file the fatal way out removes first (a temporary file half way to its place); an empty
// name clears it.
void discard_on_fatal(std::string_view name);
void read_record(std::string_view name, uint16_t record, void* buf, uint16_t size);
void write_record(std::string_view name, uint16_t record, const void* buf, uint16_t size);
// A write cut short (a full disk, a file-size limit) puts the record's old bytes back before
// the door ends: the file keeps the old record whole.
void write_record_at(int16_t handle, uint16_t record, const void* buf, uint16_t size);
void open_capture();
void close_capture();
void capture_write(std::string_view s);  // the capture file's text device (emit, xlat)
// The message channel's way into the capture file: false while it is closed.
bool message_to_capture(std::string_view s);
void runtime_error_exit();
void ignore_break();
// Puts runtime_error_exit at the head of the end-of-program chain (start-up does this).
void install_runtime_error_exit();
// A console message (usage, fatal failures): the local screen, and standard error too
// when the caller's line is standard input/output.
void console_message(std::string_view s);

}  // namespace vextra
