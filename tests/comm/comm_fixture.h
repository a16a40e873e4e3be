// A door with a remote caller on COM1 over the platform's UART model and a fixed clock.
// The caller's side is either nothing (the UART's inputs set by hand, bytes dropped into
// its receiver) or a pseudo-terminal whose master end the test reads and writes.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <vextra/comm/carrier.h>
#include <vextra/comm/serial.h>
#include <vextra/state/door_state.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/pic.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/uart.h>
#include <vextra/platform/wait.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include <vextra/comm/serial_impl.h>
#include "tests/common/door_env.h"
#include "tests/common/pipe_line.h"
#include "tests/common/wait_hook.h"

using namespace vextra;

namespace comm_test_support {

using test_wait::wait_done;
using test_wait::wait_fill;
using test_wait::wait_hook;

inline int64_t clock_ms() {
    dos_time t = dos_get_time();
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.hundredths * 10;
}

}  // namespace comm_test_support

class comm_test : public door_env {
  protected:
    int master = -1, slave = -1;
    int far_read = -1, far_write = -1, near_read = -1, near_write = -1;

    void SetUp() override {
        unsetenv("COMBASE");
        unsetenv("COMIRQ");
        unsetenv("NO16550");
        door_env::SetUp();
        serial_rings_clear();
        uart_reset_bus();
        clock_set_fixed(2026, 12, 22, 12, 0, 0);
        platform_add_wait_source(comm_test_support::wait_fill, comm_test_support::wait_done);
        comm_test_support::wait_hook() = nullptr;
        door.local_mode = false;
        door.serial_via_bios = false;
        door.board_cfg.com_port = 1;
        door.exit_mode = '-';
    }
    void TearDown() override {
        comm_test_support::wait_hook() = nullptr;
        com_close();
        uart_reset_bus();
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        for (int fd : {far_read, far_write, near_read, near_write})
            if (fd >= 0) close(fd);
        door_env::TearDown();
    }

    // COM1 without a line: the test sets the modem inputs and hands bytes to the receiver.
    void no_line(uint8_t inputs = MSR_DCD | MSR_DSR | MSR_CTS) {
        uart_no_line(1);
        uart_set_inputs(1, inputs);
    }

    // COM1 on a pseudo-terminal; the test is the caller at the master end.
    void pty_line() {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        uart_attach_fd(1, slave);
    }

    // COM1 on a pair of pipes.
    void pipe_line() {
        ASSERT_TRUE(fixture::make_pipe_line(near_read, near_write, far_read, far_write));
        uart_attach_fds(1, near_read, near_write, false);
    }

    void caller_sends(std::string_view bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads what reached the caller, letting the platform move bytes until want bytes came
    // or the line has been quiet for a while (real time, a few milliseconds).
    std::string caller_gets(std::size_t want = SIZE_MAX) {
        std::string got;
        int quiet = 0;
        while (got.size() < want && quiet < 50) {
            service_point();
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                quiet = 0;
            } else {
                struct pollfd p = {master, POLLIN, 0};
                poll(&p, 1, 1);
                ++quiet;
            }
        }
        return got;
    }

    // Services the machine until pred holds, for at most about a second of real time: a
    // pseudo-terminal passes bytes and hang-ups on a little later than they were made.
    template <typename F>
    static bool until(F pred) {
        for (int i = 0; i < 1000; ++i) {
            if (pred()) return true;
            service_point();
            poll(nullptr, 0, 1);
        }
        return pred();
    }

    static std::string tx_queued() {
        std::string s;
        uint16_t at = tx_ring.tail;
        for (uint16_t i = 0; i < tx_ring.count; ++i) {
            s += static_cast<char>(tx_ring_bytes[at]);
            if (++at > 3000) at = 1;
        }
        return s;
    }
};
