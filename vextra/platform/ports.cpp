// Port I/O, vectors and the CPU's interrupt flag. Interrupts are delivered synchronously:
// at a service point (enable, port I/O, the waiting point) with the flag set, the 8259's
// next request runs the handler installed for its vector, with the flag clear as the CPU
// would leave it.
#include <vextra/platform/ports.h>

#include <vextra/platform/pic.h>
#include <vextra/platform/uart.h>

namespace vextra {

bool ports_detail::interrupt_flag = true;

namespace {

isr_t vectors[256];
using ports_detail::interrupt_flag;

void deliver_pending() {
    // A handler that never clears its source would hold the machine; here the main flow
    // gets its turn back after a while and the handler runs again at the next point.
    for (int rounds = 0; rounds < 100000 && interrupt_flag; ++rounds) {
        int irq = pic_pending();
        if (irq < 0) return;
        pic_acknowledge(static_cast<uint8_t>(irq));
        isr_t handler = vectors[static_cast<uint8_t>(pic_get().vector_base + irq)];
        interrupt_flag = false;
        if (handler) {
            struct hold {
                hold() { uart_hold_receive(true); }
                ~hold() { uart_hold_receive(false); }
            } receive_held_while_it_runs;
            handler();
        } else {
            // Nothing installed: like the BIOS's default handler, mask the IRQ and end it.
            pic_write(0x21, static_cast<uint8_t>(pic_get().imr | (1u << irq)));
            pic_write(0x20, 0x20);
        }
        interrupt_flag = true;
    }
}

// With the flag clear (inside a handler, or between disable and enable) nothing is taken.
inline void deliver() {
    if (interrupt_flag) deliver_pending();
}

}  // namespace

void ports_reset() {
    for (isr_t& v : vectors) v = nullptr;
    interrupt_flag = true;
}

uint8_t ports_detail::inportb_any(uint16_t port) {
    const int com = uart_com_of_port(port);
    if (!com) {
        if (port != 0x20 && port != 0x21) return 0xFF;
        deliver();
        return pic_read(port);
    }
    const uint8_t reg = static_cast<uint8_t>(port & 7);
    if (uart_reg_shows_line(reg)) uart_look(com);
    deliver();
    return uart_read(com, reg);
}

void ports_detail::outportb_any(uint16_t port, uint8_t value) {
    if (port == 0x20 || port == 0x21) {
        pic_write(port, value);
    } else if (int com = uart_com_of_port(port)) {
        uart_port_out(com, static_cast<uint8_t>(port & 7), value);
    } else {
        return;
    }
    deliver();
}

uint16_t ports_detail::held_base = COM_BASE[0];
int ports_detail::held_com = 1;

namespace {

// Any other port, or the first access to this UART's registers.
int held_lookup(uint16_t port) {
    const int com = uart_com_of_port(port);
    if (com) {
        ports_detail::held_base = static_cast<uint16_t>(port & 0xFFF8);
        ports_detail::held_com = com;
    }
    return com;
}

}  // namespace

uint8_t ports_detail::inportb_held(uint16_t port) {
    const int com = held_lookup(port);
    if (!com) return inportb_any(port);
    return uart_port_in(com, static_cast<uint8_t>(port & 7));
}

void ports_detail::outportb_held(uint16_t port, uint8_t value) {
    const int com = held_lookup(port);
    if (!com) return outportb_any(port, value);
    uart_port_out(com, static_cast<uint8_t>(port & 7), value);
}

isr_t get_vector(uint8_t number) { return vectors[number]; }
void set_vector(uint8_t number, isr_t handler) { vectors[number] = handler; }

void disable() { interrupt_flag = false; }

void enable() {
    interrupt_flag = true;
    service_point();
}

bool interrupts_enabled() { return interrupt_flag; }

void service_point() {
    uart_pump_all(false);
    deliver();
}

}  // namespace vextra
