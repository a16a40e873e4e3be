// Port I/O, interrupt vectors and the CPU's interrupt flag over the platform's bus:
// UARTs at 3F8h/2F8h/3E8h/2E8h, the 8259 at 20h/21h; other ports read FFh.
// Interrupts are delivered synchronously at service points while the flag is set.
#pragma once
#include <cstdint>

#include <vextra/platform/io_regs.h>
#include <vextra/platform/uart_fast.h>

namespace vextra {

namespace ports_detail {
extern bool interrupt_flag;  // the CPU's interrupt flag
uint8_t inportb_any(uint16_t port);
void outportb_any(uint16_t port, uint8_t value);
// With the flag clear: a UART's register by its port.
uint8_t inportb_held(uint16_t port);
void outportb_held(uint16_t port, uint8_t value);
// The UART whose registers the last such access went to: a handler talks to one UART, so
// after its first access each one is placed by a comparison.
extern uint16_t held_base;
extern int held_com;
}  // namespace ports_detail

// A handler (or the main flow between disable and enable) reads and writes the UART
// directly: with the flag clear no interrupt can come in between. Otherwise the access is
// a service point.
inline uint8_t inportb(uint16_t port) {
    if (!ports_detail::interrupt_flag) {
        const unsigned reg = static_cast<uint16_t>(port - ports_detail::held_base);
        if (reg < 8) return uart_port_in(ports_detail::held_com, static_cast<uint8_t>(reg));
        return ports_detail::inportb_held(port);
    }
    return ports_detail::inportb_any(port);
}

inline void outportb(uint16_t port, uint8_t value) {
    if (!ports_detail::interrupt_flag) {
        const unsigned reg = static_cast<uint16_t>(port - ports_detail::held_base);
        if (reg < 8) return uart_port_out(ports_detail::held_com, static_cast<uint8_t>(reg), value);
        return ports_detail::outportb_held(port, value);
    }
    ports_detail::outportb_any(port, value);
}

using isr_t = void (*)();
isr_t get_vector(uint8_t number);
void set_vector(uint8_t number, isr_t handler);

void disable();
void enable();  // also a service point
bool interrupts_enabled();

// A modem is behind the UART at this port: its host line is a serial device, or it has no
// host line and its modem inputs are set by hand (uart_no_line). A pseudo-terminal, stdio, a
// socket or a line that could not be opened has none.
bool port_has_modem(uint16_t port);

// Moves bytes between the UARTs and their host lines (without blocking) and runs the
// handler of any raised, unmasked IRQ while interrupts are enabled.
void service_point();

// The bus at load (tests): vectors cleared, interrupt flag set.
void ports_reset();

}  // namespace vextra
