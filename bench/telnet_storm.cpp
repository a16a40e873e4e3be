// What a telnet caller's input costs the door waiting at a prompt: ten seconds of sending
// without pause, the door's processor time over those ten seconds as a share of one core.
// A paste (every byte past the answer's room refused with a bell), an option storm (every
// request and refusal for every option, in turn) and one subnegotiation that never ends.
// Counters: cpu_share (of one core), sent_kb (what the kernel took from the caller).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include "tests/common/board.h"
#include "tests/common/live_caller.h"

namespace {

using namespace fixture;
using clock_type = std::chrono::steady_clock;

constexpr int seconds = 10;

// utime + stime of a live process, in seconds.
double cpu_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t at = stat.rfind(')');
    if (at == std::string::npos) return 0;
    // Fields after the name: state is 3; utime and stime are 14 and 15.
    long long utime = 0, stime = 0;
    int field = 2;
    for (std::size_t i = at + 1; i < stat.size() && field < 15; ++i) {
        if (stat[i] != ' ') continue;
        ++field;
        if (field == 14) utime = std::stoll(stat.substr(i + 1));
        if (field == 15) stime = std::stoll(stat.substr(i + 1));
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string chunk_of(int kind) {
    std::string s;
    if (kind == 0) {
        while (s.size() < 4096) s += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    } else if (kind == 1) {
        for (int i = 0; s.size() < 4096; ++i)
            s += {'\xff', static_cast<char>(251 + i % 4), static_cast<char>(i / 4 % 256)};
    } else {
        while (s.size() < 4096) s += std::string("\0XTERM-256COLOR", 16);
    }
    return s;
}

void BM_telnet_input(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    for (auto _ : state) {
        board b;
        b.make({.graphics = 'N', .logon_minute = fixture::minute_of_day_now()},
               {{.exp_date = "991231"}}, {.port = "COM1"});
        live_caller c(b, caller_line::telnet, PROMPT_DOOR_BINARY);
        if (!c.wait_for("when the sysop is done: ")) {
            state.SkipWithError("no prompt");
            return;
        }
        if (kind == 2) c.send("\xff\xfa\x18");  // the subnegotiation opens, never to close
        const std::string chunk = chunk_of(kind);
        std::size_t sent = 0;
        const double cpu0 = cpu_of(c.pid);
        const auto end = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < end) {
            const ssize_t w = write(c.caller_fd, chunk.data(), chunk.size());
            if (w > 0) sent += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR) break;
            c.read_some(w > 0 ? 0 : 20);  // what the door sends back, so that it never waits on us
        }
        const double cpu = cpu_of(c.pid) - cpu0;
        state.counters["cpu_share"] = cpu / seconds;
        state.counters["sent_kb"] = static_cast<double>(sent) / 1024;
        // A reset: a closing handshake would wait behind all that the kernel still holds.
        const linger now_reset{1, 0};
        setsockopt(c.caller_fd, SOL_SOCKET, SO_LINGER, &now_reset, sizeof now_reset);
        c.hang_up();
        c.wait_exit(60);
    }
}
BENCHMARK(BM_telnet_input)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("paste0_storm1_subneg2")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
