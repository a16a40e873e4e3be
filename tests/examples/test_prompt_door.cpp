// The example prompt door end to end: the built program on a board in a temporary folder,
// as a LOCAL run at the sysop's keyboard and for a remote caller on a pseudo-terminal.
#include <gtest/gtest.h>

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
