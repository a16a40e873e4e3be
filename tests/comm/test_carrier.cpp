// Carrier loss, hang-up and the modem's off-hook dialogue.
#include "comm_fixture.h"

#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/comm/serial_impl.h>

using namespace vextra;

using comm_test_support::clock_ms;
using comm_test_support::wait_hook;

namespace {

struct carrier_case {
    const char* name;
    bool local_mode;
    unsigned char exit_mode;
    int16_t list_index;
    bool carrier_back;  // DCD rises again during the wait
    bool want_logging_off;
    bool want_message;
    bool want_wait;
};

// A case prints as its name: a failure says which, and ctest names stay the same each build.
void PrintTo(const carrier_case& c, std::ostream* os) { *os << c.name; }

class check_carrier_test : public comm_test, public ::testing::WithParamInterface<carrier_case> {};

TEST_P(check_carrier_test, lost_carrier_ends_the_visit) {
    const carrier_case& c = GetParam();
    no_line(MSR_DSR);  // no DCD; CTS low so what was said stays in the ring to be read
    com_open();
    door.local_mode = c.local_mode;
    door.exit_mode = c.exit_mode;
    door.list_index = c.list_index;
    if (c.carrier_back) wait_hook() = [] { uart_set_inputs(1, MSR_DSR | MSR_DCD); };

    int64_t t0 = clock_ms();
    check_carrier();
    int64_t waited = clock_ms() - t0;
    wait_hook() = nullptr;
    check_carrier();  // said once only

    EXPECT_EQ(door.logging_off, c.want_logging_off);
    EXPECT_EQ(tx_queued(), c.want_message ? "\r\nCarrier Lost ...\r\n" : "");
    if (c.want_wait) {
        EXPECT_GE(waited, 1000);
        EXPECT_LT(waited, 1200);
    } else {
        EXPECT_EQ(waited, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, check_carrier_test,
    ::testing::Values(carrier_case{"shown", false, '-', -99, false, true, true, true},
                      carrier_case{"shown_mode_n", false, 'N', -99, false, true, true, true},
                      carrier_case{"silent_mode_k", false, 'K', -99, false, true, false, true},
                      carrier_case{"silent_mode_g", false, 'G', -99, false, true, false, true},
                      carrier_case{"after_logoff_lines", false, '-', -77, false, true, false,
                                   false},
                      carrier_case{"short_drop", false, '-', -99, true, true, false, true},
                      carrier_case{"local", true, '-', -99, false, false, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(comm_test, carrier_present_changes_nothing) {
    no_line();
    com_open();
    int64_t t0 = clock_ms();
    check_carrier();
    EXPECT_FALSE(door.logging_off);
    EXPECT_EQ(clock_ms(), t0);
}

TEST_F(comm_test, carrier_lost_while_already_logging_off_is_silent) {
    no_line(MSR_DSR);
    com_open();
    door.logging_off = true;
    int64_t t0 = clock_ms();
    check_carrier();
    EXPECT_EQ(clock_ms(), t0);
    EXPECT_EQ(tx_ring.count, 0);
}

enum class line_kind { modem, pty, pipes };

struct hang_up_case {
    const char* name;
    line_kind line;
    bool local_mode;
    const char* port_speed;
    const char* connect_text;
    int64_t want_ms;  // pause before the drop plus the 500 after it
};

void PrintTo(const hang_up_case& c, std::ostream* os) { *os << c.name; }

class hang_up_test : public comm_test, public ::testing::WithParamInterface<hang_up_case> {};

TEST_P(hang_up_test, drains_pauses_and_drops_dtr) {
    const hang_up_case& c = GetParam();
    if (c.line == line_kind::modem) no_line();
    if (c.line == line_kind::pty) pty_line();
    if (c.line == line_kind::pipes) pipe_line();
    door.local_mode = c.local_mode;
    com_open();
    put_field(door.pcbsys_image + SYS_PORT_SPEED, 5, c.port_speed);
    put_field(door.pcbsys_image + SYS_CONNECT_TEXT, 5, c.connect_text);
    com_send("Goodbye\r\n");
    bool dtr_dropped_with_output_queued = false;
    wait_hook() = [&] {
        if (!(uart_get(1).mcr & MCR_DTR) && tx_ring.count) dtr_dropped_with_output_queued = true;
    };
    int64_t t0 = clock_ms();
    hang_up();
    int64_t took = clock_ms() - t0;
    EXPECT_GE(took, c.want_ms);
    EXPECT_LT(took, c.want_ms + 300);
    EXPECT_EQ(tx_ring.count, 0);
    EXPECT_FALSE(dtr_dropped_with_output_queued);
    EXPECT_EQ(uart_get(1).mcr & MCR_DTR, c.local_mode ? MCR_DTR : 0);
    if (c.line == line_kind::pty) {
        EXPECT_EQ(caller_gets(9), "Goodbye\r\n");
    }
}

// A modem settles and sees DTR low; a line with no modem behind it (and a local caller's,
// with no port at all) waits for nothing.
INSTANTIATE_TEST_SUITE_P(
    lines, hang_up_test,
    ::testing::Values(
        hang_up_case{"modem_speeds_differ", line_kind::modem, false, "19200", "2400", 5500},
        hang_up_case{"modem_same_speed", line_kind::modem, false, "2400", "2400", 1000},
        hang_up_case{"local", line_kind::modem, true, "19200", "2400", 0},
        hang_up_case{"pty", line_kind::pty, false, "19200", "2400", 0},
        hang_up_case{"pipes", line_kind::pipes, false, "19200", "2400", 0}),
    [](const auto& p) { return std::string(p.param.name); });

struct modem_line_case {
    const char* bytes;
    const char* want;
};

void PrintTo(const modem_line_case& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.bytes)) << " -> "
        << ::testing::PrintToString(std::string(c.want));
}

class read_modem_line_test : public comm_test,
                             public ::testing::WithParamInterface<modem_line_case> {};

TEST_P(read_modem_line_test, joins_short_lines_and_drops_control_bytes) {
    no_line();
    com_open();
    for (const char* p = GetParam().bytes; *p; ++p) uart_receive(1, static_cast<uint8_t>(*p));
    text<255> got = read_modem_line();
    EXPECT_EQ(got.str(), GetParam().want);
    EXPECT_EQ(door.pending_input.str(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(lines, read_modem_line_test,
                         ::testing::Values(modem_line_case{"\r\nOK\r\n", "OK"},
                                           modem_line_case{"0\nOK\r\n", "0OK"},
                                           modem_line_case{"AT\x01Z\r\nx", "ATZ"},
                                           modem_line_case{"\r\n", "?"}));

TEST_F(comm_test, read_modem_line_times_out_after_five_seconds_of_silence) {
    no_line();
    com_open();
    int64_t t0 = clock_ms();
    EXPECT_EQ(read_modem_line().str(), "?");
    int64_t waited = clock_ms() - t0;
    EXPECT_GT(waited, 5000);
    EXPECT_LE(waited, 6100);
}

TEST_F(comm_test, read_modem_line_times_out_at_once_after_midnight) {
    clock_set_fixed(2026, 12, 22, 23, 59, 59);
    no_line();
    com_open();
    ASSERT_EQ(seconds_now(), 86399);
    EXPECT_EQ(read_modem_line().str(), "?");
    EXPECT_EQ(seconds_now(), 0);
}

// A Hayes modem at the far end of the line, answering at the door's waits.
struct fake_modem {
    enum kind { echo_ok, silent, error } mode;
    int rfd, wfd;
    std::string heard, line;

    void step() {
        // The UART's character time-out comes from a look at the line that finds nothing;
        // under the fixed clock the door's five seconds pass before the model's real-time
        // pacing would look again, so the modem's side looks at every wait.
        uart_pump(1, true);
        char buf[256];
        ssize_t n;
        while ((n = read(rfd, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                heard += buf[i];
                if (buf[i] != '\r') {
                    line += buf[i];
                    continue;
                }
                std::string command = line;
                line.clear();
                if (command.empty() || mode == silent) continue;
                std::string answer =
                    command + "\r\r\n" + (mode == echo_ok ? "OK" : "ERROR") + "\r\n";
                ASSERT_EQ(write(wfd, answer.data(), answer.size()),
                          static_cast<ssize_t>(answer.size()));
            }
        }
    }
};

struct off_hook_case {
    const char* name;
    fake_modem::kind mode;
    int passes;
    const char* shown;  // each pass's answer on the local screen
};

void PrintTo(const off_hook_case& c, std::ostream* os) { *os << c.name; }

class off_hook_test : public comm_test, public ::testing::WithParamInterface<off_hook_case> {};

TEST_P(off_hook_test, dialogue_until_ok) {
    const off_hook_case& c = GetParam();
    pipe_line();
    com_open();
    savestr(door.board_cfg.off_hook_command, "ATH1");
    fake_modem modem{c.mode, far_read, far_write, "", ""};
    wait_hook() = [&] { modem.step(); };
    modem_off_hook();
    wait_hook() = nullptr;

    std::string want_heard, want_shown = "Going Off-Hook ...";
    for (int i = 0; i < c.passes; ++i) {
        want_heard += "\rATH1\r";
        want_shown += c.shown;
    }
    want_shown += "\r\n";
    EXPECT_EQ(modem.heard, want_heard);
    EXPECT_EQ(std::string(crt_test_stdout()), want_shown);
    EXPECT_EQ(uart_get(1).mcr & MCR_DTR, MCR_DTR);
}

INSTANTIATE_TEST_SUITE_P(modems, off_hook_test,
                         ::testing::Values(off_hook_case{"echo_then_ok", fake_modem::echo_ok, 1,
                                                         "OK "},
                                           off_hook_case{"silent", fake_modem::silent, 1, "? "},
                                           off_hook_case{"error", fake_modem::error, 6, "ERROR "}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(comm_test, off_hook_needs_a_remote_port) {
    pty_line();
    door.local_mode = true;
    com_open();
    modem_off_hook();
    EXPECT_EQ(std::string(crt_test_stdout()), "");
    EXPECT_EQ(caller_gets(), "");
}

}  // namespace
