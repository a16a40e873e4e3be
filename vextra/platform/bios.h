// BIOS services: INT 14h serial, INT 17h printer, video queries.
#pragma once
#include <cstdint>

// INT 14h: function in AH (0 init, 1 send AL, 2 receive, 3 status), DX the port (0 = COM1).
// Returns AX as the BIOS leaves it.
namespace vextra {

uint16_t bios_serial(uint8_t function, uint8_t al, uint16_t dx);

// INT 17h: function 0 prints the character, 2 reads the status; DX the port (0 = LPT1).
// Returns AH (status; bit 0 is the time-out bit).
uint8_t bios_printer(uint8_t function, uint8_t ch, uint16_t dx);
// A printer's LPTn is opened at its first use and kept; this closes them all, so that the
// next use opens LPTn as it is named then (tests, each with printers of its own).
void bios_printers_reset();

// Video: INT 10h AH=02h set cursor position; the EGA bit of 40:87h; the rows query
// (INT 10h AX=1130h BH=0), which returns the last row number in DL.
void bios_set_cursor(uint8_t page, uint8_t row0, uint8_t col0);
uint8_t bios_ega_info();  // the byte at 40:87h
uint8_t bios_char_gen_info(uint8_t dl);  // returns DL

}  // namespace vextra
