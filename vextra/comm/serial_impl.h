// The serial driver's own: the rings its interrupt handler fills and empties, and their
// clearing at program load. Not installed: a door sends and reads through serial.h.
#pragma once
#include <cstdint>

namespace vextra {

// A ring's indices are kept apart from its bytes: the receiving ring's bytes are touched only
// when a caller types, so an idle node pays no page for them. The bytes are named arrays, not
// a pointer in the ring, so that the compiler knows a byte stored there is no other variable.
struct serial_ring {
    uint16_t head = 1, tail = 1, count = 0;
};
extern serial_ring rx_ring, tx_ring;
extern uint8_t rx_ring_bytes[3001], tx_ring_bytes[3001];  // indices 1..3000

void serial_rings_clear();  // module initialisation at program load

}  // namespace vextra
