// The sysop at the node's keyboard while a caller is on line: the door runs in tmux, whose
// pane is the sysop's terminal (the local screen and keyboard), and the test is the caller
// on the other side of a pseudo-terminal.
//
// The ratio door asks nothing and ends at once, so these tests run a small door of their
// own, linked to the framework: this same program, started with KILOMARK_PROMPT_DOOR set,
// opens like any door, waits at one prompt for the caller, and closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "display/output.h"
#include "display/paging.h"
#include "lifecycle/closing.h"
#include "lifecycle/door_state.h"
#include "lifecycle/startup.h"
#include "platform/process.h"
#include "tests/common/board.h"

namespace {

int prompt_door_main(int argc, char** argv) {
    startup_init(argc, argv);
    open_door();
    display_mac_ln("Hello @FIRST@, please hold the line.");
    prompt_input("Press (Enter) when the sysop is done:", "");
    close_door(false);
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Runs a command and gives back its standard output.
std::string command_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

uint16_t minutes_since_midnight() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<uint16_t>(local.tm_hour * 60 + local.tm_min);
}

// One sysop session: the door in a tmux pane of 80 by 25, the caller on a pseudo-terminal.
class sysop_session {
public:
    explicit sysop_session(const fixture::board& b, bool local_run = false) : board_(b) {
        socket_ = "kilomark-h8-" + std::to_string(getpid());
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Neither end may leak into tmux or the door: the caller's hang-up must be real.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        const std::string slave_name = ttyname(slave_);

        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) throw std::runtime_error("readlink");
        self[n] = 0;

        const std::string script = "cd " + shell_quote(b.dir().string()) +
                                   " && KILOMARK_PROMPT_DOOR=1 DOSDRIVE_C=" + shell_quote(b.dir().string()) +
                                   " COM1=" + shell_quote(slave_name) +
                                   " sh -c 'echo $$ > door_pid; exec \"$0\" \"$@\"' " + shell_quote(self) +
                                   " 'C:\\KILOMARK.CFG' 'C:\\'" + (local_run ? " LOCAL" : "") +
                                   "; echo $? > exit_code; sleep 30";
        b.write("session.sh", script + "\n");
        tmux("new-session -d -s door -x 80 -y 25 " + shell_quote("sh " + (b.dir() / "session.sh").string()));
    }
    ~sysop_session() {
        // A door that has not ended by now is stopped, so no test leaves one behind.
        if (board_.exists("door_pid") && !board_.exists("exit_code")) {
            const pid_t pid = static_cast<pid_t>(std::atoi(board_.read_text("door_pid").c_str()));
            if (pid > 1) kill(pid, SIGKILL);
        }
        tmux("kill-server");
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    std::string tmux(const std::string& args) const {
        return command_output("tmux -L " + socket_ + " " + args + " 2>/dev/null");
    }
    std::vector<std::string> screen() const {
        std::vector<std::string> rows;
        std::string all = tmux("capture-pane -p -t door");
        std::size_t at = 0;
        while (at < all.size()) {
            std::size_t nl = all.find('\n', at);
            if (nl == std::string::npos) nl = all.size();
            rows.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        rows.resize(25);
        return rows;
    }
    void keys(const std::string& names) const { tmux("send-keys -t door " + names); }

    // Waits up to ten seconds for the screen to satisfy the condition.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ok) {
        for (int i = 0; i < 200; ++i) {
            read_caller();
            if (ok(screen())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_caller(const std::string& want) {
        for (int i = 0; i < 200; ++i) {
            read_caller();
            if (caller_.find(want) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void read_caller() {
        char buf[4096];
        ssize_t n;
        while (master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0) caller_.append(buf, static_cast<std::size_t>(n));
    }
    void caller_types(const std::string& s) const {
        ssize_t ignored = ::write(master_, s.data(), s.size());
        (void)ignored;
    }
    // The door's exit code once it has ended, -1 when it has not within ten seconds.
    int wait_exit() {
        for (int i = 0; i < 200; ++i) {
            read_caller();
            if (board_.exists("exit_code")) {
                std::string code = board_.read_text("exit_code");
                if (!code.empty() && code.back() == '\n') return std::atoi(code.c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    const std::string& caller() const { return caller_; }
    void caller_hangs_up() {
        close(master_);
        master_ = -1;
    }

private:
    const fixture::board& board_;
    std::string socket_;
    int master_ = -1, slave_ = -1;
    std::string caller_;
};

// The caller's text without its ANSI sequences.
std::string without_ansi(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b') {
            std::size_t j = i + 1;
            if (j < s.size() && s[j] == '[') ++j;
            while (j < s.size() && !std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
            i = j;
            continue;
        }
        out += s[i];
    }
    return out;
}

bool blank(const std::string& row) { return row.find_first_not_of(' ') == std::string::npos; }

class interactive_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (command_output("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        fixture::caller_fields caller;
        caller.connect = "9600";
        caller.port_speed = "9600";
        caller.logon_minute = minutes_since_midnight();
        caller.time_limit = 60;
        fixture::board_fields cfg;
        cfg.port = "COM1";
        fixture::user_fields user;
        user.security = 20;
        user.exp_date = "991231";
        board.make(caller, {user}, cfg);
    }
    fixture::board board;
};

TEST_F(interactive_test, status_rows_display_key_time_credit_and_exit_flag) {
    sysop_session s(board);
    ASSERT_TRUE(s.wait_for([](const auto& rows) {
        return rows[23].find(" (9600) JOHN DOE - ") != std::string::npos;
    })) << s.tmux("capture-pane -p -t door");
    const auto first = s.screen();
    EXPECT_NE(first[24].find("Sec0=20"), std::string::npos) << first[24];
    EXPECT_NE(first[24].find("(Home)=Help"), std::string::npos) << first[24];
    EXPECT_TRUE(s.wait_caller("Hello JOHN, please hold the line."));

    // F9: the local display goes off and the sysop's screen is blank; again: it comes back.
    s.keys("F9");
    EXPECT_TRUE(s.wait_for([](const auto& rows) {
        for (const std::string& r : rows)
            if (!blank(r)) return false;
        return true;
    })) << s.tmux("capture-pane -p -t door");
    s.keys("F9");
    EXPECT_TRUE(s.wait_for([](const auto& rows) { return rows[23].find("JOHN DOE") != std::string::npos; }));

    // Home shows the key help.
    s.keys("Home");
    EXPECT_TRUE(s.wait_for([](const auto& rows) { return rows[24].find("F10=Chat") != std::string::npos; }));

    s.keys("Up");     // five more minutes
    s.keys("M-x");    // the BBS is to exit after this caller
    EXPECT_TRUE(s.wait_for([](const auto& rows) { return rows[23].size() > 72 && rows[23][72] == 'X'; }))
        << s.tmux("capture-pane -p -t door");
    s.caller_types("\r");
    ASSERT_EQ(s.wait_exit(), 0);

    const fixture::bytes sys = board.read("PCBOARD.SYS");
    ASSERT_GE(sys.size(), 144u);
    EXPECT_EQ(sys[8], 'X');
    EXPECT_EQ(static_cast<int16_t>(sys[78] | sys[79] << 8), 5);
    EXPECT_EQ(std::string(sys.begin() + 84, sys.begin() + 92), "JOHN DOE");   // still logged in
}

TEST_F(interactive_test, f2_locks_the_caller_out_and_logs_off) {
    const fixture::bytes users_before = board.read("USERS");
    sysop_session s(board);
    ASSERT_TRUE(s.wait_for([](const auto& rows) { return rows[23].find("JOHN DOE") != std::string::npos; }))
        << s.tmux("capture-pane -p -t door");
    s.keys("F2");
    ASSERT_EQ(s.wait_exit(), 0);
    s.read_caller();
    EXPECT_NE(s.caller().find("Automatic Lock-Out completed!"), std::string::npos);

    const fixture::bytes users = board.read("USERS");
    ASSERT_EQ(users.size(), users_before.size());
    EXPECT_EQ(users[107], 0);
    // Logged off: the caller part of PCBOARD.SYS is blank for the BBS.
    const fixture::bytes sys = board.read("PCBOARD.SYS");
    ASSERT_GE(sys.size(), 128u);
    EXPECT_EQ(std::string(sys.begin() + 9, sys.begin() + 128), std::string(119, ' '));
    EXPECT_NE(board.read_text("CALLER").find("Automatic Lock-Out completed!"), std::string::npos);
}

TEST_F(interactive_test, only_the_sysop_names_the_input_file) {
    sysop_session s(board);
    ASSERT_TRUE(s.wait_for([](const auto& rows) { return rows[23].find("JOHN DOE") != std::string::npos; }))
        << s.tmux("capture-pane -p -t door");
    s.keys("M-i");
    ASSERT_TRUE(s.wait_caller("Input from what file:"));
    // The caller answers first, with the name of the USERS file: the door does not take it.
    s.caller_types("USERS\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.keys("Enter");   // the sysop: no file
    // The caller's keys then answer the door's own prompt, and it ends.
    ASSERT_EQ(s.wait_exit(), 0);
    s.read_caller();
    const std::string seen = without_ansi(s.caller());
    EXPECT_EQ(seen.find("JOHN DOE"), std::string::npos) << seen;   // no record fed back as keys
}

TEST_F(interactive_test, a_caller_who_hangs_up_at_the_prompt_is_logged_off) {
    sysop_session s(board);
    ASSERT_TRUE(s.wait_caller("Press (Enter) when the sysop is done:"));
    s.caller_hangs_up();
    ASSERT_EQ(s.wait_exit(), 0) << s.tmux("capture-pane -p -t door");
    const fixture::bytes sys = board.read("PCBOARD.SYS");
    ASSERT_GE(sys.size(), 128u);
    EXPECT_EQ(std::string(sys.begin() + 9, sys.begin() + 128), std::string(119, ' '));
    EXPECT_NE(board.read_text("CALLER").find("Carrier Lost"), std::string::npos);
}

TEST_F(interactive_test, local_run_keeps_the_sysop_at_the_keyboard) {
    const fixture::bytes sys_before = board.read("PCBOARD.SYS");
    const fixture::bytes users_before = board.read("USERS");
    sysop_session s(board, true);
    ASSERT_TRUE(s.wait_for([](const auto& rows) {
        for (const std::string& r : rows)
            if (r.find("Press (Enter) when the sysop is done:") != std::string::npos) return true;
        return false;
    })) << s.tmux("capture-pane -p -t door");
    ASSERT_TRUE(s.wait_for([](const auto& rows) { return rows[24].find("(Home)=Help") != std::string::npos; }))
        << s.tmux("capture-pane -p -t door");
    s.keys("F2");   // no one to lock out at the console
    s.keys("PgDn");
    EXPECT_TRUE(s.wait_for([](const auto& rows) { return rows[23].find("P/W: ************") != std::string::npos; }))
        << s.tmux("capture-pane -p -t door");
    s.keys("Enter");
    ASSERT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(board.read("PCBOARD.SYS"), sys_before);   // a LOCAL run never writes it
    EXPECT_EQ(board.read("USERS")[107], users_before[107]);
    EXPECT_TRUE(s.wait_for([](const auto& rows) { return blank(rows[23]) && blank(rows[24]); }))
        << s.tmux("capture-pane -p -t door");   // the status rows are taken away at the end
}

}  // namespace

// This program is also the small door of the tests above when KILOMARK_PROMPT_DOOR is set.
int main(int argc, char** argv) {
    const char* door_mode = std::getenv("KILOMARK_PROMPT_DOOR");
    if (door_mode && *door_mode) return platform_main(prompt_door_main, argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
