// The 16550 register model against the data sheet's rules, one table per register.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <vextra/platform/pic.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/uart.h>
#include <vextra/platform/uart_fast.h>

using namespace vextra;

namespace {

const uint16_t B = 0x3F8;  // COM1

class Uart : public ::testing::Test {
  protected:
    void SetUp() override {
        uart_reset_bus();
        uart_no_line(1);
    }
    void TearDown() override { uart_reset_bus(); }
    uint8_t in(uint8_t reg) { return inportb(static_cast<uint16_t>(B + reg)); }
    void out(uint8_t reg, uint8_t v) { outportb(static_cast<uint16_t>(B + reg), v); }
};

TEST_F(Uart, RegistersAfterResetAndTheBus) {
    // clang-format off
    struct { uint8_t reg; uint8_t value; } table[] = {
        {UART_IER, 0x00}, {UART_IIR, 0x01}, {UART_LCR, 0x03}, {UART_MCR, 0x03},
        {UART_LSR, 0x60}, {UART_MSR, 0x00}, {UART_SCR, 0x00},
    };
    // clang-format on
    for (auto& row : table) EXPECT_EQ(in(row.reg), row.value) << "register " << int(row.reg);
    // Nothing answers elsewhere: FFh, and writes are lost.
    for (const uint16_t port :
         std::initializer_list<uint16_t>{0x000, 0x300, 0x3F0, 0x2E0, 0x378, 0xFFFF}) {
        outportb(port, 0x12);
        EXPECT_EQ(inportb(port), 0xFF) << std::hex << port;
    }
    out(UART_SCR, 0x5A);
    EXPECT_EQ(in(UART_SCR), 0x5A);
}

TEST_F(Uart, DivisorLatchSharesTheFirstTwoRegisters) {
    out(UART_IER, 0x05);
    out(UART_LCR, 0x83);
    out(UART_DLL, 0x30);
    out(UART_DLM, 0x01);
    EXPECT_EQ(in(UART_DLL), 0x30);
    EXPECT_EQ(in(UART_DLM), 0x01);
    out(UART_LCR, 0x03);
    EXPECT_EQ(in(UART_IER), 0x05);  // untouched by the latch writes
    EXPECT_EQ(uart_get(1).tx_count + uart_get(1).tsr_full, 0);  // nor did THR get a byte
    EXPECT_EQ(uart_get(1).dll, 0x30);
    EXPECT_EQ(uart_get(1).dlm, 0x01);
}

TEST_F(Uart, ReceiveTriggerLevelsAndCharacterTimeOut) {
    struct {
        uint8_t fcr;
        int level;
    } table[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (auto& row : table) {
        SetUp();
        out(UART_FCR, row.fcr);
        out(UART_IER, IER_RDA);
        for (int i = 0; i < row.level - 1; ++i) uart_receive(1, static_cast<uint8_t>('a' + i));
        // Below the trigger, with the line still busy: nothing yet.
        if (row.level > 1) {
            EXPECT_EQ(uart_get(1).iir, 0xC1) << row.level;
        }
        uart_receive(1, 'z');
        EXPECT_EQ(uart_get(1).iir, 0xC4) << row.level;
        in(UART_RBR);
        // Below the trigger and the line quiet: the character time-out.
        if (row.level > 1) {
            EXPECT_EQ(in(UART_IIR), 0xCC) << row.level;
        }
        while (in(UART_LSR)&LSR_DR) in(UART_RBR);
        EXPECT_EQ(in(UART_IIR), 0xC1) << row.level;
    }
}

TEST_F(Uart, OverrunWithAndWithoutFifo) {
    // Without FIFOs the second byte overwrites the first and sets OE; reading LSR clears it.
    uart_receive(1, 'A');
    uart_receive(1, 'B');
    EXPECT_EQ(in(UART_LSR), LSR_DR | LSR_OE | LSR_THRE | LSR_TEMT);
    EXPECT_EQ(in(UART_LSR), LSR_DR | LSR_THRE | LSR_TEMT);
    EXPECT_EQ(in(UART_RBR), 'B');
    EXPECT_EQ(in(UART_LSR)&LSR_DR, 0);

    // With FIFOs the 17th byte is lost and the 16 are kept in order.
    out(UART_FCR, 0x07);
    for (int i = 0; i < 17; ++i) uart_receive(1, static_cast<uint8_t>(i));
    EXPECT_EQ(in(UART_LSR)&LSR_OE, LSR_OE);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(in(UART_RBR), i);
    EXPECT_EQ(in(UART_LSR) & (LSR_DR | LSR_OE), 0);
}

TEST_F(Uart, LineErrorsShowWhenTheirByteReachesTheTop) {
    out(UART_FCR, 0x01);
    out(UART_IER, IER_RLS);
    uart_receive(1, 'A');
    uart_receive(1, 'B', LSR_PE);
    uart_receive(1, 'C', LSR_BI | LSR_FE);
    // Bit 7: an error somewhere in the FIFO; none at the top yet.
    EXPECT_EQ(uart_get(1).iir, 0xC1);
    EXPECT_EQ(in(UART_LSR), LSR_DR | LSR_THRE | LSR_TEMT | LSR_FIFO_ERR);
    EXPECT_EQ(in(UART_RBR), 'A');
    EXPECT_EQ(in(UART_IIR), 0xC6);  // line status, highest priority
    EXPECT_EQ(in(UART_LSR), LSR_DR | LSR_PE | LSR_THRE | LSR_TEMT | LSR_FIFO_ERR);
    EXPECT_EQ(in(UART_IIR), 0xC1);  // cleared by the LSR read
    EXPECT_EQ(in(UART_RBR), 'B');
    EXPECT_EQ(in(UART_LSR), LSR_DR | LSR_FE | LSR_BI | LSR_THRE | LSR_TEMT | LSR_FIFO_ERR);
    EXPECT_EQ(in(UART_RBR), 'C');
    EXPECT_EQ(in(UART_LSR), LSR_THRE | LSR_TEMT);
}

TEST_F(Uart, InterruptPrioritiesAndWhatClearsEach) {
    out(UART_IER, 0x0F);  // THRE raised at once: the holding register is empty
    uart_set_inputs(1, MSR_CTS);  // modem status
    uart_receive(1, 'x', LSR_FE);  // line status and received data
    struct {
        uint8_t iir;
        uint8_t reg;
    } steps[] = {
        {0x06, UART_LSR},  // line status, cleared by reading LSR
        {0x04, UART_RBR},  // received data, cleared by reading RBR
        {0x02, UART_IIR},  // THRE, cleared by the IIR read that reports it
        {0x00, UART_MSR},  // modem status, cleared by reading MSR
    };
    for (auto& s : steps) {
        EXPECT_EQ(in(UART_IIR), s.iir);
        if (s.reg != UART_IIR) in(s.reg);
    }
    EXPECT_EQ(in(UART_IIR), 0x01);
    // Writing THR clears THRE too; it comes back once the byte has gone.
    out(UART_IER, 0);
    out(UART_IER, IER_THRE);
    EXPECT_EQ(uart_get(1).iir, 0x02);
    uart_write(1, UART_THR, 'a');
    uart_write(1, UART_THR, 'b');
    EXPECT_FALSE(uart_get(1).thre_pending);
    EXPECT_EQ(in(UART_IIR), 0x02);  // the port read pumped both to the (absent) line
}

TEST_F(Uart, HoldingAndShiftRegistersMakeThreAndTemt) {
    // No FIFO: one byte passes to the shift register at once, the next waits in THR.
    uart_write(1, UART_THR, 'a');
    EXPECT_EQ(uart_read(1, UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE);
    uart_write(1, UART_THR, 'b');
    EXPECT_EQ(uart_read(1, UART_LSR) & (LSR_THRE | LSR_TEMT), 0);
    uart_pump(1, true);
    EXPECT_EQ(uart_read(1, UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);

    // FIFO: sixteen wait behind the shift register; more are lost; clearing empties it.
    uart_write(1, UART_FCR, 0x01);
    for (int i = 0; i < 20; ++i) uart_write(1, UART_THR, static_cast<uint8_t>(i));
    EXPECT_TRUE(uart_get(1).tsr_full);
    EXPECT_EQ(uart_get(1).tx_count, 16);
    EXPECT_EQ(uart_get(1).tx[15], 16);
    uart_write(1, UART_FCR, 0x05);
    EXPECT_EQ(uart_get(1).tx_count, 0);
    EXPECT_EQ(uart_read(1, UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE);
}

TEST_F(Uart, FifoControlBits) {
    struct {
        uint8_t fcr;
        uint8_t iir_top;
        int rx_left;
    } table[] = {
        {0x01, 0xC0, 2},  // enabling again keeps what is in the FIFO
        {0x03, 0xC0, 0},  // receive FIFO cleared
        {0x05, 0xC0, 2},  // transmit FIFO cleared only
        {0x00, 0x00, 0},  // off: both emptied
    };
    for (auto& row : table) {
        SetUp();
        out(UART_FCR, 0x01);
        uart_receive(1, 'a');
        uart_receive(1, 'b');
        out(UART_FCR, row.fcr);
        EXPECT_EQ(in(UART_IIR)&0xC0, row.iir_top) << std::hex << int(row.fcr);
        EXPECT_EQ(uart_get(1).rx_count, row.rx_left) << std::hex << int(row.fcr);
    }
    // Trigger bits are ignored while the enable bit is clear.
    out(UART_FCR, 0xC0);
    EXPECT_EQ(uart_get(1).fcr, 0);
}

TEST_F(Uart, ModemStatusDeltas) {
    struct {
        uint8_t inputs;
        uint8_t msr;
    } table[] = {
        {0xF0, 0xF0 | MSR_DCTS | MSR_DDSR | MSR_DDCD},  // RI rising is no TERI
        {0xF0, 0xF0},  // deltas cleared by the read
        {0x80, 0x80 | MSR_DCTS | MSR_DDSR | MSR_TERI},  // RI falling: trailing edge
        {0x00, MSR_DDCD},
    };
    for (auto& row : table) {
        uart_set_inputs(1, row.inputs);
        EXPECT_EQ(in(UART_MSR), row.msr) << std::hex << int(row.inputs);
    }
}

TEST_F(Uart, LoopbackFeedsTheReceiverAndTheModemInputs) {
    // clang-format off
    struct { uint8_t mcr; uint8_t inputs; } table[] = {
        {0x10 | MCR_DTR, MSR_DSR}, {0x10 | MCR_RTS, MSR_CTS},
        {0x10 | MCR_OUT1, MSR_RI}, {0x10 | MCR_OUT2, MSR_DCD}, {0x1F, 0xF0},
    };
    // clang-format on
    for (auto& row : table) {
        out(UART_MCR, row.mcr);
        EXPECT_EQ(in(UART_MSR)&0xF0, row.inputs) << std::hex << int(row.mcr);
    }
    out(UART_FCR, 0x01);
    for (const char c : std::string_view("LOOP")) out(UART_THR, static_cast<uint8_t>(c));
    std::string got;
    while (in(UART_LSR)&LSR_DR) got.push_back(static_cast<char>(in(UART_RBR)));
    EXPECT_EQ(got, "LOOP");
    EXPECT_EQ(in(UART_LSR)&LSR_TEMT, LSR_TEMT);
}

TEST_F(Uart, Out2GatesTheInterruptOutput) {
    out(UART_IER, IER_THRE);
    EXPECT_EQ(uart_get(1).iir, 0x02);
    EXPECT_FALSE(uart_get(1).irq_out);
    out(UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_TRUE(uart_get(1).irq_out);
    EXPECT_TRUE(uart_irq_level(4));
    EXPECT_FALSE(uart_irq_level(3));
    in(UART_IIR);
    EXPECT_FALSE(uart_get(1).irq_out);
}

// One register script through the ways of an access, as a handler makes them (interrupts
// off, nothing received meanwhile): the answers from the record, the same through the ports
// (the UART placed by its last base, another UART's register read between the steps), and
// the general way that looks at the host line before each read. Every register, the
// interrupt line and the PIC's requests agree after every step.
TEST(UartPaths, OneScriptThroughBothWaysGivesTheSameRegisters) {
    enum op_kind { in, out, arrive, inputs, new_run };
    struct op {
        op_kind kind;
        uint8_t reg;
        uint8_t value;
    };
    // clang-format off
    const std::vector<op> script = {
        {out, UART_FCR, 0xC1}, {out, UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2},
        {out, UART_IER, IER_RDA | IER_THRE}, {new_run, 0, 0},
        // A sender's bytes: IIR names THRE, LSR, MSR, THR; then nothing more to send.
        {in, UART_IIR, 0}, {in, UART_LSR, 0}, {in, UART_MSR, 0}, {out, UART_THR, 'a'},
        {in, UART_IIR, 0}, {in, UART_LSR, 0}, {in, UART_MSR, 0}, {out, UART_THR, 'b'},
        {in, UART_IIR, 0}, {in, UART_IIR, 0}, {out, PIC_EOI, 0}, {new_run, 0, 0},
        // Received bytes among them: data, a line error, the FIFO's trigger and its top.
        {arrive, 'x', 0}, {in, UART_IIR, 0}, {in, UART_LSR, 0}, {in, UART_RBR, 0},
        {out, UART_THR, 'c'}, {arrive, 'y', LSR_PE}, {arrive, 'z', 0}, {in, UART_LSR, 0},
        {in, UART_IIR, 0}, {in, UART_RBR, 0}, {in, UART_LSR, 0}, {in, UART_RBR, 0},
        {in, UART_IIR, 0}, {new_run, 0, 0},
        // Modem status on, a change of the inputs, the other interrupts off and on.
        {out, UART_IER, 0x0F}, {inputs, 0, MSR_CTS | MSR_DCD}, {in, UART_IIR, 0},
        {in, UART_MSR, 0}, {in, UART_IIR, 0}, {out, UART_IER, IER_RDA}, {out, UART_IER, 0x03},
        {in, UART_IIR, 0}, {out, UART_THR, 'd'}, {out, UART_THR, 'e'}, {new_run, 0, 0},
        // The divisor latch, the scratch register, loopback, the FIFO cleared and off.
        {out, UART_LCR, 0x83}, {out, UART_DLL, 0x30}, {in, UART_DLL, 0}, {in, UART_IER, 0},
        {out, UART_LCR, 0x03}, {out, UART_SCR, 0x5A}, {in, UART_SCR, 0},
        {out, UART_MCR, MCR_LOOP | MCR_OUT2 | MCR_RTS}, {out, UART_THR, 'L'}, {in, UART_IIR, 0},
        {in, UART_LSR, 0}, {in, UART_RBR, 0}, {in, UART_MSR, 0},
        {out, UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2}, {out, UART_FCR, 0x07}, {in, UART_IIR, 0},
        {out, UART_FCR, 0x00}, {in, UART_IIR, 0}, {out, UART_THR, 'f'}, {in, UART_LSR, 0},
        {in, UART_IIR, 0}, {out, PIC_EOI, 0},
    };
    // clang-format on
    struct step_state {
        int value;
        uint8_t ier, iir, lcr, mcr, lsr, msr, scr, dll, dlm, fcr;
        int rx_count, tx_count;
        bool tsr_full, thre_pending, irq_out, line;
        uint8_t pic_irr, pic_isr;
        bool operator==(const step_state&) const = default;
    };
    enum way { record, ports, general_way };
    auto run = [&](way how, int& answered) {
        const bool fast = how != general_way;
        std::vector<step_state> states;
        int quiet[2];
        EXPECT_EQ(pipe(quiet), 0);  // nothing comes from the host
        const int sink = open("/dev/null", O_WRONLY);
        uart_reset_bus();
        uart_attach_fds(1, quiet[0], sink, false);
        uart_no_line(2);  // its scratch register, read between the steps, and nothing opened
        outportb(PIC_MASK, 0xEF);  // IRQ 4 unmasked
        disable();
        uart_hold_receive(true);
        pic_acknowledge(4);  // as the handler's start: IRQ 4 in service
        for (const op& o : script) {
            int value = -1;
            const bool quick = uart_get(1).quick;
            switch (o.kind) {
                case in:
                    value = how == ports ? inportb(static_cast<uint16_t>(COM_BASE[0] + o.reg))
                            : fast       ? uart_port_in(1, o.reg)
                                         : uart_detail::port_in(1, o.reg);
                    if (fast && quick) ++answered;
                    break;
                case out:
                    if (o.reg == PIC_EOI) pic_write(PIC_CMD, PIC_EOI);
                    else if (how == ports)
                        outportb(static_cast<uint16_t>(COM_BASE[0] + o.reg), o.value);
                    else if (fast) uart_port_out(1, o.reg, o.value);
                    else uart_detail::port_out(1, o.reg, o.value);
                    break;
                case arrive: uart_receive(1, o.reg, o.value); break;
                case inputs: uart_set_inputs(1, o.value); break;
                case new_run:
                    uart_hold_receive(false);
                    uart_hold_receive(true);
                    break;
            }
            if (how == ports && states.size() % 2) inportb(COM_BASE[1] + UART_SCR);
            const uart_state& u = uart_get(1);
            states.push_back({value, u.ier, u.iir, u.lcr, u.mcr, uart_read_lsr_quiet(1), u.msr,
                              u.scr, u.dll, u.dlm, u.fcr, u.rx_count, u.tx_count, u.tsr_full,
                              u.thre_pending, u.irq_out, uart_irq_level(4), pic_get().irr,
                              pic_get().isr});
        }
        uart_hold_receive(false);
        enable();
        uart_reset_bus();
        close(sink);
        close(quiet[0]);
        close(quiet[1]);
        return states;
    };
    int answered = 0, through_ports = 0, unused = 0;
    const std::vector<step_state> general = run(general_way, unused);
    for (way how : {record, ports}) {
        const std::vector<step_state> fast = run(how, how == record ? answered : through_ports);
        ASSERT_EQ(fast.size(), general.size());
        for (std::size_t i = 0; i < fast.size(); ++i)
            EXPECT_TRUE(fast[i] == general[i])
                << (how == ports ? "ports, " : "") << "step " << i << ": value " << fast[i].value
                << " / " << general[i].value << ", IIR " << int(fast[i].iir) << " / "
                << int(general[i].iir) << ", LSR " << int(fast[i].lsr) << " / "
                << int(general[i].lsr);
    }
    EXPECT_GE(answered, 10) << "the record answered reads without a look at the line";
    EXPECT_EQ(through_ports, answered);
}

// COM1 and COM3 share IRQ 4: the line is the OR of their outputs, and the 8259 latches a
// request on the line's rising edge only, also when it is looked at only afterwards.
TEST(UartLine, SharedIrqLatchesOnlyTheLinesRisingEdges) {
    enum act { up1, down1, up3, down3, look };  // a UART's THRE interrupt raised or taken
    struct {
        std::vector<act> acts;
        bool latched;  // IRR 4 after the last look
        bool line;
    } table[] = {
        {{up1, look}, true, true},
        {{up1, down1, look}, true, false},  // rose and fell before the 8259 was looked at
        {{up1, look, up3, look}, false, true},  // COM1 held the line: no edge for COM3
        {{up1, look, up3, down1, look}, false, true},
        {{up1, look, down1, up3, look}, true, true},  // the line fell, then COM3 raised it
        {{up1, down1, up1, look, down1, look}, false, false},
    };
    for (std::size_t row = 0; row < std::size(table); ++row) {
        uart_reset_bus();
        for (const int com : {1, 3}) {
            uart_no_line(com);
            uart_write(com, UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
        }
        const std::vector<act>& acts = table[row].acts;
        for (std::size_t i = 0; i < acts.size(); ++i) {
            const act a = acts[i];
            const int com = a == up3 || a == down3 ? 3 : 1;
            if (a == look) {
                const bool latched = pic_get().irr & 0x10;
                pic_acknowledge(4);  // the request taken: IRR clear for the next edge
                if (i + 1 == acts.size()) {
                    EXPECT_EQ(latched, table[row].latched) << "row " << row;
                    EXPECT_EQ(uart_irq_level(4), table[row].line) << "row " << row;
                }
            } else if (a == up1 || a == up3) {
                uart_write(com, UART_IER, 0);
                uart_write(com, UART_IER, IER_THRE);  // THRE raised at once: nothing to send
            } else {
                uart_read(com, UART_IIR);  // the read that names THRE takes it
            }
        }
    }
    uart_reset_bus();
}

}  // namespace
