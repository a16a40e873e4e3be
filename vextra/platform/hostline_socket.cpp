// Sockets as host lines, and the telnet spoken on them: the connection ends as a client
// expects, with what was sent delivered.
#include <vextra/platform/hostline_impl.h>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vextra::hostline_impl {

bool is_socket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void setup_socket(host_line& l) {
    if (l.socket) {
        // An echo is one small segment that must not wait for the last one's acknowledgement.
        int one = 1;
        setsockopt(l.rfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (l.telnet) {
        std::string offers;
        telnet_start(l.tn, offers);
        pending_append(l, offers.data(), offers.size());
    }
}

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

int telnet_take(host_line& l, const uint8_t* wire, int n, uint8_t* data) {
    std::string replies;
    int got = telnet_decode(l.tn, wire, n, data, replies);
    // The answers go with the door's next write to the host; a client that reads nothing
    // while its requests pile up gets no more of them.
    if (!l.hung_up && pending_size(l) < batch_limit)
        pending_append(l, replies.data(), replies.size());
    return got;
}

ssize_t put(const host_line& l, const void* buf, size_t n) {
    if (l.socket) return send(l.wfd, buf, n, MSG_NOSIGNAL);
    return write(l.wfd, buf, n);
}

namespace {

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

}  // namespace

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

}  // namespace vextra::hostline_impl
