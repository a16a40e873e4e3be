// A hook that runs at every wait of the platform (give_up_slice, delays, key waits) before a
// fixed clock moves: a test sees what happened at a given moment, or plays the other side
// (a fake modem, a caller typing) at one.
#pragma once
#include <poll.h>

#include <functional>

namespace test_wait {

inline std::function<void()>& wait_hook() {
    static std::function<void()> hook;
    return hook;
}
inline int wait_fill(struct pollfd*, int) {
    if (wait_hook()) wait_hook()();
    return 0;
}
inline void wait_done(const struct pollfd*, int) {}

}  // namespace test_wait
