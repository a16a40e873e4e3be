// What a door costs while it waits: the process sits in the platform's waiting point
// (platform_wait, then service_point, as give_up_slice does) with a caller on a
// pseudo-terminal, and its processor time is read with getrusage.
//   bench_idle_wait [seconds]   (default 10 per case)
// Cases: an idle line; a receive FIFO that is full with more bytes waiting on the host
// (nobody reads the UART); a transmitter held back by a caller who reads nothing.
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ports.h"
#include "platform/uart.h"
#include "platform/wait.h"

using namespace vextra;

namespace {

int isr_runs;

void com1_isr()
{
    ++isr_runs;
    uint8_t iir;
    while (!((iir = inportb(0x3FA)) & 1)) {
        if ((iir & 6) == 4) inportb(0x3F8);
        else inportb(0x3FE);
    }
    outportb(0x20, 0x20);
}

double cpu_seconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void run_case(const char* name, double seconds, void (*prepare)(int master))
{
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    uart_reset_bus();
    uart_attach_fd(1, slave);
    outportb(0x3FA, 0xC1);
    prepare(master);
    isr_runs = 0;
    long waits = 0;
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    std::chrono::duration<double> span{};
    while ((span = std::chrono::steady_clock::now() - t0).count() < seconds) {
        platform_wait(55);   // about one BIOS tick
        service_point();
        ++waits;
    }
    double cpu = cpu_seconds() - cpu0;
    std::printf("%-44s wall %6.2f s  cpu %7.4f s  %6.3f %% of a core  (%ld waits, %d interrupts, "
                "FIFO holds %d, %d to send)\n", name, span.count(), cpu, 100.0 * cpu / span.count(), waits,
                isr_runs, uart_get(1).rx_count, uart_tx_waiting(1));
    uart_reset_bus();
    close(master);
    close(slave);
}

void idle_line(int)
{
    // The driver's set-up: interrupts on received data and THRE, OUT2, IRQ 4 unmasked.
    set_vector(0x0C, com1_isr);
    outportb(0x3F9, 0x03);
    outportb(0x3FC, 0x0B);
    outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x10));
}

void full_fifo(int master)
{
    // Nobody reads the UART (its IRQ stays masked); the caller has typed far more.
    std::string typed(600, 'k');
    if (write(master, typed.data(), typed.size()) < 0) std::perror("write");
    for (int i = 0; i < 20; ++i) platform_wait(1);
}

void stalled_transmitter(int)
{
    // The caller reads nothing: fill the pseudo-terminal until the UART cannot send.
    for (int i = 0; i < 200000; ++i) {
        if (!(inportb(0x3FD) & 0x20)) {
            platform_wait(1);
            if (!(inportb(0x3FD) & 0x20)) break;
            continue;
        }
        for (int k = 0; k < 16; ++k) outportb(0x3F8, 'x');
    }
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    run_case("idle line, interrupt driver armed", seconds, idle_line);
    run_case("receive FIFO full, more waiting on the host", seconds, full_fifo);
    run_case("transmitter held back by the caller", seconds, stalled_transmitter);
    return 0;
}
