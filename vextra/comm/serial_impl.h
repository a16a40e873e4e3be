// The serial driver's own: the rings its interrupt handler fills and empties, and their
// clearing at program load. Not installed: a door sends and reads through serial.h.
#pragma once
#include <cstdint>

namespace vextra {

struct serial_ring {
    uint8_t data[3001];  // indices 1..3000
    uint16_t head = 1, tail = 1, count = 0;
};
extern serial_ring rx_ring, tx_ring;

void serial_rings_clear();  // module initialisation at program load

}  // namespace vextra
