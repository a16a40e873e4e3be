// The platform's serial hardware behind the ports: 16550 UARTs, with their internals and
// the seams that tests use. Programs use platform/ports.h only.
#pragma once
#include <cstdint>

namespace vextra {

enum : int { UART_COUNT = 4 };

// UART register offsets from the base address.
enum : uint8_t {
    UART_RBR = 0, UART_THR = 0, UART_DLL = 0,
    UART_IER = 1, UART_DLM = 1,
    UART_IIR = 2, UART_FCR = 2,
    UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6, UART_SCR = 7,
};

// Register bits.
enum : uint8_t {
    IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08,
    IIR_NONE = 0x01, IIR_MS = 0x00, IIR_THRE = 0x02, IIR_RDA = 0x04, IIR_RLS = 0x06,
    IIR_TIMEOUT = 0x0C, IIR_FIFO = 0xC0,
    FCR_ENABLE = 0x01, FCR_CLEAR_RX = 0x02, FCR_CLEAR_TX = 0x04,
    LCR_DLAB = 0x80, LCR_BREAK = 0x40,
    MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10,
    LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10,
    LSR_THRE = 0x20, LSR_TEMT = 0x40, LSR_FIFO_ERR = 0x80,
    MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08,
    MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80,
};

// One plain record per UART: a field per register and the hidden state of the chip.
struct uart_state {
    uint16_t base;
    uint8_t irq;
    uint8_t ier, lcr, mcr, scr, dll, dlm;
    uint8_t fcr;             // FIFO enable and trigger bits as last written
    uint8_t rx[16];          // receive FIFO (one place used with FIFOs off)
    uint8_t rx_err[16];      // PE/FE/BI of each received byte
    int rx_head, rx_count;
    bool top_revealed;       // the errors of the byte at the top are in lsr_err already
    uint8_t tx[16];          // transmit FIFO / holding register
    int tx_count;
    bool tsr_full;           // the transmitter shift register holds a byte on its way out
    uint8_t tsr;
    uint8_t lsr_err;         // OE, PE, FE, BI until LSR is read
    uint8_t msr;             // inputs in bits 4-7, deltas in bits 0-3
    bool thre_pending;       // the THRE interrupt, cleared by reading IIR or writing THR
    bool rx_idle;            // the line gave nothing at the last look: character time-out
    uint8_t iir;             // rebuilt after every change
    bool irq_out;            // the UART's interrupt output, gated by OUT2
    bool touched;            // the host line was asked for
};

// The bus, for tests and for the other parts of the platform.
void uart_reset_bus();                           // closes host lines; fresh UARTs, PIC, vectors, IF set
const uart_state& uart_get(int com);             // com 1..4
// The line side of COMn is this descriptor (telnet when it is a socket) or this pair; the
// caller keeps them and closes them after uart_reset_bus.
void uart_attach_fd(int com, int fd);
void uart_attach_fds(int com, int rfd, int wfd, bool telnet);
void uart_no_line(int com);                      // COMn has no host line: nothing is opened
void uart_receive(int com, uint8_t byte, uint8_t errors = 0);  // a byte arrives from the line
void uart_set_inputs(int com, uint8_t msr_inputs);  // modem inputs (bits 4-7) of a UART with no host line
void uart_pump(int com, bool force);             // moves bytes between the UART and its host line
void uart_pump_all(bool force);
int uart_com_of_port(uint16_t port);             // 1..4, or 0
void uart_touch(int com);                        // the first touch opens the host line
uint8_t uart_read(int com, uint8_t reg);
uint8_t uart_read_lsr_quiet(int com);           // LSR without the side effects of reading it
void uart_write(int com, uint8_t reg, uint8_t value);
int uart_rx_room(int com);
int uart_tx_waiting(int com);                    // bytes in the transmitter (FIFO and shift register)
bool uart_irq_level(uint8_t irq);                // the OR of the UARTs on that IRQ

}  // namespace vextra
