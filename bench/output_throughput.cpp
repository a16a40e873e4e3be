// Output throughput: a large text pushed through display_mac_ln to COM1, whose host line is
// a pseudo-terminal with a reader on the other side, against `cat` of the same bytes to a
// pseudo-terminal with the same reader. Reported as bytes per second of each and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <vextra/comm/serial.h>
#include <vextra/display/macros.h>
#include <vextra/display/output.h>
#include <vextra/state/door_state.h>
#include <vextra/lifecycle/startup.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/uart.h>
#include <vextra/state/door_state_impl.h>
#include <vextra/comm/serial_impl.h>

using namespace vextra;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int line_count = 4000;

std::vector<std::string> source_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < line_count; ++i) {
        std::string s = (i % 2 ? "$GREEN$" : "$CYAN$") + std::string("Line ") + std::to_string(i) +
                        " of the listing $WHITE$";
        s += std::string(50, static_cast<char>('a' + i % 26));
        lines.push_back(s);
    }
    return lines;
}

void make_raw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Reads from the pseudo-terminal's master until it has the expected number of bytes.
struct reader {
    int fd;
    std::size_t expected;
    std::atomic<std::size_t> got{0};
    std::thread t;
    void start() {
        t = std::thread([this] {
            char buf[65536];
            while (got < expected) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 2000) <= 0) break;
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
        });
    }
    void join() { t.join(); }
};

double door_seconds(const std::vector<std::string>& lines, std::size_t bytes) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    make_raw(master);
    make_raw(slave);
    uart_reset_bus();
    uart_attach_fd(1, slave);
    serial_rings_clear();
    door.board_cfg.com_port = 1;
    door.local_mode = false;
    door.serial_via_bios = false;
    com_open();

    reader r{master, bytes, {}, {}};
    const auto start = clock_type::now();
    r.start();
    for (const std::string& line : lines) display_mac_ln(line);
    com_drain();
    r.join();
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();

    com_close();
    uart_reset_bus();
    close(master);
    close(slave);
    return r.got == bytes ? s : -1;
}

// The same output with no line: expansion, routing and the local screen alone.
double local_only_seconds(const std::vector<std::string>& lines) {
    door.local_mode = true;
    const auto start = clock_type::now();
    for (const std::string& line : lines) display_mac_ln(line);
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double cat_seconds(const std::string& path, std::size_t bytes) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    make_raw(master);
    make_raw(slave);
    reader r{master, bytes, {}, {}};
    const auto start = clock_type::now();
    r.start();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 1);
        close(master);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.join();
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    close(master);
    close(slave);
    return r.got == bytes ? s : -1;
}

// A door in colour with the sysop's display on, non-stop (no "More:").
void door_for_output() {
    connect_rooms();
    reset_door_state();
    crt_test_mode(25);
    clock_use_host();
    door.ansi_graphics = true;
    sys_flag_set(SYS_DISPLAY_FLAG, true);
    sys_flag_set(SYS_ALARM_FLAG, true);
    door.nonstop_count = -30000;
}

void BM_display_mac_ln_against_cat(benchmark::State& state) {
    door_for_output();

    const std::vector<std::string> lines = source_lines();
    // The bytes the caller receives, for cat to send.
    std::string expected;
    for (const std::string& line : lines) {
        text<255> t = line;
        expand_macros(t);
        expected += t.str() + "\r\n";
    }
    char path[] = "/tmp/kilomark-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 ||
        write(fd, expected.data(), expected.size()) != static_cast<ssize_t>(expected.size())) {
        state.SkipWithError("cannot write the text for cat");
        return;
    }
    close(fd);

    double door_total = 0, cat_total = 0, local_total = 0;
    for (auto _ : state) {
        const double d = door_seconds(lines, expected.size());
        const double c = cat_seconds(path, expected.size());
        if (d < 0 || c < 0) {
            state.SkipWithError("a reader did not get every byte");
            break;
        }
        local_total += local_only_seconds(lines);
        door_total += d;
        cat_total += c;
        state.SetIterationTime(d);
    }
    unlink(path);
    if (door_total > 0 && cat_total > 0) {
        const double n = static_cast<double>(state.iterations());
        const double bytes = static_cast<double>(expected.size());
        state.counters["bytes"] = bytes;
        state.counters["door_MB_per_s"] = bytes * n / door_total / 1e6;
        state.counters["cat_MB_per_s"] = bytes * n / cat_total / 1e6;
        state.counters["door_over_cat_time"] = door_total / cat_total;
        state.counters["no_line_MB_per_s"] = bytes * n / local_total / 1e6;
    }
}

BENCHMARK(BM_display_mac_ln_against_cat)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The no-line path on its own, repeated until it is timed well: macro expansion, colour and
// output routing, the paging counters and the local screen.
void BM_display_mac_ln_no_line(benchmark::State& state) {
    door_for_output();
    door.local_mode = true;

    const std::vector<std::string> lines = source_lines();
    std::size_t bytes = 0;
    for (const std::string& line : lines) {
        text<255> t = line;
        expand_macros(t);
        bytes += t.len + 2;
    }
    for (auto _ : state) {
        for (const std::string& line : lines) display_mac_ln(line);
        crt_test_clear_stdout();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

BENCHMARK(BM_display_mac_ln_no_line)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
