// Host lines under the UARTs. Everything here is non-blocking: the UART model asks for as
// many bytes as its receive FIFO has room for and offers what its transmitter holds, so a
// slow reader on the other side paces the transmitter and nothing is lost on the way in.
// A hang-up of any kind (EOF, EIO, ECONNRESET, POLLHUP, SIGHUP, a failed write) is carrier
// loss and never ends the program.
#include <vextra/platform/hostline.h>

#include <vextra/platform/signals.h>
#include <vextra/platform/telnet.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vextra {

namespace {

struct host_line {
    bool tried;  // opening was attempted (lazily, once)
    bool present;  // descriptors in use
    bool hung_up;  // carrier lost; the descriptors are no longer waited on
    bool eof;  // nothing more will ever be read
    int rfd, wfd;
    bool owned;  // opened (or inherited through fd:N) by us: closed by us
    bool socket, telnet;
    bool modem_lines;  // TIOCMGET works on the device
    bool dtr, rts;
    bool saved_tio_valid;
    struct termios saved_tio;
    int saved_rfl, saved_wfl;  // file status flags before O_NONBLOCK; -1 when untouched
    bool linger;  // our own connection (listen:): a lingering close at the end
    int bps;  // the line's rate: a serial device's own, else line_default_bps
    telnet_state tn;
    std::vector<uint8_t> store;  // holds the wire bytes taken and not yet written (see lane)
    bool blocked;  // the host took no more at the last write: wait until it can
    // Bytes taken from the host (telnet removed) that the line has not delivered yet. The
    // host is read only when this is empty, so the rest waits in the kernel, which pushes
    // back on the caller.
    uint8_t in[4096];
    int in_at, in_len;
};

host_line lines[4];

// What the transmitter sends gathers in the line's buffer and goes to the host in large
// writes: once it holds flush_at bytes, and whenever the program waits, reads from the line,
// runs another program or ends (hostline_flush_all). A host that takes only part of it holds
// the rest back; once batch_limit bytes wait, the line takes no more and the transmitter is
// held with it, as a slow reader holds back a real line. batching (tests) gathers without
// writing at flush_at.
bool batching = false;
constexpr size_t flush_at = 8192;
constexpr size_t batch_limit = 16384;
bool exit_restore_registered = false;

host_line* line_of(int com) { return (com >= 1 && com <= 4) ? &lines[com - 1] : nullptr; }

}  // namespace

namespace hostline_detail {
lane lanes[4];
}

namespace {

// The wire bytes a line has taken and not yet written to the host: [head, next) of its lane,
// in the line's store. The transmitter's usual byte goes in through the lane itself
// (hostline_put_byte); everything else comes here.
hostline_detail::lane& lane_of(const host_line& l) { return hostline_detail::lanes[&l - lines]; }

size_t pending_size(const host_line& l) {
    const hostline_detail::lane& n = lane_of(l);
    return static_cast<size_t>(n.next - n.head);
}

bool pending_empty(const host_line& l) { return pending_size(l) == 0; }

// After every change of the buffer or of the line's state: how far the lane may fill by
// itself. A plain line that is there takes bytes until flush_at would be reached; a telnet
// line encodes every byte, and a line that is gone or absent decides in hostline_write.
void sync_lane(host_line& l) {
    hostline_detail::lane& n = lane_of(l);
    n.live = l.present && !l.hung_up;
    n.stop = n.next;
    if (!n.live || l.telnet || l.store.empty()) return;
    const size_t room = static_cast<size_t>(l.store.data() + l.store.size() - n.next);
    const size_t used = pending_size(l);
    const size_t before_mark = used < flush_at - 1 ? flush_at - 1 - used : 0;
    n.stop = n.next + (room < before_mark ? room : before_mark);
}

void pending_clear(host_line& l) {
    hostline_detail::lane& n = lane_of(l);
    n.head = n.next = l.store.data();
    sync_lane(l);
}

void pending_append(host_line& l, const void* bytes, size_t count) {
    if (count == 0) return;
    hostline_detail::lane& n = lane_of(l);
    const size_t used = pending_size(l);
    if (l.store.empty() || static_cast<size_t>(l.store.data() + l.store.size() - n.next) < count) {
        // The written part at the front is given back; a store too small grows.
        if (used + count > l.store.size()) {
            std::vector<uint8_t> bigger(std::max(used + count, l.store.size() * 2));
            if (used) std::memcpy(bigger.data(), n.head, used);
            l.store.swap(bigger);
        } else if (used) {
            std::memmove(l.store.data(), n.head, used);
        }
        n.head = l.store.data();
        n.next = n.head + used;
    }
    std::memcpy(n.next, bytes, count);
    n.next += count;
    sync_lane(l);
}

// The host took the first count bytes.
void pending_consume(host_line& l, size_t count) {
    hostline_detail::lane& n = lane_of(l);
    n.head += count;
    if (n.head == n.next) n.head = n.next = l.store.data();
    sync_lane(l);
}

// A write to a closed pipe or socket is a hang-up of the line, not the end of the door, and
// a SIGHUP is carrier loss: the platform's signal settings, put back if anything changed them.
void install_handlers() {
    signals_install();
    if (exit_restore_registered) return;
    exit_restore_registered = true;
    std::atexit(hostline_restore_all);
}

// A SIGHUP hangs up every line open when it is taken; one taken before any line opened
// concerns none of them.
void check_sighup() {
    if (!signals_take_hangup()) return;
    for (host_line& l : lines)
        if (l.present) {
            l.hung_up = true;
            sync_lane(l);
        }
}

void hang_up(host_line& l) {
    l.hung_up = true;
    pending_clear(l);
    l.blocked = false;
}

void set_nonblocking(int fd, int* saved) {
    int fl = fcntl(fd, F_GETFL);
    *saved = fl;
    if (fl >= 0 && !(fl & O_NONBLOCK)) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void make_raw(host_line& l) {
    struct termios tio;
    if (tcgetattr(l.rfd, &tio) != 0) return;
    l.saved_tio = tio;
    l.saved_tio_valid = true;
    // Raw input and output, one byte at a time; the speed and the character format stay as
    // the BBS programmed them.
    struct termios raw = tio;
    cfmakeraw(&raw);
    raw.c_cflag = tio.c_cflag | CREAD;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(l.rfd, TCSANOW, &raw);
    int bits;
    l.modem_lines = ioctl(l.rfd, TIOCMGET, &bits) == 0;
}

bool is_socket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int speed_bps(speed_t s) {
    // clang-format off
    static const struct { speed_t code; int bps; } speeds[] = {
        {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200}, {B300, 300},
        {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
        {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
        {B460800, 460800}, {B500000, 500000}, {B576000, 576000}, {B921600, 921600},
        {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000},
    };
    // clang-format on
    for (const auto& e : speeds)
        if (e.code == s) return e.bps;
    return 0;
}

void setup(host_line& l, int rfd, int wfd, bool owned, bool telnet) {
    install_handlers();
    check_sighup();  // before this line is there
    l.present = true;
    l.rfd = rfd;
    l.wfd = wfd;
    l.owned = owned;
    l.socket = is_socket(rfd);
    l.telnet = telnet;
    l.dtr = l.rts = true;
    l.saved_rfl = l.saved_wfl = -1;
    l.in_at = l.in_len = 0;
    l.bps = line_default_bps;
    if (isatty(rfd)) make_raw(l);
    // A serial device has a rate of its own; a pseudo-terminal's is only a number.
    if (l.modem_lines && l.saved_tio_valid) {
        int bps = speed_bps(cfgetispeed(&l.saved_tio));
        if (bps > 0) l.bps = bps;
    }
    if (l.socket) {
        // An echo is one small segment that must not wait for the last one's acknowledgement.
        int one = 1;
        setsockopt(rfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    set_nonblocking(rfd, &l.saved_rfl);
    if (wfd != rfd) set_nonblocking(wfd, &l.saved_wfl);
    // Room for everything a line gathers before the host holds it back.
    l.store.assign(batch_limit + 64, 0);
    pending_clear(l);
    if (l.telnet) {
        std::string offers;
        telnet_start(l.tn, offers);
        pending_append(l, offers.data(), offers.size());
    }
}

void fail(int com, const char* what, const char* why) {
    std::fprintf(stderr, "COM%d: cannot open %s: %s\n", com, what, why);
}

// "[HOST:]PORT", the host perhaps in brackets (an IPv6 address): no colon is a port alone.
void split_host_port(const std::string& name, std::string& host, std::string& port) {
    host.clear();
    port = name;
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos) return;
    host = name.substr(0, colon);
    port = name.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
}

// listen:[HOST:]PORT: waits for one connection, then takes it as the line.
int accept_one(int com, const std::string& line_name) {
    std::string host, port;
    split_host_port(line_name, host, port);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        fail(com, ("listen:" + line_name).c_str(), gai_strerror(rc));
        return -1;
    }
    int ls = -1;
    int err = 0;
    for (struct addrinfo* a = res; a && ls < 0; a = a->ai_next) {
        ls = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (ls < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(ls, a->ai_addr, a->ai_addrlen) != 0 || listen(ls, 1) != 0) {
            err = errno;
            close(ls);
            ls = -1;
        }
    }
    freeaddrinfo(res);
    if (ls < 0) {
        fail(com, ("listen:" + line_name).c_str(), std::strerror(err));
        return -1;
    }
    std::fprintf(stderr, "COM%d: waiting for a telnet connection on %s:%s\n", com,
                 host.empty() ? "*" : host.c_str(), port.c_str());
    int fd;
    do fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    err = errno;
    close(ls);
    if (fd < 0) fail(com, ("listen:" + line_name).c_str(), std::strerror(err));
    return fd;
}

// connect:HOST:PORT: a BBS that listens for its door (and relays the caller's bytes as they
// are) is called once; the connection is the line.
int connect_one(int com, const std::string& line_name) {
    std::string host, port;
    split_host_port(line_name, host, port);
    if (host.empty() || port.empty()) {
        fail(com, ("connect:" + line_name).c_str(), "give it as connect:HOST:PORT");
        return -1;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        fail(com, ("connect:" + line_name).c_str(), gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    int err = 0;
    for (struct addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        do rc = connect(fd, a->ai_addr, a->ai_addrlen);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) fail(com, ("connect:" + line_name).c_str(), std::strerror(err));
    return fd;
}

ssize_t put(const host_line& l, const void* buf, size_t n) {
    if (l.socket) return send(l.wfd, buf, n, MSG_NOSIGNAL);
    return write(l.wfd, buf, n);
}

// Writes what is pending; false while some of it is still waiting.
bool flush_pending(host_line& l) {
    l.blocked = false;
    while (!pending_empty(l)) {
        ssize_t w = put(l, lane_of(l).head, pending_size(l));
        if (w > 0) {
            pending_consume(l, static_cast<size_t>(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            l.blocked = true;
            return false;
        }
        hang_up(l);
        return false;
    }
    return true;
}

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Our own connection ends as a client expects: what was sent goes out, our side closes, and
// what the client still sends (late answers to our offers) is read until it closes too or
// two seconds pass. Closing with its bytes unread would reset the connection, and the client
// would throw away what it had received.
void linger_close(host_line& l) {
    int64_t give_up = monotonic_ms() + 2000;
    auto wait_for = [&](short events) {
        int64_t left = give_up - monotonic_ms();
        if (left <= 0) return false;
        struct pollfd p {
            l.rfd, events, 0
        };
        poll(&p, 1, static_cast<int>(left));
        return true;
    };
    while (!l.hung_up && !flush_pending(l) && !l.hung_up)
        if (!wait_for(POLLOUT)) break;
    shutdown(l.rfd, SHUT_WR);
    uint8_t junk[4096];
    for (;;) {
        ssize_t n = read(l.rfd, junk, sizeof junk);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(POLLIN)) continue;
        break;  // the client closed, went away, or took too long
    }
}

void close_connection(host_line& l) {
    if (l.linger) {
        linger_close(l);
    } else {
        flush_pending(l);
        // Unread input makes close() reset the connection and lose what was sent last.
        uint8_t junk[512];
        while (read(l.rfd, junk, sizeof junk) > 0) {}
        shutdown(l.rfd, SHUT_RDWR);
    }
    hang_up(l);
    l.eof = true;
    l.in_at = l.in_len = 0;
    if (l.owned) {
        // The descriptor is ours (fd:N, listen:): let it go, so nothing else holds the call.
        close(l.rfd);
        l.rfd = l.wfd = -1;
        l.saved_rfl = l.saved_wfl = -1;
        l.saved_tio_valid = false;
        l.owned = false;
    }
}

// One read from the host into the line's buffer (telnet commands removed and answered).
void fill(host_line& l) {
    l.in_at = l.in_len = 0;
    uint8_t wire[sizeof l.in];
    // A client sending nothing but commands must not hold the door here: after a few reads
    // of commands only, the door goes on with its work and reads again later.
    constexpr int command_only_reads = 8;
    for (int reads = 0;; ++reads) {
        if (reads == command_only_reads) return;
        ssize_t n = read(l.rfd, l.telnet ? wire : l.in, sizeof l.in);
        if (n > 0) {
            if (!l.telnet) {
                l.in_len = static_cast<int>(n);
                return;
            }
            std::string replies;
            l.in_len = telnet_decode(l.tn, wire, static_cast<int>(n), l.in, replies);
            pending_append(l, replies.data(), replies.size());
            if (!pending_empty(l) && !l.hung_up) flush_pending(l);
            if (l.in_len > 0) return;
            continue;  // only commands came: look for more
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // 0 (end of file), EIO (the pty master closed), ECONNRESET...: the caller is gone.
        l.eof = true;
        hang_up(l);
        return;
    }
}

void restore(host_line& l) {
    if (!l.present) return;
    if (l.saved_tio_valid) {
        tcsetattr(l.rfd, TCSANOW, &l.saved_tio);
        l.saved_tio_valid = false;
    }
    if (l.saved_rfl >= 0) {
        fcntl(l.rfd, F_SETFL, l.saved_rfl);
        l.saved_rfl = -1;
    }
    if (l.saved_wfl >= 0) {
        fcntl(l.wfd, F_SETFL, l.saved_wfl);
        l.saved_wfl = -1;
    }
}

void release(host_line& l) {
    if (l.present && !l.hung_up) flush_pending(l);
    restore(l);
    if (l.present && l.owned) {
        close(l.rfd);
        if (l.wfd != l.rfd) close(l.wfd);
    }
    l = host_line{};
    lane_of(l) = {};
}

}  // namespace

bool hostline_open(int com) {
    host_line* l = line_of(com);
    if (!l) return false;
    if (l->tried) return l->present;
    l->tried = true;
    char name[8];
    std::snprintf(name, sizeof name, "COM%d", com);
    const char* env = std::getenv(name);
    std::string line_name = (env && *env) ? env : "/dev/ttyS" + std::to_string(com - 1);
    if (line_name == "stdio") {
        setup(*l, 0, 1, false, false);
    } else if (line_name.rfind("fd:", 0) == 0) {
        // fd:N, or fd:N:raw for a socket whose telnet the BBS has already taken off.
        char* end = nullptr;
        long fd = std::strtol(line_name.c_str() + 3, &end, 10);
        bool raw = std::strcmp(end, ":raw") == 0;
        if (line_name.size() == 3 || !std::isdigit(static_cast<unsigned char>(line_name[3])) ||
            (*end && !raw) || fd < 0 || fd > 65535 || fcntl(static_cast<int>(fd), F_GETFD) < 0) {
            fail(com, line_name.c_str(), "not an open descriptor");
            return false;
        }
        int f = static_cast<int>(fd);
        fcntl(f, F_SETFD, fcntl(f, F_GETFD) | FD_CLOEXEC);
        setup(*l, f, f, true, !raw && is_socket(f));
    } else if (line_name.rfind("listen:", 0) == 0) {
        install_handlers();
        int fd = accept_one(com, line_name.substr(7));
        if (fd < 0) return false;
        setup(*l, fd, fd, true, true);
        l->linger = true;
    } else if (line_name.rfind("connect:", 0) == 0) {
        // The host that listens speaks to its caller itself: the bytes go as they are.
        install_handlers();
        int fd = connect_one(com, line_name.substr(8));
        if (fd < 0) return false;
        setup(*l, fd, fd, true, false);
    } else {
        int fd;
        do fd = open(line_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            fail(com, line_name.c_str(), std::strerror(errno));
            return false;
        }
        setup(*l, fd, fd, true, false);
    }
    return true;
}

void hostline_attach(int com, int rfd, int wfd, bool telnet) {
    host_line* l = line_of(com);
    if (!l) return;
    release(*l);
    l->tried = true;
    setup(*l, rfd, wfd, false, telnet);
}

bool hostline_present(int com) {
    host_line* l = line_of(com);
    return l && l->present;
}

bool hostline_hung_up(int com) {
    host_line* l = line_of(com);
    if (!l || !l->present) return true;
    check_sighup();
    return l->hung_up;
}

int hostline_read(int com, uint8_t* buf, int max) {
    host_line* l = line_of(com);
    if (!l || !l->present || max <= 0) return 0;
    check_sighup();
    if (l->in_at == l->in_len) {
        if (l->eof) return 0;
        // What was sent goes out before what the caller sent next is taken.
        if (!pending_empty(*l) && !l->hung_up) flush_pending(*l);
        fill(*l);
    }
    int n = l->in_len - l->in_at;
    if (n > max) n = max;
    std::memcpy(buf, l->in + l->in_at, static_cast<size_t>(n));
    l->in_at += n;
    return n;
}

int hostline_buffered(int com) {
    host_line* l = line_of(com);
    return (l && l->present) ? l->in_len - l->in_at : 0;
}

int hostline_bps(int com) {
    host_line* l = line_of(com);
    return (l && l->present) ? l->bps : line_default_bps;
}

int hostline_write(int com, const uint8_t* buf, int len) {
    host_line* l = line_of(com);
    if (!l || !l->present) return len;
    // The usual case, a byte or a few for a plain line with room: no more to decide. A
    // hang-up signal taken later drops what gathered, as it drops what the kernel holds.
    if (!l->telnet && !l->hung_up && pending_size(*l) + static_cast<size_t>(len) < flush_at) {
        pending_append(*l, buf, static_cast<size_t>(len));
        return len;
    }
    check_sighup();
    if (l->hung_up) return len;  // sent into the void, as a UART without a modem would
    // The wire form of what is taken goes to pending at once (telnet's encoding carries
    // state); a full buffer takes nothing more until the host has taken some of it.
    int used = 0;
    if (!l->telnet) {
        size_t room = pending_size(*l) < batch_limit ? batch_limit - pending_size(*l) : 0;
        used = len < static_cast<int>(room) ? len : static_cast<int>(room);
        pending_append(*l, buf, static_cast<size_t>(used));
    } else {
        while (used < len && pending_size(*l) < batch_limit) {
            uint8_t wire[3];
            int width = telnet_encode_byte(l->tn, buf[used++], wire);
            pending_append(*l, wire, static_cast<size_t>(width));
        }
    }
    if (!batching && !l->blocked && pending_size(*l) >= flush_at) flush_pending(*l);
    return l->hung_up ? len : used;
}

bool hostline_output_full(int com) {
    host_line* l = line_of(com);
    return l && l->present && !l->hung_up && pending_size(*l) >= batch_limit;
}

bool hostline_flush(int com) {
    host_line* l = line_of(com);
    if (!l || !l->present || l->hung_up || pending_empty(*l)) return false;
    const size_t before = pending_size(*l);
    flush_pending(*l);
    return pending_size(*l) != before;
}

bool hostline_flush_all() {
    bool wrote = false;
    for (int com = 1; com <= 4; ++com) wrote |= hostline_flush(com);
    return wrote;
}

void hostline_batch(bool on) {
    batching = on;
    if (!on) hostline_flush_all();
}

uint8_t hostline_inputs(int com) {
    host_line* l = line_of(com);
    if (!l) return 0;
    // A line that is not there has no carrier and nothing to wait for: CTS and DSR up, as
    // on a line whose caller has gone, so that no drain waits for it.
    if (!l->present) return 0x30;
    check_sighup();
    uint8_t bits = 0;
    if (l->modem_lines && !l->hung_up) {
        int m = 0;
        if (ioctl(l->rfd, TIOCMGET, &m) != 0) {
            hang_up(*l);
        } else {
            if (m & TIOCM_CTS) bits |= 0x10;
            if (m & TIOCM_DSR) bits |= 0x20;
            if (m & TIOCM_RNG) bits |= 0x40;
            if (m & TIOCM_CAR) bits |= 0x80;
            return bits;
        }
    }
    if (!l->hung_up) {
        // No modem lines: carrier is "the other side is there". A pty slave whose master
        // closed, or a socket whose peer left, says so through poll even with nothing read.
        struct pollfd p {
            l->rfd, static_cast<short>(l->socket ? POLLRDHUP : 0), 0
        };
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)))
            hang_up(*l);
    }
    // CTS and DSR stay up so that output can still drain after the caller has gone.
    bits = 0x30;
    if (!l->hung_up) bits |= 0x80;
    return bits;
}

void hostline_set_outputs(int com, bool dtr, bool rts) {
    host_line* l = line_of(com);
    if (!l || !l->present) return;
    bool dtr_fell = l->dtr && !dtr;
    // What was sent leaves before the modem is told to hang up.
    if (dtr_fell && !l->hung_up && !pending_empty(*l)) flush_pending(*l);
    if (l->modem_lines && !l->hung_up) {
        int set = 0, clear = 0;
        if (dtr != l->dtr) (dtr ? set : clear) |= TIOCM_DTR;
        if (rts != l->rts) (rts ? set : clear) |= TIOCM_RTS;
        if (set) ioctl(l->rfd, TIOCMBIS, &set);
        if (clear) ioctl(l->rfd, TIOCMBIC, &clear);
    }
    l->dtr = dtr;
    l->rts = rts;
    if (dtr_fell && l->socket && !l->eof) close_connection(*l);
}

int hostline_poll_fd(int com, bool want_read, bool want_write, struct pollfd* out) {
    host_line* l = line_of(com);
    if (!l || !l->present || l->hung_up) return 0;
    want_write = want_write || !pending_empty(*l);
    // Even with no events asked for, poll reports a hang-up, so a full FIFO still learns of it.
    if (l->rfd == l->wfd) {
        out[0] = {l->rfd, static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)),
                  0};
        return 1;
    }
    out[0] = {l->rfd, static_cast<short>(want_read ? POLLIN : 0), 0};
    if (!want_write) return 1;
    out[1] = {l->wfd, POLLOUT, 0};
    return 2;
}

void hostline_poll_done(int com, short revents) {
    host_line* l = line_of(com);
    if (!l || !l->present) return;
    if (revents & POLLNVAL) {
        hang_up(*l);
        l->eof = true;
        return;
    }
    // With POLLIN as well, the bytes still waiting are read before the end is seen.
    if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) hang_up(*l);
    else if (revents & (POLLHUP | POLLERR)) {
        l->hung_up = true;
        sync_lane(*l);
    }
    if (!pending_empty(*l) && (revents & POLLOUT)) flush_pending(*l);
}

void hostline_end_all() {
    for (host_line& l : lines)
        if (l.present && l.linger && !l.eof) close_connection(l);
}

void hostline_restore_all() {
    for (host_line& l : lines) restore(l);
}

void hostline_close_all() {
    for (host_line& l : lines) release(l);
    signals_take_hangup();  // a hang-up of the lines just released is theirs
}

}  // namespace vextra
