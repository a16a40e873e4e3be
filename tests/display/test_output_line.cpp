// What the caller receives: output routed to COM1, whose host line is a pseudo-terminal
// with the test on the other side.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>

#include <vextra/comm/serial.h>
#include <vextra/platform/hostline.h>
#include <vextra/platform/uart.h>
#include <vextra/platform/wait.h>
#include <vextra/comm/serial_impl.h>
#include "test_output_fixture.h"

using namespace vextra;

namespace {

class line_test : public output_test {
  protected:
    void SetUp() override {
        output_test::SetUp();
        uart_reset_bus();
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        uart_attach_fd(1, slave);
        serial_rings_clear();
        pause_char = 0x13;
        output_paused = false;
        door.board_cfg.com_port = 1;
        door.local_mode = false;
        door.serial_via_bios = false;
        com_open();
    }
    void TearDown() override {
        com_close();
        uart_reset_bus();
        if (master >= 0) close(master);
        close(slave);
        output_test::TearDown();
    }
    // What the caller has been sent so far; the pending rest too when drain is set.
    std::string received(bool drain = true) {
        if (drain) com_drain();
        std::string got;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, drain ? 50 : 0) <= 0) break;
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    int master = -1, slave = -1;
};

TEST_F(line_test, caller_and_local_screen_get_the_same_text) {
    door.ansi_graphics = true;
    display_mac_ln("$RED$Hello @X1FThere");
    const std::string want = "\x1b[0;1;31mHello \x1b[0;1;44mThere\r\n";
    EXPECT_EQ(received(), want);
    EXPECT_EQ(shown(), want);
}

TEST_F(line_test, the_caller_gets_the_bell_that_the_local_screen_does_not) {
    sys_flag_set(SYS_ALARM_FLAG, false);
    emit("\x07Hi");
    EXPECT_EQ(received(), "\x07Hi");
    EXPECT_EQ(shown(), "Hi");
    EXPECT_EQ(door.current_line, "Hi");
}

TEST_F(line_test, local_mode_sends_nothing_to_the_line) {
    door.local_mode = true;
    display_ln("only here");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(shown(), "only here\r\n");
}

TEST_F(line_test, erase_line_reaches_the_caller) {
    emit("0123456789");
    erase_line(5);
    EXPECT_EQ(received(), "0123456789\r" + std::string(15, ' ') + "\r");
}

// The screen's row as the cells hold it, trailing blanks removed.
std::string screen_row(int row) {
    std::string r;
    for (int col = 1; col <= 80; ++col) r += static_cast<char>(crt_cell_at(col, row).ch);
    return r.substr(0, r.find_last_not_of(' ') + 1);
}

// A caller's name, or another caller's words, are shown and never obeyed: the caller gets a
// dot for each control character, the sysop's screen and standard output its glyph; the
// line's own colour and line end still act.
TEST_F(line_test, text_shown_never_obeyed_reaches_the_caller_as_dots_and_the_sysop_as_glyphs) {
    door.ansi_graphics = true;
    door.full_name = "EVIL\x1b[2J\x07\r";
    display_mac("$RED$Hi @USER@!");
    EXPECT_EQ(received(), "\x1b[0;1;31mHi EVIL.[2J..!");
    EXPECT_EQ(shown(), "\x1b[0;1;31mHi EVIL\u2190[2J\u2022\u266a!");
    EXPECT_EQ(screen_row(1), "Hi EVIL\x1b[2J\x07\r!");
    EXPECT_EQ(door.current_line, "\x1b[0;1;31mHi EVIL.[2J..!");
    newline();

    // A door's text from a file or another caller: the line's own controls act, the others
    // are shown, and nothing reaches the colour interpreter. Longer than a line, too.
    received();
    shown();
    const std::string words = "one\x1b[2Jtwo\x07\x0c\x9b" + std::string(300, 'w') + "\r\n";
    display_safe(words);
    std::string want_caller = words;
    want_caller[3] = '.';
    want_caller[11] = '.';
    EXPECT_EQ(received(), want_caller);
    EXPECT_EQ(shown(), "one\u2190[2Jtwo\x07\u2640\u00a2" + std::string(300, 'w') + "\r\n");
    EXPECT_EQ(screen_row(1), "Hi EVIL\x1b[2J\x07\r!");  // not cleared
    EXPECT_EQ(screen_row(2).substr(0, 12), "one\x1b[2Jtwo\x0c\x9b");
}

TEST_F(line_test, a_long_listing_arrives_whole_and_in_order) {
    std::string want, got;
    for (int i = 0; i < 400; ++i) {
        const std::string row = "line " + std::to_string(i) + std::string(60, '.');
        display_ln(row);
        want += row + "\r\n";
        EXPECT_LE(tx_ring.count, 2400 + 70);
        got += received(false);  // the caller reads as it goes
    }
    got += received();
    EXPECT_EQ(got, want);
}

// A caller whose terminal stops reading for a while, then reads again: it reads at the
// platform's waits (where a reader's progress shows), reading nothing for the first ones.
struct stop_then_read {
    int fd = -1;
    int stopped_waits_left = 0;
    bool held_when_resumed = false;
    std::string got;
    static stop_then_read& the() {
        static stop_then_read r;
        return r;
    }
    static int fill(struct pollfd*, int) {
        stop_then_read& r = the();
        if (r.fd < 0) return 0;
        if (r.stopped_waits_left > 0) {
            if (--r.stopped_waits_left == 0) r.held_when_resumed = hostline_output_full(1);
            return 0;
        }
        char buf[65536];
        ssize_t n;
        while ((n = read(r.fd, buf, sizeof buf)) > 0)
            r.got.append(buf, static_cast<std::size_t>(n));
        return 0;
    }
};

TEST_F(line_test,
       a_reader_that_stops_and_resumes_gets_every_byte_once_in_order_as_the_screen_shows) {
    door.ansi_graphics = true;
    door.nonstop_count = -30000;  // no More? prompts
    stop_then_read& reader = stop_then_read::the();
    reader = {};
    reader.fd = master;
    reader.stopped_waits_left = 20;
    platform_add_wait_source(stop_then_read::fill, nullptr);
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        const std::string row =
            "Row " + std::to_string(i) + " " + std::string(70, static_cast<char>('a' + i % 26));
        display_mac_ln((i % 2 ? "$GREEN$" : "$CYAN$") + row);
        want += (i % 2 ? "\x1b[0;1;32m" : "\x1b[0;1;36m") + row + "\r\n";
    }
    const std::string got = reader.got + received();
    reader.fd = -1;
    EXPECT_EQ(reader.stopped_waits_left, 0);
    EXPECT_TRUE(reader.held_when_resumed);  // the line had filled and taken no more
    EXPECT_FALSE(door.logging_off);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);  // whole, in order, nothing twice (not printed: 270 KB)
    EXPECT_TRUE(shown() == got);
}

TEST_F(line_test, a_caller_who_paused_and_hung_up_does_not_hold_the_line_end) {
    ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl-S: the caller holds the output
    for (int i = 0; i < 500 && !output_paused; ++i) {
        usleep(1000);  // the pseudo-terminal hands the byte over on its own time
        give_up_slice();
    }
    ASSERT_TRUE(output_paused);
    for (int i = 0; i < 10; ++i) emit(std::string(255, 'y'));
    ASSERT_GT(tx_ring.count, 2400);
    close(master);
    master = -1;
    newline();  // returns although nothing will drain the ring
    EXPECT_TRUE(door.logging_off);
}

}  // namespace
