// The caller's line under real callers, through the program: pastes arrive whole and in
// order with either serial method, a flood holds nothing up, keys come back at once, and a
// telnet client that answers the door's offers (or netkit telnet) gets every byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/live_caller.h"

namespace {

using namespace fixture;
using clock_type = std::chrono::steady_clock;

// A caller on line now at 38,400 bps, with an hour to go.
void make_board(board& b, const std::string& method) {
    caller_fields c = caller_on_line_now("38400");
    c.time_limit = 60;
    user_fields u;
    u.exp_date = "991231";
    config_fields d;
    d.method = method;
    b.make(c, {u}, {.port = "COM1"}, {{20, 1000}}, d);
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos;
         at = s.find(what, at + what.size()))
        ++n;
    return n;
}

const std::string prompt = "when the sysop is done: ";
const std::string refused = "\x07";  // a key past the end of the answer's room

// Pastes at the prompt door's prompt and checks that every byte was taken, once, in order:
// the answer's room fills with the first bytes (echoed), each byte after that is refused with
// a bell, and Enter ends the prompt.
void paste_at_the_prompt(live_caller& c, std::size_t size, int timeout_s) {
    ASSERT_TRUE(c.wait_for(prompt)) << c.received;
    std::string paste;
    for (std::size_t i = 0; i < size; ++i) paste += static_cast<char>('A' + i % 26);
    c.send(paste + "\r");
    ASSERT_EQ(c.wait_exit(timeout_s), 0) << c.err;
    const std::string seen = without_ansi(c.received);
    ASSERT_NE(seen.find(prompt), std::string::npos);
    const std::string after = seen.substr(seen.find(prompt) + prompt.size());
    const std::size_t first_bell = after.find('\x07');
    ASSERT_NE(first_bell, std::string::npos) << after.substr(0, 400);
    std::string echoed = after.substr(0, first_bell);
    echoed.erase(std::remove(echoed.begin(), echoed.end(), '\r'), echoed.end());
    echoed.erase(std::remove(echoed.begin(), echoed.end(), '\n'), echoed.end());
    ASSERT_GT(echoed.size(), 0u);
    EXPECT_EQ(echoed, paste.substr(0, echoed.size()));
    EXPECT_EQ(echoed.size() + count(after, refused), size) << "bytes lost or taken twice";
    // One byte back for each byte refused (colour sequences too are counted), and the kept
    // ones stay on the caller's screen.
    const std::size_t raw_after = c.received.size() - c.received.find(prompt) - prompt.size();
    EXPECT_LE(raw_after, echoed.size() * 16 + (size - echoed.size()) + 64);
    EXPECT_EQ(after.find('\b'), std::string::npos);
    // Enter came after all of them: the prompt is erased and the door returns the caller.
    EXPECT_EQ(after.back(), '\r');
}

class paste_test : public ::testing::TestWithParam<std::tuple<caller_line, const char*>> {};

TEST_P(paste_test, ten_thousand_bytes_and_enter_at_a_prompt_arrive_whole) {
    board b;
    make_board(b, std::get<1>(GetParam()));
    live_caller c(b, std::get<0>(GetParam()), PROMPT_DOOR_BINARY);
    paste_at_the_prompt(c, 10000, 120);
}

INSTANTIATE_TEST_SUITE_P(lines, paste_test,
                         ::testing::Combine(::testing::Values(caller_line::pty,
                                                              caller_line::telnet),
                                            ::testing::Values("I", "B")));

TEST(line_callers_slow, a_megabyte_pasted_into_a_door_reading_keys_loses_and_duplicates_nothing) {
    board b;
    make_board(b, "I");
    live_caller c(b, caller_line::pty, PROMPT_DOOR_BINARY);
    paste_at_the_prompt(c, 1 << 20, 280);
}

// Sends to the door without pause until told to stop or for at most max_s; the bytes sent.
std::size_t flood(int fd, const std::atomic<bool>& stop, int max_s) {
    const std::string chunk(4096, 'A');
    std::size_t sent = 0;
    const auto end = clock_type::now() + std::chrono::seconds(max_s);
    while (!stop && clock_type::now() < end) {
        ssize_t w = write(fd, chunk.data(), chunk.size());
        if (w > 0) sent += static_cast<std::size_t>(w);
        else if (errno != EAGAIN && errno != EINTR) break;
        else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 50);
        }
    }
    return sent;
}

// A caller who sends without pause from the start: the door does its run and ends as
// always; the flood never holds the end.
TEST(line_callers, a_flooding_caller_never_holds_the_end_of_the_run) {
    for (caller_line kind : {caller_line::pty, caller_line::telnet}) {
        board b;
        make_board(b, "I");
        const auto start = clock_type::now();
        live_caller c(b, kind, KILOMARK_BINARY);
        std::atomic<bool> stop{false};
        std::thread flooding([&] { flood(c.caller_fd, stop, 30); });
        const int code = c.wait_exit(60);
        const double wall = std::chrono::duration<double>(clock_type::now() - start).count();
        stop = true;
        flooding.join();
        EXPECT_EQ(code, 0) << c.err;
        EXPECT_NE(c.received.find("kilobytes."), std::string::npos) << c.received;
        EXPECT_LT(wall, 25.0) << "the flood held the end of the run";
    }
}

// Thirty seconds of flood at a prompt: the door takes it at the line's rate without taking
// a whole processor, and the Enter after it ends the prompt no later than the flood's bytes
// take at that rate.
TEST(line_callers_slow, a_flood_at_a_prompt_costs_little_and_delays_no_more_than_its_bytes_take) {
    board b;
    make_board(b, "I");
    const auto start = clock_type::now();
    live_caller c(b, caller_line::pty, PROMPT_DOOR_BINARY);
    ASSERT_TRUE(c.wait_for(prompt)) << c.received;
    std::atomic<bool> stop{false};
    std::size_t sent = 0;
    std::thread flooding([&] { sent = flood(c.caller_fd, stop, 30); });
    while (flooding.joinable() && clock_type::now() - start < std::chrono::seconds(31)) {
        c.read_some(50);
        if (clock_type::now() - start > std::chrono::seconds(30)) break;
    }
    stop = true;
    flooding.join();
    c.send("\r");
    ASSERT_EQ(c.wait_exit(120), 0) << c.err;
    const double wall = std::chrono::duration<double>(clock_type::now() - start).count();
    const double line_s = static_cast<double>(sent) / 11520.0;  // 115,200 bit/s, 10 bits a byte
    EXPECT_LT(wall, line_s + 10.0) << sent << " bytes sent";
    // Taking 11,520 keys a second is real work (a bell for each); a door that spun would take it all.
    std::printf("flood at a prompt: %zu bytes, %.1f s, cpu %.1f s\n", sent, wall, c.cpu_seconds);
    EXPECT_LT(c.cpu_seconds, 0.75 * wall) << "cpu " << c.cpu_seconds << " s in " << wall << " s";
}

TEST(line_callers, a_telnet_client_that_answers_the_offers_gets_every_byte_every_time) {
    board b;
    make_board(b, "I");
    std::string on_pty;
    {
        live_caller c(b, caller_line::pty, KILOMARK_BINARY);
        ASSERT_EQ(c.wait_exit(), 0) << c.err;
        on_pty = c.received;
    }
    ASSERT_NE(on_pty.find("kilobytes.\r\n"), std::string::npos) << on_pty;
    for (int run = 0; run < 5; ++run) {
        make_board(b, "I");
        live_caller c(b, caller_line::telnet, KILOMARK_BINARY);
        ASSERT_EQ(c.wait_exit(), 0) << c.err;
        EXPECT_EQ(c.received, on_pty) << "run " << run;
    }
}

TEST(line_callers, netkit_telnet_shows_every_byte_every_time) {
    if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "no telnet client";
    for (int run = 0; run < 3; ++run) {
        board b;
        make_board(b, "I");
        live_caller door(b, caller_line::listen_only, KILOMARK_BINARY);
        ASSERT_TRUE(door.wait_until(
            [&](const std::string&) {
                return door.err.find("waiting for a telnet") != std::string::npos;
            },
            30000));
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        pid_t client = fork();
        if (client == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            execl("/usr/bin/telnet", "telnet", "127.0.0.1", std::to_string(door.port).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        std::string shown;
        char buf[4096];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            door.read_some(0);
            if (poll(&p, 1, 20) > 0) {
                ssize_t n = read(out[0], buf, sizeof buf);
                if (n <= 0) break;
                shown.append(buf, static_cast<std::size_t>(n));
            }
        }
        int status = 0;
        waitpid(client, &status, 0);
        close(in[1]);
        close(out[0]);
        EXPECT_EQ(door.wait_exit(), 0) << door.err;
        EXPECT_NE(shown.find("kilobytes.\r\n"), std::string::npos)
            << "run " << run << ": " << shown;
        EXPECT_NE(shown.find("Connection closed by foreign host."), std::string::npos) << shown;
    }
}

// Typed one at a time at a prompt, a key's echo comes back within milliseconds. The bound is
// loose for a loaded machine: 49 of 50 keys within 20 ms.
class key_echo_test : public ::testing::TestWithParam<std::tuple<caller_line, const char*>> {};

TEST_P(key_echo_test, a_typed_key_comes_back_at_once) {
    board b;
    make_board(b, std::get<1>(GetParam()));
    live_caller c(b, std::get<0>(GetParam()), PROMPT_DOOR_BINARY);
    ASSERT_TRUE(c.wait_for(prompt)) << c.received;
    int quick = 0;
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        const std::size_t from = c.received.size();
        const auto sent = clock_type::now();
        c.send(std::string(1, key));
        ASSERT_TRUE(c.wait_until(
            [&](const std::string& r) {
                return without_ansi(r.substr(from)).find(key) != std::string::npos;
            },
            10000))
            << "key " << i;
        ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - sent).count());
        if (ms.back() <= 20.0) ++quick;
    }
    EXPECT_GE(quick, 49) << "slowest " << *std::max_element(ms.begin(), ms.end()) << " ms";
    c.send("\r");
    EXPECT_EQ(c.wait_exit(), 0) << c.err;
}

INSTANTIATE_TEST_SUITE_P(lines, key_echo_test,
                         ::testing::Combine(::testing::Values(caller_line::pty,
                                                              caller_line::telnet),
                                            ::testing::Values("I", "B")));

}  // namespace
