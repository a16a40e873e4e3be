// A telnet client that floods the door with commands and never reads (IAC DO 5 over and
// over): the door's memory stays small, and the door is not held in its read loop, so the
// keyboard time-out still ends the visit. The door is the example prompt door waiting at
// its prompt, with its clock running thirty times fast so that the time-out comes soon.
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
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    board b;
    b.make(
        {.graphics = 'N', .logon_minute = static_cast<uint16_t>(local.tm_hour * 60 + local.tm_min)},
        {{}}, {.port = "COM1"});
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

}  // namespace
