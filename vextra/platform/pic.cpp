// The first 8259 of the PC: edge-triggered, fully nested. A rising IRQ line latches its
// request; the acknowledgement moves it to in-service; an EOI ends the highest one in
// service. A line that is still raised at its EOI is taken as a new request, so a source
// a handler did not clear is served again rather than lost.
#include <vextra/platform/pic.h>

#include <vextra/platform/uart.h>
#include <vextra/platform/uart_fast.h>

namespace vextra {

pic_state pic_detail::pic;

namespace {
using pic_detail::pic;
}

void pic_reset() {
    pic = pic_state{};
    pic.imr = 0xB8;  // as the BIOS leaves it: the serial and parallel IRQs masked
    pic.vector_base = 8;
    for (uint8_t irq = 0; irq < 8; ++irq)
        if (uart_irq_level(irq)) pic.lines |= static_cast<uint8_t>(1u << irq);
}

// What the UARTs did to their lines comes first, at every look at the controller.
const pic_state& pic_get() {
    uart_detail::put_on_line();
    return pic;
}

static void end_of_interrupt(int irq) {
    if (irq < 0) return;
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    pic.isr &= static_cast<uint8_t>(~bit);
    if (pic.lines & bit) pic.irr |= bit;
}

uint8_t pic_read(uint16_t port) {
    uart_detail::put_on_line();
    if (port == 0x21) return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

void pic_write(uint16_t port, uint8_t value) {
    uart_detail::put_on_line();
    if (port == 0x21) {
        switch (pic.init_step) {
            case 2:  // ICW2: the vector of IRQ 0
                pic.vector_base = value & 0xF8;
                pic.init_step = pic.single ? (pic.icw4_needed ? 4 : 0) : 3;
                return;
            case 3:  // ICW3: cascading, nothing to do with one controller
                pic.init_step = pic.icw4_needed ? 4 : 0;
                return;
            case 4:  // ICW4
                pic.init_step = 0;
                return;
            default: pic.imr = value; return;
        }
    }
    if (value & 0x10) {  // ICW1: start of initialisation
        pic.imr = 0;
        pic.isr = 0;
        pic.irr = 0;
        pic.read_isr = 0;
        pic.icw4_needed = value & 0x01;
        pic.single = value & 0x02;
        pic.init_step = 2;
        return;
    }
    if (value & 0x08) {  // OCW3: choose the register that port 20h reads
        if (value & 0x02) pic.read_isr = value & 0x01;
        return;
    }
    // OCW2
    switch (value >> 5) {
        case 1:  // non-specific EOI
        case 5: {  // rotate on non-specific EOI: taken as a plain one
            int top = -1;
            for (int i = 0; i < 8 && top < 0; ++i)
                if (pic.isr & (1u << i)) top = i;
            end_of_interrupt(top);
            break;
        }
        case 3:  // specific EOI
        case 7: end_of_interrupt(value & 7); break;
        default: break;
    }
}

int pic_pending() {
    uart_detail::put_on_line();
    uint8_t want = pic.irr & static_cast<uint8_t>(~pic.imr);
    for (int i = 0; i < 8; ++i) {
        uint8_t bit = static_cast<uint8_t>(1u << i);
        if (pic.isr & bit) return -1;  // nothing of lower priority while this is in service
        if (want & bit) return i;
    }
    return -1;
}

void pic_acknowledge(uint8_t irq) {
    uart_detail::put_on_line();
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    pic.irr &= static_cast<uint8_t>(~bit);
    pic.isr |= bit;
}

}  // namespace vextra
