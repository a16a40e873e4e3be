// The 16550's register logic, one copy of it for both ways of a register access: the
// update function that makes IIR and the interrupt output anew from the record, the reads
// with their side effects, and a THR write whose byte the host line takes at once. A read
// through a port first brings the UART up to date with its host line; while the record is
// up to date already (`quick`), that look would change nothing and is left out. That is the
// whole difference between the two ways, so the registers a program reads are the same.
#pragma once
#include <cstdint>

#include <vextra/platform/hostline.h>
#include <vextra/platform/io_regs.h>
#include <vextra/platform/pic.h>
#include <vextra/platform/uart.h>

namespace vextra {

namespace uart_detail {

extern uart_state uarts[UART_COUNT];
// The UARTs whose outputs raise each IRQ line, a bit for each: the line is their OR.
extern uint8_t raising[8];
// Per UART: the host took only part of what was offered, and is not offered more before
// this moment of the line's clock (0: it takes bytes now).
extern int64_t next_write[UART_COUNT];

inline bool fifo_on(const uart_state& u) { return u.fcr & FCR_ENABLE; }
inline bool loop(const uart_state& u) { return u.mcr & MCR_LOOP; }
inline int trigger_level(const uart_state& u) {
    static constexpr int levels[4] = {1, 4, 8, 14};
    return levels[u.fcr >> 6];
}

// The UART's interrupt output changed. Its IRQ line (the OR of the UARTs on it) is brought up
// to date when the 8259 is next looked at or another UART's output changes: until then only
// this UART's output moves, so the line rose if it did and no other UART held the line up.
// A sender's every byte takes the output down and up again without a look at the 8259.
extern int deferred_com;  // 0, or the UART whose output changes are not on its line yet
extern bool deferred_rose;  // its output rose meanwhile
void put_on_line();  // puts them there
[[gnu::always_inline]] inline void output_changed(uart_state& u, int com, bool out) {
    u.irq_out = out;
    if (deferred_com != com) {
        put_on_line();
        deferred_com = com;
    }
    deferred_rose |= out;
}

// OUT2 gates the interrupt output onto the bus, as on every PC serial card.
inline bool output_of(const uart_state& u, uint8_t iir) {
    return !(iir & IIR_NONE) && (u.mcr & MCR_OUT2);
}

// Whether a look at the host line could change anything, and whether a THR write goes
// straight on to it.
[[gnu::always_inline]] inline void refresh_flags(uart_state& u) {
    const bool empty = u.touched & !u.tsr_full & (u.tx_count == 0);
    u.quick = empty & u.current;
    u.sends = empty & !(u.lcr & LCR_DLAB) & !loop(u) & (next_write[u.com - 1] == 0);
}

// The one update function, run after every change of the record: refresh_flags; IIR made
// anew from scratch in priority order (line status, received data or character time-out,
// THRE, modem status), and what it becomes when THRE alone changes (a sender's every byte),
// so that such a change needs no more than thre_changed; the interrupt output, and what it
// becomes then.
void rebuild(uart_state& u);

// THRE raised or acknowledged, nothing else changed since the last rebuild.
[[gnu::always_inline]] inline void thre_changed(uart_state& u, int com, bool pending) {
    u.thre_pending = pending;
    u.iir = u.iir_thre[pending];
    if (u.out_thre[pending] != u.irq_out) output_changed(u, com, u.out_thre[pending]);
}

inline void reveal_top(uart_state& u) {
    if (u.rx_count > 0 && !u.top_revealed) {
        u.lsr_err |= u.rx_err[u.rx_head];
        u.top_revealed = true;
    }
}

inline uint8_t lsr_value(const uart_state& u, int com) {
    uint8_t v = u.lsr_err;
    if (u.rx_count > 0) v |= LSR_DR;
    if (u.tx_count == 0) v |= LSR_THRE;
    // The line's buffer on the host is the wire: the transmitter is empty once the host has
    // taken every byte, so a driver that waits for TEMT waits (and the buffer goes out).
    if (u.tx_count == 0 && !u.tsr_full && !hostline_output_pending(com)) v |= LSR_TEMT;
    if (fifo_on(u))
        for (int i = 0; i < u.rx_count; ++i)
            if (u.rx_err[(u.rx_head + i) % 16]) v |= LSR_FIFO_ERR;
    return v;
}

// A register read and its side effects; the record is rebuilt only when one of them changed
// what it depends on.
[[gnu::always_inline]] inline uint8_t read_register(uart_state& u, int com, uint8_t reg) {
    const bool dlab = u.lcr & LCR_DLAB;
    switch (reg & 7) {
        case UART_RBR: {
            u.rx_fresh = false;
            if (dlab) return u.dll;
            const uint8_t v = u.rx[u.rx_head];  // an empty buffer reads its last byte again
            if (u.rx_count > 0) {
                u.rx_head = (u.rx_head + 1) % 16;
                --u.rx_count;
                u.top_revealed = false;
                reveal_top(u);
            }
            rebuild(u);
            return v;
        }
        case UART_IER: return dlab ? u.dlm : u.ier;
        case UART_IIR: {
            u.rx_fresh = false;
            const uint8_t v = u.iir;
            // Reading IIR while it names THRE is the acknowledgement of that interrupt.
            if ((v & 0x0F) == IIR_THRE) thre_changed(u, com, false);
            return v;
        }
        case UART_LCR: return u.lcr;
        case UART_MCR: return u.mcr;
        case UART_LSR: {
            u.rx_fresh = false;
            const uint8_t v = lsr_value(u, com);
            if (u.lsr_err) {
                u.lsr_err = 0;
                rebuild(u);
            }
            return v;
        }
        case UART_MSR: {
            const uint8_t v = u.msr;
            if (v & 0x0F) {
                u.msr &= 0xF0;
                rebuild(u);
            }
            return v;
        }
        default: return u.scr;
    }
}

// A THR write whose byte goes on to the host line at once: an empty transmitter, a line that
// takes bytes now. What the write and the transmitter would leave: the byte has passed the
// FIFO and the shift register, and THRE is up again. False: the general way applies.
[[gnu::always_inline]] inline bool send_at_once(uart_state& u, int com, uint8_t value) {
    if (!u.sends || !hostline_put_byte(com, value)) return false;
    u.tsr = value;
    thre_changed(u, com, true);
    return true;
}

uint8_t port_in(int com, uint8_t reg);  // the look at the line, then read_register
void port_out(int com, uint8_t reg, uint8_t value);

}  // namespace uart_detail

// A UART register access with no interrupt taken in between: a read first brings the UART
// up to date with its host line where the register shows the line; a THR write goes on to
// the host line.
[[gnu::always_inline]] inline uint8_t uart_port_in(int com, uint8_t reg) {
    uart_state& u = uart_detail::uarts[com - 1];
    if (u.quick) return uart_detail::read_register(u, com, reg);
    return uart_detail::port_in(com, reg);
}

[[gnu::always_inline]] inline void uart_port_out(int com, uint8_t reg, uint8_t value) {
    if (reg == UART_THR && uart_detail::send_at_once(uart_detail::uarts[com - 1], com, value))
        return;
    uart_detail::port_out(com, reg, value);
}

}  // namespace vextra
