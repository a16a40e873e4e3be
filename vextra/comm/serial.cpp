// The serial port driver. Two methods over one set of operations:
//  - interrupt: com_isr on the port's IRQ moves bytes between the UART and two rings;
//  - BIOS: INT 14h, polled from the main flow, only the receive ring in use.
// The BBS has programmed the line (speed, word length, parity); the driver keeps it.
#include <vextra/comm/serial.h>
#include <vextra/comm/serial_impl.h>

#include <vextra/state/door_state.h>
#include <vextra/platform/bios.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/hostline.h>
#include <vextra/platform/io_regs.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/sparse.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>

namespace vextra {

uint16_t pause_char = 0x13;
bool output_paused = false;
constinit serial_ring rx_ring, tx_ring;
uint8_t tx_ring_bytes[3001];
SPARSE_BEGIN
SPARSE uint8_t rx_ring_bytes[3001];
SPARSE_END

namespace {

enum : uint16_t { NOT_RESOLVED = 0xFFFF };
enum : uint16_t { RING_SIZE = 3000, TX_HIGH = 2700, TX_LOW = 2400 };

// Output that has not moved for this long belongs to a line that is gone.
constexpr int32_t STALL_LIMIT_MS = 60000;

// By the board's port number; 7 and 8 are COM4 and COM3 on IRQ 5.
const uint16_t default_base[9] = {0, COM_BASE[0], COM_BASE[1], COM_BASE[2], COM_BASE[3],
                                  0, 0,           COM_BASE[3], COM_BASE[2]};
const uint16_t default_irq[9] = {0, COM_IRQ[0], COM_IRQ[1], COM_IRQ[2], COM_IRQ[3], 0, 0, 5, 5};

uint16_t base_addr = NOT_RESOLVED;
uint16_t irq_no = NOT_RESOLVED;
uint16_t vector_no = 0;
uint16_t pic_bit = 0;
isr_t saved_vector = nullptr;
bool vector_saved = false;  // a null vector is a real value on this machine, so track it apart
uint8_t saved_lcr = 0, saved_mcr = 0, saved_ier = 0, saved_pic_mask = 0;
bool tx_guard = false;
// Set after queued output was given up on; until bytes move again, a wait that sees no
// progress gives up at once instead of holding the node another minute.
bool line_stalled = false;

void ring_reset(serial_ring& r) {
    r.head = 1;
    r.tail = 1;
    r.count = 0;
}

inline void ring_advance(uint16_t& i) {
    if (++i > RING_SIZE) i = 1;
}

void ring_put(serial_ring& r, uint8_t* bytes, uint8_t b) {
    bytes[r.head] = b;
    ring_advance(r.head);
    ++r.count;
}

uint8_t ring_take(serial_ring& r, const uint8_t* bytes) {
    uint8_t b = bytes[r.tail];
    ring_advance(r.tail);
    --r.count;
    return b;
}

uint16_t bios_port() { return static_cast<uint16_t>(door.board_cfg.com_port - 1); }

// The BIOS counts ports itself; the interrupt method needs the resolved address.
bool port_in_use() {
    return door.board_cfg.com_port != 0 && (door.serial_via_bios || base_addr != NOT_RESOLVED);
}
bool uart_in_use() { return door.board_cfg.com_port != 0 && base_addr != NOT_RESOLVED; }

// The interrupt flag as the caller had it: com_kick runs from the main flow and from
// inside the handler, and must not open interrupts in the middle of the handler.
struct irq_off {
    bool was = interrupts_enabled();
    irq_off() { disable(); }
    ~irq_off() {
        if (was) enable();
    }
};

void transmit_step() {
    if (tx_guard) return;
    tx_guard = true;
    if (inportb(base_addr + UART_LSR) & LSR_THRE) {
        if (tx_ring.count > 0 && !output_paused &&
            (door.board_cfg.ignore_cts || (inportb(base_addr + UART_MSR) & MSR_CTS)))
            outportb(base_addr + UART_THR, ring_take(tx_ring, tx_ring_bytes));
    }
    tx_guard = false;
}

void receive_step() {
    uint8_t lsr = inportb(base_addr + UART_LSR);
    if (lsr & (LSR_OE | LSR_PE | LSR_FE | LSR_BI)) {  // the byte is worthless
        inportb(base_addr + UART_RBR);
        return;
    }
    if (!(lsr & LSR_DR)) return;
    uint8_t b = inportb(base_addr + UART_RBR);
    if (output_paused) {  // any byte resumes output and is used up doing so
        output_paused = false;
        com_kick();
    } else if (b == pause_char) {
        output_paused = true;
    } else if (b == 0x0B) {
        cancel_output();
    } else if (b == no_key) {
        // never stored: it would read as "no byte"
    } else if (rx_ring.count < RING_SIZE) {
        ring_put(rx_ring, rx_ring_bytes, b);
    }
}

// INT 14h: takes one waiting byte into rx_ring.
void bios_poll() {
    uint16_t status = bios_serial(3, 0, bios_port());
    if ((status >> 8) & LSR_DR) {  // AH is the line status
        uint8_t b = static_cast<uint8_t>(bios_serial(2, 0, bios_port()) & 0xFF);
        if (rx_ring.count < RING_SIZE) ring_put(rx_ring, rx_ring_bytes, b);
    }
}

// Watches a wait on tx_ring for progress. When nothing has moved for the stall limit the
// line is taken as gone: the queued output is dropped and the caller is logged off.
struct stall_watch {
    uint16_t last_count = tx_ring.count;
    int32_t since = millis_now();

    // Until output moves, nothing changes before the stall limit is reached. A line given up
    // on already has its limit now: one slice, for output that moves again.
    void wait() const {
        if (line_stalled) give_up_slice();
        else give_up_until(steady_moment_of_local_ms(static_cast<int64_t>(since) + STALL_LIMIT_MS));
    }

    bool gave_up() {
        int32_t now = millis_now();
        if (tx_ring.count != last_count) {
            last_count = tx_ring.count;
            since = now;
            line_stalled = false;
            return false;
        }
        if (now < since) since = now;  // midnight: start the window again
        if (!line_stalled && now - since < STALL_LIMIT_MS) return false;
        {
            irq_off off;
            ring_reset(tx_ring);
        }
        line_stalled = true;
        door.logging_off = true;
        return true;
    }
};

}  // namespace

void serial_rings_clear() {
    ring_reset(rx_ring);
    ring_reset(tx_ring);
    pause_char = 0x13;
    output_paused = false;
    tx_guard = false;
    line_stalled = false;
    base_addr = NOT_RESOLVED;
    irq_no = NOT_RESOLVED;
    vector_no = 0;
    pic_bit = 0;
    saved_vector = nullptr;
    vector_saved = false;
    saved_lcr = saved_mcr = saved_ier = saved_pic_mask = 0;
}

uint16_t com_base() { return base_addr; }
uint16_t com_irq() { return irq_no; }

void com_resolve_port() {
    output_paused = false;
    int16_t port = door.board_cfg.com_port;
    if (port < 0 || port > 8) {
        door.board_cfg.com_port = 0;  // outside the tables: run without a port
    } else if (port > 0) {
        const char* env = dos_getenv("COMBASE");
        uint16_t base = text_to_word(env ? env : "");
        if (base == 0) base = default_base[port];
        env = dos_getenv("COMIRQ");
        uint16_t irq = text_to_word(env ? env : "");
        if (irq == 0) irq = default_irq[port];
        base_addr = base;
        irq_no = irq;
        // Only the first interrupt controller is driven; IRQ 8-15 are refused.
        if (base == 0 || irq == 0 || irq > 7) {
            door.board_cfg.com_port = 0;
        } else {
            vector_no = static_cast<uint16_t>(8 + irq);
            pic_bit = static_cast<uint16_t>(1u << irq);
        }
    }
    ring_reset(rx_ring);
    ring_reset(tx_ring);
    com_dtr_on();
}

void com_open() {
    if (door.local_mode) door.board_cfg.com_port = 0;
    com_resolve_port();
    if (door.board_cfg.com_port == 0) return;
    if (door.serial_via_bios) return;

    uint8_t vec = static_cast<uint8_t>(vector_no);
    saved_vector = get_vector(vec);
    vector_saved = true;
    set_vector(vec, com_isr);

    disable();
    saved_lcr = inportb(base_addr + UART_LCR);
    saved_mcr = inportb(base_addr + UART_MCR);
    saved_pic_mask = inportb(PIC_MASK);
    if (!env_on("NO16550")) outportb(base_addr + UART_FCR, FCR_ENABLE | FCR_TRIGGER_14);
    outportb(base_addr + UART_LCR, static_cast<uint8_t>(saved_lcr & ~LCR_DLAB));
    // With the divisor latch open, offset 1 is the divisor's high byte, not the IER:
    // read the IER only once the latch is closed.
    saved_ier = inportb(base_addr + UART_IER);
    outportb(base_addr + UART_MCR, inportb(base_addr + UART_MCR) | MCR_OUT2);  // OUT2 gates the IRQ
    outportb(base_addr + UART_IER, IER_RDA | IER_THRE);
    outportb(PIC_MASK, static_cast<uint8_t>(inportb(PIC_MASK) & ~pic_bit));
    enable();

    disable();
    ring_reset(rx_ring);
    enable();
}

bool com_line_failed(com_line_fault* fault) {
    if (!uart_in_use()) return false;
    const int com = uart_com_of_port(base_addr);
    hostline_failure why;
    if (com == 0 || !hostline_open_failed(com, &why)) return false;
    if (fault) *fault = {com, why.setting, why.reason};
    return true;
}

bool com_has_modem() { return uart_in_use() && port_has_modem(base_addr); }

void com_close() {
    if (base_addr != NOT_RESOLVED && vector_saved) {
        com_drain();
        disable();
        set_vector(static_cast<uint8_t>(vector_no), saved_vector);
        // The IER first, while the divisor latch is still closed.
        outportb(base_addr + UART_IER, saved_ier);
        outportb(base_addr + UART_LCR, saved_lcr);
        outportb(base_addr + UART_MCR, saved_mcr);
        uint8_t mask = inportb(PIC_MASK);
        outportb(PIC_MASK, static_cast<uint8_t>((mask & ~pic_bit) | (saved_pic_mask & pic_bit)));
        if (!env_on("NO16550")) outportb(base_addr + UART_FCR, 0x00);
        enable();
        saved_vector = nullptr;
        vector_saved = false;
    }
    door.serial_via_bios = true;
}

void com_release() {
    if (vector_saved) com_close();
}

void com_isr() {
    uint8_t iir = inportb(base_addr + UART_IIR);
    while (!(iir & IIR_NONE)) {
        switch (iir & IIR_CAUSE) {
            case IIR_THRE: transmit_step(); break;
            case IIR_RDA: receive_step(); break;  // also the 16550's character time-out
            default: inportb(base_addr + UART_MSR); break;
        }
        iir = inportb(base_addr + UART_IIR);
    }
    outportb(PIC_CMD, PIC_EOI);
}

void com_kick() {
    if (tx_ring.count == 0 || !uart_in_use()) return;
    irq_off off;
    receive_step();
    transmit_step();
}

void com_send(std::string_view s) {
    pause_char = 0x13;
    if (!port_in_use()) return;
    if (s.size() > 255) s = s.substr(0, 255);
    if (door.serial_via_bios) {
        for (const char c : s) bios_serial(1, static_cast<uint8_t>(c), bios_port());
        return;
    }
    if (tx_ring.count > TX_HIGH) com_wait_tx(TX_LOW);
    {
        irq_off off;
        for (const char c : s) ring_put(tx_ring, tx_ring_bytes, static_cast<uint8_t>(c));
    }
    com_kick();
}

void com_wait_tx(uint16_t limit) {
    if (door.serial_via_bios || !uart_in_use()) return;
    stall_watch watch;
    while (tx_ring.count > limit) {
        com_kick();
        watch.wait();
        if (watch.gave_up()) break;
    }
}

bool com_char_ready() {
    if (!port_in_use()) return false;
    if (door.serial_via_bios) {
        bios_poll();
        return rx_ring.count != 0;
    }
    com_kick();
    return rx_ring.count > 0;
}

uint8_t com_get_char() {
    if (!port_in_use()) return no_key;
    if (door.serial_via_bios) {
        // Polled, but each pass gives the processor away rather than spinning.
        while (rx_ring.count == 0 && com_carrier())
            if (rx_ring.count == 0) give_up_until(no_deadline);  // a byte or a hang-up wakes it
        if (rx_ring.count == 0) return no_key;
        return ring_take(rx_ring, rx_ring_bytes);
    }
    while (true) {
        if (com_char_ready()) {
            int b = -1;
            {
                irq_off off;
                if (rx_ring.count > 0)
                    b = ring_take(rx_ring, rx_ring_bytes);  // a Ctrl-K may have emptied it
            }
            if (b >= 0) {
                if (door.board_cfg.strip_parity) b &= 0x7F;
                return static_cast<uint8_t>(b);
            }
        }
        give_up_until(no_deadline);  // a byte or a hang-up wakes it
        if (!(inportb(base_addr + UART_MSR) & MSR_DCD)) {
            output_paused = false;  // let any wait on output end
            com_kick();
            return no_key;
        }
    }
}

bool com_carrier() {
    if (!port_in_use()) return false;
    if (door.serial_via_bios) {
        bios_poll();
        return (bios_serial(3, 0, bios_port()) & MSR_DCD) != 0;  // AL is the modem status
    }
    return (inportb(base_addr + UART_MSR) & MSR_DCD) != 0;
}

int com_caller_rows() {
    if (!port_in_use()) return 0;
    // The BIOS numbers the ports as the board does; the UART driver has its address.
    const int com = door.serial_via_bios ? door.board_cfg.com_port : uart_com_of_port(base_addr);
    return com >= 1 && com <= 4 ? hostline_rows(com) : 0;
}

void com_drain() {
    if (door.serial_via_bios || !uart_in_use()) return;
    enable();
    com_wait_tx(0);
    // And the UART's own transmitter, so that the last bytes have left before the port is
    // handed back or the caller is asked for a key. A caller who reads nothing holds them
    // back; they go at the next wait, whatever waits for them here. Two slices at most, slept
    // through unless the host takes bytes meanwhile.
    const int64_t until = steady_ms() + 2 * 55;
    for (int i = 0; i < 2 && com_carrier() && !(inportb(base_addr + UART_LSR) & LSR_TEMT); ++i) {
        give_up_until(until);
        if (steady_ms() >= until) break;
    }
}

void com_dtr_off() {
    if (!uart_in_use()) return;
    outportb(base_addr + UART_MCR, static_cast<uint8_t>(inportb(base_addr + UART_MCR) & ~MCR_DTR));
}

void com_dtr_on() {
    if (!uart_in_use()) return;
    outportb(base_addr + UART_MCR, inportb(base_addr + UART_MCR) | MCR_DTR | MCR_RTS);
}

void cancel_output() {
    ring_reset(rx_ring);
    ring_reset(tx_ring);
    door.nonstop_count = 9000;  // output routing shows "^K" and goes on at 2000
    door.type_ahead.clear();
    door.pending_input.clear();
}

}  // namespace vextra
