// Program end, run-time errors and Ctrl-Break, in the manner of the DOS run-time library:
// one end-of-program chain (ExitProc), a pending run-time error with its code address.
#include <vextra/platform/process.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include <vextra/platform/process_impl.h>
#include <vextra/platform/signals.h>

namespace vextra {

namespace {

std::function<void(int)> end_hook;
exit_proc_t exit_proc = nullptr;

bool error_pending = false;
uint16_t error_number = 0;
uint32_t error_address = 0;
bool error_address_set = false;

break_handler_t break_handler = nullptr;
bool break_checking = false;

constexpr uint16_t HEAP_OVERFLOW = 203;
constexpr uint16_t UNHANDLED_EXCEPTION = 217;

// A code address as a fixed-width figure that stays the same from run to run of one
// program: its distance from a function of this library (load addresses move every run).
uint32_t code_address(const void* where) {
    auto anchor = reinterpret_cast<uintptr_t>(&run_time_error);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(where) - anchor);
}

bool error_reported = false;

void mark_error(uint16_t number, uint32_t address) {
    error_reported = false;
    error_pending = true;
    error_number = number;
    error_address = address;
    error_address_set = true;
}

// Runs the chain to its end; each procedure is unhooked before it runs (it puts back the
// one before it itself), so each runs at most once. A run-time error raised inside one
// becomes the pending error and the chain goes on.
void run_exit_chain() {
    while (exit_proc) {
        exit_proc_t p = std::exchange(exit_proc, nullptr);
        try {
            p();
        } catch (const runtime_error_exc& e) {
            mark_error(e.number, e.address);
        } catch (const std::bad_alloc&) {
            mark_error(HEAP_OVERFLOW, code_address(reinterpret_cast<const void*>(p)));
        }
    }
}

void report_pending_error() {
    if (!error_pending || !error_address_set || error_reported) return;
    error_reported = true;
    std::fflush(stdout);
    std::fprintf(stderr, "Runtime error %u at %04X:%04X\n", static_cast<unsigned>(error_number),
                 static_cast<unsigned>(error_address >> 16),
                 static_cast<unsigned>(error_address & 0xFFFF));
    std::fflush(stderr);
}

[[noreturn]] void really_exit(int code) {
    run_exit_chain();
    report_pending_error();
    std::exit(code);
}

// The last step of platform_main: through the test hook when there is one.
[[noreturn]] void end_with(int code) {
    if (end_hook) end_hook(code);
    really_exit(code);
}

}  // namespace

void deliver_pending_break() {
    while (signals_take_break())
        if (break_handler) break_handler();
}

[[noreturn]] void program_end(int code) {
    if (end_hook) end_hook(code);
    // The hook must not return; if it did, the program still ends.
    really_exit(code);
}

void set_program_end_hook(std::function<void(int)> hook) { end_hook = std::move(hook); }

[[noreturn]] void run_time_error(uint16_t number) {
    throw runtime_error_exc{number, code_address(__builtin_return_address(0))};
}

exit_proc_t get_exit_proc() { return exit_proc; }
void set_exit_proc(exit_proc_t proc) { exit_proc = proc; }
bool runtime_error_pending() { return error_pending; }
uint16_t runtime_error_number() { return error_number; }
uint32_t runtime_error_address() { return error_address_set ? error_address : 0; }
void clear_runtime_error_address() { error_address_set = false; }

void set_runtime_error(uint16_t number, uint32_t address) { mark_error(number, address); }

void reset_runtime_error() {
    error_pending = false;
    error_number = 0;
    error_address = 0;
    error_address_set = false;
    error_reported = false;
}

int platform_main(int (*main_fn)(int, char**), int argc, char** argv) {
    // A caller who hangs up must not kill the door with SIGPIPE, nor a file-size limit end
    // it half way through a file: the writes fail, which the door reports. Ctrl-C never
    // stops the door, not even before it installs its own break handler. A SIGHUP before
    // any line is open (a LOCAL run whose terminal goes away) changes nothing: the door
    // carries on and closes through its normal path.
    signals_install();
    reset_runtime_error();
    int code = 0;
    try {
        code = main_fn(argc, argv);
    } catch (const runtime_error_exc& e) {
        mark_error(e.number, e.address);
    } catch (const std::bad_alloc&) {
        mark_error(HEAP_OVERFLOW, code_address(reinterpret_cast<const void*>(main_fn)));
    } catch (const std::exception&) {
        // Not a DOS-era failure, but it must end as a reported failure, not an abort.
        mark_error(UNHANDLED_EXCEPTION, code_address(reinterpret_cast<const void*>(main_fn)));
    }
    if (error_pending) code = 99;
    run_exit_chain();  // may end the program itself (fatal_error)
    report_pending_error();
    end_with(code);
}

void set_break_handler(break_handler_t handler) {
    break_handler = handler;
    // Ctrl-C must reach the handler however the platform set SIGINT since (a child program
    // has it for its run); the other signals are the program's concern, set at its start
    // and whenever a line opens.
    signals_install_break();
}

// DOS's BREAK setting: whether Ctrl-C is looked for in every DOS call or only in console
// I/O. Here a break is only ever delivered at the waiting point, so the flag is kept for
// what it says and changes nothing else.
void set_break_checking(bool on) { break_checking = on; }

// INT 24h has no counterpart on the host: a failing device gives its error code to the call
// at once, which is what putting DOS's own critical-error handler back achieves.
void restore_critical_error_handler() {}

uint32_t stack_offset() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* base = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || base == nullptr) return 0;
    const auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const auto low = reinterpret_cast<uintptr_t>(base);
    return sp > low ? static_cast<uint32_t>(sp - low) : 0;
}

namespace {
void write_whole(int fd, std::string_view s) {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        ssize_t r = ::write(fd, p, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += r;
        left -= static_cast<std::size_t>(r);
    }
}
}  // namespace

// What the program's standard output stream gathered goes first, so that the bytes keep
// their order (the two may well be one terminal or one file).
void host_write_stdout(std::string_view s) {
    std::fflush(stdout);
    write_whole(1, s);
}
void host_write_stderr(std::string_view s) {
    std::fflush(stdout);
    write_whole(2, s);
}

namespace {
// The figure is the host's for the whole run (its memory and the process's limit), worked out
// on first use; a forked child is another process with limits of its own and works it out anew.
bool heap_figure_known = false;
std::size_t heap_figure = 0;
void forget_heap_figure() { heap_figure_known = false; }

std::size_t read_heap_free() {
    struct sysinfo si {};
    std::size_t avail = static_cast<std::size_t>(-1);
    if (sysinfo(&si) == 0)
        avail = static_cast<std::size_t>((static_cast<uint64_t>(si.freeram) + si.bufferram) *
                                         si.mem_unit);
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        // Read without the heap: this is asked when the heap may be all but gone.
        std::size_t used = 0;
        int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[64];
            ssize_t n = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            if (n > 0) {
                buf[n] = '\0';
                unsigned long pages = std::strtoul(buf, nullptr, 10);
                used = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            }
        }
        std::size_t left = rl.rlim_cur > used ? static_cast<std::size_t>(rl.rlim_cur) - used : 0;
        if (left < avail) avail = left;
    }
    return avail;
}
}  // namespace

std::size_t host_heap_free() {
    static const bool fork_hook = pthread_atfork(nullptr, nullptr, forget_heap_figure) == 0;
    (void)fork_hook;
    if (!heap_figure_known) {
        heap_figure = read_heap_free();
        heap_figure_known = true;
    }
    return heap_figure;
}

}  // namespace vextra
