// Showing a 5 MB ANSI display file with "@X" codes to a caller on a pseudo-terminal, against
// `cat` of the same bytes already expanded to the same kind of reader, in one run. The
// counter "ratio" is the door's time over cat's.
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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "comm/serial.h"
#include "control/timelimit.h"
#include "support/convert.h"
#include "display/dispfile.h"
#include "lifecycle/door_state.h"
#include "platform/crt.h"
#include "platform/uart.h"
#include "support/dosfile.h"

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
                else if (n < 0 && errno != EINTR && errno != EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// About 5 MB of lines in the style of a bulletin: box characters and words in colours.
test_file make_file() {
    test_file t;
    char tmpl[] = "/tmp/kilomark-bench-XXXXXX";
    t.dir = mkdtemp(tmpl);
    t.source = t.dir / "BIGANSI";
    t.expanded = t.dir / "BIGANSI.OUT";
    std::string src, out = "\x1b[0m";
    const char hex[] = "0123456789ABCDEF";
    const char* kb_env = std::getenv("KILOMARK_BENCH_KB");   // a smaller file for a quick look
    const std::size_t size = (kb_env ? std::strtoul(kb_env, nullptr, 10) : 5120) * 1024;
    for (int n = 0; src.size() < size; ++n) {
        const int b = n % 8, f = (n * 7 + 3) % 16;
        std::string line = "  @X";
        line += hex[b];
        line += hex[f];
        line += "\xb3 Line " + std::to_string(n) + " of the big bulletin, ";
        line += "@X0Fin colour @X0Eand @X07plain text \xb3";
        src += line + "\r\n";
        std::string shown = "  " + ansi_for(b, f) + "\xb3 Line " + std::to_string(n) + " of the big bulletin, " +
                            ansi_for(0, 15) + "in colour " + ansi_for(0, 14) + "and " + ansi_for(0, 7) +
                            "plain text \xb3";
        out += shown + "\r\n";
    }
    std::ofstream(t.source, std::ios::binary) << src;
    std::ofstream(t.expanded, std::ios::binary) << out;
    t.expanded_size = out.size();
    return t;
}

double door_seconds(const test_file& t) {
    pty_reader reader;
    reset_door_state();
    crt_test_mode(25);
    serial_rings_clear();
    uart_reset_bus();
    uart_attach_fd(1, reader.slave);
    reader.slave = -1;   // the UART owns it now
    door.local_mode = false;
    door.serial_via_bios = false;
    door.board_cfg.com_port = 1;
    door.ansi_graphics = true;
    sys_flag_set(SYS_DISPLAY_FLAG, false);   // the sysop's display off: the line alone is measured
    com_open();
    door.nonstop_count = 1;
    door.user_rec[USER_PAGE_LENGTH] = 0;
    // A caller with an hour to go, so no time limit ends the file.
    door.exit_mode = '-';
    timelimit_reset();
    put_u16(door.pcbsys_image + SYS_LOGON_MINUTE, static_cast<uint16_t>(minutes_now()));
    put_u16(door.pcbsys_image + SYS_TIME_LIMIT, 60);

    const auto start = clock_type::now();
    display_file(t.source.string(), 1);
    com_drain();
    reader.wait_for(t.expanded_size);
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    if (reader.got != t.expanded_size) {
        std::fprintf(stderr, "the caller got %zu bytes of %zu\n", reader.got.load(), t.expanded_size);
        std::abort();
    }
    com_close();
    uart_reset_bus();
    crt_test_clear_stdout();
    return s;
}

double cat_seconds(const test_file& t) {
    pty_reader reader;
    const auto start = clock_type::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(reader.slave, 1);
        execlp("cat", "cat", t.expanded.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    reader.wait_for(t.expanded_size);
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

void BM_display_file_vs_cat(benchmark::State& state) {
    const test_file t = make_file();
    double door_total = 0, cat_total = 0;
    for (auto _ : state) {
        const double d = door_seconds(t);
        const double c = cat_seconds(t);
        door_total += d;
        cat_total += c;
        state.SetIterationTime(d);
    }
    state.counters["MB"] = static_cast<double>(t.expanded_size) / (1024.0 * 1024.0);
    state.counters["door_ms"] = 1000.0 * door_total / static_cast<double>(state.iterations());
    state.counters["cat_ms"] = 1000.0 * cat_total / static_cast<double>(state.iterations());
    state.counters["ratio"] = door_total / cat_total;
    state.SetBytesProcessed(static_cast<int64_t>(t.expanded_size) * state.iterations());
    std::filesystem::remove_all(t.dir);
}

BENCHMARK(BM_display_file_vs_cat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
