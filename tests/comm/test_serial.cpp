// The serial driver on the platform's 16550 and 8259: port resolution, programming and
// restoring the UART, the handler's receive rules, flow control, and the BIOS method.
#include "comm_fixture.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using comm_test_support::clock_ms;

namespace {

void sentinel_isr() {}

struct resolve_case {
    int16_t port;
    const char* combase;
    const char* comirq;
    int16_t want_port;
    uint16_t want_base, want_irq;
};

void PrintTo(const resolve_case& c, std::ostream* os) {
    *os << "port " << c.port << " COMBASE " << (c.combase ? c.combase : "unset") << " COMIRQ "
        << (c.comirq ? c.comirq : "unset");
}

class resolve_test : public comm_test, public ::testing::WithParamInterface<resolve_case> {};

TEST_P(resolve_test, takes_environment_then_table) {
    const resolve_case& c = GetParam();
    for (int com = 1; com <= UART_COUNT; ++com) uart_no_line(com);
    if (c.combase) setenv("COMBASE", c.combase, 1);
    if (c.comirq) setenv("COMIRQ", c.comirq, 1);
    door.board_cfg.com_port = c.port;
    rx_ring.count = 5;
    tx_ring.head = 9;
    com_resolve_port();
    EXPECT_EQ(door.board_cfg.com_port, c.want_port);
    if (c.want_port) {
        EXPECT_EQ(com_base(), c.want_base);
        EXPECT_EQ(com_irq(), c.want_irq);
    }
    EXPECT_EQ(rx_ring.count, 0);
    EXPECT_EQ(tx_ring.head, 1);
}

INSTANTIATE_TEST_SUITE_P(
    ports, resolve_test,
    ::testing::Values(resolve_case{1, nullptr, nullptr, 1, 0x3F8, 4},
                      resolve_case{1, "1016", nullptr, 1, 0x3F8, 4},  // decimal
                      resolve_case{1, "3F8", nullptr, 1, 38, 4},  // letters dropped
                      resolve_case{2, nullptr, nullptr, 2, 0x2F8, 3},
                      resolve_case{7, nullptr, nullptr, 7, 0x2E8, 5},
                      resolve_case{5, nullptr, nullptr, 0, 0, 0},  // no table entry
                      resolve_case{5, "1016", "4", 5, 0x3F8, 4},
                      resolve_case{6, "744", nullptr, 0, 0, 0},  // base but no IRQ
                      resolve_case{1, nullptr, "10", 0, 0, 0},  // second controller
                      resolve_case{9, nullptr, nullptr, 0, 0, 0}));

class fifo_test : public comm_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(fifo_test, open_programs_the_port_and_close_puts_it_back) {
    const char* no16550 = GetParam();
    if (no16550) setenv("NO16550", no16550, 1);
    bool fifo_kept_off = no16550 != nullptr;
    no_line();
    // As the BBS left it: divisor latch open, FIFO register at 01h, IER off, MCR DTR+RTS.
    outportb(0x3FA, 0x01);
    outportb(0x3FB, 0x83);
    set_vector(12, sentinel_isr);
    uint8_t dll = uart_get(1).dll, dlm = uart_get(1).dlm;

    com_open();
    const uart_state& u = uart_get(1);
    EXPECT_EQ(u.ier, 0x03);
    EXPECT_EQ(u.lcr, 0x03);
    EXPECT_EQ(u.mcr & (MCR_DTR | MCR_RTS | MCR_OUT2), MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_EQ(u.fcr, fifo_kept_off ? 0x01 : 0xC1);
    EXPECT_EQ(pic_get().imr & 0x10, 0);
    EXPECT_EQ(get_vector(12), com_isr);

    outportb(0x21,
             static_cast<uint8_t>(inportb(0x21) | 0x01));  // someone else's IRQ changes meanwhile
    com_close();
    EXPECT_EQ(u.ier, 0x00);
    EXPECT_EQ(u.lcr, 0x83);
    EXPECT_EQ(u.mcr, MCR_DTR | MCR_RTS);
    EXPECT_EQ(u.dll, dll);
    EXPECT_EQ(u.dlm, dlm);
    EXPECT_EQ(u.fcr, fifo_kept_off ? 0x01 : 0x00);
    EXPECT_EQ(pic_get().imr, 0xB8 | 0x01);
    EXPECT_EQ(get_vector(12), sentinel_isr);
    EXPECT_TRUE(door.serial_via_bios);
}

INSTANTIATE_TEST_SUITE_P(no16550, fifo_test, ::testing::Values(nullptr, "on", "ON"));

TEST_F(comm_test, local_mode_runs_without_a_port) {
    no_line();
    door.local_mode = true;
    com_open();
    EXPECT_EQ(door.board_cfg.com_port, 0);
    EXPECT_EQ(uart_get(1).ier, 0);
    com_send("lost");
    EXPECT_EQ(tx_ring.count, 0);
    EXPECT_FALSE(com_carrier());
    EXPECT_FALSE(com_char_ready());
    EXPECT_EQ(com_get_char(), no_key);
    com_drain();
}

TEST_F(comm_test, caller_gets_output_and_sends_input) {
    pty_line();
    com_open();
    EXPECT_TRUE(com_carrier());
    com_send("Hello, caller\r\n");
    EXPECT_EQ(caller_gets(15), "Hello, caller\r\n");
    caller_sends("ab");
    EXPECT_EQ(com_get_char(), 'a');
    EXPECT_EQ(com_get_char(), 'b');
}

TEST_F(comm_test, ctrl_s_pauses_and_any_byte_resumes_without_being_input) {
    pty_line();
    com_open();
    caller_sends("\x13");
    ASSERT_TRUE(until([] { return output_paused; }));
    com_send("held");
    EXPECT_EQ(caller_gets(), "");
    EXPECT_EQ(tx_ring.count, 4);

    caller_sends("x");
    EXPECT_EQ(caller_gets(4), "held");
    EXPECT_FALSE(output_paused);
    EXPECT_EQ(rx_ring.count, 0);

    // While the door waits for a key nothing pauses output: Ctrl-S and FFh are keys, and
    // the key after an FFh is not used up.
    pause_char = no_pause_char;
    caller_sends(
        "\x13\xFF"
        "a");
    EXPECT_EQ(com_get_char(), 0x13);
    EXPECT_EQ(com_get_char(), 0xFF);
    EXPECT_EQ(com_get_char(), 'a');
    EXPECT_FALSE(output_paused);
}

TEST_F(comm_test, ctrl_k_throws_away_queued_output_and_input) {
    no_line(MSR_DCD | MSR_DSR);  // CTS low keeps the output queued
    com_open();
    com_send("queued output");
    uart_receive(1, 'a');
    uart_receive(1, 'b');
    service_point();
    ASSERT_EQ(rx_ring.count, 2);
    door.type_ahead = "typed";
    door.pending_input = "pending";
    uart_receive(1, 0x0B);
    service_point();
    EXPECT_EQ(tx_ring.count, 0);
    EXPECT_EQ(rx_ring.count, 0);
    EXPECT_EQ(door.nonstop_count, 9000);
    EXPECT_TRUE(door.type_ahead.empty());
    EXPECT_TRUE(door.pending_input.empty());
    EXPECT_EQ(tx_ring.head, 1);
}

class receive_filter_test : public comm_test, public ::testing::WithParamInterface<bool> {};

TEST_P(receive_filter_test, e3_and_damaged_bytes_never_reach_the_caller_input) {
    door.board_cfg.strip_parity = GetParam();
    no_line();
    com_open();
    uart_receive(1, 'a');
    uart_receive(1, no_key);
    uart_receive(1, 'b', LSR_PE);
    uart_receive(1, 0xC1);
    service_point();
    EXPECT_EQ(com_get_char(), 'a');
    EXPECT_EQ(com_get_char(), GetParam() ? 0x41 : 0xC1);
    EXPECT_FALSE(com_char_ready());
}

INSTANTIATE_TEST_SUITE_P(strip_parity, receive_filter_test, ::testing::Bool());

TEST_F(comm_test, full_receive_ring_drops_further_bytes) {
    no_line();
    com_open();
    for (int i = 0; i < 3010; ++i) {
        uart_receive(1, static_cast<uint8_t>('0' + i % 10));
        if (i % 8 == 7) service_point();
    }
    service_point();
    EXPECT_EQ(rx_ring.count, 3000);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(com_get_char(), '0' + i % 10) << i;
    EXPECT_EQ(rx_ring.count, 0);
}

TEST_F(comm_test, cts_low_keeps_bytes_queued_until_it_rises) {
    no_line(MSR_DCD | MSR_DSR);
    com_open();
    com_send("abc");
    for (int i = 0; i < 5; ++i) give_up_slice();
    EXPECT_EQ(tx_queued(), "abc");
    uart_set_inputs(1, MSR_DCD | MSR_DSR | MSR_CTS);
    com_kick();
    EXPECT_LT(tx_ring.count, 3);
    com_drain();
    EXPECT_EQ(tx_ring.count, 0);
    EXPECT_FALSE(door.logging_off);
}

TEST_F(comm_test, waiting_for_room_restarts_the_transmitter_when_cts_returns) {
    no_line(MSR_DCD | MSR_DSR);
    com_open();
    for (int i = 0; i < 10; ++i) com_send(std::string(250, 'w'));
    int waits = 0;
    // No modem-status interrupt is enabled, so only the waiting loop can notice CTS.
    comm_test_support::wait_hook() = [&] {
        if (++waits == 10) uart_set_inputs(1, MSR_DCD | MSR_DSR | MSR_CTS);
    };
    com_wait_tx(2400);
    EXPECT_LE(tx_ring.count, 2400);
    EXPECT_FALSE(door.logging_off);
}

TEST_F(comm_test, ignore_cts_sends_with_cts_low) {
    door.board_cfg.ignore_cts = true;
    no_line(MSR_DCD | MSR_DSR);
    com_open();
    com_send("abc");
    com_drain();
    EXPECT_EQ(tx_ring.count, 0);
    EXPECT_FALSE(door.logging_off);
}

TEST_F(comm_test, string_fits_at_2700_queued_bytes) {
    no_line(MSR_DCD | MSR_DSR);
    com_open();
    std::string s255(255, 'x');
    for (int i = 0; i < 10; ++i) com_send(s255);
    com_send(std::string(150, 'y'));
    ASSERT_EQ(tx_ring.count, 2700);
    int64_t t0 = clock_ms();
    com_send(s255);
    EXPECT_EQ(tx_ring.count, 2955);
    EXPECT_EQ(clock_ms(), t0);  // no wait
}

TEST_F(comm_test, at_2701_queued_bytes_the_sender_waits_for_2400) {
    pty_line();
    com_open();
    for (uint16_t i = 1; i <= 2701; ++i) tx_ring_bytes[i] = 'q';
    tx_ring.head = 2702;
    tx_ring.count = 2701;
    int64_t t0 = clock_ms();
    std::string received;
    comm_test_support::wait_hook() = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            received.append(buf, static_cast<std::size_t>(n));
    };
    com_send(std::string(255, 'z'));
    EXPECT_GT(clock_ms(), t0);
    EXPECT_LE(tx_ring.count, 2400 + 255);
    EXPECT_GE(received.size(), 2701u - 2400u - 16u);  // FIFO and line may still hold a few
    EXPECT_EQ(received.find('z'), std::string::npos);
    EXPECT_FALSE(door.logging_off);
}

struct stall_case {
    const char* name;
    bool pause_then_hang_up;
};

void PrintTo(const stall_case& c, std::ostream* os) { *os << c.name; }

class stall_test : public comm_test, public ::testing::WithParamInterface<stall_case> {};

TEST_P(stall_test, output_that_cannot_move_for_a_minute_counts_as_carrier_loss) {
    if (GetParam().pause_then_hang_up) {
        pty_line();
        com_open();
        caller_sends("\x13");
        ASSERT_TRUE(until([] { return output_paused; }));
        close(master);
        master = -1;
    } else {
        no_line(MSR_DCD | MSR_DSR);
        com_open();
    }
    com_send("stuck");
    int64_t t0 = clock_ms();
    com_drain();
    int64_t waited = clock_ms() - t0;
    EXPECT_GE(waited, 60000);
    EXPECT_LT(waited, 61000);
    EXPECT_TRUE(door.logging_off);
    EXPECT_EQ(tx_ring.count, 0);

    // The line is known dead: the next output does not hold the node another minute.
    com_send("more");
    t0 = clock_ms();
    com_drain();
    EXPECT_LT(clock_ms() - t0, 1000);
    EXPECT_EQ(tx_ring.count, 0);
}

INSTANTIATE_TEST_SUITE_P(lines, stall_test,
                         ::testing::Values(stall_case{"cts_low", false},
                                           stall_case{"paused_and_gone", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(comm_test, throttle_gives_up_on_a_dead_line_without_overrunning_the_ring) {
    no_line(MSR_DCD | MSR_DSR);
    com_open();
    std::string s255(255, 'x');
    for (int i = 0; i < 11; ++i) com_send(s255);  // 2805 queued
    int64_t t0 = clock_ms();
    com_send("last");
    EXPECT_GE(clock_ms() - t0, 60000);
    EXPECT_TRUE(door.logging_off);
    EXPECT_EQ(tx_queued(), "last");
}

TEST_F(comm_test, after_close_output_goes_through_the_bios) {
    pty_line();
    com_open();
    com_send("open ");
    EXPECT_EQ(caller_gets(5), "open ");
    com_close();
    EXPECT_TRUE(door.serial_via_bios);
    EXPECT_EQ(uart_get(1).ier, 0);
    com_send("late");
    EXPECT_EQ(tx_ring.count, 0);
    EXPECT_EQ(caller_gets(4), "late");
}

TEST_F(comm_test, bios_method_passes_every_byte_and_sees_the_hang_up) {
    door.serial_via_bios = true;
    pty_line();
    set_vector(12, sentinel_isr);
    com_open();
    EXPECT_EQ(get_vector(12), sentinel_isr);
    EXPECT_EQ(uart_get(1).ier, 0);
    EXPECT_EQ(uart_get(1).mcr & (MCR_DTR | MCR_RTS), MCR_DTR | MCR_RTS);
    com_send("bios");
    EXPECT_EQ(caller_gets(4), "bios");
    caller_sends("\x13\xE3z");
    EXPECT_EQ(com_get_char(), 0x13);
    EXPECT_EQ(com_get_char(), 0xE3);
    EXPECT_EQ(com_get_char(), 'z');
    EXPECT_TRUE(com_carrier());
    close(master);
    master = -1;
    EXPECT_TRUE(until([] { return !com_carrier(); }));
    EXPECT_EQ(com_get_char(), no_key);
}

TEST_F(comm_test, dtr_drops_and_rises) {
    no_line();
    com_open();
    com_dtr_off();
    EXPECT_EQ(uart_get(1).mcr & (MCR_DTR | MCR_RTS | MCR_OUT2), MCR_RTS | MCR_OUT2);
    com_dtr_on();
    EXPECT_EQ(uart_get(1).mcr & (MCR_DTR | MCR_RTS | MCR_OUT2), MCR_DTR | MCR_RTS | MCR_OUT2);
}

TEST_F(comm_test, lost_carrier_ends_a_key_wait_and_releases_a_pause) {
    no_line();
    com_open();
    uart_receive(1, 0x13);
    service_point();
    ASSERT_TRUE(output_paused);
    uart_set_inputs(1, MSR_DSR | MSR_CTS);
    EXPECT_EQ(com_get_char(), no_key);
    EXPECT_FALSE(output_paused);
}

// On the host clock each of the driver's waits sleeps until the caller acts (the waiting
// point wakes once a second at most, and the caller acts sooner): it does not wake a slice at
// a time meanwhile, and what the caller does ends the wait.
int64_t mono_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct quiet_case {
    const char* name;
    bool via_bios;
    bool output_held;  // the caller reads nothing until it acts; then reads it all
    const char* typed;  // or types this when it acts
};

void PrintTo(const quiet_case& c, std::ostream* os) { *os << c.name; }

class quiet_wait_test : public comm_test, public ::testing::WithParamInterface<quiet_case> {};

TEST_P(quiet_wait_test, sleeps_until_the_caller_acts) {
    const quiet_case& c = GetParam();
    pty_line();
    door.serial_via_bios = c.via_bios;
    com_open();
    clock_use_host();
    if (c.output_held)
        while (tx_ring.count < 2000) com_send(std::string(255, 'o'));

    std::vector<int64_t> waits;
    comm_test_support::wait_hook() = [&] { waits.push_back(mono_ms()); };
    std::atomic<int64_t> acted{0};
    std::atomic<bool> done{false};
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        acted = mono_ms();
        if (c.typed) {
            ASSERT_EQ(write(master, c.typed, strlen(c.typed)),
                      static_cast<ssize_t>(strlen(c.typed)));
        }
        char buf[4096];
        while (c.output_held && !done) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0 && read(master, buf, sizeof buf) <= 0) break;
        }
    });
    if (c.output_held) {
        com_drain();
        EXPECT_EQ(tx_ring.count, 0);
    } else if (std::string_view(c.typed) == "k") {
        EXPECT_EQ(com_get_char(), 'k');
    } else {
        EXPECT_EQ(read_modem_line().str(), "OK");
    }
    done = true;
    caller.join();
    comm_test_support::wait_hook() = nullptr;

    int before = 0;
    for (int64_t t : waits) before += t < acted;
    EXPECT_GE(before, 1);
    EXPECT_LE(before, 3) << "the wait woke before anything happened";
    EXPECT_FALSE(door.logging_off);
}

INSTANTIATE_TEST_SUITE_P(waits, quiet_wait_test,
                         ::testing::Values(quiet_case{"a_byte", false, false, "k"},
                                           quiet_case{"a_byte_through_the_bios", true, false, "k"},
                                           quiet_case{"a_modem_reply", false, false, "OK\r\n"},
                                           quiet_case{"output_held_by_the_reader", false, true,
                                                      nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
