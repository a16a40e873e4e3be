// The console's mirror: lines written into a scrolling output window and flushed after
// each, as the door's output does, with the terminal a pseudo-terminal drained by a reader.
// Reports lines per second and the bytes the terminal receives per line; and, for
// comparison, the same lines on the virtual screen alone.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>

using namespace vextra;

namespace {

std::string line(long i) {
    return "\xBA Line " + std::to_string(i) + " of the listing " +
           std::string(40, static_cast<char>('a' + i % 26)) + " \xBA\r\n";
}

void BM_mirror_scrolling_window(benchmark::State& state) {
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::atomic<long> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            struct pollfd p = {master, POLLIN, 0};
            int r = poll(&p, 1, 50);
            if (r > 0) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                received += n;
            } else if (stop) {
                break;
            }
        }
    });
    std::cout.flush();
    std::fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERM", "xterm", 1);
    crt_test_leave();
    crt_init();
    if (!crt_stdout_is_terminal()) {
        dup2(saved_stdout, STDOUT_FILENO);
        state.SkipWithError("the mirror did not start");
    }
    crt_window(1, 1, 80, 23);
    crt_set_attr(0x1E);
    long lines = 0;
    for (auto _ : state) {
        crt_write(line(lines++));
        crt_flush();
    }
    crt_shutdown();
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    stop = true;
    reader.join();
    close(master);
    close(slave);
    state.SetItemsProcessed(lines);
    state.counters["bytes_per_line"] =
        lines ? static_cast<double>(received) / static_cast<double>(lines) : 0.0;
}
BENCHMARK(BM_mirror_scrolling_window)->Unit(benchmark::kMicrosecond);

void BM_virtual_screen_only(benchmark::State& state) {
    crt_test_mode(25);
    crt_window(1, 1, 80, 23);
    long lines = 0;
    for (auto _ : state) {
        crt_write(line(lines++));
        crt_flush();
    }
    state.SetItemsProcessed(lines);
}
BENCHMARK(BM_virtual_screen_only)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
