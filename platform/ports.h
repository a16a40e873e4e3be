// Port I/O, interrupt vectors and the CPU's interrupt flag over the platform's bus:
// UARTs at 3F8h/2F8h/3E8h/2E8h, the 8259 at 20h/21h; other ports read FFh.
// Interrupts are delivered synchronously at service points while the flag is set.
#pragma once
#include <cstdint>

namespace vextra {

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

using isr_t = void (*)();
isr_t get_vector(uint8_t number);
void set_vector(uint8_t number, isr_t handler);

void disable();
void enable();              // also a service point
bool interrupts_enabled();

// Moves bytes between the UARTs and their host lines (without blocking) and runs the
// handler of any raised, unmasked IRQ while interrupts are enabled.
void service_point();

// The bus at load (tests): vectors cleared, interrupt flag set.
void ports_reset();

}  // namespace vextra
