// Interrupt delivery through the 8259: masks, the interrupt flag, EOI, OUT2, edges.
#include <gtest/gtest.h>

#include <vextra/platform/pic.h>
#include <vextra/platform/ports.h>
#include <vextra/platform/uart.h>

using namespace vextra;

namespace {

int calls;
int calls_com2;
bool skip_clear_once;
bool skip_eoi;

// The usual handler: loop on IIR until nothing is pending, then a non-specific EOI.
void com1_isr() {
    ++calls;
    EXPECT_FALSE(interrupts_enabled());
    if (skip_clear_once) {
        skip_clear_once = false;
    } else {
        while (!(inportb(0x3FA) & 1)) {
            if (inportb(0x3F8 + 5) & LSR_DR) inportb(0x3F8);
        }
    }
    if (!skip_eoi) outportb(0x20, 0x20);
}

int order[4];
int order_n;
void com2_isr() {
    ++calls_com2;
    order[order_n++] = 3;
    while (!(inportb(0x2FA) & 1)) {}
    outportb(0x20, 0x20);
}
void com1_isr_ordered() {
    order[order_n++] = 4;
    com1_isr();
}

class Pic : public ::testing::Test {
  protected:
    void SetUp() override {
        uart_reset_bus();
        uart_no_line(1);
        uart_no_line(2);
        calls = calls_com2 = order_n = 0;
        skip_clear_once = skip_eoi = false;
        set_vector(0x0C, com1_isr);
    }
    void TearDown() override { uart_reset_bus(); }
    // The driver's set-up, in the order it does it.
    void arm(bool out2, bool unmask) {
        outportb(0x3F9, IER_RDA | IER_THRE);
        if (out2) outportb(0x3FC, MCR_DTR | MCR_RTS | MCR_OUT2);
        if (unmask) outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x10));
    }
};

TEST_F(Pic, DeliveryNeedsAnUnmaskedLineOut2AndTheFlag) {
    struct {
        bool out2, unmask, flag;
        int calls;
    } table[] = {
        {true, true, true, 1},
        {false, true, true, 0},
        {true, false, true, 0},
        {true, true, false, 0},
    };
    for (auto& row : table) {
        SetUp();
        if (!row.flag) disable();
        arm(row.out2, row.unmask);
        service_point();
        EXPECT_EQ(calls, row.calls) << row.out2 << row.unmask << row.flag;
        EXPECT_EQ(interrupts_enabled(), row.flag);
    }
    // The request waited while the flag was clear: enable() is where it runs.
    enable();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pic_get().isr, 0);
}

TEST_F(Pic, MaskedRequestIsHeldUntilUnmasked) {
    arm(true, false);
    service_point();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(pic_get().irr & 0x10, 0x10);
    outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x10));
    EXPECT_EQ(calls, 1);
}

TEST_F(Pic, LineStillRaisedAtEoiIsServedAgain) {
    skip_clear_once = true;  // the first run ends its interrupt without clearing THRE
    arm(true, true);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(uart_get(1).irq_out);
}

TEST_F(Pic, NewSourceAfterAllWereClearedRaisesANewEdge) {
    arm(true, true);
    EXPECT_EQ(calls, 1);
    uart_receive(1, 'k');
    service_point();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(uart_get(1).rx_count, 0);
    outportb(0x3F8, 'x');  // the byte leaves at once: THRE again
    EXPECT_EQ(calls, 3);
}

TEST_F(Pic, NoEoiBlocksTheSameAndLowerLevels) {
    skip_eoi = true;
    arm(true, true);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pic_get().isr, 0x10);
    uart_receive(1, 'k');
    service_point();
    EXPECT_EQ(calls, 1);  // still in service
    skip_eoi = false;
    outportb(0x20, 0x20);  // the main flow ends it: the request that waited runs now
    EXPECT_EQ(calls, 2);
    // Reading IRR and ISR through OCW3.
    outportb(0x20, 0x0B);
    EXPECT_EQ(inportb(0x20), 0x00);
    outportb(0x20, 0x0A);
    EXPECT_EQ(inportb(0x20), 0x00);
}

TEST_F(Pic, HigherPriorityFirstAndSpecificEoi) {
    set_vector(0x0C, com1_isr_ordered);
    set_vector(0x0B, com2_isr);
    disable();
    arm(true, true);
    outportb(0x2F9, IER_THRE);
    outportb(0x2FC, MCR_OUT2);
    outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x08));
    enable();
    ASSERT_EQ(order_n, 2);
    EXPECT_EQ(order[0], 3);  // IRQ 3 outranks IRQ 4
    EXPECT_EQ(order[1], 4);
    // A specific EOI ends the level named.
    skip_eoi = true;
    uart_receive(1, 'q');
    service_point();
    EXPECT_EQ(pic_get().isr, 0x10);
    outportb(0x20, 0x64);
    EXPECT_EQ(pic_get().isr, 0x00);
}

TEST_F(Pic, NoHandlerInstalledMasksTheLine) {
    set_vector(0x0C, nullptr);
    arm(true, true);
    EXPECT_EQ(inportb(0x21) & 0x10, 0x10);
    EXPECT_EQ(pic_get().isr, 0);
}

TEST_F(Pic, InitialisationWordsMoveTheVectors) {
    outportb(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
    outportb(0x21, 0x50);  // ICW2
    outportb(0x21, 0x04);  // ICW3
    outportb(0x21, 0x01);  // ICW4
    EXPECT_EQ(inportb(0x21), 0x00);
    outportb(0x21, 0xEF);
    set_vector(0x54, com1_isr);
    set_vector(0x0C, nullptr);
    arm(true, false);
    EXPECT_EQ(calls, 1);
}

}  // namespace

// Every I/O address: the eight registers of each UART belong to it, nothing else to any.
TEST(Bus, EachUartOwnsItsEightPortsAndNoOthers) {
    int wrong = 0;
    for (int port = 0; port < 0x10000; ++port) {
        int want = 0;
        for (int i = 0; i < UART_COUNT; ++i)
            if ((port & ~7) == COM_BASE[i]) want = i + 1;
        if (uart_com_of_port(static_cast<uint16_t>(port)) != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}
