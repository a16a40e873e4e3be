// The serial driver's own: the rings its interrupt handler fills and empties, and their
// clearing at program load. Not installed: a door sends and reads through serial.h.
#pragma once
#include <cstdint>

namespace vextra {

// The indices are kept apart from the bytes: the receiving ring's bytes are touched only when
// a caller types, so an idle node pays no page for them.
struct serial_ring {
    uint16_t head = 1, tail = 1, count = 0;
    uint8_t* data;  // indices 1..3000
};
extern serial_ring rx_ring, tx_ring;

void serial_rings_clear();  // module initialisation at program load

}  // namespace vextra
