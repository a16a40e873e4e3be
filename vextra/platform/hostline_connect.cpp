// connect:HOST:PORT: a BBS that listens for its door (and relays the caller's bytes as they
// are) is called once; the connection is the line.
#include <vextra/platform/hostline_impl.h>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vextra::hostline_impl {

// Resolves the host and port, then tries the addresses found, IPv4 or IPv6, in turn until one
// connects. The connected socket goes back still blocking and open; -1 means fail has already been
// given the reason.
int connect_one(int com, const std::string& line_name) {
    std::string host, port;
    split_host_port(line_name, host, port);
    // A setting without a colon, such as 5000, splits into an empty host and port 5000, so it ends
    // here before any lookup.
    if (host.empty() || port.empty()) {
        fail(com, "connect:" + line_name, "give it as connect:HOST:PORT");
        return -1;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        fail(com, "connect:" + line_name, gai_strerror(rc));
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
            // Kept before close can change errno; when no address connects, the last one's error
            // is reported.
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) fail(com, "connect:" + line_name, std::strerror(err));
    return fd;
}

}  // namespace vextra::hostline_impl
