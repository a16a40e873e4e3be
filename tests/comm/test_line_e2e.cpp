// The line from the caller's chair: the door's output routing over the real driver, the
// UART model and a host line that the platform opens from COM1 (a pseudo-terminal by
// its path, or a socket handed over as fd:N and spoken to in telnet).
#include "comm_fixture.h"

#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include <vextra/display/output.h>
#include <vextra/support/dosfile.h>
#include <vextra/comm/serial_impl.h>
#include "tests/common/board.h"

using namespace vextra;

using comm_test_support::wait_hook;

namespace {

// The caller's end of the line: a pty master, or a socket whose telnet commands are
// taken out of what it reads.
class line_e2e : public comm_test {
  protected:
    int caller = -1;
    int door_end = -1;  // the door's socket; the platform owns it once handed over
    int slave_watch = -1;  // the pty's slave end, only to see when written bytes are there
    bool telnet = false;

    void TearDown() override {
        comm_test::TearDown();
        if (caller >= 0) close(caller);
        if (slave_watch >= 0) close(slave_watch);
        unsetenv("COM1");
        unsetenv("DOSDRIVE_C");
    }

    void open_pty() {
        int s = -1;
        ASSERT_EQ(openpty(&caller, &s, nullptr, nullptr, nullptr), 0);
        struct termios t;
        tcgetattr(caller, &t);
        cfmakeraw(&t);
        tcsetattr(caller, TCSANOW, &t);
        fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
        setenv("COM1", ttyname(s), 1);
        slave_watch = open(ttyname(s), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        close(s);
    }

    void open_socket() {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        caller = sv[0];
        door_end = sv[1];
        fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
        setenv("COM1", ("fd:" + std::to_string(door_end)).c_str(), 1);
        telnet = true;
    }

    void start(bool use_socket) {
        if (use_socket) open_socket();
        else open_pty();
        com_open();
        ASSERT_TRUE(until([] { return com_carrier(); }));
        get();  // the socket's telnet offer
    }

    void send(std::string_view bytes) {
        ASSERT_EQ(write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until want bytes of text came or the line has been quiet for a while.
    std::string get(std::size_t want = SIZE_MAX) {
        std::string got;
        int quiet = 0;
        while (got.size() < want && quiet < 50) {
            service_point();
            uint8_t buf[512];
            ssize_t n = read(caller, buf, sizeof buf);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) take(buf[i], got);
                quiet = 0;
            } else {
                poll(nullptr, 0, 1);
                ++quiet;
            }
        }
        return got;
    }

    // Telnet on the caller's side: commands out, IAC IAC is one FFh.
    int iac_state = 0;
    void take(uint8_t b, std::string& got) {
        if (!telnet) {
            got += static_cast<char>(b);
            return;
        }
        switch (iac_state) {
            case 0:
                if (b == 255) iac_state = 1;
                else got += static_cast<char>(b);
                break;
            case 1:
                if (b == 255) {
                    got += static_cast<char>(b);
                    iac_state = 0;
                } else if (b >= 251) iac_state = 2;  // WILL/WONT/DO/DONT and an option
                else if (b == 250) iac_state = 3;  // subnegotiation
                else iac_state = 0;
                break;
            case 2: iac_state = 0; break;
            case 3:
                if (b == 255) iac_state = 4;
                break;
            case 4: iac_state = (b == 240) ? 0 : 3; break;
        }
    }

    bool caller_sees_eof() {
        return until([&] {
            uint8_t b;
            ssize_t n = read(caller, &b, 1);
            return n == 0 || (n < 0 && errno != EAGAIN);
        });
    }
};

class line_both : public line_e2e, public ::testing::WithParamInterface<bool> {};

std::string line_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "telnet" : "pty";
}

TEST_P(line_both, colour_reaches_the_caller_only_with_ansi_graphics) {
    start(GetParam());
    door.ansi_graphics = true;
    display_mac_ln("$RED$Red @X1FBlue");
    door.ansi_graphics = false;
    display_mac_ln("$RED$Red @X1FBlue");
    com_drain();
    EXPECT_EQ(get(), "\x1b[0;1;31mRed \x1b[0;1;44mBlue\r\nRed Blue\r\n");
}

TEST_P(line_both, ctrl_s_pauses_and_any_byte_resumes) {
    start(GetParam());
    send("\x13");
    ASSERT_TRUE(until([] { return output_paused; }));
    display_mac_ln("Held back");
    EXPECT_EQ(get(), "");
    send("q");
    EXPECT_EQ(get(11), "Held back\r\n");
    EXPECT_FALSE(com_char_ready());
}

TEST_P(line_both, ctrl_k_throws_queued_output_away_and_says_so) {
    start(GetParam());
    send("\x13");
    ASSERT_TRUE(until([] { return output_paused; }));
    for (int i = 0; i < 5; ++i) display_mac_ln("Never seen");
    ASSERT_GT(tx_ring.count, 0);
    send(" \x0b");  // the blank resumes output, Ctrl-K throws it away at once
    ASSERT_TRUE(until([] { return tx_ring.count == 0 && door.nonstop_count == 9000; }));
    display_mac_ln("Next");
    com_drain();
    EXPECT_EQ(get(), "^K\r\nNext\r\n");
}

TEST_P(line_both, hang_up_during_output_logs_the_caller_off_once) {
    fixture::board b;  // the caller log on drive C:, by a DOS name
    setenv("DOSDRIVE_C", b.dir().c_str(), 1);
    b.write("CALLERS", std::string());
    savestr(door.board_cfg.caller_log_path, "C:\\CALLERS");
    sys_flag_set(SYS_DISPLAY_FLAG, true);
    start(GetParam());
    display_mac_ln("Before");
    EXPECT_EQ(get(8), "Before\r\n");
    close(caller);
    caller = -1;
    ASSERT_TRUE(until([] { return !com_carrier(); }));  // the platform has seen the hang-up
    for (int i = 0; i < 3; ++i) display_mac_ln("Into the void");
    EXPECT_TRUE(door.logging_off);
    std::string local(crt_test_stdout());
    EXPECT_EQ(local.find("Carrier Lost ..."), local.rfind("Carrier Lost ..."));
    EXPECT_NE(local.find("Carrier Lost ..."), std::string::npos);
    EXPECT_EQ(b.read_text("CALLERS"),
              std::string("      Carrier Lost ...") + std::string(62 - 22, ' ') + "\r\n");
}

TEST_P(line_both, off_hook_dialogue_with_a_modem_on_the_line) {
    start(GetParam());
    savestr(door.board_cfg.off_hook_command, "ATH1");
    std::string heard, command;
    wait_hook() = [&] {
        uart_pump(1, true);  // see the fake modem in test_carrier.cpp
        struct pollfd p = {caller, POLLIN, 0};
        poll(&p, 1, 2);  // the door's bytes may still be on their way through the pty
        uint8_t buf[256];
        ssize_t n;
        std::string text;
        while ((n = read(caller, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i) take(buf[i], text);
        for (char c : text) {
            heard += c;
            if (c != '\r') {
                command += c;
                continue;
            }
            if (command.empty()) continue;
            std::string answer = command + "\r\r\nOK\r\n";
            command.clear();
            send(answer);
            if (slave_watch >= 0) {  // wait until the pty has passed it on
                struct pollfd s = {slave_watch, POLLIN, 0};
                poll(&s, 1, 200);
            }
        }
    };
    modem_off_hook();
    wait_hook() = nullptr;
    if (GetParam()) {
        // A socket has no modem behind it: the DTR drop at the start of the pass closes
        // the connection, the command gets no answer, and the dialogue ends there.
        EXPECT_EQ(heard, "");
        EXPECT_EQ(std::string(crt_test_stdout()), "Going Off-Hook ...? \r\n");
        EXPECT_TRUE(caller_sees_eof());
    } else {
        EXPECT_EQ(heard, "\rATH1\r");
        EXPECT_EQ(std::string(crt_test_stdout()), "Going Off-Hook ...OK \r\n");
    }
}

TEST_P(line_both, off_hook_with_nothing_answering_ends_after_one_pass) {
    start(GetParam());
    savestr(door.board_cfg.off_hook_command, "ATH1");
    int64_t t0 = comm_test_support::clock_ms();
    modem_off_hook();
    int64_t took = comm_test_support::clock_ms() - t0;
    EXPECT_EQ(std::string(crt_test_stdout()), "Going Off-Hook ...? \r\n");
    EXPECT_GT(took, 10000);  // two silent time-outs and the DTR blip
    EXPECT_LT(took, 14000);
    if (GetParam()) {
        EXPECT_TRUE(caller_sees_eof());
    } else {
        EXPECT_EQ(get(), "\rATH1\r");
    }
}

TEST_P(line_both, hang_up_drops_the_line) {
    start(GetParam());
    display_mac_ln("Goodbye");
    hang_up();
    EXPECT_EQ(get(9), "Goodbye\r\n");
    EXPECT_EQ(uart_get(1).mcr & MCR_DTR, 0);
    if (GetParam()) {
        EXPECT_TRUE(caller_sees_eof());  // on a socket, DTR down closes it
    }
}

INSTANTIATE_TEST_SUITE_P(lines, line_both, ::testing::Bool(), line_name);

}  // namespace
