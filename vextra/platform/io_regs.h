// The PC's I/O addresses and register names, as a PC program takes them from the chips'
// definitions: the 16550 UARTs of COM1..COM4 and the first 8259 interrupt controller.
#pragma once
#include <cstdint>

namespace vextra {

enum : int { UART_COUNT = 4 };

// The standard base addresses of COM1..COM4.
inline constexpr uint16_t COM_BASE[UART_COUNT] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// Their IRQs: COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3.
inline constexpr uint8_t COM_IRQ[UART_COUNT] = {4, 3, 4, 3};

// UART register offsets from the base address.
// clang-format off
enum : uint8_t {
    UART_RBR = 0, UART_THR = 0, UART_DLL = 0,
    UART_IER = 1, UART_DLM = 1,
    UART_IIR = 2, UART_FCR = 2,
    UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6, UART_SCR = 7,
};
// clang-format on

// Register bits.
// clang-format off
enum : uint8_t {
    IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08,
    IIR_NONE = 0x01, IIR_MS = 0x00, IIR_THRE = 0x02, IIR_RDA = 0x04, IIR_RLS = 0x06,
    IIR_TIMEOUT = 0x0C, IIR_FIFO = 0xC0,
    IIR_CAUSE = 0x06,   // bits 1-2: THRE, RDA or RLS; bit 3 joins RDA for the time-out
    FCR_ENABLE = 0x01, FCR_CLEAR_RX = 0x02, FCR_CLEAR_TX = 0x04, FCR_TRIGGER_14 = 0xC0,
    LCR_DLAB = 0x80, LCR_BREAK = 0x40,
    MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10,
    LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10,
    LSR_THRE = 0x20, LSR_TEMT = 0x40, LSR_FIFO_ERR = 0x80,
    MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08,
    MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80,
};
// clang-format on

// The first 8259: command and mask ports, and the non-specific end of interrupt.
enum : uint16_t { PIC_CMD = 0x20, PIC_MASK = 0x21 };
enum : uint8_t { PIC_EOI = 0x20 };

// 1..4, or 0: the UART whose eight registers hold the port. The four bases differ only in
// bits 8 and 4 (3F8h, 2F8h, 3E8h, 2E8h).
inline int uart_com_of_port(uint16_t port) {
    if ((port & 0xFEE8) != 0x2E8) return 0;
    return 1 + ((port & 0x100) ? 0 : 1) + ((port & 0x10) ? 0 : 2);
}
static_assert(COM_BASE[0] == 0x3F8 && COM_BASE[1] == 0x2F8 && COM_BASE[2] == 0x3E8 &&
              COM_BASE[3] == 0x2E8);

}  // namespace vextra
