// Showing a 5 MB ANSI display file with "@X" codes to a caller on a pseudo-terminal, against
// `cat` of the same bytes already expanded to the same kind of reader, in one run. The
// counter "ratio" is the door's time over cat's; "cpu_ratio" its processor time per byte over
// cat's (the door's thread alone, not the reader's; cat's whole process, start included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <vextra/comm/serial.h>
#include <vextra/control/timelimit.h>
#include <vextra/support/convert.h>
#include <vextra/display/dispfile.h>
#include <vextra/state/door_state.h>
#include <vextra/lifecycle/startup.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/uart.h>
#include <vextra/support/dosfile.h>
#include <vextra/control/timelimit_impl.h>
#include <vextra/state/door_state_impl.h>
#include <vextra/comm/serial_impl.h>

using namespace vextra;

namespace {

using clock_type = std::chrono::steady_clock;

// A reader at the master end of a fresh pseudo-terminal that counts and drops what arrives.
struct pty_reader {
    int master = -1, slave = -1;
    std::atomic<std::size_t> got{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    pty_reader() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        thread = std::thread([this] {
            char buf[65536];
            while (!stop) {
                struct pollfd p = {master, POLLIN, 0};
                if (poll(&p, 1, 10) <= 0) continue;
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) got += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EINTR && errno != EAGAIN)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Waits until total bytes came, or the line has been quiet for a second.
    void wait_for(std::size_t total) const {
        std::size_t last = got;
        for (int quiet = 0; got < total && quiet < 5000;) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (got == last) ++quiet;
            else quiet = 0, last = got;
        }
    }
    ~pty_reader() {
        stop = true;
        thread.join();
        close(master);
        if (slave >= 0) close(slave);
    }
};

// PC colour numbers as ANSI digits, for the expanded copy of the file.
std::string ansi_for(int b, int f) {
    auto digit = [](int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); };
    std::string s = "\x1b[0";
    if (f == 15) s += ";1";
    else if (f != 7) s += std::string(f >= 8 ? ";1" : "") + ";3" + std::to_string(digit(f & 7));
    if (b >= 8) s += ";5";
    if (b & 7) s += ";4" + std::to_string(digit(b & 7));
    return s + "m";
}

struct test_file {
    std::filesystem::path dir, source, expanded;
    std::size_t expanded_size = 0;
};

// What the caller receives for the file: lines to CR LF, "@X" codes as colours as they
// are collected, a line longer than 200 characters sent in pieces as it grows.
std::string expanded_bytes(const std::string& src) {
    auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string out = "\x1b[0m", line;
    for (char c : src) {
        if (c == '\r') continue;
        if (c == '\n') {
            out += line + "\r\n";
            line.clear();
            continue;
        }
        line += c;
        const std::size_t n = line.size();
        if (n > 3 && line[n - 4] == '@' && line[n - 3] == 'X') {
            const int b = hex(line[n - 2]), f = hex(line[n - 1]);
            line.resize(n - 4);
            if (b || f) line += ansi_for(b, f);
        }
        if (line.size() > 200) {
            out += line;
            line.clear();
        }
    }
    return out + line;
}

// About 5 MB in the style of an ANSI screen: long lines of box characters and words in
// colours (a line of the file is several pieces of output).
test_file make_file() {
    test_file t;
    char tmpl[] = "/tmp/kilomark-bench-XXXXXX";
    t.dir = mkdtemp(tmpl);
    t.source = t.dir / "BIGANSI";
    t.expanded = t.dir / "BIGANSI.OUT";
    std::string src;
    const char hex[] = "0123456789ABCDEF";
    const char* kb_env = std::getenv("KILOMARK_BENCH_KB");  // a smaller file for a quick look
    const std::size_t size = (kb_env ? std::strtoul(kb_env, nullptr, 10) : 5120) * 1024;
    // The collected line's length is followed as the door collects it, so that no code is
    // cut by the end of a piece (a cut code would be shown as text).
    std::size_t collected = 0;
    auto add_text = [&](const std::string& piece) {
        for (char c : piece) {
            src += c;
            if (++collected > 200) collected = 0;
        }
    };
    auto add_code = [&](int b, int f) {
        while (collected >= 198) add_text(" ");
        src += "@X";
        src += hex[b];
        src += hex[f];
        collected += (b || f) ? ansi_for(b, f).size() : 0;
        if (collected > 200) collected = 0;
    };
    for (int n = 0; src.size() < size; ++n) {
        for (int part = 0; part < 8; ++part) {
            add_code((n + part) % 8, (n * 7 + part * 3) % 16);
            add_text("\xb3 Part " + std::to_string(part) + " of line " + std::to_string(n) + " ");
            add_code(0, 15);
            add_text("in colour ");
            add_code(0, 7);
            add_text("\xb3 ");
        }
        src += "\r\n";
        collected = 0;
    }
    const std::string out = expanded_bytes(src);
    std::ofstream(t.source, std::ios::binary) << src;
    std::ofstream(t.expanded, std::ios::binary) << out;
    t.expanded_size = out.size();
    return t;
}

// A caller on COM1 whose line is these descriptors, non-stop (as after the answer "NS":
// no "More:" for the whole file) and with an hour to go, so no time limit ends the file;
// the sysop's display off, so that the line alone is measured.
void open_caller_line(int rfd, int wfd) {
    connect_rooms();
    reset_door_state();
    crt_test_mode(25);
    serial_rings_clear();
    uart_reset_bus();
    uart_attach_fds(1, rfd, wfd, false);
    door.local_mode = false;
    door.serial_via_bios = false;
    door.board_cfg.com_port = 1;
    door.ansi_graphics = true;
    sys_flag_set(SYS_DISPLAY_FLAG, false);
    com_open();
    door.nonstop_count = -30000;
    door.user_rec[USER_PAGE_LENGTH] = 23;
    door.exit_mode = '-';
    timelimit_reset();
    put_u16(door.pcbsys_image + SYS_LOGON_MINUTE, static_cast<uint16_t>(minutes_now()));
    put_u16(door.pcbsys_image + SYS_TIME_LIMIT, 60);
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct timing {
    double wall, cpu;
};

timing door_seconds(const test_file& t) {
    pty_reader reader;
    open_caller_line(reader.slave, reader.slave);
    reader.slave = -1;  // the UART owns it now

    const auto start = clock_type::now();
    const double cpu0 = thread_cpu_seconds();
    display_file(t.source.string(), 1);
    com_drain();
    reader.wait_for(t.expanded_size);
    const double cpu = thread_cpu_seconds() - cpu0;
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    if (reader.got != t.expanded_size) {
        std::fprintf(stderr, "the caller got %zu bytes of %zu\n", reader.got.load(),
                     t.expanded_size);
        std::abort();
    }
    com_close();
    uart_reset_bus();
    crt_test_clear_stdout();
    return {s, cpu};
}

timing cat_seconds(const test_file& t) {
    pty_reader reader;
    const auto start = clock_type::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(reader.slave, 1);
        execlp("cat", "cat", t.expanded.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    reader.wait_for(t.expanded_size);
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return {std::chrono::duration<double>(clock_type::now() - start).count(), cpu};
}

void BM_display_file_vs_cat(benchmark::State& state) {
    const test_file t = make_file();
    double door_total = 0, cat_total = 0, door_cpu = 0, cat_cpu = 0;
    for (auto _ : state) {
        const timing d = door_seconds(t);
        const timing c = cat_seconds(t);
        door_total += d.wall;
        cat_total += c.wall;
        door_cpu += d.cpu;
        cat_cpu += c.cpu;
        state.SetIterationTime(d.wall);
    }
    const double bytes =
        static_cast<double>(t.expanded_size) * static_cast<double>(state.iterations());
    state.counters["door_cpu_ns_per_byte"] = 1e9 * door_cpu / bytes;
    state.counters["cat_cpu_ns_per_byte"] = 1e9 * cat_cpu / bytes;
    state.counters["cpu_ratio"] = door_cpu / cat_cpu;
    state.counters["MB"] = static_cast<double>(t.expanded_size) / (1024.0 * 1024.0);
    state.counters["door_ms"] = 1000.0 * door_total / static_cast<double>(state.iterations());
    state.counters["cat_ms"] = 1000.0 * cat_total / static_cast<double>(state.iterations());
    state.counters["ratio"] = door_total / cat_total;
    state.SetBytesProcessed(static_cast<int64_t>(t.expanded_size) * state.iterations());
    std::filesystem::remove_all(t.dir);
}

// The same file with nobody on the line: the cost of reading, colour codes and macro
// expansion alone, and with the local display on that of the local screen as well.
void display_without_line(benchmark::State& state, bool local_display) {
    const test_file t = make_file();
    for (auto _ : state) {
        connect_rooms();
        reset_door_state();
        crt_test_mode(25);
        door.local_mode = true;
        door.ansi_graphics = true;
        sys_flag_set(SYS_DISPLAY_FLAG, local_display);
        door.exit_mode = '-';
        timelimit_reset();
        put_u16(door.pcbsys_image + SYS_LOGON_MINUTE, static_cast<uint16_t>(minutes_now()));
        put_u16(door.pcbsys_image + SYS_TIME_LIMIT, 60);
        door.nonstop_count = -30000;
        door.user_rec[USER_PAGE_LENGTH] = 23;
        display_file(t.source.string(), 1);
        crt_test_clear_stdout();
    }
    state.SetBytesProcessed(static_cast<int64_t>(t.expanded_size) * state.iterations());
    std::filesystem::remove_all(t.dir);
}

// The same file to a line whose host takes every byte at once (/dev/null): reading,
// expansion and the emulated serial port with its driver, without a reader's pace.
void BM_display_file_to_a_sink(benchmark::State& state) {
    const test_file t = make_file();
    for (auto _ : state) {
        // Nothing to read (a pipe nobody writes to), and a writer that takes everything.
        int quiet[2];
        if (pipe(quiet) != 0) std::abort();
        const int sink = open("/dev/null", O_WRONLY);
        open_caller_line(quiet[0], sink);
        display_file(t.source.string(), 1);
        com_drain();
        com_close();
        uart_reset_bus();
        crt_test_clear_stdout();
        close(sink);
        close(quiet[0]);
        close(quiet[1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(t.expanded_size) * state.iterations());
    std::filesystem::remove_all(t.dir);
}

void BM_display_file_reading_only(benchmark::State& state) { display_without_line(state, false); }
void BM_display_file_local_screen(benchmark::State& state) { display_without_line(state, true); }

BENCHMARK(BM_display_file_reading_only)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_file_local_screen)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_file_to_a_sink)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_display_file_vs_cat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
