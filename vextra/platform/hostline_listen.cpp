// listen:[HOST:]PORT: the door waits for one TCP connection, to be tried with a telnet client.
#include <vextra/platform/hostline_impl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vextra::hostline_impl {

// Binds the first local address that works, waits with no time limit for one connection and
// returns its descriptor, or -1 once fail has been given the reason. The listening socket is
// closed before returning, so a call yields at most one connection.
int accept_one(int com, const std::string& line_name) {
    std::string host, port;
    split_host_port(line_name, host, port);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    struct addrinfo* res = nullptr;
    // With AI_PASSIVE a null host means the wildcard address: 2323 alone listens on every
    // interface, localhost:2323 only on loopback.
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        fail(com, "listen:" + line_name, gai_strerror(rc));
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
        // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
        setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(ls, a->ai_addr, a->ai_addrlen) != 0 || listen(ls, 1) != 0) {
            err = errno;
            close(ls);
            ls = -1;
        }
    }
    freeaddrinfo(res);
    if (ls < 0) {
        fail(com, "listen:" + line_name, std::strerror(err));
        return -1;
    }
    std::fprintf(stderr, "COM%d: waiting for a telnet connection on %s:%s\n", com,
                 host.empty() ? "*" : host.c_str(), port.c_str());
    int fd;
    do fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // Saved before close can change errno; it matters only when accept4 failed.
    err = errno;
    close(ls);
    if (fd < 0) fail(com, "listen:" + line_name, std::strerror(err));
    return fd;
}

}  // namespace vextra::hostline_impl
