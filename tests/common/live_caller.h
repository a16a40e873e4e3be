// A caller who stays on the line while the door runs: the built program on a board, the
// caller on a pseudo-terminal or over a telnet connection (a client that answers the door's
// offers, as real clients do). The test types, pastes and reads as it goes; standard output
// and error are read all the while so the door never waits on them.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/board.h"

namespace fixture {

// pty: the test is on the other side of a pseudo-terminal; telnet: it connects to the door's
// listen: line as a telnet client; listen_only: the door listens and someone else connects.
enum class caller_line { pty, telnet, listen_only };

class live_caller {
  public:
    live_caller(const board& b, caller_line kind, const std::string& binary,
                const std::vector<std::string>& env = {});
    ~live_caller();
    live_caller(const live_caller&) = delete;
    live_caller& operator=(const live_caller&) = delete;

    // Sends all of data, reading what comes back meanwhile.
    void send(std::string_view data);
    // Reads until the text received since `from` holds what, or the time is up.
    bool wait_for(std::string_view what, std::size_t from = 0, int timeout_ms = 30000);
    // Reads until predicate(received) holds, or the time is up.
    template <typename F>
    bool wait_until(F pred, int timeout_ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred(received)) {
            if (std::chrono::steady_clock::now() > end || !read_some(50)) return pred(received);
        }
        return true;
    }
    // Reads for up to ms; false once the caller's end is closed and the door gone.
    bool read_some(int ms);
    // Waits for the program to end (reading all it sends); its exit code, -1 on a time-out.
    int wait_exit(int timeout_s = 60);
    // The caller hangs up.
    void hang_up();

    std::string received;  // what the caller got, telnet commands taken out
    std::string wire;  // the same, as it came
    std::string out, err;  // the program's standard output and error
    double cpu_seconds = 0;  // the program's processor time, once it ended
    pid_t pid = -1;
    int caller_fd = -1;
    int port = 0;  // the door's listening port (telnet, listen_only)

  private:
    void take(const char* buf, std::size_t n);
    bool reaped();
    int out_fd = -1, err_fd = -1, in_fd = -1;
    bool telnet = false;
    int tn_state = 0;
    unsigned char tn_verb = 0;
    bool exited = false;
    int status = 0;
};

}  // namespace fixture
