// The interrupt controller behind the ports: the first 8259 at ports 20h/21h, with its
// internals for the bus and for tests. Programs use platform/ports.h only.
#pragma once
#include <cstdint>

namespace vextra {

struct pic_state {
    uint8_t imr, irr, isr;
    uint8_t lines;  // levels of the IR inputs
    uint8_t vector_base;  // ICW2; 8 on a PC
    uint8_t read_isr;  // OCW3: port 20h reads ISR when set, else IRR
    uint8_t init_step;  // 0 normal; 2..4 the ICW expected next at port 21h
    bool icw4_needed, single;
};
void pic_reset();
const pic_state& pic_get();
namespace pic_detail {
extern pic_state pic;
}

// A rising edge latches the request.
inline void pic_set_line(uint8_t irq, bool level) {
    if (irq > 7) return;
    pic_state& pic = pic_detail::pic;
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (level && !(pic.lines & bit)) pic.irr |= bit;
    pic.lines = static_cast<uint8_t>(level ? pic.lines | bit : pic.lines & ~bit);
}
uint8_t pic_read(uint16_t port);
void pic_write(uint16_t port, uint8_t value);
int pic_pending();  // the IRQ to deliver next, or -1
void pic_acknowledge(uint8_t irq);  // IRR -> ISR

}  // namespace vextra
