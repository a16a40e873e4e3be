// A caller's line made of two pipes: what one end writes the other can read at once, so a
// partner that answers at the door's waits is deterministic. The door holds the near ends,
// the test the far ones (its read end does not block). No modem lines: the carrier is "the
// far end is open".
#pragma once
#include <fcntl.h>
#include <unistd.h>

namespace fixture {

inline bool make_pipe_line(int& near_read, int& near_write, int& far_read, int& far_write) {
    int to_door[2], from_door[2];
    if (pipe(to_door) != 0) return false;
    if (pipe(from_door) != 0) {
        close(to_door[0]);
        close(to_door[1]);
        return false;
    }
    near_read = to_door[0];
    far_write = to_door[1];
    far_read = from_door[0];
    near_write = from_door[1];
    fcntl(far_read, F_SETFL, fcntl(far_read, F_GETFL) | O_NONBLOCK);
    return true;
}

}  // namespace fixture
