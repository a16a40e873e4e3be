#include "tests/common/board.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <mutex>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef KILOMARK_LIBFAKETIME
#define KILOMARK_LIBFAKETIME ""
#endif

namespace fixture {

namespace {

void put_text(bytes& b, std::size_t off, std::size_t width, const std::string& s) {
    for (std::size_t i = 0; i < width; ++i)
        b[off + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
}
void put16(bytes& b, std::size_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v & 0xFF);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
void put_mbf(bytes& b, std::size_t off, double v, bool low_bytes) {
    put_mbf8(v, b.data() + off);
    // PCBoard's own counters carry low mantissa bytes; the door keeps only five of them.
    if (v != 0 && low_bytes) {
        b[off] = 0x55;
        b[off + 1] = 0xAA;
    }
}

std::string lines_crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

}  // namespace

void put_mbf8(double v, uint8_t* out) {
    for (int i = 0; i < 8; ++i) out[i] = 0;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (exponent == 0) return;  // zero (and the denormals, far below MBF's range)
    // 52 IEEE fraction bits rounded to 39; a carry out of them is the next power of two.
    uint64_t fraction = ((bits & ((uint64_t{1} << 52) - 1)) + (uint64_t{1} << 12)) >> 13;
    if (fraction >> 39) {
        fraction = 0;
        ++exponent;
    }
    const int e = exponent - 1023 + 129;
    if (e < 1 || e > 255) throw std::runtime_error("no MBF real for this value");
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(fraction >> (8 * i));
    out[6] = static_cast<uint8_t>(((fraction >> 32) & 0x7F) | (bits >> 63 ? 0x80 : 0));
    out[7] = static_cast<uint8_t>(e);
}

bytes user_record(const user_fields& u) {
    bytes r(400);
    if (u.pattern)
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    put_text(r, 0, 25, u.name);
    put_text(r, 25, 24, "SALT LAKE CITY, UT");
    put_text(r, 49, 12, "SECRET");
    put_text(r, 61, 13, "801-555-0100");
    put_text(r, 74, 13, "801-555-0101");
    put_text(r, 87, 6, u.last_date_on);
    put_text(r, 93, 5, u.last_time_on);
    r[98] = 'N';
    r[107] = u.security;
    put16(r, 108, 42);
    r[110] = 23;
    put16(r, 111, 3);
    put16(r, 113, 9);
    put_mbf(r, 115, u.day_bytes, u.pattern);
    put_text(r, 123, 30, u.comment1);
    put_text(r, 153, 30, u.comment2);
    put16(r, 183, u.day_minutes);
    put_text(r, 185, 6, u.exp_date);
    r[191] = u.exp_security;
    r[192] = u.last_conf;
    put_mbf(r, 208, u.dl_bytes, u.pattern);
    put_mbf(r, 216, u.up_bytes, u.pattern);
    put16(r, 396, u.kbytes_credit);
    put16(r, 398, static_cast<uint16_t>(u.last_conf_word));
    return r;
}

bytes users_file(const std::vector<user_fields>& users) {
    bytes f;
    for (const user_fields& u : users) {
        bytes r = user_record(u);
        f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

bytes pcboard_sys(const caller_fields& c) {
    bytes b(144, ' ');
    put_text(b, 0, 2, "-1");
    put_text(b, 2, 2, " 0");
    put_text(b, 4, 2, " 0");
    put_text(b, 6, 2, "-1");
    b[8] = static_cast<uint8_t>(c.sysop_next);
    put_text(b, 9, 2, " 0");
    b[11] = static_cast<uint8_t>(c.graphics);
    b[12] = 'A';
    put_text(b, 13, 5, c.port_speed);
    put_text(b, 18, 5, c.connect);
    if (!c.rec_no_text.empty()) put_text(b, 23, 2, c.rec_no_text);
    else put16(b, 23, c.rec_no);
    put_text(b, 25, 15, c.first_name);
    put_text(b, 40, 12, "PASSWORD");
    put16(b, 52, c.logon_minute);
    put16(b, 54, 0);
    put_text(b, 56, 5, c.logon_time);
    put16(b, 61, c.time_limit);
    put16(b, 63, c.kbyte_limit);
    b[65] = 0;
    put16(b, 76, 0);
    put16(b, 78, static_cast<uint16_t>(c.time_78));
    put_text(b, 80, 4, c.language);
    put_text(b, 84, 25, c.full_name);
    put16(b, 109, c.time_limit);
    put_text(b, 111, 6, "261222");
    for (std::size_t i = 117; i < 144; ++i) b[i] = static_cast<uint8_t>(i);
    b.resize(c.length);
    b.insert(b.end(), c.tail.begin(), c.tail.end());
    return b;
}

std::string pcboard_dat(const board_fields& b) {
    std::vector<std::string> l(181, "0");
    auto flag = [](bool on) { return std::string(on ? "-1" : "0"); };
    l[1] = b.version;
    l[2] = b.sysop;
    l[5] = flag(b.local_graphics);
    const std::size_t blank[] = {25, 26, 27, 28, 31, 33, 34, 35, 36, 37,
                                 38, 39, 40, 41, 42, 46, 47, 49, 55, 56};
    for (const std::size_t i : blank) l[i] = "";
    l[29] = b.users;
    l[30] = b.caller_log;
    l[32] = b.security_file;
    l[47] = b.logoff_file;
    l[52] = b.port;
    l[53] = "38400";
    l[56] = "ATM0H1";
    l[61] = flag(b.off_hook_after_logoff);
    l[78] = flag(b.exit_after_call);
    l[81] = flag(b.subscription);
    l[89] = "3";
    l[90] = flag(b.multi_node);
    l[91] = b.node;
    l[94] = b.board_name;
    l[96] = ".ZIP";
    for (std::size_t i = 97; i <= 106; ++i) l[i] = "";
    l[107] = "";
    l[110] = b.colour;
    l[111] = b.intensity;
    l[112] = flag(b.event_active);
    l[113] = b.event_time;
    l[114] = std::to_string(b.event_buffer);
    for (const auto& [n, s] : b.extra_lines) l[static_cast<std::size_t>(n)] = s;
    l.erase(l.begin());
    return lines_crlf(l);
}

std::string security_file(const std::vector<level_limit>& levels) {
    std::vector<std::string> l;
    for (const level_limit& x : levels)
        l.push_back("PWD" + std::to_string(x.level) + "," + std::to_string(x.level) + ",60," +
                    std::to_string(x.limit_k) + ",0");
    return lines_crlf(l);
}

std::string door_config(const config_fields& c) {
    std::vector<std::string> l = {c.method, "", "", c.display_mode};
    l.insert(l.end(), c.table.begin(), c.table.end());
    return lines_crlf(l);
}

board::board() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("kmboard" + std::to_string(rd() % 1000000000u));
        if (std::filesystem::create_directory(p)) {
            dir_ = p;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

board::~board() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void board::write(const std::string& name, const std::string& data) const {
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f << data;
}

void board::write(const std::string& name, const bytes& data) const {
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bytes board::read(const std::string& name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string board::read_text(const std::string& name) const {
    bytes b = read(name);
    return std::string(b.begin(), b.end());
}

bool board::exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

void board::make(const caller_fields& caller, const std::vector<user_fields>& users,
                 const board_fields& cfg, const std::vector<level_limit>& levels,
                 const config_fields& door_cfg) const {
    write("PCBOARD.SYS", pcboard_sys(caller));
    write("USERS", users_file(users));
    write("PCBOARD.DAT", pcboard_dat(cfg));
    write("PWRD", security_file(levels));
    write("KILOMARK.CFG", door_config(door_cfg));
}

std::string libfaketime() { return KILOMARK_LIBFAKETIME; }

std::string pause_keys() { return std::string(2000, 'x'); }

std::vector<int> run_nodes_at_once(const board& b, int nodes) {
    std::vector<int> codes(static_cast<std::size_t>(nodes), -1);
    std::vector<std::thread> runs;
    for (int i = 0; i < nodes; ++i)
        runs.emplace_back([&, i] {
            run_options o;
            o.args = {"C:\\NODE" + std::to_string(i) + ".CFG", "C:\\"};
            o.stdin_data = pause_keys();
            o.timeout_s = 120;
            codes[static_cast<std::size_t>(i)] = run(b, o).exit_code;
        });
    for (auto& t : runs) t.join();
    return codes;
}

uint16_t minute_of_day_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<uint16_t>(local.tm_hour * 60 + local.tm_min);
}

caller_fields caller_on_line_now(const std::string& bps) {
    caller_fields c;
    logged_on_now(c);
    c.connect = bps;
    c.port_speed = bps;
    return c;
}

void logged_on_now(caller_fields& c) {
    const uint16_t m = minute_of_day_now();
    char hhmm[6];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", (m / 60) % 24, m % 60);
    c.logon_minute = m;
    c.logon_time = hhmm;
}

std::string without_ansi(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < s.size() && !(s[j] >= '@' && s[j] <= '~')) ++j;
            i = j;
            continue;
        }
        out += s[i];
    }
    return out;
}

namespace {

void drain_into(int fd, std::string& out, bool& open) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) open = false;
}

// A loopback port that is free right now, for the door to listen on.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("free_port");
    close(s);
    return ntohs(a.sin_port);
}

// Connects to the door once it listens; -1 when it never does before the deadline.
int connect_when_listening(int port, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        usleep(20000);
    }
    return -1;
}

// A listening socket on a free loopback port, as a BBS that waits for its door.
int listen_on_loopback(int& port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("listen_on_loopback");
    port = ntohs(a.sin_port);
    return s;
}

// The door's connection to the listening socket; -1 when none comes before the deadline.
int accept_before(int ls, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{ls, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return -1;
    return accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace

run_result run(const board& b, const run_options& o) {
    run_result r;
    // Runs started from several threads: no child may inherit another run's caller ends
    // (a hung-up socket kept open by a sibling would not read as hung up).
    static std::mutex starting;
    std::unique_lock<std::mutex> start_lock(starting);
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) throw std::runtime_error("pipe");
    int master = -1, slave = -1, sock[2] = {-1, -1};
    std::string slave_name;
    if (o.remote) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        if (o.caller_rows > 0) {
            winsize ws{};
            ws.ws_row = static_cast<unsigned short>(o.caller_rows);
            ws.ws_col = 80;
            ioctl(master, TIOCSWINSZ, &ws);
        }
        slave_name = ttyname(slave);
    }
    if ((o.hangup_socket || o.socket_caller) && socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0)
        throw std::runtime_error("socketpair");

    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DOSDRIVE_C=" + b.dir().string(),
                                    "TERM=dumb"};
    if (o.remote) env.push_back("COM1=" + slave_name);
    if (o.hangup_socket) env.push_back("COM1=fd:3");
    const int port = o.telnet_client ? free_port() : 0;
    if (o.telnet_client) env.push_back("COM1=listen:127.0.0.1:" + std::to_string(port));
    int host_port = 0;
    const int host_socket = o.listening_host ? listen_on_loopback(host_port) : -1;
    if (o.listening_host) env.push_back("COM1=connect:127.0.0.1:" + std::to_string(host_port));
    // libfaketime is preloaded directly: the faketime wrapper's shared semaphore outlives a
    // killed run and makes the next one fail ("sem_open: File exists"). It goes ahead of a
    // sanitized program's runtime; that is fine here.
    if (!o.faketime.empty()) {
        if (std::string(KILOMARK_LIBFAKETIME).empty())
            throw std::runtime_error("libfaketime was not found");
        env.push_back("LD_PRELOAD=" KILOMARK_LIBFAKETIME);
        env.push_back("FAKETIME=" + o.faketime);
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);
    std::vector<std::string> argv;
    argv.push_back(o.binary);
    argv.insert(argv.end(), o.args.begin(), o.args.end());

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (o.hangup_socket || o.socket_caller) dup2(sock[1], 3);
        // Every other descriptor: runs started from several threads at once must not hold
        // each other's pipes and sockets open.
        for (int fd = 4, top = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < top && fd < 65536;
             ++fd)
            close(fd);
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
    if (o.socket_caller) {
        close(sock[1]);
        master = sock[0];
    }
    if (o.hangup_socket) {
        close(sock[1]);
        close(sock[0]);  // the caller is gone before the door looks
    }
    start_lock.unlock();
    // The sysop's keys, then the end of the keyboard.
    signal(SIGPIPE, SIG_IGN);
    if (!o.stdin_data.empty()) {
        ssize_t ignored = ::write(in_pipe[1], o.stdin_data.data(), o.stdin_data.size());
        (void)ignored;
    }
    if (!o.stdin_stays_open && !o.stdio_caller) close(in_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
    // The caller's end of a telnet connection takes the place of the pseudo-terminal.
    if (o.telnet_client) master = connect_when_listening(port, deadline);
    if (o.telnet_client && master >= 0 && o.caller_rows > 0) {
        // As a client does when asked (or unasked): WILL NAWS, then 80 columns by the rows.
        const unsigned char naws[] = {255, 251, 31, 255, 250,
                                      31,  0,   80, 0,   static_cast<unsigned char>(o.caller_rows),
                                      255, 240};
        ssize_t ignored = ::write(master, naws, sizeof naws);
        (void)ignored;
    }
    if (o.listening_host) {
        master = accept_before(host_socket, deadline);
        close(host_socket);
    }
    bool out_open = true, err_open = true, pty_open = master >= 0;
    bool exited = false;
    int status = 0;
    std::size_t answered = 0, seen_to = 0;
    std::optional<std::chrono::steady_clock::time_point> hung_up_at, ended_at;
    while (out_open || err_open || (pty_open && !exited)) {
        pollfd fds[3];
        int n = 0;
        int io = -1, ie = -1, ip = -1;
        if (out_open) {
            io = n;
            fds[n++] = {out_pipe[0], POLLIN, 0};
        }
        if (err_open) {
            ie = n;
            fds[n++] = {err_pipe[0], POLLIN, 0};
        }
        if (pty_open) {
            ip = n;
            fds[n++] = {master, POLLIN, 0};
        }
        int pr = poll(fds, static_cast<nfds_t>(n), 50);
        if (pr > 0) {
            if (io >= 0 && fds[io].revents) {
                const std::size_t had = r.out.size();
                drain_into(out_pipe[0], r.out, out_open);
                if (o.on_output && r.out.size() != had) o.on_output(r.out);
                // A caller on standard input/output answers what reached standard output.
                while (o.stdio_caller && answered < o.caller_answers.size()) {
                    const auto& [prompt, keys] = o.caller_answers[answered];
                    const std::size_t at = r.out.find(prompt, seen_to);
                    if (at == std::string::npos) break;
                    seen_to = at + prompt.size();
                    ++answered;
                    ssize_t ignored = ::write(in_pipe[1], keys.data(), keys.size());
                    (void)ignored;
                }
                if (o.stdio_caller && o.caller_hangs_up && in_pipe[1] >= 0 &&
                    answered == o.caller_answers.size()) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                    hung_up_at = std::chrono::steady_clock::now();
                }
            }
            if (ie >= 0 && fds[ie].revents) drain_into(err_pipe[0], r.err, err_open);
            if (ip >= 0 && fds[ip].revents) {
                bool still = true;
                drain_into(master, r.caller, still);
                while (answered < o.caller_answers.size()) {
                    const auto& [prompt, keys] = o.caller_answers[answered];
                    const std::size_t at = r.caller.find(prompt, seen_to);
                    if (at == std::string::npos) break;
                    seen_to = at + prompt.size();
                    ++answered;
                    ssize_t ignored = ::write(master, keys.data(), keys.size());
                    (void)ignored;
                }
                if (o.caller_hangs_up && answered == o.caller_answers.size()) {
                    close(master);
                    master = -1;
                    pty_open = false;
                    hung_up_at = std::chrono::steady_clock::now();
                    continue;
                }
                // EIO: no slave open right now; before the door opens the line, or after it ends.
                if (!still && exited) pty_open = false;
                if (!still && !exited) usleep(2000);
            }
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            ended_at = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
    }
    if (!exited) {
        waitpid(pid, &status, 0);
        ended_at = std::chrono::steady_clock::now();
    }
    if (hung_up_at)
        r.ms_after_hang_up =
            std::chrono::duration_cast<std::chrono::milliseconds>(*ended_at - *hung_up_at).count();
    if ((o.stdin_stays_open || o.stdio_caller) && in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (master >= 0) close(master);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace fixture
