// Telnet clients that flood the door with commands. One that never reads (IAC DO 5 over and
// over): the door's memory stays small, and the door is not held in its read loop, so the
// keyboard time-out still ends the visit. The door is the example prompt door waiting at
// its prompt, with its clock running thirty times fast so that the time-out comes soon.
// Commands cost the line's time as data does: a second's worth of an option storm or of one
// long subnegotiation is taken at the line's rate, and the key behind it is answered.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/live_caller.h"

namespace {

using namespace fixture;

int free_loopback_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

int connect_to(int port) {
    for (int i = 0; i < 2000; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        usleep(10000);
    }
    return -1;
}

TEST(TelnetFlood, ACommandFloodNeitherGrowsTheDoorNorHoldsIt) {
    if (libfaketime().empty()) GTEST_SKIP() << "libfaketime is not installed";
    board b;
    b.make({.graphics = 'N', .logon_minute = minute_of_day_now()}, {{}}, {.port = "COM1"});
    const int port = free_loopback_port();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "DOSDRIVE_C=" + b.dir().string(),
                                    "TERM=dumb",
                                    "COM1=listen:127.0.0.1:" + std::to_string(port),
                                    "LD_PRELOAD=" + libfaketime(),
                                    "FAKETIME=+0 x30",
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    std::vector<std::string> argv = {PROMPT_DOOR_BINARY, "C:\\KILOMARK.CFG", "C:\\"};
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (chdir(b.dir().c_str()) != 0) _exit(126);
        std::vector<char*> av, ev;
        for (auto& s : argv) av.push_back(s.data());
        av.push_back(nullptr);
        for (auto& s : env) ev.push_back(s.data());
        ev.push_back(nullptr);
        execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    const int sock = connect_to(port);
    ASSERT_GE(sock, 0);
    std::atomic<long long> sent{0};
    std::thread flood([&] {
        std::string chunk;
        while (chunk.size() < 65536) chunk += "\xff\xfd\x05";
        for (;;) {
            const ssize_t w = write(sock, chunk.data(), chunk.size());
            if (w <= 0) return;
            sent += w;
        }
    });
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        else usleep(20000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    shutdown(sock, SHUT_RDWR);
    flood.join();
    close(sock);
    EXPECT_TRUE(ended) << "the door was held by the flood";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(sent.load(), 1LL << 20) << "the flood must have reached the door";
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    EXPECT_LT(ru.ru_maxrss, 160 * 1024)
        << "kilobytes at the door's peak, after " << sent.load() << " bytes";
    EXPECT_NE(b.read_text("CALLER").find("Keyboard Time Expired!"), std::string::npos)
        << b.read_text("CALLER") << sent.load() << " " << ru.ru_maxrss;
}

using clock_type = std::chrono::steady_clock;

TEST(TelnetFlood, CommandsTakeTheLinesTimeAndTheKeyBehindThemIsAnswered) {
    constexpr std::size_t line_second = 11520;  // 115,200 bit/s, ten bits a character
    std::string storm;  // every request and refusal for every option, in turn
    for (int i = 0; storm.size() < line_second; ++i)
        storm += {'\xff', static_cast<char>(251 + i % 4), static_cast<char>(i / 4 % 256)};
    // Terminal type sent again and again inside one subnegotiation, closed at last.
    std::string sub = "\xff\xfa\x18";
    while (sub.size() < line_second) sub += std::string("\0XTERM-256COLOR", 16);
    sub += "\xff\xf0";
    const std::string prompt = "when the sysop is done: ";
    for (const std::string& commands : {storm, sub}) {
        SCOPED_TRACE(commands.size() == storm.size() ? "option storm" : "subnegotiation");
        board b;
        b.make({.graphics = 'N', .logon_minute = minute_of_day_now()}, {{}}, {.port = "COM1"});
        live_caller c(b, caller_line::telnet, PROMPT_DOOR_BINARY);
        ASSERT_TRUE(c.wait_for(prompt)) << c.received;
        const std::size_t from = c.received.size();
        const auto sent = clock_type::now();
        c.send(commands + "Z");
        ASSERT_TRUE(c.wait_for("Z", from)) << c.received.substr(from);
        const double took = std::chrono::duration<double>(clock_type::now() - sent).count();
        // A lower bound only: the line's own pace, however fast the machine.
        EXPECT_GT(took, 0.8 * static_cast<double>(commands.size()) / line_second);
        EXPECT_EQ(c.received.substr(from), "Z") << "nothing but the echo of the key";
        c.send("\r");
        EXPECT_EQ(c.wait_exit(30), 0) << c.err;
    }
}

}  // namespace
