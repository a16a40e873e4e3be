// The register accesses of a sending handler, answered inline from the UART's record: with
// the interrupt flag clear and the record's `quick` flag set (brought up to date within the
// handler's run, an empty transmitter), IIR, LSR and MSR name what the record holds and a
// THR write goes straight on to the host line. Everything else goes the general way in
// uart.cpp.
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

// u is the UART of COMn.
[[gnu::always_inline]] inline void output_changed(uart_state& u, int com, bool out) {
    u.irq_out = out;
    const uint8_t bit = static_cast<uint8_t>(1u << (com - 1));
    uint8_t& on_line = raising[u.irq & 7];
    on_line = static_cast<uint8_t>(out ? on_line | bit : on_line & ~bit);
    pic_set_line(u.irq, on_line != 0);
}

uint8_t port_in(int com, uint8_t reg);
void port_out(int com, uint8_t reg, uint8_t value);

}  // namespace uart_detail

// A UART register access with no interrupt taken in between: a read first brings the UART
// up to date with its host line where the register shows the line; a THR write goes on to
// the host line.
[[gnu::always_inline]] inline uint8_t uart_port_in(int com, uint8_t reg) {
    using namespace uart_detail;
    uart_state& u = uarts[com - 1];
    if (u.quick) {
        switch (reg) {
            case UART_IIR:
                if ((u.iir & 0x0F) == IIR_THRE) {
                    // The acknowledgement of THRE. Nothing of higher priority was waiting, so
                    // what is left to name is a modem status change or nothing.
                    const uint8_t v = u.iir;
                    u.rx_fresh = false;
                    u.thre_pending = false;
                    const bool ms = (u.ier & IER_MS) && (u.msr & 0x0F);
                    u.iir = static_cast<uint8_t>((ms ? IIR_MS : IIR_NONE) | (v & IIR_FIFO));
                    const bool out = ms && (u.mcr & MCR_OUT2);
                    if (out != u.irq_out) output_changed(u, com, out);
                    return v;
                }
                break;
            case UART_LSR:
                if (!u.lsr_err && u.rx_count == 0) {
                    u.rx_fresh = false;
                    return static_cast<uint8_t>(LSR_THRE |
                                                (hostline_output_pending(com) ? 0 : LSR_TEMT));
                }
                break;
            case UART_MSR:
                if (!(u.msr & 0x0F)) return u.msr;
                break;
            default: break;
        }
    }
    return port_in(com, reg);
}

[[gnu::always_inline]] inline void uart_port_out(int com, uint8_t reg, uint8_t value) {
    using namespace uart_detail;
    uart_state& u = uarts[com - 1];
    if (reg == UART_THR && u.quick && (u.ier & IER_THRE) &&
        ((u.iir & 0x0F) == IIR_NONE || (u.iir & 0x0F) == IIR_MS) && hostline_put_byte(com, value)) {
        // The usual byte of a sender: an empty transmitter, nothing above THRE waiting, a line
        // that takes it. It passes through the FIFO and the shift register at once, and THRE
        // is up again and named.
        u.tsr = value;
        u.thre_pending = true;
        u.iir = static_cast<uint8_t>(IIR_THRE | (u.iir & IIR_FIFO));
        const bool out = u.mcr & MCR_OUT2;
        if (out != u.irq_out) output_changed(u, com, out);
        return;
    }
    port_out(com, reg, value);
}

}  // namespace vextra
