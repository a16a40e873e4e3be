// The example doors started as other BBS hosts start doors: with a DOOR32.SYS or DOOR.SYS
// drop file in place of PCBoard's directory, the caller on a socket the host hands over, on
// standard input/output, or at the console. Nothing of PCBoard's is read or written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/common/board.h"

namespace {

using namespace fixture;

// DOOR32.SYS: comm type, handle, baud, host, record, real name, alias, security, minutes
// left, emulation, node.
std::string door32(int comm_type, int handle, int emulation) {
    return std::to_string(comm_type) + "\r\n" + std::to_string(handle) +
           "\r\n38400\r\nSynchronet 3.20\r\n7\r\nJane Caller\r\njanec\r\n50\r\n42\r\n" +
           std::to_string(emulation) + "\r\n3\r\n";
}

// DOOR.SYS: the first 21 of its 52 lines are the ones a door reads.
std::string door_sys(const std::string& port) {
    const char* lines[] = {port.c_str(),
                           "38400",
                           "8",
                           "3",
                           "38400",
                           "Y",
                           "N",
                           "Y",
                           "Y",
                           "Jane Caller",
                           "Ogden, UT",
                           "801 555-0100",
                           "801 555-0101",
                           "SECRET",
                           "50",
                           "12",
                           "12/20/26",
                           "2520",
                           "42",
                           "GR",
                           "23"};
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    for (int i = 22; i <= 52; ++i) s += "0\r\n";
    return s;
}

std::vector<std::string> listing(const board& b) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(b.dir()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct drop_case {
    std::string what;
    std::string file_name;
    std::string contents;
    bool socket = false;  // the caller on descriptor 3
    std::map<std::string, std::string> env;
    std::string caller_answer;  // at the prompt, from the caller's side
    std::string sysop_keys;  // at the console
};

void PrintTo(const drop_case& c, std::ostream* os) { *os << c.what; }

class DropFiles : public ::testing::TestWithParam<drop_case> {};

// Each example door, started by the host of the case, as its caller answers it.
struct example_door {
    std::string binary;
    std::string config;  // its configuration file, C:\DOOR.CFG
    std::vector<std::string> prompts;  // answered in turn with the case's answer
    std::vector<std::string> seen;  // what the caller must have been shown
};

void run_example(const drop_case& c, const example_door& d) {
    board b;
    b.write("DOOR.CFG", d.config);
    b.write("BLT1", std::string("First bulletin for @FIRST@\r\n"));
    b.write(c.file_name, c.contents);
    const auto before = listing(b);
    run_options o;
    o.binary = d.binary;
    o.args = {"C:\\DOOR.CFG", "C:\\" + std::string(c.file_name)};
    o.socket_caller = c.socket;
    o.env = c.env;
    o.stdio_caller = c.env.count("COM1") && c.env.at("COM1") == "stdio";
    const std::string answer = c.caller_answer.empty() ? c.sysop_keys : c.caller_answer;
    if (c.caller_answer.empty()) {
        for (std::size_t i = 0; i < d.prompts.size(); ++i)
            o.stdin_data += i + 1 < d.prompts.size() ? "1\r" : answer;
    } else {
        for (std::size_t i = 0; i < d.prompts.size(); ++i)
            o.caller_answers.push_back({d.prompts[i], i + 1 < d.prompts.size() ? "1\r" : answer});
    }
    o.stdin_stays_open = true;  // a caller on standard input who reaches its end has hung up
    o.timeout_s = 20;
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string& caller = c.socket ? r.caller : r.out;
    for (const std::string& t : d.seen)
        EXPECT_NE(caller.find(t), std::string::npos) << t << " in:\n" << caller;
    EXPECT_EQ(listing(b), before) << "no USERS, PCBOARD.SYS, caller log or $door.err written";
    EXPECT_EQ(b.read_text(c.file_name), c.contents);
}

TEST_P(DropFiles, PromptDoorGreetsTheHostsCallerAndWritesNothingBack) {
    run_example(GetParam(), {PROMPT_DOOR_BINARY,
                             "I\r\n\r\n\r\n0\r\n",
                             {"done: "},
                             {"Hello Jane, please hold the line.\r\n",
                              "Press (Enter) when the sysop is done: "}});
}

TEST_P(DropFiles, BulletinReaderListsAndShowsABulletinToTheHostsCaller) {
    run_example(GetParam(), {BULLETINS_BINARY,
                             "I\r\n\r\nC:\\BLT1 News\r\n",
                             {"(?)help ", "(?)help "},
                             {"News", "First bulletin for Jane\r\n"}});
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, DropFiles,
    ::testing::Values(
        // Synchronet's native doors: the caller's socket, named by DOOR32.SYS.
        drop_case{"door32_socket", "DOOR32.SYS", door32(2, 3, 1), true, {}, "\r", ""},
        // Mystic and ENiGMA's pty doors: standard input/output, whatever the handle says.
        drop_case{
            "door32_stdio", "door32.sys", door32(2, 9, 1), false, {{"COM1", "stdio"}}, "\r", ""},
        // A caller at the console, and DOOR.SYS's own layout.
        drop_case{"door_sys_local", "DOOR.SYS", door_sys("COM0:"), false, {}, "", "\r"},
        drop_case{
            "door_sys_socket", "DOOR.SYS", door_sys("COM1:"), true, {{"COM1", "fd:3"}}, "\r", ""}),
    [](const auto& p) { return p.param.what; });

TEST(DropFiles, TheCallersDetailsComeFromTheDropFile) {
    // The graphics from the emulation line, the name in the prompt door's greeting, and the
    // minutes left as the time limit: no colour for an ASCII caller of DOOR32.SYS.
    board b;
    b.write("PROMPT.CFG", std::string("I\r\n"));
    b.write("DOOR32.SYS", door32(2, 3, 0));
    run_options o;
    o.binary = PROMPT_DOOR_BINARY;
    o.args = {"C:\\PROMPT.CFG", "C:\\DOOR32.SYS"};
    o.socket_caller = true;
    o.caller_answers = {{"done: ", "\r"}};
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.caller.find("Hello Jane, please hold the line.\r\n"), std::string::npos)
        << r.caller;
    EXPECT_EQ(r.caller.find("\x1b["), std::string::npos) << "an ASCII caller gets no colour";
}

TEST(DropFiles, TheRatioDoorNeedsPcboardsOwnFilesAndSaysSo) {
    board b;
    b.write("DOOR32.SYS", door32(2, 3, 1));
    run_options o;
    o.args = {"C:\\KILOMARK.CFG", "C:\\DOOR32.SYS"};
    o.socket_caller = true;
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99);
    EXPECT_NE(r.out.find("DOOR32.SYS is another host's drop file; this door needs PCBOARD.SYS, "
                         "PCBOARD.DAT, USERS"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(b.exists("$door.err"));
}

// What a drop file does not give is never shown as its token: the BBS's name from
// DOOR32.SYS line 4, the sysop's from DOOR.SYS line 35, nothing where the file has none. A
// run with no caller log says once, on the sysop's screen, that nothing is logged.
TEST(DropFiles, MacrosTheDropFileDoesNotGiveAreNeverShownAsTokens) {
    // The n-th line's start in a drop file.
    auto line_at = [](const std::string& f, int n) {
        std::size_t at = 0;
        for (int i = 1; i < n; ++i) at = f.find("\r\n", at) + 2;
        return at;
    };
    const std::string door_sys_file = door_sys("COM1:");
    std::string with_sysop = door_sys_file;
    with_sysop.replace(line_at(with_sysop, 35), 1, "Sam Sysop");
    struct {
        std::string file, contents, seen;
    } cases[] = {
        {"DOOR32.SYS", door32(2, 3, 0), "Board [Synchronet 3.20] sysop [] node [3]"},
        // Some hosts write only the first 21 lines.
        {"DOOR.SYS", door_sys_file.substr(0, line_at(door_sys_file, 22)),
         "Board [] sysop [] node [3]"},
        {"DOOR.SYS", with_sysop, "Board [] sysop [Sam Sysop] node [3]"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        board b;
        b.write("DOOR.CFG", std::string("I\r\n\r\nC:\\BLT1 News\r\nC:\\BLT2 Gone\r\n"));
        b.write("BLT1", std::string("Board [@BOARDNAME@] sysop [$SYSOP$] node [$NODE$]\r\n"));
        b.write(c.file, c.contents);
        run_options o;
        o.binary = BULLETINS_BINARY;
        o.args = {"C:\\DOOR.CFG", "C:\\" + c.file};
        o.socket_caller = true;
        if (c.file == "DOOR.SYS") o.env = {{"COM1", "fd:3"}};
        // Bulletin 2's file is missing: the door logs that, twice, with no log to write to.
        o.caller_answers = {{"(?)help ", "1 2 2\r"}, {"(?)help ", "\r"}};
        o.timeout_s = 20;
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.caller.find(c.seen), std::string::npos) << r.caller;
        EXPECT_NE(r.caller.find("Bulletins on " + c.seen.substr(7, c.seen.find(']') - 7) + "\r\n"),
                  std::string::npos)
            << r.caller;
        const std::string note = "No caller log in this run: nothing is logged\r\n";
        const std::size_t told = r.out.find(note);
        EXPECT_NE(told, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(note, told + 1), std::string::npos) << "once";
    }
}

// DOOR32.SYS gives no page length: the caller's own screen does, a pseudo-terminal's window
// or the size a telnet client tells, so a 40-line bulletin stops at "More:" for a 24-row
// caller once the screen is full: the answered prompt's line, 22 lines, the prompt.
TEST(DropFiles, ALongBulletinPausesForTheCallersScreen) {
    for (const bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "telnet" : "pseudo-terminal");
        board b;
        b.write("DOOR.CFG", std::string("I\r\n\r\nC:\\BLT1 News\r\n"));
        std::string blt;
        for (int i = 1; i <= 40; ++i) blt += "Line " + std::to_string(i) + "\r\n";
        b.write("BLT1", blt);
        b.write("DOOR32.SYS", door32(2, 3, 0));
        run_options o;
        o.binary = BULLETINS_BINARY;
        o.args = {"C:\\DOOR.CFG", "C:\\DOOR32.SYS"};
        o.remote = !telnet;
        o.telnet_client = telnet;
        o.caller_rows = 24;
        o.caller_answers = {{"(?)help ", "1\r"}, {"More:", "\r"}, {"(?)help ", "\r"}};
        o.timeout_s = 20;
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::size_t more = r.caller.find("More:");
        ASSERT_NE(more, std::string::npos) << r.caller;
        EXPECT_LT(r.caller.find("Line 22\r\n"), more) << r.caller;
        EXPECT_GT(r.caller.find("Line 23\r\n"), more) << r.caller;
        EXPECT_NE(r.caller.find("Line 40\r\n"), std::string::npos) << r.caller;
    }
}

}  // namespace
