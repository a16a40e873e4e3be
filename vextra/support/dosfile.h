// Checked DOS file operations: every call remembers the file's name, reports failures as
// one line on the message channel (then waits 3 s), and retries opens and reads.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/platform/dos_codes.h>
#include <vextra/support/text.h>

namespace vextra {

extern path_t current_file_name;
extern path_t handle_names[11];  // entries 2..10 used
extern uint16_t last_dos_error;
extern bool write_failed;
extern uint16_t last_written;  // what the last file_write wrote (65535 after a failed call)
extern int64_t last_seek_pos;  // 64-bit positions throughout
extern int16_t retry_count;
extern int32_t report_wait_ms;  // the wait after a failure's report line: 3000, 0 in a dry run

void dosfile_init(bool debug_env);  // reads RETRY_COUNT (at program load); see dosfile_set_debug
void dosfile_set_debug(bool debug_env);  // on: dos_exists says on the message channel what it found
void set_file_name(std::string_view name);
void report_dos_error(int op_index, uint16_t result, int32_t* call_result);  // see dosfile.cpp
int16_t file_open(std::string_view name, uint8_t mode);
int16_t file_create(std::string_view name);
// As file_create, without a report: for a file whose absence has another way round.
int16_t file_create_quiet(std::string_view name);
// A file that must not be there yet, without a report: -1 (last code DOS_FILE_EXISTS) when
// it is, so that each run can make a name of its own.
int16_t file_create_new(std::string_view name);
// The file opened as it is, or created when it is missing, in one step (never truncating
// what another program has just written there); *created says which. One attempt, reported
// as a create.
int16_t file_open_or_create(std::string_view name, uint8_t mode, bool* created);
// The file's data onto the disk; a failure is reported as a write's and gives false.
bool file_commit(int16_t handle);
// Renames from over to in one step; false, without a report, when it cannot.
bool file_replace(std::string_view from, std::string_view to);
int32_t file_read(int16_t handle, void* buf, uint16_t count);  // bytes read, or -1
void file_write(int16_t handle, const void* buf, uint16_t count);
void file_seek(int16_t handle, int64_t offset, uint8_t method);
void file_seek_record(int16_t handle, uint16_t record, uint16_t size, uint8_t method);
void file_close(int16_t handle);
void file_delete(std::string_view name);
bool dos_exists(std::string_view name);
void seek_text_end(int16_t handle);
void* dos_getmem(uint16_t size);  // zero-filled; ends the program when refused
template <typename T>
void dos_getmem(T*& ref, uint16_t size) {
    ref = static_cast<T*>(dos_getmem(size));
}
void release_dosmem_ptr(void* p);
template <typename T>
void release_dosmem(T*& ref) {
    release_dosmem_ptr(ref);
    ref = nullptr;
}
int32_t largest_dosmem();
uint16_t tick_ms();
void tick_delay(int32_t ms);

// The message channel: standard output, or the capture file while it is open.
void message_line(std::string_view line);  // writes the line and a line end
void message_write(std::string_view s);  // no line end
using message_sink_t = void (*)(std::string_view);
// Sends the channel elsewhere (nullptr: back to where the hooks below send it); for tests and
// a dry run.
void set_message_sink(message_sink_t sink);

// What support/ asks of the rooms above it. connect_rooms (lifecycle/startup.cpp) sets them;
// one left unset does nothing: messages go to descriptor 1, a refused block ends at once.
struct support_hooks {
    // failure/: what standard output is (the local console, and standard error without one)
    message_sink_t standard_output;
    // failure/: writes a message line to the capture file and gives true while it is open
    bool (*capture_message)(std::string_view s);
    // comm/: run first when dos_getmem is refused, so the port is given back before the end
    void (*dosmem_refused)();
};
void set_support_hooks(const support_hooks& hooks);

}  // namespace vextra
