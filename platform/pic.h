// The interrupt controller behind the ports: the first 8259 at ports 20h/21h, with its
// internals for the bus and for tests. Programs use platform/ports.h only.
#pragma once
#include <cstdint>

namespace vextra {

struct pic_state {
    uint8_t imr, irr, isr;
    uint8_t lines;           // levels of the IR inputs
    uint8_t vector_base;     // ICW2; 8 on a PC
    uint8_t read_isr;        // OCW3: port 20h reads ISR when set, else IRR
    uint8_t init_step;       // 0 normal; 2..4 the ICW expected next at port 21h
    bool icw4_needed, single;
};
void pic_reset();
const pic_state& pic_get();
void pic_set_line(uint8_t irq, bool level);     // a rising edge latches the request
uint8_t pic_read(uint16_t port);
void pic_write(uint16_t port, uint8_t value);
int pic_pending();                               // the IRQ to deliver next, or -1
void pic_acknowledge(uint8_t irq);               // IRR -> ISR

}  // namespace vextra
