// The 16550 UARTs of the platform. Each is one plain record; after every change its IIR
// and interrupt output are rebuilt from scratch in priority order (line status, received
// data or character time-out, THRE, modem status) and its IRQ line is handed to the 8259.
// The line side is a host line: bytes leave the transmitter only when the host takes them.
// The receiver has the timing of a real line: what the host delivered waits on the host
// side and enters the FIFO one character time after another, only while the FIFO has room
// (the caller is held back meanwhile, as by flow control), and the character time-out comes
// four character times after the last character.
#include <vextra/platform/uart.h>
#include <vextra/platform/uart_fast.h>

#include <vextra/platform/clock.h>
#include <vextra/platform/hostline.h>
#include <vextra/platform/pic.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/wait.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace vextra {

uart_state uart_detail::uarts[UART_COUNT];
uint8_t uart_detail::raising[8];
int64_t uart_detail::next_write[UART_COUNT];
int uart_detail::deferred_com = 0;
bool uart_detail::deferred_rose = false;

void uart_detail::put_on_line() {
    if (deferred_com == 0) return;
    const uart_state& u = uarts[deferred_com - 1];
    const uint8_t bit = static_cast<uint8_t>(1u << (deferred_com - 1));
    uint8_t& on_line = raising[u.irq & 7];
    const uint8_t others = static_cast<uint8_t>(on_line & ~bit);
    if (deferred_rose && others == 0) {
        // The line rose meanwhile: the 8259 latched that edge, whatever the line is now.
        pic_set_line(u.irq, false);
        pic_set_line(u.irq, true);
    }
    on_line = u.irq_out ? static_cast<uint8_t>(others | bit) : others;
    pic_set_line(u.irq, on_line != 0);
    deferred_com = 0;
    deferred_rose = false;
}

namespace {

using uart_detail::fifo_on;
using uart_detail::loop;
using uart_detail::raising;
using uart_detail::rebuild;
using uart_detail::refresh_flags;
using uart_detail::reveal_top;
using uart_detail::trigger_level;
using uart_detail::uarts;

// Host I/O costs a system call, so a look that found nothing is not repeated for a
// millisecond; the waiting point forces a look when poll says something changed. The next
// write's moment is uart_detail::next_write.
struct line_pacing {
    int64_t next_read, next_inputs;
    bool hung_up_seen;
};
line_pacing pacing[UART_COUNT];

// What IIR names for the record, with the THRE source as given: the highest of line status,
// received data or character time-out, THRE, modem status.
uint8_t iir_of(const uart_state& u, bool thre_pending) {
    const uint8_t ier = u.ier;
    uint8_t id = IIR_NONE;
    if (u.lsr_err | u.rx_count) {  // the receiver's sources come first
        if ((ier & IER_RLS) && (u.lsr_err & (LSR_OE | LSR_PE | LSR_FE | LSR_BI))) id = IIR_RLS;
        else if ((ier & IER_RDA) && u.rx_count > 0)
            id = !fifo_on(u) || u.rx_count >= trigger_level(u) ? IIR_RDA
                 : u.rx_idle                                   ? IIR_TIMEOUT
                                                               : IIR_NONE;
    }
    if (id == IIR_NONE) {
        if ((ier & IER_THRE) && thre_pending) id = IIR_THRE;
        else if ((ier & IER_MS) && (u.msr & 0x0F)) id = IIR_MS;
    }
    return static_cast<uint8_t>(id | (fifo_on(u) ? IIR_FIFO : 0));
}

}  // namespace

void uart_detail::rebuild(uart_state& u) {
    refresh_flags(u);
    for (int thre = 0; thre < 2; ++thre) {
        u.iir_thre[thre] = iir_of(u, thre);
        u.out_thre[thre] = uart_detail::output_of(u, u.iir_thre[thre]);
    }
    u.iir = u.iir_thre[u.thre_pending];
    const bool out = u.out_thre[u.thre_pending];
    if (out != u.irq_out) uart_detail::output_changed(u, u.com, out);
}

namespace {

void pacing_reset(int com) {
    pacing[com - 1] = {};
    uart_detail::next_write[com - 1] = 0;
}

const int64_t retry_ns = 1000000;
bool receive_held = false;

bool wait_source_added = false;
int polled_com[2 * UART_COUNT];

// Real time, and the time a fixed clock was moved by waits, so that a test's waits move
// the line on as they move the clock.
int64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec + clock_moved_ms() * 1000000;
}

// While a handler runs, the time it began: the line does not move on meanwhile (nothing is
// received), so one reading of the clock serves every register access of the run.
int64_t handler_began = 0;
int64_t pump_now() { return receive_held ? handler_began : now_ns(); }

uart_state& U(int com) { return uarts[com - 1]; }

int rx_capacity(const uart_state& u) { return fifo_on(u) ? 16 : 1; }

// Start bit, data bits, parity and stop bits as LCR sets them.
int64_t char_time(const uart_state& u, int com) {
    int bits = 1 + 5 + (u.lcr & 3) + ((u.lcr & 0x08) ? 1 : 0) + ((u.lcr & 0x04) ? 2 : 1);
    return static_cast<int64_t>(bits) * 1000000000 / hostline_bps(com);
}

bool interrupt_driven(const uart_state& u) { return (u.ier & IER_RDA) && (u.mcr & MCR_OUT2); }

void rx_push(uart_state& u, uint8_t byte, uint8_t errors) {
    u.rx_idle = false;
    errors &= LSR_PE | LSR_FE | LSR_BI;
    if (u.rx_count >= rx_capacity(u)) {
        u.lsr_err |= LSR_OE;
        // Without FIFOs the new byte overwrites the holding register; with them the byte
        // in the shift register is lost and the FIFO is kept.
        if (!fifo_on(u)) {
            u.rx[u.rx_head] = byte;
            u.rx_err[u.rx_head] = errors;
            u.lsr_err |= errors;
        }
        return;
    }
    int at = (u.rx_head + u.rx_count) % 16;
    u.rx[at] = byte;
    u.rx_err[at] = errors;
    ++u.rx_count;
    reveal_top(u);
}

void clear_rx(uart_state& u) {
    u.rx_count = 0;
    u.rx_head = 0;
    u.top_revealed = false;
}

// The holding register passes its byte to the shift register whenever that is free;
// THRE rises when the holding register (or the whole FIFO) has emptied.
void advance_tx(uart_state& u) {
    while (!u.tsr_full && u.tx_count > 0) {
        u.tsr = u.tx[0];
        if (--u.tx_count > 0) std::memmove(u.tx, u.tx + 1, static_cast<size_t>(u.tx_count));
        u.tsr_full = true;
        if (u.tx_count == 0) u.thre_pending = true;
        if (loop(u)) {
            // Loopback: the transmitter feeds the receiver at once.
            rx_push(u, u.tsr, 0);
            u.tsr_full = false;
        }
    }
}

uint8_t loop_inputs(const uart_state& u) {
    uint8_t m = 0;
    if (u.mcr & MCR_RTS) m |= MSR_CTS;
    if (u.mcr & MCR_DTR) m |= MSR_DSR;
    if (u.mcr & MCR_OUT1) m |= MSR_RI;
    if (u.mcr & MCR_OUT2) m |= MSR_DCD;
    return m;
}

void set_inputs(uart_state& u, uint8_t in) {
    in &= 0xF0;
    uint8_t old = u.msr & 0xF0;
    uint8_t delta = 0;
    if ((old ^ in) & MSR_CTS) delta |= MSR_DCTS;
    if ((old ^ in) & MSR_DSR) delta |= MSR_DDSR;
    if ((old & MSR_RI) && !(in & MSR_RI)) delta |= MSR_TERI;
    if ((old ^ in) & MSR_DCD) delta |= MSR_DDCD;
    u.msr = static_cast<uint8_t>((u.msr & 0x0F) | delta | in);
}

int wait_fill(struct pollfd* fds, int max);
void wait_done(const struct pollfd* fds, int count);

// At the end of the program the bytes still in a transmitter go out, as a UART would
// finish sending them; a caller who reads nothing holds the end for two seconds at most.
void flush_at_exit() {
    int64_t give_up = now_ns() + 2000 * retry_ns;
    for (int com = 1; com <= UART_COUNT; ++com) {
        while (U(com).touched && !(U(com).mcr & MCR_LOOP) && hostline_present(com) &&
               !hostline_hung_up(com) && uart_tx_waiting(com) > 0 && now_ns() < give_up) {
            uart_pump(com, true);
            hostline_flush(com);
            struct pollfd p[2];
            int n = hostline_poll_fd(com, false, uart_tx_waiting(com) > 0, p);
            // Until the host takes more, or the end's time is up: nothing else can change.
            const int64_t left_ms = (give_up - now_ns()) / retry_ns;
            if (n > 0 && left_ms > 0) poll(p, static_cast<nfds_t>(n), static_cast<int>(left_ms));
        }
    }
    hostline_end_all();
}

void line_opened() {
    if (wait_source_added) return;
    wait_source_added = true;
    // The waits for a line's next characters are a fraction of a millisecond; the kernel's
    // usual slack on a timer (50 us) would slow a paste by half.
    prctl(PR_SET_TIMERSLACK, 1000UL);
    platform_add_wait_source(wait_fill, wait_done);
    std::atexit(flush_at_exit);  // registered after the line's restore, so it runs first
}

// The first touch of a port opens its host line (listen: waits for the caller here).
[[gnu::noinline]] void open_line(int com) {
    uart_state& u = U(com);
    u.touched = true;
    if (hostline_open(com)) {
        // The line was there before the program: its state is taken without deltas.
        u.msr = hostline_inputs(com);
        pacing_reset(com);
        u.current = false;
        line_opened();
    } else {
        u.msr = hostline_inputs(com);  // no line: no carrier, nothing holds output back
    }
}

inline void ensure_line(int com) {
    if (!U(com).touched) open_line(com);
}

// t: the time the caller read, or 0.
void refresh_inputs(int com, bool force, int64_t t = 0) {
    uart_state& u = U(com);
    if (loop(u)) {
        set_inputs(u, loop_inputs(u));
        return;
    }
    if (!hostline_present(com)) return;
    line_pacing& p = pacing[com - 1];
    bool hung = hostline_hung_up(com);
    if (!t) t = pump_now();
    if (force || t >= p.next_inputs || hung != p.hung_up_seen) {
        p.hung_up_seen = hung;
        p.next_inputs = t + retry_ns;
        set_inputs(u, hostline_inputs(com));
    }
}

int wait_fill(struct pollfd* fds, int max) {
    int n = 0;
    int64_t t = 0;
    for (int com = 1; com <= UART_COUNT && n + 2 <= max; ++com) {
        const uart_state& u = U(com);
        if (!u.touched || !hostline_present(com)) continue;
        int room = loop(u) ? 0 : uart_rx_room(com);
        int waiting = hostline_buffered(com);
        bool rd = room > 0 && waiting == 0;
        bool wr = !loop(u) && uart_tx_waiting(com) > 0;
        int k = hostline_poll_fd(com, rd, wr, fds + n);
        for (int i = 0; i < k; ++i) polled_com[n + i] = com;
        n += k;
        // Wake for what the line brings by itself: the characters that fill the FIFO (or
        // are all that waits), and the character time-out.
        if (!t) t = now_ns();
        int64_t c = char_time(u, com);
        if (room > 0 && waiting > 0) {
            int want = waiting < room ? waiting : room;
            int64_t from = t - rx_capacity(u) * c;
            if (u.rx_line_at > from) from = u.rx_line_at;
            platform_wake_within_ns(from + want * c - t);
        }
        if (u.rx_count > 0 && !u.rx_idle && fifo_on(u) && interrupt_driven(u))
            platform_wake_within_ns(u.rx_line_at + 4 * c - t);
        // A serial device raises CTS or DSR without a word to poll (any other line holds
        // them up): while one is down, output or the BIOS waits on it, so look each tick.
        if (!loop(u) && (u.msr & (MSR_CTS | MSR_DSR)) != (MSR_CTS | MSR_DSR))
            platform_wake_within_ns(55000000);
        // Nor does its carrier say a word when it drops: looked at once a second. Any other
        // line's hang-up wakes the wait by itself.
        else if (!loop(u) && hostline_is_serial(com)) platform_wake_within_ns(1000000000);
        // A polling program: bytes came in after its last look (a status read between its
        // look at LSR and the wait), so this wait does not sleep; it looks again at once.
        if (!interrupt_driven(u) && u.rx_count > 0 && u.rx_fresh) {
            platform_wake_within_ns(0);
            U(com).rx_fresh = false;
        }
    }
    return n;
}

void wait_done(const struct pollfd* fds, int count) {
    bool woke[UART_COUNT + 1] = {};
    int64_t t = 0;
    for (int i = 0; i < count && i < 2 * UART_COUNT; ++i) {
        const int com = polled_com[i];
        if (!fds[i].revents) {
            // The wait has just looked at the line and it had nothing, not even a hang-up: so
            // much for a look of the next millisecond (a serial device's modem lines are not
            // seen by poll, and are looked at as ever).
            if (!t) t = now_ns();
            line_pacing& p = pacing[com - 1];
            if (fds[i].events & POLLIN) p.next_read = t + retry_ns;
            if (!hostline_is_serial(com)) p.next_inputs = t + retry_ns;
            continue;
        }
        hostline_poll_done(com, fds[i].revents);
        woke[com] = true;
    }
    for (int com = 1; com <= UART_COUNT; ++com)
        if (woke[com]) uart_pump(com, true);
    service_point();  // and the interrupts that this raised
}

}  // namespace

bool port_has_modem(uint16_t port) {
    const int com = uart_com_of_port(port);
    if (com == 0 || !U(com).touched) return false;
    if (hostline_present(com)) return hostline_is_serial(com);
    return !hostline_open_failed(com, nullptr);
}

bool uart_irq_level(uint8_t irq) {
    uart_detail::put_on_line();
    return irq < 8 && raising[irq] != 0;
}

namespace {

void fresh_uarts() {
    for (int i = 0; i < UART_COUNT; ++i) {
        uart_state& u = uarts[i];
        u = uart_state{};
        u.base = COM_BASE[i];
        u.com = static_cast<uint8_t>(i + 1);
        u.irq = COM_IRQ[i];
        // As the BBS leaves the port: 8 data bits, no parity, 9600, DTR and RTS up.
        u.lcr = 0x03;
        u.dll = 12;
        u.mcr = MCR_DTR | MCR_RTS;
        u.iir = IIR_NONE;
        u.rx_idle = true;
        pacing_reset(i + 1);
    }
    for (uint8_t& r : raising) r = 0;
    uart_detail::deferred_com = 0;
    uart_detail::deferred_rose = false;
}

struct bus_at_load {
    bus_at_load() {
        fresh_uarts();
        pic_reset();
    }
} bus_at_load_instance;

}  // namespace

void uart_reset_bus() {
    hostline_close_all();
    fresh_uarts();
    pic_reset();
    ports_reset();
}

const uart_state& uart_get(int com) { return U(com); }

void uart_no_line(int com) { U(com).touched = true; }

void uart_attach_fds(int com, int rfd, int wfd, bool telnet) {
    uart_state& u = U(com);
    u.touched = false;
    hostline_attach(com, rfd, wfd, telnet);
    u.touched = true;
    u.msr = hostline_inputs(com);
    pacing_reset(com);
    u.current = false;
    line_opened();
    rebuild(u);
}

void uart_attach_fd(int com, int fd) {
    struct stat st;
    bool socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    uart_attach_fds(com, fd, fd, socket);
}

void uart_receive(int com, uint8_t byte, uint8_t errors) {
    uart_state& u = U(com);
    rx_push(u, byte, errors);
    rebuild(u);
}

void uart_set_inputs(int com, uint8_t msr_inputs) {
    uart_state& u = U(com);
    set_inputs(u, msr_inputs);
    rebuild(u);
}

int uart_rx_room(int com) {
    const uart_state& u = U(com);
    return rx_capacity(u) - u.rx_count;
}

int uart_tx_waiting(int com) {
    const uart_state& u = U(com);
    return u.tx_count + (u.tsr_full ? 1 : 0) + (hostline_output_pending(com) ? 1 : 0);
}

namespace {

// Transmit: the shift register and the FIFO behind it go to the host line, in order, as
// far as it takes them. A line that took only part is not offered more for a millisecond.
void transmit(uart_state& u, int com, bool present, bool force, int64_t& t) {
    if (!u.tsr_full) return;
    int64_t& next_write = uart_detail::next_write[com - 1];
    if (!present) {
        // No line: the bits go nowhere.
        while (u.tsr_full) {
            u.tsr_full = false;
            advance_tx(u);
        }
        return;
    }
    if (!force && next_write != 0 && (t = pump_now()) < next_write) return;
    uint8_t out[17];
    int n = 0;
    out[n++] = u.tsr;
    std::memcpy(out + n, u.tx, static_cast<size_t>(u.tx_count));
    n += u.tx_count;
    int took = hostline_write(com, out, n);
    if (took == n) {
        // All of it: the FIFO emptied through the shift register, which is free.
        if (u.tx_count > 0) u.thre_pending = true;
        u.tx_count = 0;
        u.tsr_full = false;
        next_write = 0;
        return;
    }
    for (int i = 0; i < took; ++i) {
        u.tsr_full = false;
        advance_tx(u);
    }
    next_write = (t ? t : pump_now()) + retry_ns;
}

// Only the transmit side of a pump: what the transmitter holds goes to the host line.
void ship(int com) {
    uart_state& u = U(com);
    if (!u.touched || loop(u)) return;
    const bool was_pending = u.thre_pending;
    const int was_count = u.tx_count;
    advance_tx(u);
    int64_t t = 0;
    transmit(u, com, true, false, t);  // an absent line takes every byte too
    if (u.thre_pending != was_pending || u.tx_count != was_count) rebuild(u);
    else refresh_flags(u);
}

// While a handler runs, nothing comes in and the clock stands at the run's start: once the
// UART has been brought up to that moment, a look changes nothing more unless bytes wait
// to go out.
inline bool up_to_date(int com) {
    const uart_state& u = U(com);
    return !u.touched || (u.current && !u.tsr_full && u.tx_count == 0);
}

void pump(int com, bool force) {
    uart_state& u = U(com);
    if (!u.touched) return;
    line_pacing& p = pacing[com - 1];
    if (receive_held && !force) u.current = true;
    advance_tx(u);
    int64_t t = 0;
    if (!loop(u)) {
        bool present = hostline_present(com);
        transmit(u, com, present, force, t);
        // Receive: the characters the line has completed by now, as far as the FIFO has
        // room; never while a handler runs.
        if (!present) {
            u.rx_idle = true;
        } else if (!receive_held) {
            if (!t) t = now_ns();
            int64_t c = char_time(u, com);
            int room = uart_rx_room(com);
            int waiting = hostline_buffered(com);
            if (room > 0 && (force || t >= p.next_read || waiting > 0)) {
                // An idle line starts now; a busy one has kept going since its last character,
                // a FIFO's worth at most while the FIFO was full (the caller was held back).
                int64_t from = t - (waiting > 0 ? rx_capacity(u) : 1) * c;
                if (u.rx_line_at > from) from = u.rx_line_at;
                int64_t due = (t - from) / c;
                int take = due < room ? static_cast<int>(due) : room;
                if (take > 0) {
                    uint8_t in[16];
                    int used = 0;  // characters of the line: telnet's commands count too
                    int got = hostline_read(com, in, take, &used);
                    for (int i = 0; i < got; ++i) rx_push(u, in[i], 0);
                    if (used > 0) {
                        u.rx_line_at = from + used * c;
                        if (got > 0) u.rx_fresh = true;
                    } else p.next_read = t + retry_ns;
                }
            }
            if (!u.rx_idle && t >= u.rx_line_at + 4 * c) u.rx_idle = true;
        }
    }
    refresh_inputs(com, force, t);
    rebuild(u);
}

}  // namespace

void uart_pump(int com, bool force) {
    if (!force && up_to_date(com)) return;
    pump(com, force);
}

void uart_hold_receive(bool on) {
    if (on && !receive_held) handler_began = now_ns();
    if (on != receive_held)
        for (uart_state& u : uarts) u.current = u.quick = false;
    receive_held = on;
}

int64_t uart_char_ns(int com) { return char_time(U(com), com); }

void uart_pump_all(bool force) {
    for (int com = 1; com <= UART_COUNT; ++com) uart_pump(com, force);
}

uint8_t uart_read_lsr_quiet(int com) { return uart_detail::lsr_value(U(com), com); }

uint8_t uart_read(int com, uint8_t reg) {
    ensure_line(com);
    return uart_detail::read_register(U(com), com, reg);
}

void uart_write(int com, uint8_t reg, uint8_t value) {
    ensure_line(com);
    uart_state& u = U(com);
    bool dlab = u.lcr & LCR_DLAB;
    switch (reg & 7) {
        case UART_THR:
            if (dlab) {
                u.dll = value;
                return;
            }
            if (u.tx_count < (fifo_on(u) ? 16 : 1)) u.tx[u.tx_count++] = value;
            else if (!fifo_on(u)) u.tx[0] = value;  // the 8250 overwrites a full holding register
            u.thre_pending = false;
            advance_tx(u);
            break;
        case UART_IER: {
            if (dlab) {
                u.dlm = value;
                return;
            }
            uint8_t old = u.ier;
            u.ier = value & 0x0F;
            // Enabling the THRE interrupt with the holding register empty raises it at once.
            if ((u.ier & IER_THRE) && !(old & IER_THRE) && u.tx_count == 0) u.thre_pending = true;
            break;
        }
        case UART_FCR: {
            bool was = fifo_on(u);
            bool now = value & FCR_ENABLE;
            if (was != now) {
                // Switching the FIFOs on or off empties both.
                clear_rx(u);
                if (u.tx_count) u.thre_pending = true;
                u.tx_count = 0;
            }
            if (now) {
                if (value & FCR_CLEAR_RX) clear_rx(u);
                if (value & FCR_CLEAR_TX) {
                    if (u.tx_count) u.thre_pending = true;
                    u.tx_count = 0;
                }
                u.fcr = value & 0xC9;
            } else {
                u.fcr = 0;
            }
            break;
        }
        case UART_LCR: u.lcr = value; break;
        case UART_MCR: {
            bool was_loop = loop(u);
            u.mcr = value & 0x1F;
            // In loopback the modem outputs are held where they were, so a test of the chip
            // never hangs up the caller.
            if (!loop(u)) hostline_set_outputs(com, u.mcr & MCR_DTR, u.mcr & MCR_RTS);
            if (loop(u)) set_inputs(u, loop_inputs(u));
            else if (was_loop) refresh_inputs(com, true);
            break;
        }
        case UART_LSR:
        case UART_MSR: break;  // read-only (factory test registers)
        case UART_SCR: u.scr = value; break;
    }
    rebuild(u);
}

void uart_look(int com) {
    ensure_line(com);
    uart_pump(com, false);
}

// The general way of a register access, where the inline one of a sending handler does not
// apply.
uint8_t uart_detail::port_in(int com, uint8_t reg) {
    if (uart_reg_shows_line(reg)) uart_look(com);
    return uart_read(com, reg);
}

void uart_detail::port_out(int com, uint8_t reg, uint8_t value) {
    if (reg == UART_THR && send_at_once(U(com), com, value)) return;
    uart_write(com, reg, value);
    // A byte written to THR goes on to the host line's buffer at once (the host is written
    // in large pieces from there), unless the host holds the line back.
    if (reg == UART_THR && !(U(com).lcr & LCR_DLAB)) ship(com);
}

}  // namespace vextra
