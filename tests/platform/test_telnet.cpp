// Telnet: the parser against byte sequences (whole and split), and the door's side of the
// negotiation over a socket pair with IAC in both directions.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <vextra/platform/ports.h>
#include <vextra/platform/telnet.h>
#include <vextra/platform/uart.h>
#include <vextra/platform/wait.h>

using namespace vextra;

namespace {

std::string S(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

const int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;

struct decoded {
    std::string data, replies;
};

decoded decode(telnet_state& t, const std::string& wire, size_t piece) {
    decoded d;
    for (size_t at = 0; at < wire.size(); at += piece) {
        std::string part = wire.substr(at, piece);
        uint8_t out[512];
        int n = telnet_decode(t, reinterpret_cast<const uint8_t*>(part.data()),
                              static_cast<int>(part.size()), out, d.replies);
        d.data.append(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    return d;
}

TEST(Telnet, InputCommandsAndLineEnds) {
    struct {
        const char* what;
        std::string wire, data, replies;
    } table[] = {
        {"plain", "hello", "hello", ""},
        {"doubled IAC is one FF", S({'a', IAC, IAC, 'b'}), S({'a', 255, 'b'}), ""},
        {"commands vanish", S({'a', IAC, 241, IAC, 249, 'b'}), "ab", ""},
        {"are you there: answered", S({'a', IAC, 246, 'b'}), "ab", "\r\n[Yes]\r\n"},
        {"whole subnegotiation vanishes",
         S({'x', IAC, SB, 24, 0, 'V', 'T', IAC, IAC, 1, IAC, SE, 'y'}), "xy", ""},
        {"CR NUL and CR LF give CR", S({'a', 13, 0, 'b', 13, 10, 'c', 13, 13, 10}),
         S({'a', 13, 'b', 13, 'c', 13, 13}), ""},
        {"LF and NUL alone stay", S({10, 0, 'z'}), S({10, 0, 'z'}), ""},
        {"answers to our offers: no reply", S({IAC, DO, 1, IAC, DO, 3, IAC, DO, 0, IAC, WILL, 0}),
         "", ""},
        {"unknown options refused", S({IAC, DO, 24, IAC, WILL, 32}), "",
         S({IAC, WONT, 24, IAC, DONT, 32})},
        {"the client's window size: an answer to our offer", S({IAC, WILL, 31}), "", ""},
        {"client's go-ahead suppression accepted", S({IAC, WILL, 3}), "", S({IAC, DO, 3})},
        {"a refused offer is not offered again", S({IAC, DONT, 1, IAC, DONT, 1}), "", ""},
    };
    for (auto& row : table) {
        for (size_t piece : {size_t(1), size_t(2), size_t(1000)}) {
            telnet_state t;
            std::string offers;
            telnet_start(t, offers);
            decoded d = decode(t, row.wire, piece);
            EXPECT_EQ(d.data, row.data) << row.what << " in pieces of " << piece;
            EXPECT_EQ(d.replies, row.replies) << row.what << " in pieces of " << piece;
        }
    }
}

TEST(Telnet, TheClientsWindowSizeIsKept) {
    struct {
        const char* what;
        std::string wire;
        uint16_t cols, rows;
    } table[] = {
        {"80 by 24", S({IAC, SB, 31, 0, 80, 0, 24, IAC, SE}), 80, 24},
        {"a doubled IAC is a byte of it", S({IAC, SB, 31, 0, IAC, IAC, 1, 44, IAC, SE}), 255, 300},
        {"the last one holds",
         S({IAC, SB, 31, 0, 80, 0, 24, IAC, SE, IAC, SB, 31, 0, 132, 0, 50, IAC, SE}), 132, 50},
        {"too short", S({IAC, SB, 31, 0, 80, 0, IAC, SE}), 0, 0},
        {"too long", S({IAC, SB, 31, 0, 80, 0, 24, 0, IAC, SE}), 0, 0},
        {"another option's", S({IAC, SB, 24, 0, 80, 0, 24, IAC, SE}), 0, 0},
    };
    for (auto& row : table) {
        for (size_t piece : {size_t(1), size_t(3), size_t(1000)}) {
            telnet_state t;
            std::string offers;
            telnet_start(t, offers);
            const decoded d = decode(t, row.wire + "x", piece);
            EXPECT_EQ(d.data, "x") << row.what;
            EXPECT_EQ(t.naws_cols, row.cols) << row.what << " in pieces of " << piece;
            EXPECT_EQ(t.naws_rows, row.rows) << row.what << " in pieces of " << piece;
        }
    }
}

TEST(Telnet, OnlyChangesOfStateAreAcknowledged) {
    telnet_state t;
    std::string offers;
    telnet_start(t, offers);
    EXPECT_EQ(offers, S({IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 0, IAC, DO, 31}));
    // Agreed, then asked again: silence. Switched off: one WONT. Off again: silence.
    // Asked on again: one WILL.
    // clang-format off
    struct { std::string wire, replies; } steps[] = {
        {S({IAC, DO, 1}), ""}, {S({IAC, DO, 1}), ""}, {S({IAC, DONT, 1}), S({IAC, WONT, 1})},
        {S({IAC, DONT, 1}), ""}, {S({IAC, DO, 1}), S({IAC, WILL, 1})},
        {S({IAC, WILL, 0}), ""}, {S({IAC, WONT, 0}), S({IAC, DONT, 0})}, {S({IAC, WONT, 0}), ""},
        {S({IAC, WILL, 0}), S({IAC, DO, 0})},
    };
    // clang-format on
    for (auto& s : steps) EXPECT_EQ(decode(t, s.wire, 100).replies, s.replies);
}

TEST(Telnet, AClientThatAsksForEverGetsABoundedAnswer) {
    // The same refused option asked for again and again is refused once; every option asked
    // for, and "are you there" without end, never keep more than the limit unsent.
    struct {
        const char* what;
        std::string one, replies;
    } table[] = {
        {"DO 5 for ever", S({IAC, DO, 5}), S({IAC, WONT, 5})},
        {"WILL 24 for ever", S({IAC, WILL, 24}), S({IAC, DONT, 24})},
        {"NOP for ever", S({IAC, 241}), ""},
    };
    for (auto& row : table) {
        telnet_state t;
        std::string offers;
        telnet_start(t, offers);
        std::string flood;
        for (int i = 0; i < 20000; ++i) flood += row.one;
        EXPECT_EQ(decode(t, flood + "x", 4096).replies, row.replies) << row.what;
    }
    telnet_state t;
    std::string offers;
    telnet_start(t, offers);
    std::string flood;
    for (int round = 0; round < 50; ++round)
        for (int opt = 0; opt < 256; ++opt) flood += S({IAC, DO, opt, IAC, WILL, opt, IAC, 246});
    const decoded d = decode(t, flood + "x", 4096);
    EXPECT_LE(d.replies.size(), TN_REPLY_LIMIT);
    EXPECT_EQ(d.data, "x");
}

TEST(Telnet, OutputDoublesIacAndEndsABareCrWithNulOutsideBinary) {
    auto wire = [](telnet_state& t, const std::string& data) {
        std::string w;
        for (char c : data) {
            uint8_t out[3];
            w.append(reinterpret_cast<char*>(out),
                     static_cast<size_t>(telnet_encode_byte(t, static_cast<uint8_t>(c), out)));
        }
        return w;
    };
    telnet_state t;
    std::string offers;
    telnet_start(t, offers);
    // Binary offered but not yet agreed, then refused: a bare CR is CR NUL (the NUL goes with
    // the byte after it, which may come in a later write), CR LF stays.
    EXPECT_EQ(wire(t, S({'A', 0xFF, 13, 10, 13, 'x', 13})),
              S({'A', IAC, IAC, 13, 10, 13, 0, 'x', 13}));
    EXPECT_EQ(wire(t, S({13, 0xFF})), S({0, 13, 0, IAC, IAC}));
    decode(t, S({IAC, DONT, 0}), 3);
    EXPECT_EQ(wire(t, S({13, 'y', 13, 10})), S({13, 0, 'y', 13, 10}));
    // Agreed: every byte as it is, IAC doubled.
    decode(t, S({IAC, DO, 0}), 3);
    EXPECT_EQ(wire(t, S({13, 'x', 0xFF, 13})), S({13, 'x', IAC, IAC, 13}));
    EXPECT_EQ(wire(t, S({'z'})), "z");
}

class TelnetLine : public ::testing::Test {
  protected:
    int sv[2] = {-1, -1};
    void SetUp() override {
        uart_reset_bus();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        uart_attach_fd(2, sv[0]);
        outportb(0x2FA, 0xC1);
    }
    void TearDown() override {
        uart_reset_bus();
        close(sv[0]);
        close(sv[1]);
    }
    std::string client_read(size_t want) {
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            service_point();
            struct pollfd p {
                sv[1], POLLIN, 0
            };
            if (poll(&p, 1, 10) > 0) {
                char buf[512];
                ssize_t n = read(sv[1], buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
        return got;
    }
    std::string door_read(size_t want) {
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            while (inportb(0x2FD) & LSR_DR) got.push_back(static_cast<char>(inportb(0x2F8)));
            if (got.size() < want) platform_wait(5);
        }
        return got;
    }
};

TEST_F(TelnetLine, NegotiatesAndCarriesIacBothWays) {
    EXPECT_EQ(client_read(15),
              S({IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 0, IAC, DO, 31}));
    std::string from_client =
        S({IAC, DO, 1,  IAC, DO, 3,  IAC, DO,  0,   IAC, WILL, 0, 'h', 'i', IAC, IAC,
           IAC, DO, 24, IAC, SB, 24, 0,   'x', IAC, SE,  13,   0, 'o', 'k', 13,  10});
    ASSERT_EQ(write(sv[1], from_client.data(), from_client.size()),
              static_cast<ssize_t>(from_client.size()));
    EXPECT_EQ(door_read(7), S({'h', 'i', 255, 13, 'o', 'k', 13}));
    EXPECT_EQ(client_read(3), S({IAC, WONT, 24}));  // the one refusal, and nothing else
    for (int b : {int('a'), 0xFF, int('b'), 0xFF, 0xFF}) {
        while (!(inportb(0x2FD) & LSR_THRE)) platform_wait(1);
        outportb(0x2F8, static_cast<uint8_t>(b));
    }
    EXPECT_EQ(client_read(8), S({'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}));
    EXPECT_TRUE(inportb(0x2FE) & MSR_DCD);
}

TEST_F(TelnetLine, DroppingDtrClosesTheConnectionAfterTheLastBytes) {
    client_read(15);
    for (int b : {'b', 'y', 'e'}) outportb(0x2F8, static_cast<uint8_t>(b));
    for (int i = 0; i < 100 && !(inportb(0x2FD) & LSR_TEMT); ++i) platform_wait(1);
    outportb(0x2FC, MCR_RTS | MCR_OUT2);
    EXPECT_EQ(client_read(100), "bye");  // then the end of the stream
    EXPECT_FALSE(inportb(0x2FE) & MSR_DCD);
    // Raising DTR again does not bring the caller back.
    outportb(0x2FC, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_FALSE(inportb(0x2FE) & MSR_DCD);
}

TEST_F(TelnetLine, ClientLeavingIsCarrierLoss) {
    client_read(15);
    EXPECT_TRUE(inportb(0x2FE) & MSR_DCD);
    shutdown(sv[1], SHUT_RDWR);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        platform_wait(5);
        gone = !(inportb(0x2FE) & MSR_DCD);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
