// What a door costs while it waits. Two kinds of cases, each with a caller on a
// pseudo-terminal:
//  - the platform's waiting point itself (platform_wait, then service_point, as a loop of
//    give_up_slice does): processor time read with getrusage;
//  - the framework's waiting loops, each run in a child process with the real clock: how
//    often the waiting point woke (its calls, i.e. ppoll calls) per second while nothing
//    happened, and how soon the wait ended once something did (the caller typed, read
//    again, the sysop pressed Enter) or how late a timed wait ended.
//   bench_idle_wait [seconds]   (default 10 per case)
// Platform cases: an idle line; a receive FIFO that is full with more bytes waiting on the
// host (nobody reads the UART); a transmitter held back by a caller who reads nothing.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <vextra/comm/carrier.h>
#include <vextra/comm/serial.h>
#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/lifecycle/startup.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/uart.h>
#include <vextra/platform/wait.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include <vextra/state/door_state_impl.h>
#include <vextra/comm/serial_impl.h>

using namespace vextra;

namespace {

int isr_runs;

void com1_isr() {
    ++isr_runs;
    uint8_t iir;
    while (!((iir = inportb(0x3FA)) & 1)) {
        if ((iir & 6) == 4) inportb(0x3F8);
        else inportb(0x3FE);
    }
    outportb(0x20, 0x20);
}

double cpu_seconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void run_case(const char* name, double seconds, void (*prepare)(int master)) {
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
        platform_wait(55);  // about one BIOS tick
        service_point();
        ++waits;
    }
    double cpu = cpu_seconds() - cpu0;
    std::printf(
        "%-44s wall %6.2f s  cpu %7.4f s  %6.3f %% of a core  (%ld waits, %d interrupts, "
        "FIFO holds %d, %d to send)\n",
        name, span.count(), cpu, 100.0 * cpu / span.count(), waits, isr_runs, uart_get(1).rx_count,
        uart_tx_waiting(1));
    uart_reset_bus();
    close(master);
    close(slave);
}

void idle_line(int) {
    // The driver's set-up: interrupts on received data and THRE, OUT2, IRQ 4 unmasked.
    set_vector(0x0C, com1_isr);
    outportb(0x3F9, 0x03);
    outportb(0x3FC, 0x0B);
    outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x10));
}

void full_fifo(int master) {
    // Nobody reads the UART (its IRQ stays masked); the caller has typed far more.
    std::string typed(600, 'k');
    if (write(master, typed.data(), typed.size()) < 0) std::perror("write");
    for (int i = 0; i < 20; ++i) platform_wait(1);
}

void stalled_transmitter(int) {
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

// ---- the framework's waiting loops ---------------------------------------------------

int64_t mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Every call of the waiting point, by the time it began (a wait source that offers nothing).
std::vector<int64_t> wait_times;
int count_fill(struct pollfd*, int) {
    wait_times.push_back(mono_ns());
    return 0;
}
void count_done(const struct pollfd*, int) {}

// What happens to the waiting door after the quiet time: nothing (a timed wait ends by
// itself), the caller types, the caller reads again, the sysop presses Enter.
enum class then { nothing, caller_types, caller_reads, sysop_key };

struct loop_case {
    const char* name;
    double quiet_max;  // the quiet time is cut to this (the loop's own limit)
    then event;
    const char* typed;  // what the caller or the sysop types
    bool via_bios;
    void (*prepare)();  // in the door, before the wait
    void (*run)(double quiet);  // the wait
};

struct loop_report {
    int64_t began, ended;  // monotonic ns
    long quiet_waits;  // calls of the waiting point within the quiet time
};

std::string chunk(255, 'o');

void fill_output_below_throttle() {
    // The caller reads nothing: what is sent fills the pseudo-terminal and the host line's
    // buffer, and then the ring; stop below the throttle's 2700 bytes.
    while (tx_ring.count < 2000) com_send(chunk);
}

void fill_output_to_throttle() {
    while (tx_ring.count <= 2700) com_send(chunk);
}

void nothing_first() {}

void run_delay(double quiet) { delay_ms(static_cast<int32_t>(quiet * 1000)); }
void run_tick_delay(double quiet) {
    for (int i = 0; i < 1 || i < static_cast<int>(quiet / 3); ++i) tick_delay(3000);
}
void run_modem_line(double) {
    while (read_modem_line().starts_with("?")) {}
}
void run_get_char(double) { com_get_char(); }
void run_drain(double) { com_drain(); }
void run_throttle(double) { com_send(chunk); }
void run_sysop_pause(double) { sysop_pause(); }

const loop_case loop_cases[] = {
    {"timed pause (delay_ms)", 1e9, then::nothing, "", false, nothing_first, run_delay},
    {"tick delay after a DOS error (3 s each)", 1e9, then::nothing, "", false, nothing_first,
     run_tick_delay},
    {"modem reply wait (read_modem_line)", 1e9, then::caller_types, "OK\r\n", false, nothing_first,
     run_modem_line},
    {"a byte awaited (com_get_char)", 1e9, then::caller_types, "k", false, nothing_first,
     run_get_char},
    {"a byte awaited through INT 14h", 1e9, then::caller_types, "k", true, nothing_first,
     run_get_char},
    {"drain held by a stopped reader", 50, then::caller_reads, "", false,
     fill_output_below_throttle, run_drain},
    {"2700/2400 throttle, stopped reader", 50, then::caller_reads, "", false,
     fill_output_to_throttle, run_throttle},
    {"sysop pause after a failure (15 s)", 12, then::sysop_key, "\r", false, nothing_first,
     run_sysop_pause},
};

void door_side(const loop_case& c, double quiet, int slave, int report_fd) {
    connect_rooms();
    reset_door_state();
    serial_rings_clear();
    uart_reset_bus();
    door.local_mode = false;
    door.board_cfg.com_port = 1;
    door.serial_via_bios = c.via_bios;
    uart_attach_fd(1, slave);
    com_open();
    c.prepare();
    platform_add_wait_source(count_fill, count_done);
    wait_times.clear();
    wait_times.reserve(1 << 20);
    loop_report r{};
    r.began = mono_ns();
    if (write(report_fd, &r.began, sizeof r.began) < 0) _exit(2);  // the wait begins
    c.run(quiet);
    r.ended = mono_ns();
    const int64_t quiet_end = r.began + static_cast<int64_t>(quiet * 1e9);
    for (int64_t t : wait_times)
        if (t < quiet_end) ++r.quiet_waits;
    if (write(report_fd, &r, sizeof r) < 0) _exit(2);
    com_close();
    _exit(0);
}

void run_loop_case(const loop_case& c, double seconds) {
    const double quiet = seconds < c.quiet_max ? seconds : c.quiet_max;
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    int report[2], keys[2];
    if (pipe(report) != 0 || pipe(keys) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // The local keyboard is a pipe the bench types into; the local screen goes nowhere.
        dup2(keys[0], 0);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(master);
        close(report[0]);
        close(keys[1]);
        door_side(c, quiet, slave, report[1]);
    }
    close(slave);
    close(report[1]);
    close(keys[0]);
    int64_t began = 0;
    if (read(report[0], &began, sizeof began) != sizeof began) {
        std::fprintf(stderr, "%s: the door did not start its wait\n", c.name);
        std::exit(1);
    }
    int64_t event_at = 0;
    if (c.event != then::nothing) {
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(began + static_cast<int64_t>(quiet * 1e9) - mono_ns()));
        event_at = mono_ns();
        std::string typed = c.typed;
        if (c.event == then::caller_types && write(master, typed.data(), typed.size()) < 0)
            std::perror("write");
        if (c.event == then::sysop_key && write(keys[1], typed.data(), typed.size()) < 0)
            std::perror("write");
    }
    // Read what the door sends (after the quiet time when the reader was stopped) until
    // the report comes.
    loop_report r{};
    for (;;) {
        struct pollfd p[2] = {{report[0], POLLIN, 0}, {master, POLLIN, 0}};
        const bool reading = c.event != then::caller_reads || event_at != 0;
        poll(p, reading ? 2 : 1, -1);
        if (p[0].revents) {
            if (read(report[0], &r, sizeof r) != sizeof r)
                std::fprintf(stderr, "%s: no report\n", c.name);
            break;
        }
        if (reading && (p[1].revents & POLLIN)) {
            char buf[4096];
            if (read(master, buf, sizeof buf) <= 0) break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    close(report[0]);
    close(keys[1]);
    const double took = static_cast<double>(r.ended - r.began) / 1e9;
    const double window = took < quiet ? took : quiet;
    std::printf("%-44s quiet %5.2f s  %7.2f wake-ups/s", c.name, window,
                static_cast<double>(r.quiet_waits) / window);
    if (c.event == then::nothing) std::printf("  took %6.3f s\n", took);
    else
        std::printf("  ended %7.2f ms after the %s\n",
                    static_cast<double>(r.ended - event_at) / 1e6,
                    c.event == then::caller_reads ? "caller read again"
                    : c.event == then::sysop_key  ? "sysop's key"
                                                  : "caller typed");
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    run_case("idle line, interrupt driver armed", seconds, idle_line);
    run_case("receive FIFO full, more waiting on the host", seconds, full_fifo);
    run_case("transmitter held back by the caller", seconds, stalled_transmitter);
    for (const loop_case& c : loop_cases) run_loop_case(c, seconds);
    return 0;
}
