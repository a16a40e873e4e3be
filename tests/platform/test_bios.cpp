// INT 14h on the same UART a driver uses, INT 17h on LPTn, and the video queries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <vextra/platform/bios.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/uart.h>
#include <vextra/platform/wait.h>

using namespace vextra;

namespace {

class BiosSerial : public ::testing::Test {
  protected:
    int m = -1, s = -1;
    void SetUp() override {
        uart_reset_bus();
        ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        uart_attach_fd(1, s);
    }
    void TearDown() override {
        clock_use_host();
        uart_reset_bus();
        close(m);
        close(s);
    }
};

TEST_F(BiosSerial, InitialiseSetsSpeedAndFormatFromAl) {
    struct {
        uint8_t al;
        uint16_t divisor;
        uint8_t lcr;
    } table[] = {
        {0xE3, 12, 0x03},  // 9600 8N1
        {0x43, 384, 0x03},  // 300
        {0x1A, 1047, 0x1A},  // 110, 7 bits, even parity
        {0xA7, 48, 0x07},  // 2400, 8 bits, 2 stop bits
    };
    for (auto& row : table) {
        uint16_t ax = bios_serial(0, row.al, 0);
        const uart_state& u = uart_get(1);
        EXPECT_EQ(u.dll | u.dlm << 8, row.divisor) << std::hex << int(row.al);
        EXPECT_EQ(u.lcr, row.lcr) << std::hex << int(row.al);
        EXPECT_EQ(u.ier, 0);
        EXPECT_EQ(ax >> 8, LSR_THRE | LSR_TEMT);
        EXPECT_EQ(ax & 0xFF, MSR_CTS | MSR_DSR | MSR_DCD);
    }
}

TEST_F(BiosSerial, SendReceiveAndStatusRewriteMcrAsTheBiosDoes) {
    outportb(0x3FC, MCR_DTR | MCR_RTS | MCR_OUT2);
    uint16_t ax = bios_serial(1, 'X', 0);
    EXPECT_EQ(ax & 0xFF, 'X');
    EXPECT_EQ(ax & 0x8000, 0);
    EXPECT_EQ(inportb(0x3FC), MCR_DTR | MCR_RTS);  // OUT2 gone, as after a real BIOS call
    for (int i = 0; i < 100 && !(inportb(0x3FD) & LSR_TEMT); ++i) platform_wait(1);
    char c = 0;
    struct pollfd p {
        m, POLLIN, 0
    };
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ASSERT_EQ(read(m, &c, 1), 1);
    EXPECT_EQ(c, 'X');

    EXPECT_EQ(bios_serial(3, 0, 0) & 0x0100, 0);  // no data yet
    ASSERT_EQ(write(m, "Y", 1), 1);
    uint16_t st = 0;
    for (int i = 0; i < 100 && !(st & 0x0100); ++i) {
        platform_wait(5);
        st = bios_serial(3, 0, 0);
    }
    EXPECT_EQ(st & 0x0100, 0x0100);
    EXPECT_EQ(st & 0x80, 0x80);  // carrier detect in AL bit 7
    ax = bios_serial(2, 0, 0);
    EXPECT_EQ(ax, 'Y');
    EXPECT_EQ(inportb(0x3FC), MCR_DTR);
}

TEST_F(BiosSerial, TimeOutsAndPortsWithoutAUart) {
    clock_set_fixed(2026, 12, 22, 12, 0, 0);
    uint16_t ax = bios_serial(2, 0, 0);  // nothing arrives: about a second, at once here
    EXPECT_EQ(ax & 0x8000, 0x8000);
    EXPECT_EQ(bios_serial(3, 0, 4), 0x8000);
    EXPECT_EQ(bios_serial(1, 'a', 7) & 0x8000, 0x8000);
    // Carrier gone: the status says so; a send still goes (into nothing).
    close(m);
    m = open("/dev/null", O_RDONLY);
    for (int i = 0; i < 5; ++i) platform_wait(1);
    EXPECT_EQ(bios_serial(3, 0, 0) & 0x80, 0);
    EXPECT_EQ(bios_serial(1, 'z', 0) & 0x8000, 0);
}

TEST(BiosPrinter, PrintsToLptnAndTimesOutWithoutOne) {
    char path[] = "/tmp/lpt1_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("LPT1", path, 1);
    unsetenv("LPT2");
    setenv("LPT3", "/dev/full", 1);
    bios_printers_reset();
    // clang-format off
    struct { uint8_t fn; uint8_t ch; uint16_t dx; uint8_t ah; } table[] = {
        {0, 'O', 0, 0x90}, {0, 'K', 0, 0x90}, {2, 0, 0, 0x90},
        {0, 'x', 1, 0x01}, {2, 0, 1, 0x01},   // no LPT2: time-out
        {0, 'x', 2, 0x01},                    // a write that fails: time-out
        {0, 'x', 3, 0x01},                    // no fourth port
    };
    // clang-format on
    for (auto& row : table)
        EXPECT_EQ(bios_printer(row.fn, row.ch, row.dx), row.ah) << int(row.fn) << ' ' << row.dx;
    std::ifstream f(path);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), "OK");
    bios_printers_reset();
    unlink(path);
}

TEST(BiosVideo, CursorEgaBitAndRows) {
    crt_test_mode(30);
    bios_set_cursor(0, 4, 9);  // row and column from 0, on the whole screen
    EXPECT_EQ(crt_wherex(), 10);
    EXPECT_EQ(crt_wherey(), 5);
    bios_set_cursor(0, 30, 0);  // the row below the last one: the cursor is off the screen
    EXPECT_EQ(crt_wherey(), 31);
    EXPECT_EQ(bios_ega_info() & 0x08, 0);
    EXPECT_EQ(bios_char_gen_info(0), crt_rows() - 1);
    EXPECT_EQ(crt_rows(), 30);
    crt_test_leave();
}

}  // namespace
