// The caller's line as a caller feels it: how soon a key typed at a prompt comes back
// (median and worst of 200 keys, one at a time) and how long a 100 KB paste takes to reach
// the door, over a pseudo-terminal and over TCP (telnet); the key's echo also over SSH (a
// local sshd on a port of its own whose forced command runs the door on COM1=stdio, the
// client asking for a terminal as callers' clients do). Beside each, the line's own figure:
// the same bytes through `cat` on the same kind of line. Reported as counters in ms.
//
// DOOR names another build of the prompt door to measure (an older one, to compare).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/live_caller.h"

namespace {

using namespace fixture;
using clock_type = std::chrono::steady_clock;

const std::string prompt = "when the sysop is done: ";
constexpr int keys = 200;
constexpr std::size_t paste_size = 100 * 1024;

std::string door_binary() {
    const char* d = std::getenv("DOOR");
    return d != nullptr && *d ? d : PROMPT_DOOR_BINARY;
}

void make_board(board& b) {
    const caller_fields c = caller_on_line_now("38400");
    user_fields u;
    u.exp_date = "991231";
    b.make(c, {u}, {.port = "COM1"});
}

double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// `cat` on the far end of a line of the same kind: what it reads it writes back.
struct cat_line {
    int fd = -1;
    pid_t pid = -1;
    explicit cat_line(bool tcp) {
        int child_fd = -1, listener = -1;
        sockaddr_in a{};
        if (tcp) {
            listener = socket(AF_INET, SOCK_STREAM, 0);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
            listen(listener, 1);
        } else {
            openpty(&fd, &child_fd, nullptr, nullptr, nullptr);
            for (int f : {fd, child_fd}) {
                termios t{};
                tcgetattr(f, &t);
                cfmakeraw(&t);
                tcsetattr(f, TCSANOW, &t);
            }
        }
        pid = fork();
        if (pid == 0) {
            if (tcp) {
                child_fd = accept(listener, nullptr, nullptr);
                int one = 1;
                setsockopt(child_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            dup2(child_fd, 0);
            dup2(child_fd, 1);
            execl("/bin/cat", "cat", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (tcp) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            close(listener);
        } else {
            close(child_fd);
        }
    }
    ~cat_line() {
        close(fd);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // Sends bytes and waits until as many have come back; ms.
    double round_trip(const std::string& bytes) {
        const auto t = clock_type::now();
        std::size_t sent = 0, back = 0;
        char buf[65536];
        while (back < bytes.size()) {
            pollfd p{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
            poll(&p, 1, 1000);
            if ((p.revents & POLLOUT) && sent < bytes.size()) {
                ssize_t w = write(fd, bytes.data() + sent,
                                  std::min<std::size_t>(4096, bytes.size() - sent));
                if (w > 0) sent += static_cast<std::size_t>(w);
            }
            if (p.revents & POLLIN) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                back += static_cast<std::size_t>(n);
            }
        }
        return ms_since(t);
    }
};

// A local sshd of the benchmark's own (its keys, its port), whose forced command runs what the
// client asks for: "cat" (on a raw terminal) or "door DIR PROGRAM" (the door on COM1=stdio).
struct ssh_server {
    std::filesystem::path dir;
    int port = 0;
    pid_t pid = -1;
    std::string error;

    ssh_server() {
        if (access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0) {
            error = "no sshd or ssh (Debian's openssh-server and openssh-client)";
            return;
        }
        // sshd insists on its privilege separation folder, even for a server of its own.
        if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
            error = "no /run/sshd, and it cannot be made";
            return;
        }
        char tmpl[] = "/tmp/bench_ssh_XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string d = dir.string();
        if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host && ssh-keygen -q -t " +
                         "ed25519 -N '' -f " + d + "/user && cp " + d + "/user.pub " + d +
                         "/authorized_keys")
                            .c_str()) != 0) {
            error = "ssh-keygen failed";
            return;
        }
        std::ofstream(dir / "forced.sh")
            << "set -- $SSH_ORIGINAL_COMMAND\n"
               "if [ \"$1\" = cat ]; then stty raw -echo; exec cat; fi\n"
               "cd \"$2\" && DOSDRIVE_C=\"$2\" COM1=stdio exec \"$3\" 'C:\\KILOMARK.CFG' 'C:\\'\n";
        sockaddr_in a{};
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        close(s);
        std::ofstream(dir / "sshd_config")
            << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << d << "/host\n"
            << "AuthorizedKeysFile " << d << "/authorized_keys\nPidFile " << d << "/sshd.pid\n"
            << "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
            << "KbdInteractiveAuthentication no\nForceCommand sh " << d << "/forced.sh\n"
            << "LogLevel ERROR\n";
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // it ends with the benchmark, however that ends
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", (d + "/sshd_config").c_str(),
                  "-E", (d + "/sshd.log").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Up when it accepts a connection.
        for (int i = 0; i < 200; ++i) {
            const int c = socket(AF_INET, SOCK_STREAM, 0);
            const bool up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(c);
            if (up) return;
            usleep(10000);
        }
        error = "sshd did not start";
    }
    ~ssh_server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

// A caller's SSH client asking for a terminal, typed at through a socket pair.
struct ssh_caller {
    int fd = -1;
    pid_t pid = -1;
    std::string received;

    ssh_caller(const ssh_server& server, const std::string& command) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        pid = fork();
        if (pid == 0) {
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            close(sv[0]);
            setenv("TERM", "xterm", 1);
            const std::string key = (server.dir / "user").string();
            const std::string port = std::to_string(server.port);
            execl("/usr/bin/ssh", "ssh", "-tt", "-e", "none", "-i", key.c_str(), "-o",
                  "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                  "LogLevel=ERROR", "-p", port.c_str(), "127.0.0.1", command.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(sv[1]);
        fd = sv[0];
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~ssh_caller() {
        close(fd);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    void send(const std::string& s) {
        std::size_t at = 0;
        while (at < s.size()) {
            const ssize_t w = write(fd, s.data() + at, s.size() - at);
            if (w > 0) at += static_cast<std::size_t>(w);
            else read_some(10);
        }
    }
    bool read_some(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        received.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    template <typename F>
    bool wait_until(F pred, int timeout_ms) {
        const auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred(received))
            if (clock_type::now() > end || !read_some(20)) return pred(received);
        return true;
    }
};

void report(benchmark::State& state, std::vector<double> door, std::vector<double> cat) {
    std::sort(door.begin(), door.end());
    std::sort(cat.begin(), cat.end());
    state.counters["door_median_ms"] = door[door.size() / 2];
    state.counters["door_worst_ms"] = door.back();
    state.counters["cat_median_ms"] = cat[cat.size() / 2];
    state.counters["cat_worst_ms"] = cat.back();
}

// Typed one at a time and rubbed out again, so the answer never fills: each key's time until
// its echo is back.
template <typename Caller>
std::vector<double> echo_times(Caller& c) {
    std::vector<double> door;
    for (int i = 0; i < keys; ++i) {
        const char key = i % 2 ? '\b' : static_cast<char>('a' + i % 26);
        const std::size_t from = c.received.size();
        const auto t = clock_type::now();
        c.send(std::string(1, key));
        const std::string echo = i % 2 ? std::string("\b \b") : std::string(1, key);
        c.wait_until(
            [&](const std::string& r) {
                return without_ansi(r.substr(from)).find(echo) != std::string::npos;
            },
            10000);
        door.push_back(ms_since(t));
    }
    return door;
}

void BM_key_echo_ssh(benchmark::State& state) {
    static ssh_server server;
    if (!server.error.empty()) {
        state.SkipWithError(server.error.c_str());
        return;
    }
    const bool bios = state.range(0) != 0;
    for (auto _ : state) {
        board b;
        make_board(b);
        if (bios) b.write("KILOMARK.CFG", door_config({.method = "B"}));
        std::vector<double> door;
        {
            ssh_caller c(server, "door " + b.dir().string() + " " + door_binary());
            if (!c.wait_until(
                    [](const std::string& r) {
                        return without_ansi(r).find(prompt) != std::string::npos;
                    },
                    30000)) {
                state.SkipWithError("no prompt");
                return;
            }
            door = echo_times(c);
            c.send("\r");
            c.wait_until([](const std::string&) { return false; }, 5000);  // until it closes
        }
        std::vector<double> cat;
        ssh_caller line(server, "cat");
        line.send("x");
        line.wait_until([](const std::string& r) { return r.find('x') != std::string::npos; },
                        10000);
        for (int i = 0; i < keys; ++i) {
            const std::size_t from = line.received.size();
            const auto t = clock_type::now();
            line.send("a");
            line.wait_until([&](const std::string& r) { return r.size() > from; }, 10000);
            cat.push_back(ms_since(t));
        }
        report(state, door, cat);
    }
}
BENCHMARK(BM_key_echo_ssh)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("bios")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_key_echo(benchmark::State& state) {
    const bool tcp = state.range(0) != 0;
    const bool bios = state.range(1) != 0;
    for (auto _ : state) {
        board b;
        make_board(b);
        if (bios) b.write("KILOMARK.CFG", door_config({.method = "B"}));
        live_caller c(b, tcp ? caller_line::telnet : caller_line::pty, door_binary());
        if (!c.wait_for(prompt)) {
            state.SkipWithError("no prompt");
            return;
        }
        const std::vector<double> door = echo_times(c);
        c.send("\r");
        c.wait_exit();
        cat_line line(tcp);
        std::vector<double> cat;
        for (int i = 0; i < keys; ++i) cat.push_back(line.round_trip(std::string(1, 'a')));
        report(state, door, cat);
    }
}
BENCHMARK(BM_key_echo)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"tcp", "bios"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// From the paste's first byte until the door has taken its last one (the prompt door refuses
// every byte past the answer's room with a bell, so the last bell marks the last byte).
void BM_paste_100k(benchmark::State& state) {
    const bool tcp = state.range(0) != 0;
    for (auto _ : state) {
        board b;
        make_board(b);
        live_caller c(b, tcp ? caller_line::telnet : caller_line::pty, door_binary());
        if (!c.wait_for(prompt)) {
            state.SkipWithError("no prompt");
            return;
        }
        std::string paste;
        for (std::size_t i = 0; i < paste_size; ++i) paste += static_cast<char>('A' + i % 26);
        const std::size_t from = c.received.size();
        const auto t = clock_type::now();
        c.send(paste);
        const std::string bell = "\x07";  // each refused byte's answer begins with one
        std::size_t bells = 0, at = from;
        c.wait_until(
            [&](const std::string& r) {
                for (std::size_t f; (f = r.find(bell, at)) != std::string::npos;
                     at = f + bell.size())
                    ++bells;
                return bells >= paste_size - 255;
            },
            120000);
        const double door = ms_since(t);
        c.send("\r");
        c.wait_exit();
        cat_line line(tcp);
        const double cat = line.round_trip(paste);
        state.counters["door_ms"] = door;
        state.counters["cat_ms"] = cat;
        state.counters["door_bytes_per_s"] = static_cast<double>(paste_size) / door * 1000.0;
        state.counters["bytes_back"] = static_cast<double>(c.received.size() - from);
    }
}
BENCHMARK(BM_paste_100k)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tcp")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
