// Program end, run-time errors and signals.
#pragma once
#include <cstdint>
#include <cstddef>
#include <functional>
#include <string_view>

// Ends the program with the exit code. Tests replace it (the replacement must not return;
// it normally throws program_ended) so that an ending can be observed in-process.
namespace vextra {

[[noreturn]] void program_end(int code);
struct program_ended {
    int code;
};
void set_program_end_hook(std::function<void(int)> hook);  // empty: really exit

// A run-time error (heap overflow 203, I/O errors 100-106, ...): raised as an exception,
// turned into "Runtime error: N PC=XXXX:XXXX" and exit code 99 by the end-of-program path.
struct runtime_error_exc {
    uint16_t number;
    uint32_t address;  // code address, shown as segment:offset
};
[[noreturn]] void run_time_error(uint16_t number);

// The end-of-program chain (the run-time library's ExitProc): the procedure that runs when
// the program ends, and the pending run-time error it may find.
using exit_proc_t = void (*)();
exit_proc_t get_exit_proc();
void set_exit_proc(exit_proc_t proc);
bool runtime_error_pending();
uint16_t runtime_error_number();
uint32_t runtime_error_address();
void clear_runtime_error_address();  // the library then prints nothing of its own
void set_runtime_error(uint16_t number, uint32_t address);  // marks one pending (tests too)
void reset_runtime_error();  // none pending (platform_main starts with this)

// Runs the program's main under the platform: catches run-time errors (and std::bad_alloc
// as 203), runs the end-of-program chain, and ends with the right exit code.
int platform_main(int (*main_fn)(int, char**), int argc, char** argv);

// Ctrl-Break / Ctrl-C: INT 23h. SIGINT never stops the door; it calls the handler.
using break_handler_t = void (*)();
void set_break_handler(break_handler_t handler);
void set_break_checking(bool on);
void restore_critical_error_handler();  // INT 24h back to the one at load

// How deep the stack pointer sits above the stack's lowest address: the offset a DOS
// program reads in SP. Zero where the host does not say where its stack lies.
uint32_t stack_offset();

// The host's standard output and standard error descriptors, written whole (what the host
// refuses is dropped: there is nowhere left to say it).
void host_write_stdout(std::string_view s);
void host_write_stderr(std::string_view s);

// Memory the host can still give the heap: free memory, bounded by the address-space limit,
// as it was when first asked in this process.
std::size_t host_heap_free();

}  // namespace vextra
