// The serial port driver: interrupt method over the UART and the 8259, or the BIOS
// method over INT 14h. The only code that touches the port.
#pragma once
#include <cstdint>
#include <string_view>

namespace vextra {

// The received byte that pauses output: 13h (Ctrl-S) while sending. While the door waits for
// a key nothing pauses it: no_pause_char is wider than any byte, so a caller's FFh is a key.
constexpr uint16_t no_pause_char = 0x100;
extern uint16_t pause_char;
extern bool output_paused;

void com_resolve_port();
void com_open();
// After com_open: the port's line could not be opened (a setting that names no usable line,
// which start-up reports as fatal). com is the line's number, as in its setting COMn.
struct com_line_fault {
    int com;
    std::string_view setting, reason;
};
bool com_line_failed(com_line_fault* fault = nullptr);
// A modem answers the port (a serial device), as against a line with no modem behind it.
bool com_has_modem();
void com_close();
// Gives the port back, when it is open, to a program about to end (out of DOS memory).
void com_release();
void com_send(std::string_view s);
bool com_char_ready();
uint8_t com_get_char();
bool com_carrier();
// The caller's screen height where the line tells it (a pseudo-terminal's window, a telnet
// client's NAWS); 0 when it does not, or there is no port.
int com_caller_rows();
void com_drain();
void com_dtr_off();
void com_dtr_on();
void cancel_output();
void com_kick();
// Waits while more than limit bytes are queued, starting the transmitter on every pass;
// output that does not move for a minute is dropped and counted as carrier loss.
void com_wait_tx(uint16_t limit);
void com_isr();
uint16_t com_base();  // FFFF until resolved
uint16_t com_irq();

}  // namespace vextra
