// Host lines with real peers: a pseudo-terminal pair, pipes, sockets; hang-ups of each
// kind become DCD low; a slow reader paces the transmitter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <vextra/platform/hostline.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/signals.h>
#include <vextra/platform/uart.h>
#include <vextra/platform/wait.h>

using namespace vextra;

namespace {

const uint16_t B = 0x3F8;

std::string uart_take(int want, int waits = 300) {
    std::string got;
    while (static_cast<int>(got.size()) < want && waits-- > 0) {
        while (inportb(B + UART_LSR) & LSR_DR) got.push_back(static_cast<char>(inportb(B)));
        if (static_cast<int>(got.size()) < want) platform_wait(10);
    }
    return got;
}

std::string peer_take(int fd, size_t want) {
    std::string got;
    char buf[4096];
    while (got.size() < want) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        if (poll(&p, 1, 2000) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void uart_send(const std::string& s) {
    for (char c : s) {
        for (int i = 0; i < 100000 && !(inportb(B + UART_LSR) & LSR_THRE); ++i) platform_wait(1);
        outportb(B, static_cast<uint8_t>(c));
    }
}

void uart_flush() {
    for (int i = 0; i < 1000 && !(inportb(B + UART_LSR) & LSR_TEMT); ++i) platform_wait(1);
}

bool carrier() { return inportb(B + UART_MSR) & MSR_DCD; }

// Waits (briefly, through the waiting point) for the carrier to fall.
bool carrier_falls() {
    for (int i = 0; i < 200; ++i) {
        if (!carrier()) return true;
        platform_wait(10);
    }
    return false;
}

class HostLine : public ::testing::Test {
  protected:
    std::vector<int> fds;
    void SetUp() override { uart_reset_bus(); }
    void TearDown() override {
        uart_reset_bus();
        for (int fd : fds) close(fd);
        unsetenv("COM3");
        unsetenv("COM4");
    }
    void pty(int* master, int* slave) {
        ASSERT_EQ(openpty(master, slave, nullptr, nullptr, nullptr), 0);
        fds.push_back(*slave);
    }
    // COM1 on one end of a connected pair of sockets; the other end, the caller's, is
    // returned. The line's own end is sv[1] of the pair (*line when asked for).
    int socket_line(bool telnet, int* line = nullptr) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
        fds.push_back(sv[0]);
        fds.push_back(sv[1]);
        uart_attach_fds(1, sv[1], sv[1], telnet);
        if (line) *line = sv[1];
        return sv[0];
    }
};

TEST_F(HostLine, PseudoTerminalCarriesBytesBothWaysRawAndHasCarrier) {
    int m, s;
    pty(&m, &s);
    uart_attach_fd(1, s);
    EXPECT_EQ(inportb(B + UART_MSR) & 0xF0, MSR_CTS | MSR_DSR | MSR_DCD);
    outportb(B + UART_FCR, 0xC1);
    ASSERT_EQ(write(m, "hello\r\n\x03\x7f", 9), 9);
    EXPECT_EQ(uart_take(9), std::string("hello\r\n\x03\x7f"));  // raw: nothing translated
    uart_send("bye\n");
    uart_flush();
    EXPECT_EQ(peer_take(m, 4), "bye\n");
    close(m);
    EXPECT_TRUE(carrier_falls());
    EXPECT_EQ(inportb(B + UART_MSR) & MSR_DCD, 0);
    // Output still drains (into nothing) once the caller has gone.
    uart_send("more");
    for (int i = 0; i < 10; ++i) service_point();
    EXPECT_EQ(inportb(B + UART_LSR) & LSR_TEMT, LSR_TEMT);
}

// A caller's terminal that speaks UTF-8: the door's PC characters go out as the glyphs the
// sysop's screen shows, controls as they are; what the caller types comes back as its PC
// character, and a character CP437 lacks (or a glyph of a control) types nothing.
TEST_F(HostLine, AUtf8LineCarriesThePcCharactersAsGlyphs) {
    setenv("COM1_CHARSET", "utf-8", 1);
    for (const bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "telnet" : "pty");
        uart_reset_bus();
        int caller = -1;
        if (telnet) {
            caller = socket_line(true);
        } else {
            int s;
            pty(&caller, &s);
            fds.push_back(caller);
            uart_attach_fd(1, s);
        }
        outportb(B + UART_FCR, 0xC1);
        uart_send("A\xC9\xCD\xBB\x1b[0m\xB0\xFF\x82\x07\r\n");
        uart_flush();
        const std::string glyphs = "A╔═╗\x1b[0m░\u00A0é\x07\r\n";
        std::string got = peer_take(caller, glyphs.size());
        // On telnet the door's option offers come first (IAC, a verb, an option each).
        while (telnet && got.size() >= 3 && got[0] == '\xFF') got.erase(0, 3);
        got += peer_take(caller, glyphs.size() - std::min(got.size(), glyphs.size()));
        EXPECT_EQ(got, glyphs);
        const struct {
            std::string typed, taken;
            bool whole = true;  // false: the rest comes with the next
        } keys[] = {
            {"é", "\x82"},
            {"x€y", "xy"},  // no CP437 form
            {"♪☺⌂", ""},  // the glyphs of CR, Ctrl-A and DEL are not those keys
            {"\xC3", "", false},  // the first half of a character...
            {"\xA9", "\x82"},  // ...and its second, written apart
            {"\xC3Z", "Z"},  // a character cut short
            {"\xC1\x81\xE0\x81\x81\x80\xFE", ""},  // overlong forms and stray bytes
            {"█▀▄", "\xDB\xDF\xDC"},
        };
        for (const auto& k : keys) {
            const std::string typed = k.typed + (k.whole ? "." : "");  // the end of what to take
            ASSERT_EQ(write(caller, typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
            if (!k.whole) continue;
            EXPECT_EQ(uart_take(static_cast<int>(k.taken.size()) + 1), k.taken + ".") << k.typed;
        }
    }
    unsetenv("COM1_CHARSET");
}

TEST_F(HostLine, ACharsetThatIsNeitherIsNoLine) {
    int m, s;
    pty(&m, &s);
    fds.push_back(m);
    setenv("COM3", ttyname(s), 1);
    setenv("COM3_CHARSET", "LATIN1", 1);
    EXPECT_EQ(inportb(0x3E8 + UART_MSR) & MSR_DCD, 0);
    hostline_failure why{};
    ASSERT_TRUE(hostline_open_failed(3, &why));
    EXPECT_EQ(why.reason, std::string("COM3_CHARSET=LATIN1 is neither CP437 nor UTF-8"));
    unsetenv("COM3_CHARSET");
}

TEST_F(HostLine, ReceiveTakesNoMoreThanTheFifoHasRoomFor) {
    int m, s;
    pty(&m, &s);
    fds.push_back(m);
    uart_attach_fd(1, s);
    for (const uint8_t fcr : {uint8_t{0x00}, uint8_t{0xC1}}) {
        outportb(B + UART_FCR, fcr);
        const int capacity = fcr ? 16 : 1;
        std::string sent;
        for (int i = 0; i < 200; ++i) sent.push_back(static_cast<char>('A' + i % 50));
        ASSERT_EQ(write(m, sent.data(), sent.size()), 200);
        for (int i = 0; i < 2000 && uart_get(1).rx_count < capacity; ++i) platform_wait(2);
        // The rest waits on the host side; more looks bring in no more, and nothing overruns.
        for (int i = 0; i < 20; ++i) platform_wait(2);
        EXPECT_EQ(uart_get(1).rx_count, capacity);
        EXPECT_EQ(inportb(B + UART_LSR) & LSR_OE, 0);
        EXPECT_EQ(uart_take(200, 5000), sent);
    }
}

TEST_F(HostLine, EveryKindOfHangUpIsCarrierLoss) {
    enum kind {
        pty_master_closed,
        socket_peer_closed,
        tcp_reset,
        input_eof,
        output_reader_gone,
        sighup
    };
    for (kind k : {pty_master_closed, socket_peer_closed, tcp_reset, input_eof, output_reader_gone,
                   sighup}) {
        SCOPED_TRACE(k);
        uart_reset_bus();
        int peer = -1;
        if (k == pty_master_closed || k == sighup) {
            int s;
            pty(&peer, &s);
            uart_attach_fd(1, s);
        } else if (k == socket_peer_closed) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            fds.push_back(sv[0]);
            peer = sv[1];
            uart_attach_fd(1, sv[0]);
        } else if (k == tcp_reset) {
            int ls = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            socklen_t len = sizeof a;
            getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
            listen(ls, 1);
            peer = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            int fd = accept(ls, nullptr, nullptr);
            close(ls);
            fds.push_back(fd);
            uart_attach_fd(1, fd);
            struct linger lg {
                1, 0
            };
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        } else {
            int in[2], out[2];
            ASSERT_EQ(pipe(in), 0);
            ASSERT_EQ(pipe(out), 0);
            fds.push_back(in[0]);
            fds.push_back(out[1]);
            uart_attach_fds(1, in[0], out[1], false);
            peer = k == input_eof ? in[1] : out[0];
            fds.push_back(k == input_eof ? out[0] : in[1]);
        }
        EXPECT_TRUE(carrier());
        if (k == sighup) {
            fds.push_back(peer);
            raise(SIGHUP);
        } else {
            close(peer);
        }
        if (k == output_reader_gone) uart_send("x");  // only a write can find this one
        EXPECT_TRUE(carrier_falls());
        // Hung up for good, and the waiting point does not spin on the dead descriptor.
        platform_wait(1);
        EXPECT_FALSE(carrier());
    }
}

// SIGHUP stays carrier loss whatever changed its handling before the line opened, and one
// that came before the line was there is not the line's.
TEST_F(HostLine, SighupBeforeTheLineOpensIsNotItsHangUp) {
    signal(SIGHUP, SIG_IGN);
    signals_install();
    raise(SIGHUP);
    signal(SIGHUP, SIG_IGN);
    int m, s;
    pty(&m, &s);
    fds.push_back(m);
    uart_attach_fd(1, s);
    for (int i = 0; i < 3; ++i) platform_wait(1);
    EXPECT_TRUE(carrier());
    raise(SIGHUP);
    EXPECT_TRUE(carrier_falls());
}

TEST_F(HostLine, SlowReaderPacesTheTransmitter) {
    int m, s;
    pty(&m, &s);
    fds.push_back(m);
    uart_attach_fd(1, s);
    outportb(B + UART_FCR, 0xC7);
    const size_t total = 1 << 20;
    auto pattern = [](size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 9)); };
    std::atomic<size_t> received{0};
    std::atomic<bool> ok{true};
    std::thread reader([&] {
        uint8_t buf[1024];
        size_t at = 0;
        while (at < total) {
            struct pollfd p {
                m, POLLIN, 0
            };
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = read(m, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != pattern(at + static_cast<size_t>(i))) ok = false;
            at += static_cast<size_t>(n);
            received = at;
            std::this_thread::sleep_for(std::chrono::microseconds(1500));  // a slow modem
        }
    });
    // A polled sender: up to 16 bytes each time the holding register is empty.
    size_t sent = 0, held_back = 0;
    while (sent < total) {
        uint8_t lsr = inportb(B + UART_LSR);
        if (!(lsr & LSR_THRE)) {
            ++held_back;
            platform_wait(1);
            continue;
        }
        for (int i = 0; i < 16 && sent < total; ++i) outportb(B, pattern(sent++));
    }
    while (!(inportb(B + UART_LSR) & LSR_TEMT)) platform_wait(1);
    reader.join();
    EXPECT_EQ(received.load(), total);
    EXPECT_TRUE(ok.load());
    EXPECT_GT(held_back, 0u);  // the reader held the transmitter back
}

// A receive handler as the door's driver has it: one byte per look at IIR. It notes how many
// bytes each run took.
std::string isr_got;
std::vector<int> isr_runs;
void receive_isr() {
    uint8_t iir;
    int took = 0;
    while (!((iir = inportb(B + UART_IIR)) & 1)) {
        if ((iir & 6) == 4 && (inportb(B + UART_LSR) & LSR_DR)) {
            isr_got.push_back(static_cast<char>(inportb(B)));
            ++took;
        } else if ((iir & 6) == 0) {
            inportb(B + UART_MSR);
        }
    }
    isr_runs.push_back(took);
    outportb(0x20, 0x20);
}

int64_t real_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The receiver has a real line's timing: a lone key comes in with the character time-out, for
// which the waiting point wakes; a long burst enters at most a FIFO's worth per run of the
// handler and no faster than the line's character rate, and arrives whole and in order.
TEST_F(HostLine, InterruptDriverGetsSingleKeysAndBurstsAtTheLinesRate) {
    int m, s;
    pty(&m, &s);
    fds.push_back(m);
    uart_attach_fd(1, s);
    isr_got.clear();
    isr_runs.clear();
    set_vector(0x0C, receive_isr);
    disable();
    outportb(B + UART_FCR, 0xC1);  // FIFOs on, trigger at 14
    outportb(B + UART_MCR, inportb(B + UART_MCR) | MCR_OUT2);
    outportb(B + UART_IER, IER_RDA | IER_THRE);
    outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x10));
    enable();

    ASSERT_EQ(write(m, "k", 1), 1);
    int64_t start = real_ns();
    int waits = 0;
    while (isr_got.empty() && waits < 5) {
        platform_wait(10000);
        ++waits;
    }
    EXPECT_EQ(isr_got, "k");
    EXPECT_LE(waits, 3);  // woken by the key, then by its time-out; never a whole wait
    EXPECT_LT(real_ns() - start, 5000000000LL);

    isr_got.clear();
    isr_runs.clear();
    std::string burst;
    for (int i = 0; i < 10000; ++i) burst.push_back(static_cast<char>('a' + i % 26));
    start = real_ns();
    std::thread caller([&] {
        size_t at = 0;
        while (at < burst.size()) {
            ssize_t n = write(m, burst.data() + at, burst.size() - at);
            if (n > 0) at += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
    });
    while (isr_got.size() < burst.size() && real_ns() - start < 60000000000LL) platform_wait(1000);
    int64_t took = real_ns() - start;
    caller.join();
    EXPECT_EQ(isr_got, burst);
    int most = 0;
    for (int n : isr_runs) most = std::max(most, n);
    EXPECT_LE(most, 16);
    EXPECT_GE(took, (static_cast<int64_t>(burst.size()) - 16) * uart_char_ns(1));
}

// Polled with the FIFOs off (as the BIOS does), however often the program looks: each byte
// once, in order, and never an overrun.
TEST_F(HostLine, PolledReaderGetsEachByteOnceHoweverOftenItLooks) {
    int m, s;
    pty(&m, &s);
    fds.push_back(m);
    uart_attach_fd(1, s);
    std::string sent;
    for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<char>(' ' + i % 90));
    ASSERT_EQ(write(m, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string got;
    bool overrun = false;
    int64_t start = real_ns();
    while (got.size() < sent.size() && real_ns() - start < 30000000000LL) {
        uint8_t lsr = 0;
        for (int look = 0; look < 5; ++look)
            lsr |= inportb(B + UART_LSR);  // status polled again and again
        overrun |= (lsr & LSR_OE) != 0;
        if (lsr & LSR_DR) got.push_back(static_cast<char>(inportb(B)));
        else platform_wait(55);
    }
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(overrun);
}

// What a handler sends in one run leaves in one host write when it returns, and a host that
// takes nothing holds the transmitter back once the gathered burst is full.
TEST_F(HostLine, BurstOfOneHandlerRunLeavesInOneWrite) {
    int sv[2];
    sv[0] = socket_line(false, &sv[1]);
    ASSERT_GE(sv[0], 0);
    char buf[512];
    hostline_batch(true);
    std::string burst(300, 'x');
    EXPECT_EQ(hostline_write(1, reinterpret_cast<const uint8_t*>(burst.data()), 300), 300);
    EXPECT_EQ(recv(sv[0], buf, sizeof buf, MSG_DONTWAIT), -1);  // nothing yet
    hostline_batch(false);
    EXPECT_EQ(recv(sv[0], buf, sizeof buf, MSG_DONTWAIT), 300);  // all of it, at once

    // A peer that reads nothing: the socket fills, then the gathering, then nothing more is taken.
    int sndbuf = 4096;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    std::string chunk(1024, 'y');
    long taken = 0;
    for (int i = 0; i < 2000; ++i) {
        hostline_batch(true);
        taken += hostline_write(1, reinterpret_cast<const uint8_t*>(chunk.data()), 1024);
        hostline_batch(false);
    }
    EXPECT_LT(taken, 2000L * 1024);
    EXPECT_TRUE(hostline_output_pending(1));
    // Nothing was lost: the peer gets every byte taken, in order, once it reads.
    std::string got;
    for (;;) {
        ssize_t n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (!hostline_output_pending(1)) break;
        hostline_batch(false);
        struct pollfd p {
            sv[0], POLLIN, 0
        };
        poll(&p, 1, 100);
    }
    EXPECT_EQ(static_cast<long>(got.size()), taken);
}

// The transmitter's single bytes go into the gathered burst inline, runs go through
// hostline_write; mixed at random against a peer that reads at random, with partial host
// writes in between, every byte taken arrives once and in order.
TEST_F(HostLine, InlineBytesAndRunsArriveWholeAndInOrderThroughPartialWrites) {
    int sv[2];
    sv[0] = socket_line(false, &sv[1]);
    ASSERT_GE(sv[0], 0);
    int sndbuf = 4096;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    std::string taken, got;
    char buf[8192];
    auto read_some = [&](size_t most) {
        ssize_t n = recv(sv[0], buf, std::min(most, sizeof buf), MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    };
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    uint8_t value = 0;
    for (int step = 0; step < 200000; ++step) {
        const unsigned pick = next() % 100;
        if (pick < 90) {
            ++value;
            if (hostline_put_byte(1, value) || hostline_write(1, &value, 1) == 1)
                taken.push_back(static_cast<char>(value));
            else --value;  // held back: offered again later
        } else if (pick < 95) {
            uint8_t run[300];
            const int len = 1 + static_cast<int>(next() % sizeof run);
            for (int i = 0; i < len; ++i) run[i] = static_cast<uint8_t>(value + 1 + i);
            const int took = hostline_write(1, run, len);
            taken.append(reinterpret_cast<const char*>(run), static_cast<size_t>(took));
            value = static_cast<uint8_t>(value + took);
        } else if (pick < 99) {
            read_some(next() % 6000);
        } else {
            hostline_flush(1);
        }
    }
    for (int i = 0; i < 10000 && got.size() < taken.size(); ++i) {
        hostline_flush(1);
        read_some(sizeof buf);
    }
    ASSERT_GT(taken.size(), 100000u);
    EXPECT_EQ(got.size(), taken.size());
    EXPECT_TRUE(got == taken);
    EXPECT_FALSE(hostline_output_pending(1));
}

// A telnet line encodes every byte and a hung-up one drops them: neither takes a byte inline.
TEST_F(HostLine, TelnetAndHungUpLinesTakeNoByteInline) {
    ASSERT_GE(socket_line(true), 0);
    EXPECT_FALSE(hostline_put_byte(1, 0xFF));
    const uint8_t iac = 0xFF;
    EXPECT_EQ(hostline_write(1, &iac, 1), 1);  // taken the encoded way
    uart_reset_bus();

    const int caller = socket_line(false);
    ASSERT_GE(caller, 0);
    EXPECT_TRUE(hostline_put_byte(1, 'a'));
    EXPECT_TRUE(hostline_output_pending(1));
    fds.erase(std::find(fds.begin(), fds.end(), caller));
    close(caller);
    hostline_flush(1);  // the write fails: the caller is gone
    EXPECT_TRUE(hostline_hung_up(1));
    EXPECT_FALSE(hostline_put_byte(1, 'b'));
    EXPECT_FALSE(hostline_output_pending(1));
}

TEST_F(HostLine, BytesStillInTheTransmitterGoOutWhenTheProgramEnds) {
    int m, s;
    pty(&m, &s);
    fds.push_back(m);
    fflush(nullptr);  // the child's exit flushes nothing of the parent's twice
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        uart_reset_bus();
        uart_attach_fd(1, s);
        outportb(B + UART_FCR, 0xC1);
        for (char c : std::string("last words")) outportb(B, static_cast<uint8_t>(c));
        std::exit(0);  // with the FIFO not yet full, nothing has been written so far
    }
    EXPECT_EQ(peer_take(m, 10), "last words");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(HostLine, DevicePathIsPutRawAndBackAsItWas) {
    int m, s;
    pty(&m, &s);
    fds.push_back(m);
    setenv("COM4", ttyname(s), 1);
    struct termios before;
    tcgetattr(s, &before);
    ASSERT_TRUE(before.c_lflag & ICANON);
    EXPECT_TRUE(inportb(0x2E8 + UART_MSR) & MSR_DCD);
    struct termios during;
    tcgetattr(s, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(during.c_cc[VMIN], 1);
    EXPECT_EQ(during.c_cflag, before.c_cflag);  // speed and format as the BBS left them
    uart_reset_bus();
    struct termios after;
    tcgetattr(s, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(HostLine, InheritedDescriptorBecomesCloseOnExecAndSpeaksTelnet) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds.push_back(sv[1]);
    setenv("COM3", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    EXPECT_TRUE(inportb(0x3E8 + UART_MSR) & MSR_DCD);
    EXPECT_TRUE(fcntl(sv[0], F_GETFD) & FD_CLOEXEC);
    std::string offer = peer_take(sv[1], 15);
    EXPECT_EQ(offer,
              std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x1F", 15));
    // The platform owns an inherited descriptor: dropping DTR closes the connection.
    outportb(0x3E8 + UART_MCR, MCR_RTS);
    char c;
    EXPECT_EQ(read(sv[1], &c, 1), 0);
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);  // and lets the descriptor go
    EXPECT_FALSE(inportb(0x3E8 + UART_MSR) & MSR_DCD);
}

TEST_F(HostLine, RawInheritedSocketCarriesEveryByteAsItIs) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds.push_back(sv[1]);
    setenv("COM3", ("fd:" + std::to_string(sv[0]) + ":raw").c_str(), 1);
    const uint16_t P = 0x3E8;
    EXPECT_TRUE(inportb(P + UART_MSR) & MSR_DCD);
    outportb(P + UART_FCR, 0xC1);
    for (int b : {0xFF, 13, int('x')}) outportb(P, static_cast<uint8_t>(b));
    for (int i = 0; i < 100 && !(inportb(P + UART_LSR) & LSR_TEMT); ++i) platform_wait(1);
    EXPECT_EQ(peer_take(sv[1], 3), "\xFF\rx");  // no offers, IAC not doubled, no NUL
    ASSERT_EQ(write(sv[1], "\xFF\xFD\x01\r\0", 5), 5);
    std::string got;
    for (int i = 0; i < 300 && got.size() < 5; ++i) {
        while (inportb(P + UART_LSR) & LSR_DR) got.push_back(static_cast<char>(inportb(P)));
        platform_wait(10);
    }
    EXPECT_EQ(got, std::string("\xFF\xFD\x01\r\0", 5));
}

// A setting that names no usable line leaves the port without carrier and says why; the
// UART itself still works.
TEST_F(HostLine, BadNamesLeaveThePortWithoutCarrierAndSayWhy) {
    char file[] = "/tmp/hostline-file-XXXXXX";
    const int file_fd = mkstemp(file);
    ASSERT_GE(file_fd, 0);
    fds.push_back(file_fd);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fds.push_back(p[0]);
    fds.push_back(p[1]);
    const std::string pipe_line = "fd:" + std::to_string(p[0]);
    const std::string file_line = "fd:" + std::to_string(file_fd);
    const struct {
        std::string setting, reason;
    } cases[] = {
        {"/nonexistent/tty", "No such file or directory"},
        {file, "a regular file, not a terminal"},
        {"/dev/null", "a character device, not a terminal"},
        {"/tmp", "Is a directory"},
        {"fd:", "not an open descriptor"},
        {"fd:9999", "not an open descriptor"},
        {"fd:x1", "not an open descriptor"},
        {"fd:0:telnet", "not an open descriptor"},
        {"fd: 0", "not an open descriptor"},
        {pipe_line, "a pipe, neither a terminal nor a socket"},
        {file_line, "a regular file, neither a terminal nor a socket"},
        {"connect:127.0.0.1", "give it as connect:HOST:PORT"},
        {"listen:nohost.invalid:99999", ""},  // the resolver's own words
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        uart_reset_bus();
        setenv("COM3", c.setting.c_str(), 1);
        EXPECT_EQ(inportb(0x3E8 + UART_MSR) & MSR_DCD, 0);
        hostline_failure why{};
        ASSERT_TRUE(hostline_open_failed(3, &why));
        EXPECT_EQ(why.setting, c.setting);
        if (!c.reason.empty()) {
            EXPECT_EQ(why.reason, c.reason);
        }
        EXPECT_NE(why.reason, std::string());
        outportb(0x3E8, 'x');  // still a working UART
        EXPECT_EQ(inportb(0x3E8 + UART_LSR) & LSR_TEMT, LSR_TEMT);
    }
    unlink(file);
    // A line that opened has nothing to say, and neither has one never asked for.
    uart_reset_bus();
    int master, slave;
    pty(&master, &slave);
    fds.push_back(master);
    setenv("COM3", ttyname(slave), 1);
    EXPECT_NE(inportb(0x3E8 + UART_MSR) & MSR_DCD, 0);
    EXPECT_FALSE(hostline_open_failed(3, nullptr));
    EXPECT_FALSE(hostline_open_failed(4, nullptr));
}

TEST_F(HostLine, ListenWaitsForOneConnection) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    int port = ntohs(a.sin_port);
    setenv("COM4", ("listen:127.0.0.1:" + std::to_string(port)).c_str(), 1);
    int client = -1;
    std::thread caller([&] {
        for (int i = 0; i < 200; ++i) {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                client = c;
                return;
            }
            close(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    testing::internal::CaptureStderr();
    bool dcd = inportb(0x2E8 + UART_MSR) & MSR_DCD;  // blocks until the caller is there
    std::string said = testing::internal::GetCapturedStderr();
    caller.join();
    ASSERT_GE(client, 0);
    fds.push_back(client);
    EXPECT_TRUE(dcd);
    EXPECT_NE(said.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << said;
    EXPECT_EQ(peer_take(client, 15).size(), 15u);
    ASSERT_EQ(write(client, "hi", 2), 2);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 2; ++i) {
        while (inportb(0x2E8 + UART_LSR) & LSR_DR) got.push_back(static_cast<char>(inportb(0x2E8)));
        platform_wait(10);
    }
    EXPECT_EQ(got, "hi");
}

}  // namespace
