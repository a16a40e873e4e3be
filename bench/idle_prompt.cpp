// What a door costs while it waits: a remote caller on a pseudo-terminal sits at a prompt
// and types nothing for IDLE_SECONDS (30 unless set); the figure is the processor time the
// door used meanwhile, as a share of one core, and how often it woke (its voluntary context
// switches: each is one sleep that ended), as wake-ups per second. Then a key: the time until
// the door answers it.
//
// The waiting door is the example prompt door (examples/prompt_door): it opens like any door
// on the board it is given, waits at one prompt, and closes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/board.h"

namespace {

// Processor time of a process so far, in seconds: from the scheduler's nanosecond count
// where the host keeps one, otherwise from the clock ticks of user and system time.
double cpu_seconds(pid_t pid) {
    {
        std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
        unsigned long long ns = 0;
        if (sched >> ns) return static_cast<double>(ns) / 1e9;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close_paren = all.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream rest(all.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Times the process went to sleep and woke again (voluntary context switches) so far.
long wakeups(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return 0;
}

bool read_until(int fd, std::string& got, const std::string& want, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
    }
    return true;
}

void idle_prompt(benchmark::State& state) {
    const char* idle_env = std::getenv("IDLE_SECONDS");
    const int idle_seconds = idle_env && std::atoi(idle_env) > 0 ? std::atoi(idle_env) : 30;
    std::string program = PROMPT_DOOR_BINARY;

    for (auto _ : state) {
        fixture::board b;
        fixture::caller_fields caller;
        caller.logon_minute = fixture::minute_of_day_now();
        caller.time_limit = 120;
        fixture::board_fields cfg;
        cfg.port = "COM1";
        b.make(caller, {fixture::user_fields{}}, cfg);

        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("openpty");
            return;
        }
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        const std::string com1 = std::string("COM1=") + ttyname(slave);
        const std::string drive = "DOSDRIVE_C=" + b.dir().string();

        const pid_t pid = fork();
        if (pid == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            setsid();
            if (chdir(b.dir().c_str()) != 0) _exit(126);
            std::string env_path = "PATH=/usr/bin:/bin", env_term = "TERM=dumb";
            std::string d = drive, c = com1;
            char* envp[] = {env_path.data(), env_term.data(), d.data(), c.data(), nullptr};
            std::string a1 = "C:\\KILOMARK.CFG", a2 = "C:\\";
            char* argv[] = {program.data(), a1.data(), a2.data(), nullptr};
            execve(program.c_str(), argv, envp);
            _exit(127);
        }
        close(slave);

        std::string got;
        if (!read_until(master, got, "Press (Enter) when the sysop is done:", 10000)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(master);
            state.SkipWithError("the door did not reach its prompt");
            return;
        }
        const double cpu_before = cpu_seconds(pid);
        const long woke_before = wakeups(pid);
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const double cpu_after = cpu_seconds(pid);
        const long woke = wakeups(pid) - woke_before;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();

        // The answer to the key: the door's next byte, or its end (the pty hangs up).
        const auto key_at = std::chrono::steady_clock::now();
        const ssize_t ignored = ::write(master, "\r", 1);
        (void)ignored;
        pollfd answer{master, POLLIN, 0};
        poll(&answer, 1, 5000);
        const double answer_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - key_at)
                .count();
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(master);

        state.SetIterationTime(wall);
        state.counters["idle_s"] = wall;
        state.counters["cpu_ms"] = (cpu_after - cpu_before) * 1000.0;
        state.counters["cpu_pct_of_core"] = 100.0 * (cpu_after - cpu_before) / wall;
        state.counters["wakeups_per_s"] = static_cast<double>(woke) / wall;
        state.counters["key_answer_ms"] = answer_ms;
    }
}
BENCHMARK(idle_prompt)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
