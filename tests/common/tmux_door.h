// A door as a person uses it: the door runs in an 80 by 25 tmux pane (the sysop's terminal:
// the local screen and keyboard) and the test is the caller at the master end of a
// pseudo-terminal that is the door's COM1. The door is the example prompt door (a small door
// that waits at one prompt) unless another program is named, so it stays on line while the
// sysop presses keys.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/board.h"

namespace fixture {

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a command and gives back its standard output.
inline std::string command_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool tmux_installed() { return !command_output("command -v tmux").empty(); }

class tmux_door {
  public:
    // env: more of the door's environment, as NAME=value words for the shell (TERM=linux).
    explicit tmux_door(const board& b, bool local_run = false,
                       const std::string& program = PROMPT_DOOR_BINARY, const std::string& env = "")
        : board_(b) {
        // A server of its own each time: one that an earlier session stopped may still be going.
        static int sessions = 0;
        socket_ = "kilomark-door-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Neither end may leak into tmux or the door: the caller's hang-up must be real.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        const std::string slave_name = ttyname(slave_);

        const std::string dir = b.dir().string();
        const std::string script = "cd " + shell_quote(dir) + " && DOSDRIVE_C=" + shell_quote(dir) +
                                   " COM1=" + shell_quote(slave_name) + " " + env +
                                   " sh -c 'echo $$ > door_pid; exec \"$0\" \"$@\"' " +
                                   shell_quote(program) + " 'C:\\KILOMARK.CFG' 'C:\\'" +
                                   (local_run ? " LOCAL" : "") + "; echo $? > exit_code; sleep 30";
        b.write("session.sh", script + "\n");
        tmux("new-session -d -s door -x 80 -y 25 " +
             shell_quote("sh " + (b.dir() / "session.sh").string()));
    }
    ~tmux_door() {
        // A door that has not ended by now is stopped, so no test leaves one behind.
        if (board_.exists("door_pid") && !board_.exists("exit_code") && !door_ended()) {
            const pid_t pid = static_cast<pid_t>(std::atoi(board_.read_text("door_pid").c_str()));
            if (pid > 1) kill(pid, SIGKILL);
        }
        tmux("kill-server");
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    tmux_door(const tmux_door&) = delete;
    tmux_door& operator=(const tmux_door&) = delete;

    std::string tmux(const std::string& args) const {
        return command_output("tmux -L " + socket_ + " " + args + " 2>/dev/null");
    }
    // The sysop's screen as text (with its colours as escape sequences when asked), or by rows.
    std::string screen(bool colours = false) const {
        return tmux(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t door");
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        const std::string all = screen();
        std::size_t at = 0;
        while (at < all.size()) {
            std::size_t nl = all.find('\n', at);
            if (nl == std::string::npos) nl = all.size();
            out.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        if (out.size() < 25) out.resize(25);  // the pane's size, once it is resized
        return out;
    }
    void keys(const std::string& names) const { tmux("send-keys -t door " + names); }
    // The bytes a terminal sends for a key, typed into the pane as they are.
    void key_bytes(const std::string& sent) const {
        std::string hex;
        for (const char ch : sent) {
            const auto c = static_cast<unsigned char>(ch);
            static const char digits[] = "0123456789abcdef";
            hex += std::string(" ") + digits[c >> 4] + digits[c & 15];
        }
        tmux("send-keys -t door -H" + hex);
    }
    void caller_types(const std::string& s) const {
        const ssize_t ignored = ::write(master_, s.data(), s.size());
        (void)ignored;
    }
    // Waits until the door has read all that the caller typed from its line.
    bool caller_keys_taken() {
        return until([&] {
            int unread = 0;
            return ioctl(slave_, FIONREAD, &unread) == 0 && unread == 0;
        });
    }
    void read_caller() {
        char buf[4096];
        ssize_t n;
        while (master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0)
            caller_.append(buf, static_cast<std::size_t>(n));
    }
    void caller_hangs_up() {
        close(master_);
        master_ = -1;
    }
    const std::string& caller() const { return caller_; }

    // Each wait gives up after ten seconds.
    bool until(const std::function<bool()>& ok) {
        for (int i = 0; i < 200; ++i) {
            read_caller();
            if (ok()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ok) {
        return until([&] { return ok(rows()); });
    }
    bool caller_sees(const std::string& s) {
        return until([&] { return caller_.find(s) != std::string::npos; });
    }
    bool sysop_sees(const std::string& s) {
        return until([&] { return screen().find(s) != std::string::npos; });
    }
    // Whether the door's process has ended, whoever was its parent (the session's shell may
    // have gone before it).
    bool door_ended() const {
        if (!board_.exists("door_pid")) return false;
        const pid_t pid = static_cast<pid_t>(std::atoi(board_.read_text("door_pid").c_str()));
        if (pid <= 1) return false;
        if (kill(pid, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t state = line.rfind(')');
        return state == std::string::npos || line.compare(state, 3, ") Z") == 0;
    }
    bool wait_door_ended() {
        return until([&] { return door_ended(); });
    }
    // The door's exit code once it has ended, -1 when it has not.
    int wait_exit() {
        int code = -1;
        until([&] {
            if (!board_.exists("exit_code")) return false;
            const std::string t = board_.read_text("exit_code");
            if (t.empty() || t.back() != '\n') return false;
            code = std::atoi(t.c_str());
            return true;
        });
        return code;
    }

  private:
    const board& board_;
    std::string socket_;
    int master_ = -1, slave_ = -1;
    std::string caller_;
};

}  // namespace fixture
