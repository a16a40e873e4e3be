#include "tests/common/live_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace fixture {

namespace {

int loopback_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("loopback_port");
    close(s);
    return ntohs(a.sin_port);
}

int connect_loopback(int port, int timeout_s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return s;
        }
        close(s);
        usleep(10000);
    }
    return -1;
}

}  // namespace

live_caller::live_caller(const board& b, caller_line kind, const std::string& binary,
                         const std::vector<std::string>& extra_env) {
    telnet = kind == caller_line::telnet;
    const bool listens = kind != caller_line::pty;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe");
    int slave = -1;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DOSDRIVE_C=" + b.dir().string(),
                                    "TERM=dumb"};
    if (listens) {
        port = loopback_port();
        env.push_back("COM1=listen:127.0.0.1:" + std::to_string(port));
    } else {
        if (openpty(&caller_fd, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        termios t{};
        tcgetattr(caller_fd, &t);
        cfmakeraw(&t);
        tcsetattr(caller_fd, TCSANOW, &t);
        env.push_back(std::string("COM1=") + ttyname(slave));
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv = {binary, "C:\\KILOMARK.CFG", "C:\\"};
    pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        setsid();
        if (chdir(b.dir().c_str()) != 0) _exit(126);
        std::vector<char*> av, ev;
        for (std::string& s : argv) av.push_back(s.data());
        av.push_back(nullptr);
        for (std::string& s : env) ev.push_back(s.data());
        ev.push_back(nullptr);
        execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (slave >= 0) close(slave);
    in_fd = in_pipe[1];  // the sysop's keyboard stays open and silent
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
    signal(SIGPIPE, SIG_IGN);
    if (telnet) caller_fd = connect_loopback(port, 30);
    if (caller_fd < 0 && kind != caller_line::listen_only)
        throw std::runtime_error("no line to the door");
    for (int fd : {caller_fd, out_fd, err_fd})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

live_caller::~live_caller() {
    if (!exited && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {caller_fd, out_fd, err_fd, in_fd})
        if (fd >= 0) close(fd);
}

// Telnet as a client does it: the door's offers of echo, go-ahead suppression and binary
// are accepted, its request for binary agreed to, anything else refused.
void live_caller::take(const char* buf, std::size_t n) {
    wire.append(buf, n);
    if (!telnet) {
        received.append(buf, n);
        return;
    }
    std::string answer;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        switch (tn_state) {
            case 0:
                if (c == 255) tn_state = 1;
                else received += static_cast<char>(c);
                break;
            case 1:
                if (c == 255) {
                    received += static_cast<char>(c);
                    tn_state = 0;
                } else if (c >= 251) {
                    tn_verb = c;
                    tn_state = 2;
                } else if (c == 250) tn_state = 3;
                else tn_state = 0;
                break;
            case 2: {
                const bool known = c == 0 || c == 1 || c == 3;
                if (tn_verb == 251)
                    answer += {'\xFF', static_cast<char>(known ? 253 : 254), static_cast<char>(c)};
                if (tn_verb == 253)
                    answer += {'\xFF', static_cast<char>(c == 0 ? 251 : 252), static_cast<char>(c)};
                tn_state = 0;
                break;
            }
            case 3:
                if (c == 255) tn_state = 4;
                break;
            case 4: tn_state = c == 240 ? 0 : 3; break;
        }
    }
    if (!answer.empty()) {
        ssize_t w = ::send(caller_fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        (void)w;
    }
}

bool live_caller::read_some(int ms) {
    pollfd fds[3];
    int n = 0;
    if (caller_fd >= 0) fds[n++] = {caller_fd, POLLIN, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (n == 0) return false;
    poll(fds, static_cast<nfds_t>(n), ms);
    bool line_open = caller_fd >= 0;
    char buf[65536];
    for (int i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
            if (fds[i].fd == caller_fd) take(buf, static_cast<std::size_t>(got));
            else (fds[i].fd == out_fd ? out : err).append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A pty reads EIO while no one has its slave open: the end only once the door is gone.
            if (fds[i].fd == caller_fd) {
                if (!telnet && !reaped()) {
                    usleep(1000);
                    continue;
                }
                // The door closed the connection: a client closes its end too.
                if (telnet) hang_up();
                line_open = false;
            } else if (fds[i].fd == out_fd) {
                close(out_fd);
                out_fd = -1;
            } else {
                close(err_fd);
                err_fd = -1;
            }
        }
    }
    return line_open || out_fd >= 0 || err_fd >= 0;
}

void live_caller::send(std::string_view data) {
    std::size_t at = 0;
    while (at < data.size()) {
        ssize_t w = ::write(caller_fd, data.data() + at, data.size() - at);
        if (w > 0) {
            at += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd p[4];
        int n = 0;
        p[n++] = {caller_fd, static_cast<short>(POLLOUT | POLLIN), 0};
        if (out_fd >= 0) p[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) p[n++] = {err_fd, POLLIN, 0};
        poll(p, static_cast<nfds_t>(n), 100);
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR) || n > 1) read_some(0);
        if (p[0].revents & (POLLHUP | POLLERR) && !(p[0].revents & POLLOUT)) return;
    }
}

bool live_caller::wait_for(std::string_view what, std::size_t from, int timeout_ms) {
    return wait_until(
        [&](const std::string& r) {
            return r.size() >= from && r.find(what, from) != std::string::npos;
        },
        timeout_ms);
}

void live_caller::hang_up() {
    if (caller_fd >= 0) close(caller_fd);
    caller_fd = -1;
}

bool live_caller::reaped() {
    if (exited) return true;
    rusage ru{};
    if (wait4(pid, &status, WNOHANG, &ru) != pid) return false;
    exited = true;
    cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return true;
}

int live_caller::wait_exit(int timeout_s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!reaped()) {
        if (std::chrono::steady_clock::now() > end) return -1;
        if (!read_some(20)) usleep(2000);
    }
    // What the door sent last is still on its way.
    for (int i = 0; i < 100 && read_some(20); ++i) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace fixture
