// The platform's one waiting point: platform_wait polls every descriptor that a source
// offers (the host lines of the UARTs, the keyboard) and tells the source what came back.
#pragma once
#include <cstdint>
#include <poll.h>

namespace vextra {

// Sleeps up to ms milliseconds, waking early when a host line or the keyboard has
// something to take (the platform's one waiting point). Advances a fixed clock.
void platform_wait(int ms);
// The same until clock_steady_ms reaches its next whole second.
void platform_wait_next_second();
// The same until clock_steady_ms reaches deadline (a waiting loop's own next moment), in one
// sleep however far away it is: a source whose line changes without a word to poll (a serial
// device's carrier) asks to look again itself. A deadline that has come still waits 1 ms.
void platform_wait_until(int64_t deadline);

using wait_fill_fn = int (*)(struct pollfd* fds, int max);  // adds fds, returns how many
using wait_done_fn = void (*)(const struct pollfd* fds, int count);  // after poll returns
void platform_add_wait_source(wait_fill_fn fill, wait_done_fn done);
// Called by a source while it fills: the wait ends after at most ns nanoseconds (a serial
// line's next character or its character time-out), whatever the caller asked for.
void platform_wake_within_ns(int64_t ns);

// A count that moves whenever the program may have learnt something new of the world
// outside it: at each wait, each read of the keyboard, each program it ran. What it knew of
// the host's files before a move is asked for again after it.
uint32_t platform_news();
void platform_note_news();

}  // namespace vextra
