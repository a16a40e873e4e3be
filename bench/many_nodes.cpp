// A board of many nodes on one machine: N example prompt doors idle at their prompt, each
// with its own caller on a pseudo-terminal, beside N `cat`s on pseudo-terminals of their own
// and one program that only waits in read() (bench_blocked_read), all in the same run. For
// each kind, over IDLE_SECONDS (60 unless set) of waiting:
//   wakeups_per_node_s  sleeps that ended (voluntary context switches), per node and second
//   cpu_us_per_node_s   processor time per node and second of waiting
//   cpu_s_per_min_all   processor time of all N nodes together in a minute
//   pss_kB              memory per node (proportional set size, shared pages shared out)
//   echo_ms, echo_max_ms  a key typed at ECHO_KEYS nodes (20 unless set) until it comes back,
//                       median and worst, typed while all the others idle
// N is the benchmark's argument (100 and 1000). DOORS, a list of programs separated by ":",
// runs each program as a kind of its own (door1, door2, ... in that order; the names are
// printed), so that two builds of the door are measured side by side in one run. SMAPS_DIR
// keeps there the memory map (/proc/PID/smaps) of each kind's first node, to see where its
// memory goes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/board.h"

namespace {

using clock_type = std::chrono::steady_clock;

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double cpu_seconds(pid_t pid) {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    sched >> ns;
    return static_cast<double>(ns) / 1e9;
}

long status_field(pid_t pid, const std::string& name) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    return 0;
}

long pss_kb(pid_t pid) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    return 0;
}

struct node {
    pid_t pid = -1;
    int master = -1;
    int slave = -1;  // kept open until the node has opened its line, so it does not hang up
    double cpu0 = 0;
    long woke0 = 0;
};

struct kind {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string ready;  // what the node shows once it waits ("" at once)
    int count;
    std::vector<node> nodes;
};

// A process on the slave side of a new raw pseudo-terminal: its standard input and output
// are the line for cat and the reader; for a door the line is COM1 and the rest /dev/null.
node start(const kind& k, bool door) {
    node n;
    if (openpty(&n.master, &n.slave, nullptr, nullptr, nullptr) != 0) return n;
    const int slave = n.slave;
    termios t{};
    tcgetattr(n.master, &t);
    cfmakeraw(&t);
    tcsetattr(n.master, TCSANOW, &t);
    std::vector<std::string> env = k.env;
    if (door) env.push_back(std::string("COM1=") + ttyname(slave));
    n.pid = fork();
    if (n.pid == 0) {
        setsid();
        const int devnull = open("/dev/null", O_RDWR);
        dup2(door ? devnull : slave, 0);
        dup2(door ? devnull : slave, 1);
        dup2(devnull, 2);
        close_range(3, ~0U, 0);
        std::vector<char*> a, e;
        std::vector<std::string> args = k.argv, envs = env;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    fcntl(n.master, F_SETFL, fcntl(n.master, F_GETFL) | O_NONBLOCK);
    return n;
}

// Waits until every node of the kind shows what it shows once it waits.
bool wait_ready(kind& k, int timeout_s) {
    if (k.ready.empty()) return true;
    std::vector<std::string> got(k.nodes.size());
    std::vector<bool> done(k.nodes.size(), false);
    std::size_t left = k.nodes.size();
    const auto end = clock_type::now() + std::chrono::seconds(timeout_s);
    std::vector<pollfd> p;
    while (left > 0 && clock_type::now() < end) {
        p.clear();
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < k.nodes.size(); ++i)
            if (!done[i]) {
                p.push_back({k.nodes[i].master, POLLIN, 0});
                at.push_back(i);
            }
        if (poll(p.data(), p.size(), 200) <= 0) continue;
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (!p[j].revents) continue;
            char buf[4096];
            const ssize_t r = ::read(p[j].fd, buf, sizeof buf);
            const std::size_t i = at[j];
            if (r > 0) got[i].append(buf, static_cast<std::size_t>(r));
            if (r > 0 && got[i].find(k.ready) != std::string::npos) {
                done[i] = true;
                --left;
            } else if (r <= 0 && (p[j].revents & (POLLHUP | POLLERR))) {
                std::fprintf(stderr, "%s ended before its prompt, after: %s\n", k.name.c_str(),
                             got[i].c_str());
                return false;
            }
        }
    }
    return left == 0;
}

// Milliseconds from a key written to the line until it comes back (-1: it did not).
double echo_ms(const node& n, char key) {
    char drain[4096];
    while (::read(n.master, drain, sizeof drain) > 0) {}
    const auto at = clock_type::now();
    if (::write(n.master, &key, 1) != 1) return -1;
    const auto end = at + std::chrono::seconds(5);
    while (clock_type::now() < end) {
        pollfd p{n.master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t r = ::read(n.master, drain, sizeof drain);
        if (r > 0 && std::find(drain, drain + r, key) != drain + r)
            return std::chrono::duration<double, std::milli>(clock_type::now() - at).count();
        if (r <= 0 && (p.revents & POLLHUP)) return -1;
    }
    return -1;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void stop_all(std::vector<kind>& kinds) {
    for (kind& k : kinds)
        for (node& n : k.nodes)
            if (n.pid > 0) kill(n.pid, SIGKILL);
    for (kind& k : kinds)
        for (node& n : k.nodes) {
            if (n.pid > 0) waitpid(n.pid, nullptr, 0);
            if (n.master >= 0) close(n.master);
            if (n.slave >= 0) close(n.slave);
            n = node{};
        }
}

void many_nodes(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int idle_seconds = env_int("IDLE_SECONDS", 60);
    const int echo_keys = env_int("ECHO_KEYS", 20);

    fixture::board b;
    fixture::caller_fields caller;
    caller.logon_minute = fixture::minute_of_day_now();
    caller.time_limit = 240;
    fixture::board_fields cfg;
    cfg.port = "COM1";
    b.make(caller, {fixture::user_fields{}}, cfg);

    std::vector<std::string> doors;
    {
        const char* list = std::getenv("DOORS");
        std::stringstream in(list && *list ? list : PROMPT_DOOR_BINARY);
        std::string d;
        while (std::getline(in, d, ':'))
            if (!d.empty()) doors.push_back(d);
    }
    std::vector<kind> kinds;
    for (std::size_t i = 0; i < doors.size(); ++i) {
        kind k;
        k.name = doors.size() == 1 ? "door" : "door" + std::to_string(i + 1);
        std::fprintf(stderr, "%s: %s\n", k.name.c_str(), doors[i].c_str());
        k.argv = {doors[i], "C:\\KILOMARK.CFG", "C:\\"};
        k.env = {"PATH=/usr/bin:/bin", "TERM=dumb", "DOSDRIVE_C=" + b.dir().string()};
        k.ready = "Press (Enter) when the sysop is done:";
        k.count = count;
        kinds.push_back(k);
    }
    kinds.push_back({"cat", {"/bin/cat"}, {}, "", count, {}});
    kinds.push_back({"read", {BLOCKED_READ_BINARY}, {}, "", 1, {}});

    for (auto _ : state) {
        for (kind& k : kinds) {
            for (int i = 0; i < k.count; ++i)
                k.nodes.push_back(start(k, k.name.rfind("door", 0) == 0));
            if (!wait_ready(k, 60 + count / 10)) {
                stop_all(kinds);
                state.SkipWithError(("not every " + k.name + " reached its prompt").c_str());
                return;
            }
        }
        for (kind& k : kinds)
            for (node& n : k.nodes) {
                close(n.slave);
                n.slave = -1;
            }
        // Let start-up settle before the idle time is counted.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (kind& k : kinds)
            for (node& n : k.nodes) {
                n.cpu0 = cpu_seconds(n.pid);
                n.woke0 = status_field(n.pid, "voluntary_ctxt_switches:");
            }
        const auto t0 = clock_type::now();
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
        for (kind& k : kinds) {
            double cpu = 0, woke = 0, pss = 0;
            for (node& n : k.nodes) {
                cpu += cpu_seconds(n.pid) - n.cpu0;
                woke +=
                    static_cast<double>(status_field(n.pid, "voluntary_ctxt_switches:") - n.woke0);
                pss += static_cast<double>(pss_kb(n.pid));
            }
            if (const char* dir = std::getenv("SMAPS_DIR"))
                std::ofstream(std::string(dir) + "/" + k.name + ".smaps")
                    << slurp("/proc/" + std::to_string(k.nodes[0].pid) + "/smaps");
            const double nodes = static_cast<double>(k.nodes.size());
            state.counters[k.name + "_wakeups_per_node_s"] = woke / nodes / wall;
            state.counters[k.name + "_cpu_us_per_node_s"] = 1e6 * cpu / nodes / wall;
            state.counters[k.name + "_cpu_s_per_min_all"] = cpu * 60.0 / wall;
            state.counters[k.name + "_pss_kB"] = pss / nodes;
        }
        // Keys at nodes spread over the board, while the others idle.
        for (kind& k : kinds) {
            std::vector<double> ms;
            const int keys = std::min<int>(echo_keys, static_cast<int>(k.nodes.size()));
            for (int i = 0; i < keys; ++i) {
                const node& n = k.nodes[static_cast<std::size_t>(i) * k.nodes.size() /
                                        static_cast<std::size_t>(keys)];
                const double t = echo_ms(n, static_cast<char>('a' + i % 26));
                if (t >= 0) ms.push_back(t);
            }
            state.counters[k.name + "_echo_ms"] = median(ms);
            state.counters[k.name + "_echo_max_ms"] =
                ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end());
        }
        stop_all(kinds);
        state.SetIterationTime(wall);
    }
}
BENCHMARK(many_nodes)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
