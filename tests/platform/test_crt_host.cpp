// The console library on real descriptors: the mirror on a pseudo-terminal, the plain byte
// stream on a pipe, the headless screen, and the sysop's shell. Each case runs in a child
// process so that the console's one-time set-up meets the descriptors it is given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/platform/shell.h>
#include "tests/common/scratch_dir.h"

using namespace vextra;

namespace {

void clear_line_env() {
    for (int n = 1; n <= 8; ++n) unsetenv(("COM" + std::to_string(n)).c_str());
}

pid_t start_child(int in_fd, int out_fd, const std::function<int()>& fn) {
    fflush(nullptr);  // the child's standard output must hold only what it writes itself
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        setenv("TERM", "xterm", 1);
        crt_test_leave();
        int code = fn();
        fflush(stdout);
        _exit(code);
    }
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

std::string read_to_end(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// Runs fn in a child whose standard input holds input and then ends, and whose standard
// output is a pipe: what the child wrote, and how it ended (as wait_child tells it).
std::pair<std::string, int> run_on_pipes(const std::string& input, const std::function<int()>& fn) {
    clear_line_env();
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {"", -1};
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return {"", -1};
    close(in[1]);
    pid_t pid = start_child(in[0], out[1], fn);
    close(in[0]);
    close(out[1]);
    std::string got = read_to_end(out[0]);
    close(out[0]);
    return {got, wait_child(pid)};
}

TEST(crt_host, mirror_on_a_terminal_shows_cp437_in_colour_and_reads_pc_keys) {
    clear_line_env();
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_row = 30;
    ws.ws_col = 100;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    pid_t pid = start_child(slave, slave, [] {
        struct termios before {
        }, after{};
        tcgetattr(STDIN_FILENO, &before);
        crt_init();
        if (crt_rows() != 30) return 10;
        if (!crt_stdout_is_terminal()) return 11;
        crt_stdout_raw("not on a terminal");
        crt_set_attr(0x1E);
        crt_write("\xC9\xCD\xBB");
        crt_flush();
        uint8_t k[4];
        for (uint8_t& c : k) c = crt_readkey();
        if (k[0] != 0 || k[1] != 0x3B || k[2] != 0 || k[3] != 0x2D) return 12;
        crt_shutdown();
        tcgetattr(STDIN_FILENO, &after);
        if (before.c_lflag != after.c_lflag || before.c_iflag != after.c_iflag) return 13;
        return 0;
    });
    close(slave);

    const std::string box = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97";
    std::string got;
    bool typed = false;
    char buf[4096];
    for (int rounds = 0; rounds < 200; ++rounds) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // the child is gone
            got.append(buf, static_cast<size_t>(n));
        }
        if (!typed && got.find(box) != std::string::npos) {
            ASSERT_EQ(write(master, "\x1bOP\x1bx", 5), 5);  // F1, Alt-X
            typed = true;
        }
    }
    close(master);
    EXPECT_EQ(wait_child(pid), 0);
    EXPECT_TRUE(typed);
    size_t at = got.find(box);
    ASSERT_NE(at, std::string::npos);
    std::string before_box = got.substr(0, at);
    EXPECT_NE(before_box.rfind("\x1b[33m"), std::string::npos);  // yellow on blue, bright
    EXPECT_NE(before_box.rfind("\x1b[44m"), std::string::npos);
    EXPECT_NE(before_box.rfind("\x1b[1m"), std::string::npos);
    EXPECT_EQ(got.find("not on a terminal"), std::string::npos);
    EXPECT_EQ(got.find("\x1b[?1049h"), std::string::npos);  // no alternate screen
    EXPECT_NE(got.find("\x1b[?1l"), std::string::npos);  // keypad mode put back
}

TEST(crt_host, pipes_give_the_bytes_as_written_and_raw_keys_until_their_end) {
    auto [got, status] = run_on_pipes("\x1bOPz", [] {
        crt_init();
        if (crt_rows() != 25 || crt_stdout_is_terminal()) return 10;
        if (crt_keyboard_fd() != STDIN_FILENO) return 11;
        crt_stdout_raw("A\x1b[1mB\r\n");
        crt_write("screen only");
        std::string keys;
        for (uint8_t k; (k = crt_readkey()) != 227;) keys.push_back(static_cast<char>(k));
        if (keys != "\x1bOPz") return 12;
        if (crt_keyboard_fd() != -1 || crt_keypressed()) return 13;
        // No one can see the screen: the cursor moves on, its cells are left untouched.
        if (crt_wherex() != 12 || crt_cell_at(1, 1).ch == 's') return 14;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, "A\x1b[1mB\r\n");
}

// The plain stream gathers what is shown and writes it in large pieces, but never holds it
// back from a sysop the program waits for, nor lets a direct write of the program's pass it.
TEST(crt_host, pipes_have_what_was_shown_before_a_key_is_waited_for) {
    clear_line_env();
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = start_child(in[0], out[1], [] {
        crt_init();
        crt_stdout_raw("Your choice? ");
        crt_flush();
        if (crt_readkey() != 'y') return 10;  // waits as long as it takes
        crt_stdout_raw("y\r\n");
        crt_flush();
        host_write_stdout("and the next line\r\n");
        crt_stdout_raw("then ");
        crt_flush();
        uint16_t n = 0;
        if (dos_write(1, "DOS's standard output\r\n", 23, &n) != 0 || n != 23) return 11;
        return 0;
    });
    close(in[0]);
    close(out[1]);
    std::string got;
    char buf[256];
    for (;;) {  // the key is typed only once the question is there
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        if (got == "Your choice? ") break;
    }
    EXPECT_EQ(got, "Your choice? ");
    ASSERT_EQ(write(in[1], "y", 1), 1);
    close(in[1]);
    got += read_to_end(out[0]);
    close(out[0]);
    EXPECT_EQ(wait_child(pid), 0);
    EXPECT_EQ(got, "Your choice? y\r\nand the next line\r\nthen DOS's standard output\r\n");
}

// A program ended by a signal while its output gathers still leaves that output behind,
// and still ends by that signal.
TEST(crt_host, pipes_keep_what_was_gathered_when_a_signal_ends_the_program) {
    auto [got, status] = run_on_pipes("", [] {
        crt_init();
        crt_stdout_raw("shown before the end\r\n");
        raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(status, 200 + SIGTERM);
    EXPECT_EQ(got, "shown before the end\r\n");
}

TEST(crt_host, a_caller_on_stdio_leaves_no_screen_and_no_keys) {
    clear_line_env();
    setenv("COM2", "stdio", 1);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], "k", 1), 1);
    close(in[1]);
    pid_t pid = start_child(in[0], out[1], [] {
        crt_init();
        if (!crt_headless()) return 10;
        crt_stdout_raw("caller's line");
        if (crt_keypressed() || crt_readkey() != 227) return 11;
        if (run_shell("/bin/true") != -1) return 12;  // the terminal is the caller's
        return 0;
    });
    unsetenv("COM2");
    close(in[0]);
    close(out[1]);
    std::string got = read_to_end(out[0]);
    close(out[0]);
    EXPECT_EQ(wait_child(pid), 0);
    EXPECT_EQ(got, "");
}

TEST(crt_host, a_caller_line_on_the_console_terminal_leaves_it_alone) {
    clear_line_env();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setenv("COM3", ptsname(master), 1);
    pid_t pid = start_child(slave, slave, [] {
        crt_init();
        crt_write("x");
        crt_flush();
        return crt_headless() && !crt_stdout_is_terminal() ? 0 : 10;
    });
    unsetenv("COM3");
    close(slave);
    EXPECT_EQ(wait_child(pid), 0);
    struct pollfd p = {master, POLLIN, 0};
    char buf[64];
    ssize_t n = poll(&p, 1, 100) > 0 ? read(master, buf, sizeof buf) : 0;
    EXPECT_LE(n, 0);  // nothing was drawn on the caller's terminal
    close(master);
}

TEST(crt_host, shell_runs_and_returns_its_status) {
    crt_test_mode(25);
    fixture::scratch_dir dir;
    std::string script = dir.str() + "/shell";
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#!/bin/sh\nexit 3\n", f);
    fclose(f);
    chmod(script.c_str(), 0755);

    EXPECT_EQ(run_shell(script.c_str()), 3);
    EXPECT_EQ(run_shell((dir.str() + "/missing").c_str()), -1);
    const char* old_shell = getenv("SHELL");
    std::string keep = old_shell ? old_shell : "";
    setenv("SHELL", script.c_str(), 1);
    EXPECT_EQ(run_shell(""), 3);  // no COMSPEC: the user's shell
    if (old_shell) setenv("SHELL", keep.c_str(), 1);
    else unsetenv("SHELL");
}

}  // namespace
