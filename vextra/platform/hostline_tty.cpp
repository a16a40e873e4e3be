// Ttys and pseudo-terminals as host lines: opened raw, the BBS's speed and character format
// kept; a serial device's modem lines are the UART's, a pseudo-terminal has none.
#include <vextra/platform/hostline_impl.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vextra::hostline_impl {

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

int open_device(int com, const std::string& path) {
    int fd;
    do fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(com, path, std::strerror(errno));
    } else if (!isatty(fd)) {
        // A file or a pipe of that name reads as a caller who hung up at once.
        fail(com, path, kind_of(fd) + ", not a terminal");
        close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace vextra::hostline_impl
