// BIOS services over the platform's hardware: INT 14h on the same UARTs and ports as any
// driver (and rewriting MCR as a PC BIOS does), INT 17h on the host file or device named by
// LPTn, and the video queries of the console.
#include <vextra/platform/bios.h>

#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/uart.h>
#include <vextra/platform/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vextra {

namespace {

// Divisors for 110, 150, 300, 600, 1200, 2400, 4800 and 9600 bit/s (AL bits 7-5).
const uint16_t divisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
const int serial_timeout_ms = 1000;  // the BIOS's default wait of about a second

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until (register & mask) == mask, through the platform's waiting point; false on
// a time-out. *last gets the last value read.
bool wait_for(uint16_t port, uint8_t mask, uint8_t* last) {
    bool fixed = clock_is_fixed();
    int64_t start = monotonic_ms();
    int waited = 0;
    for (;;) {
        uint8_t v = inportb(port);
        *last = v;
        if ((v & mask) == mask) return true;
        int64_t elapsed = fixed ? waited : monotonic_ms() - start;
        if (elapsed >= serial_timeout_ms) return false;
        // Nothing the BIOS looks at changes before its time-out but by what wakes the wait:
        // the host takes or brings a byte (a serial device's CTS and DSR are looked at each
        // tick while one is down).
        platform_wait(fixed ? 5 : static_cast<int>(serial_timeout_ms - elapsed));
        waited += 5;
    }
}

struct printer {
    bool tried;
    int fd;
};
printer printers[3] = {{false, -1}, {false, -1}, {false, -1}};

int printer_fd(int n) {
    printer& p = printers[n];
    if (!p.tried) {
        p.tried = true;
        char name[16];
        std::snprintf(name, sizeof name, "LPT%d", n + 1);
        const char* path = std::getenv(name);
        if (path && *path)
            p.fd =
                open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    }
    return p.fd;
}

const uint8_t printer_ready = 0x90;  // not busy, selected
const uint8_t printer_time_out = 0x01;

}  // namespace

uint16_t bios_serial(uint8_t function, uint8_t al, uint16_t dx) {
    if (dx > 3) return 0x8000;  // no such port: time-out, no status
    uint16_t base = COM_BASE[dx];
    uint8_t lsr = 0, msr = 0;
    switch (function) {
        case 0: {
            uint16_t div = divisors[al >> 5];
            outportb(base + UART_LCR, LCR_DLAB);
            outportb(base + UART_DLL, static_cast<uint8_t>(div & 0xFF));
            outportb(base + UART_DLM, static_cast<uint8_t>(div >> 8));
            outportb(base + UART_LCR, al & 0x1F);  // word length, stop bits, parity as in AL
            outportb(base + UART_IER, 0);
            lsr = inportb(base + UART_LSR);
            msr = inportb(base + UART_MSR);
            return static_cast<uint16_t>(lsr << 8 | msr);
        }
        case 1:
            outportb(base + UART_MCR, MCR_DTR | MCR_RTS);
            if (!wait_for(base + UART_MSR, MSR_DSR | MSR_CTS, &msr) ||
                !wait_for(base + UART_LSR, LSR_THRE, &lsr))
                return static_cast<uint16_t>((inportb(base + UART_LSR) | 0x80) << 8 | al);
            outportb(base + UART_THR, al);
            return static_cast<uint16_t>(lsr << 8 | al);
        case 2:
            outportb(base + UART_MCR, MCR_DTR);
            if (!wait_for(base + UART_MSR, MSR_DSR, &msr) ||
                !wait_for(base + UART_LSR, LSR_DR, &lsr))
                return static_cast<uint16_t>(((lsr & 0x1E) | 0x80) << 8);
            return static_cast<uint16_t>((lsr & 0x1E) << 8 | inportb(base + UART_RBR));
        case 3:
            lsr = inportb(base + UART_LSR);
            msr = inportb(base + UART_MSR);
            return static_cast<uint16_t>(lsr << 8 | msr);
        default: return static_cast<uint16_t>(function << 8 | al);
    }
}

void bios_printers_reset() {
    for (printer& p : printers) {
        if (p.fd >= 0) close(p.fd);
        p = printer{false, -1};
    }
}

uint8_t bios_printer(uint8_t function, uint8_t ch, uint16_t dx) {
    if (dx > 2) return printer_time_out;
    int fd = printer_fd(dx);
    if (fd < 0) return printer_time_out;
    if (function == 0) {
        ssize_t w;
        do w = write(fd, &ch, 1);
        while (w < 0 && errno == EINTR);
        if (w != 1) return printer_time_out;
    }
    return printer_ready;
}

void bios_set_cursor(uint8_t page, uint8_t row0, uint8_t col0) {
    // The BIOS places the cursor on the whole screen, also below its last row (hidden).
    (void)page;
    crt_bios_set_cursor(row0, col0);
}

uint8_t bios_ega_info() { return 0x60; }  // bit 3 clear: EGA/VGA active

uint8_t bios_char_gen_info(uint8_t dl) {
    (void)dl;
    return static_cast<uint8_t>(crt_rows() - 1);
}

}  // namespace vextra
