// The example prompt door end to end: the built program on a board in a temporary folder,
// as a LOCAL run at the sysop's keyboard and for a remote caller on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/common/board.h"

namespace {

using namespace fixture;

const std::string green = "\x1b[0;1;32m", yellow = "\x1b[0;1;33m";

// PCBOARD.SYS as written back to a caller who returns: conf_word from last_conf (0).
bytes returned(bytes sys) {
    sys[142] = 0;
    sys[143] = 0;
    return sys;
}

TEST(PromptDoor, LocalRunAnsweredAtTheKeyboard) {
    board b;
    b.make({}, {{.name = "SYSOP", .security = 110}, {}});
    const bytes users = b.read("USERS"), sys = b.read("PCBOARD.SYS");
    run_options o;
    o.binary = PROMPT_DOOR_BINARY;
    o.args = {"C:\\KILOMARK.CFG", "C:\\", "LOCAL"};
    o.stdin_data = "\r";
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // No graphics at the console: the prompt is erased with blanks.
    EXPECT_EQ(r.out, green +
                         "Hello SYSOP, please hold the line.\r\n"
                         "Press (Enter) when the sysop is done: \r" +
                         std::string(38, ' ') + "\r");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(b.read("USERS"), users);
    EXPECT_EQ(b.read("PCBOARD.SYS"), sys);  // a LOCAL run never writes it
    EXPECT_FALSE(b.exists("CALLER"));
    EXPECT_FALSE(b.exists("$door.err"));
}

TEST(PromptDoor, RemoteCallerAnswersThePrompt) {
    board b;
    b.make({.logon_minute = 600}, {{}}, {.port = "COM1"});
    const bytes users = b.read("USERS"), sys = b.read("PCBOARD.SYS");
    run_options o;
    o.binary = PROMPT_DOOR_BINARY;
    o.remote = true;
    o.faketime = "@2026-12-22 10:05:00";  // five minutes into the caller's hour
    o.caller_answers = {{"done: ", "\r"}};
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string seen = "Hello JOHN, please hold the line.\r\n" + yellow +
                             "Press (Enter) when the sysop is done: " + green + green + green +
                             "\r\x1b[K" + green;
    EXPECT_EQ(r.caller, seen);
    EXPECT_EQ(r.out, green + seen) << "the sysop sees what the caller sees";
    EXPECT_EQ(b.read("USERS"), users);
    bytes back = returned(sys);
    back[109] = 55;  // minutes left: five of the hour used
    EXPECT_EQ(b.read("PCBOARD.SYS"), back);
    EXPECT_FALSE(b.exists("CALLER")) << "nothing logged for a caller who returns";
    EXPECT_FALSE(b.exists("$door.err"));
}

}  // namespace

// A caller who hangs up at the prompt on a line with no modem behind it frees the node at
// once: logged off and the files written as ever, without the modem's settling (the speeds
// differ, so a modem would be given five seconds before the drop and half a second after).
TEST(PromptDoor, AHangUpOnALineWithNoModemFreesTheNodeAtOnce) {
    struct {
        const char* name;
        bool remote, socket_caller, stdio_caller;
        const char* com1;
    } lines[] = {
        {"pty", true, false, false, nullptr},
        {"socket", false, true, false, "fd:3"},
        {"stdio", false, false, true, "stdio"},
    };
    bytes users_after;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.name);
        board b;
        b.make({.connect = "2400", .port_speed = "19200", .graphics = 'N'}, {{}}, {.port = "COM1"});
        bytes logged_off = b.read("PCBOARD.SYS");
        std::fill(logged_off.begin() + 9, logged_off.begin() + 128, ' ');
        logged_off[142] = logged_off[143] = 0;
        run_options o;
        o.binary = PROMPT_DOOR_BINARY;
        o.remote = l.remote;
        o.socket_caller = l.socket_caller;
        o.stdio_caller = l.stdio_caller;
        if (l.com1) o.env = {{"COM1", l.com1}};
        o.faketime = "@2026-12-22 10:05:00";
        o.caller_answers = {{"done: ", ""}};
        o.caller_hangs_up = true;
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // The carrier check's one second and the logoff; well below the 6.5 s a modem is given.
        EXPECT_GE(r.ms_after_hang_up, 0);
        EXPECT_LT(r.ms_after_hang_up, 4000);
        const std::string log = b.read_text("CALLER");
        EXPECT_NE(log.find("Carrier Lost"), std::string::npos) << log;
        EXPECT_NE(log.find("JOHN DOE Off Abnormally"), std::string::npos) << log;
        EXPECT_EQ(b.read("PCBOARD.SYS"), logged_off);
        const bytes users = b.read("USERS");
        EXPECT_EQ(std::string(users.begin() + 87, users.begin() + 98), "26122210:00");
        if (users_after.empty()) users_after = users;
        EXPECT_EQ(users, users_after) << "the same record on every kind of line";
        EXPECT_FALSE(b.exists("$door.err"));
    }
}

// A caller who types nothing: the key wait sleeps until its next moment, and what it must do
// by the clock comes on time: the bells of the keyboard time-out's last 90 seconds and the
// time-out at 180, the time limit, the time limit cut short by an event. Under libfaketime at
// sixty times the speed, so that the three minutes pass in three seconds; the minutes used
// that the logoff logs say whether the end came in its minute.
TEST(PromptDoor, AnIdleCallersWaitEndsOnTime) {
    struct {
        const char* name;
        uint16_t time_limit;
        bool event;  // at 10:08, no buffer
        const char* start;  // the caller logged on at 10:00
        const char* ends_with;
        int bells;  // after the prompt
        const char* minutes_used;  // as logged: the minutes begun
    } cases[] = {
        {"keyboard time-out", 60, false, "@2026-12-22 10:05:00 x60", "Keyboard Time Expired!", 6,
         "Minutes Used: 9 "},
        {"time limit", 7, false, "@2026-12-22 10:05:30 x60", "Time Limit Exceeded!", 0,
         "Minutes Used: 8 "},
        {"event", 60, true, "@2026-12-22 10:05:30 x60", "Time Limit Exceeded!", 3,
         "Minutes Used: 9 "},
    };
    for (const auto& c : cases) {
        board b;
        b.make({.logon_minute = 600, .time_limit = c.time_limit}, {{}},
               {.port = "COM1", .event_active = c.event, .event_time = "10:08"});
        run_options o;
        o.binary = PROMPT_DOOR_BINARY;
        o.remote = true;
        o.faketime = c.start;
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
        const std::size_t prompt = r.caller.rfind("when the sysop is done: ");
        ASSERT_NE(prompt, std::string::npos) << c.name << r.caller;
        const std::string after = r.caller.substr(prompt);
        EXPECT_EQ(std::count(after.begin(), after.end(), '\x07'), c.bells) << c.name;
        EXPECT_NE(after.find(c.ends_with), std::string::npos) << c.name << after;
        if (c.event) {
            EXPECT_NE(r.caller.find("because an event is scheduled in 3 minutes."),
                      std::string::npos)
                << r.caller;
        }
        const std::string log = b.read_text("CALLER");
        EXPECT_NE(log.find(c.ends_with), std::string::npos) << c.name << log;
        EXPECT_NE(log.find(c.minutes_used), std::string::npos) << c.name << log;
    }
}
