// Host lines under the UARTs. Everything here is non-blocking: the UART model asks for as
// many bytes as its receive FIFO has room for and offers what its transmitter holds, so a
// slow reader on the other side paces the transmitter and nothing is lost on the way in.
// A hang-up of any kind (EOF, EIO, ECONNRESET, POLLHUP, SIGHUP, a failed write) is carrier
// loss and never ends the program.
#include <vextra/platform/hostline.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/hostline_impl.h>
#include <vextra/platform/signals.h>
#include <vextra/platform/sparse.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vextra {

namespace hostline_detail {
lane lanes[4];
}

using namespace hostline_impl;

namespace {

bool exit_restore_registered = false;

host_line* line_of(int com) { return (com >= 1 && com <= 4) ? &lines[com - 1] : nullptr; }

// The wire bytes a line has taken and not yet written to the host: [head, next) of its lane,
// in the line's store. The transmitter's usual byte goes in through the lane itself
// (hostline_put_byte); everything else comes here.
hostline_detail::lane& lane_of(const host_line& l) { return hostline_detail::lanes[&l - lines]; }

void pending_clear(host_line& l) {
    hostline_detail::lane& n = lane_of(l);
    n.head = n.next = l.store.data();
    sync_lane(l);
}

// The host took the first count bytes.
void pending_consume(host_line& l, size_t count) {
    hostline_detail::lane& n = lane_of(l);
    n.head += count;
    if (n.head == n.next) n.head = n.next = l.store.data();
    sync_lane(l);
}

}  // namespace

namespace hostline_impl {

// Zeros from the start, with nothing run at load: a line not used is never touched.
constinit host_line lines[4] = {};
SPARSE_BEGIN
SPARSE uint8_t line_inputs[4][input_size];
// Each line's own store of output, with the zero-filled buffers rather than on the heap: a
// line costs the pages its output reached, from a page's start, and the heap stays small.
SPARSE alignas(4096) uint8_t line_stores[4][batch_limit + 64];
SPARSE_END

namespace {
// Why opening a line gave no line: its setting and the reason.
struct line_failure {
    std::string setting, reason;
};
line_failure failures[4];
}  // namespace
bool batching = false;

size_t pending_size(const host_line& l) {
    const hostline_detail::lane& n = lane_of(l);
    return static_cast<size_t>(n.next - n.head);
}

bool pending_empty(const host_line& l) { return pending_size(l) == 0; }

// After every change of the buffer or of the line's state: how far the lane may fill by
// itself. A plain line that is there takes bytes until flush_at would be reached; a telnet
// or UTF-8 line encodes every byte, and a line that is gone or absent decides in
// hostline_write.
void sync_lane(host_line& l) {
    hostline_detail::lane& n = lane_of(l);
    n.live = l.present && !l.hung_up;
    n.stop = n.next;
    if (!n.live || l.telnet || l.utf8 || l.store.empty()) return;
    const size_t room = static_cast<size_t>(l.store.data() + l.store.size() - n.next);
    const size_t used = pending_size(l);
    const size_t before_mark = used < flush_at - 1 ? flush_at - 1 - used : 0;
    n.stop = n.next + (room < before_mark ? room : before_mark);
}

void pending_append(host_line& l, const void* bytes, size_t count) {
    if (count == 0) return;
    hostline_detail::lane& n = lane_of(l);
    const size_t used = pending_size(l);
    if (l.store.empty() || static_cast<size_t>(l.store.data() + l.store.size() - n.next) < count) {
        // The written part at the front is given back; a store too small grows.
        if (used + count > l.store.size()) {
            byte_store bigger = byte_store::of_size(std::max(used + count, l.store.size() * 2));
            if (used) std::memcpy(bigger.data(), n.head, used);
            l.store = std::move(bigger);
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

// A write to a closed pipe or socket is a hang-up of the line, not the end of the door, and
// a SIGHUP is carrier loss: the platform's signal settings, put back if anything changed them.
void install_handlers() {
    signals_install();
    if (exit_restore_registered) return;
    exit_restore_registered = true;
    std::atexit(hostline_restore_all);
}

void hang_up(host_line& l) {
    l.hung_up = true;
    pending_clear(l);
    l.blocked = false;
}

void fail(int com, const std::string& what, const std::string& why) {
    failures[com - 1] = {what, why};
}

std::string kind_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::strerror(errno);
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISCHR(st.st_mode)) return "a character device";
    return "a file of another kind";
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

}  // namespace hostline_impl

namespace {

// A SIGHUP hangs up every line open when it is taken; one taken before any line opened
// concerns none of them. The sysop's terminal going away sends one too: that is no caller's
// hang-up (a caller on that very terminal leaves the console no terminal of its own).
void check_sighup() {
    if (!signals_take_hangup() || crt_terminal_gone()) return;
    for (host_line& l : lines)
        if (l.present) {
            l.hung_up = true;
            sync_lane(l);
        }
}

void set_nonblocking(int fd, int* saved) {
    int fl = fcntl(fd, F_GETFL);
    *saved = fl;
    if (fl >= 0 && !(fl & O_NONBLOCK)) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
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
    charset_setting(static_cast<int>(&l - lines) + 1, &l.utf8);
    if (isatty(rfd)) make_raw(l);
    // A serial device has a rate of its own; a pseudo-terminal's is only a number.
    if (l.modem_lines && l.saved_tio_valid) {
        int bps = speed_bps(cfgetispeed(&l.saved_tio));
        if (bps > 0) l.bps = bps;
    }
    set_nonblocking(rfd, &l.saved_rfl);
    if (wfd != rfd) set_nonblocking(wfd, &l.saved_wfl);
    // Room for everything a line gathers before the host holds it back.
    l.store = byte_store::at(line_stores[&l - lines], sizeof line_stores[0]);
    pending_clear(l);
    setup_socket(l);
}

// The wire form of bytes on a line that encodes them (UTF-8 glyphs, telnet's doubled IAC),
// taken until batch_limit bytes wait; how many were taken.
int put_encoded(host_line& l, const uint8_t* buf, int len) {
    int used = 0;
    while (used < len && pending_size(l) < batch_limit) {
        uint8_t glyph[3], wire[9];
        const int n = l.utf8 ? utf8_encode(buf[used], glyph) : (glyph[0] = buf[used], 1);
        ++used;
        int width = 0;
        for (int i = 0; i < n; ++i) {
            if (l.telnet) width += telnet_encode_byte(l.tn, glyph[i], wire + width);
            else wire[width++] = glyph[i];
        }
        pending_append(l, wire, static_cast<size_t>(width));
    }
    return used;
}

// One read from the host into the line's buffer, as it came over the wire.
void fill(host_line& l) {
    l.in_at = l.in_len = 0;
    for (;;) {
        ssize_t n = read(l.rfd, line_input(l), input_size);
        if (n > 0) {
            l.in_len = static_cast<int>(n);
            return;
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
    // A line never asked for is as new: left alone, its record's pages stay untouched.
    if (!l.tried && !l.present && l.store.empty() && failures[&l - lines].setting.empty()) return;
    if (l.present && !l.hung_up) flush_pending(l);
    restore(l);
    if (l.present && l.owned) {
        close(l.rfd);
        if (l.wfd != l.rfd) close(l.wfd);
    }
    l = host_line{};
    failures[&l - lines] = {};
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
    bool utf8;
    std::string charset;
    if (!charset_setting(com, &utf8, &charset)) {
        fail(com, line_name, charset + " is neither CP437 nor UTF-8");
        return false;
    }
    if (line_name == "stdio") {
        // Whatever the host made of them (a pipe, a socket, a terminal), as long as they are.
        for (int fd : {0, 1})
            if (fcntl(fd, F_GETFD) < 0) {
                fail(com, line_name,
                     fd == 0 ? "standard input is not open" : "standard output is not open");
                return false;
            }
        setup(*l, 0, 1, false, false);
    } else if (line_name.rfind("fd:", 0) == 0) {
        // fd:N, or fd:N:raw for a socket whose telnet the BBS has already taken off.
        char* end = nullptr;
        long fd = std::strtol(line_name.c_str() + 3, &end, 10);
        bool raw = std::strcmp(end, ":raw") == 0;
        if (line_name.size() == 3 || !std::isdigit(static_cast<unsigned char>(line_name[3])) ||
            (*end && !raw) || fd < 0 || fd > 65535 || fcntl(static_cast<int>(fd), F_GETFD) < 0) {
            fail(com, line_name, "not an open descriptor");
            return false;
        }
        int f = static_cast<int>(fd);
        if (!isatty(f) && !is_socket(f)) {
            fail(com, line_name, kind_of(f) + ", neither a terminal nor a socket");
            return false;
        }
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
        int fd = open_device(com, line_name);
        if (fd < 0) return false;
        setup(*l, fd, fd, true, false);
    }
    return true;
}

bool hostline_open_failed(int com, hostline_failure* why) {
    host_line* l = line_of(com);
    if (!l || l->present || failures[com - 1].setting.empty()) return false;
    if (why) *why = {failures[com - 1].setting.c_str(), failures[com - 1].reason.c_str()};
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

bool hostline_is_serial(int com) {
    host_line* l = line_of(com);
    return l && l->present && l->modem_lines;
}

bool hostline_hung_up(int com) {
    host_line* l = line_of(com);
    if (!l || !l->present) return true;
    check_sighup();
    return l->hung_up;
}

int hostline_read(int com, uint8_t* buf, int max, int* line_chars) {
    if (line_chars) *line_chars = 0;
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
    // Telnet's commands are taken out here, as the line delivers them: they cost the line's
    // time like the data around them.
    const uint8_t* in = line_input(*l) + l->in_at;
    int got =
        l->telnet ? telnet_take(*l, in, n, buf) : (std::memcpy(buf, in, static_cast<size_t>(n)), n);
    if (l->utf8) got = utf8_take(*l, buf, got, buf);
    l->in_at += n;
    if (line_chars) *line_chars = n;
    return got;
}

int hostline_buffered(int com) {
    host_line* l = line_of(com);
    return (l && l->present) ? l->in_len - l->in_at : 0;
}

int hostline_bps(int com) {
    host_line* l = line_of(com);
    return (l && l->present) ? l->bps : line_default_bps;
}

int hostline_rows(int com) {
    host_line* l = line_of(com);
    if (!l || !l->present || l->hung_up) return 0;
    if (l->telnet) return l->tn.naws_rows;
    winsize ws{};
    for (int fd : {l->rfd, l->wfd})
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
    return 0;
}

int hostline_write(int com, const uint8_t* buf, int len) {
    host_line* l = line_of(com);
    if (!l || !l->present) return len;
    // The usual case, a byte or a few for a plain line with room: no more to decide. A
    // hang-up signal taken later drops what gathered, as it drops what the kernel holds.
    if (!l->telnet && !l->utf8 && !l->hung_up &&
        pending_size(*l) + static_cast<size_t>(len) < flush_at) {
        pending_append(*l, buf, static_cast<size_t>(len));
        return len;
    }
    check_sighup();
    if (l->hung_up) return len;  // sent into the void, as a UART without a modem would
    // The wire form of what is taken goes to pending at once (telnet's encoding carries
    // state); a full buffer takes nothing more until the host has taken some of it.
    int used = 0;
    if (!l->telnet && !l->utf8) {
        size_t room = pending_size(*l) < batch_limit ? batch_limit - pending_size(*l) : 0;
        used = len < static_cast<int>(room) ? len : static_cast<int>(room);
        pending_append(*l, buf, static_cast<size_t>(used));
    } else {
        used = put_encoded(*l, buf, len);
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
