// The platform's serial hardware behind the ports: 16550 UARTs, with their internals and
// the seams that tests use. Programs use platform/ports.h only.
#pragma once
#include <cstdint>

#include <vextra/platform/io_regs.h>

namespace vextra {

// One plain record per UART: a field per register and the hidden state of the chip.
struct uart_state {
    // What a register access of a sender looks at first, together.
    bool quick;  // current, and a transmitter that is empty: a look at the host line would
        // change nothing, so a register read is answered from the record
    // An empty transmitter, not in loopback, the divisor latch closed, a host that is not
    // holding the line back: a THR write goes straight on to the host line.
    bool sends;
    uint8_t com;  // 1..4
    uint8_t irq;
    uint8_t ier, lcr, mcr, fcr;  // fcr: FIFO enable and trigger bits as last written
    uint8_t iir;  // rebuilt after every change
    uint8_t iir_thre[2];  // what IIR becomes with THRE acknowledged, and raised
    bool out_thre[2];  // and the interrupt output
    bool thre_pending;  // the THRE interrupt, cleared by reading IIR or writing THR
    bool irq_out;  // the UART's interrupt output, gated by OUT2
    bool rx_fresh;  // bytes came in since the program last read LSR, RBR or IIR
    uint8_t lsr_err;  // OE, PE, FE, BI until LSR is read
    uint8_t msr;  // inputs in bits 4-7, deltas in bits 0-3
    bool tsr_full;  // the transmitter shift register holds a byte on its way out
    uint8_t tsr;
    int rx_head, rx_count;
    int tx_count;
    bool touched;  // the host line was asked for
    bool current;  // brought up to date within the handler that runs now
    bool top_revealed;  // the errors of the byte at the top are in lsr_err already
    bool rx_idle;  // four character times without a new one: character time-out
    uint16_t base;
    uint8_t scr, dll, dlm;
    int64_t rx_line_at;  // the line's clock (ns): when the last character was complete
    uint8_t rx[16];  // receive FIFO (one place used with FIFOs off)
    uint8_t rx_err[16];  // PE/FE/BI of each received byte
    uint8_t tx[16];  // transmit FIFO / holding register
};

// The bus, for tests and for the other parts of the platform.
void uart_reset_bus();  // closes host lines; fresh UARTs, PIC, vectors, IF set
const uart_state& uart_get(int com);  // com 1..4
// The line side of COMn is this descriptor (telnet when it is a socket) or this pair; the
// caller keeps them and closes them after uart_reset_bus.
void uart_attach_fd(int com, int fd);
void uart_attach_fds(int com, int rfd, int wfd, bool telnet);
void uart_no_line(int com);  // COMn has no host line: nothing is opened
void uart_receive(int com, uint8_t byte, uint8_t errors = 0);  // a byte arrives from the line
void uart_set_inputs(int com,
                     uint8_t msr_inputs);  // modem inputs (bits 4-7) of a UART with no host line
void uart_pump(int com, bool force);  // moves bytes between the UART and its host line
void uart_pump_all(bool force);
// While a handler runs, a register read brings in no more from the line: each run of the
// handler sees at most the FIFO's worth that was there when it began.
void uart_hold_receive(bool on);
int64_t uart_char_ns(int com);  // one character's time on the line
// The first touch opens the host line; then uart_pump without force.
void uart_look(int com);
// The registers whose reading shows the line's state, so that a read looks at it first.
inline bool uart_reg_shows_line(uint8_t reg) {
    return reg == UART_RBR || reg == UART_IIR || reg == UART_LSR || reg == UART_MSR;
}
uint8_t uart_read(int com, uint8_t reg);
uint8_t uart_read_lsr_quiet(int com);  // LSR without the side effects of reading it
void uart_write(int com, uint8_t reg, uint8_t value);
int uart_rx_room(int com);
int uart_tx_waiting(int com);  // bytes in the transmitter (FIFO and shift register)
bool uart_irq_level(uint8_t irq);  // the OR of the UARTs on that IRQ

}  // namespace vextra
