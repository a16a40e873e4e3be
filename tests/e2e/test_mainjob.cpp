// The main job end to end: the built program on boards made in a temporary folder, as a
// LOCAL run, for a local caller, and for a remote caller on a pseudo-terminal; the files it
// writes back byte for byte; the failure paths; the logoff of a caller who hung up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include <vextra/support/convert.h>
#include "tests/common/board.h"
#include "tests/common/realboards.h"

using namespace vextra;

namespace {

using namespace fixture;

// The record as it must come back: only day_bytes new, its two low bytes zero.
bytes with_day_bytes(bytes rec, double value, std::size_t at = 0) {
    put_mbf8(value, rec.data() + at + 115);
    return rec;
}

// PCBOARD.SYS as written back to a caller who returns: conf_word from last_conf (0).
bytes returned(bytes sys) {
    sys[142] = 0;
    sys[143] = 0;
    return sys;
}

// The runs below take the door's own waits on a clock ten times as fast, so a loaded machine
// may see a later minute than the run began in: the minute of the logoff line in the caller
// log (after `stamp`, "MM-DD-YY (") says which, and the figures must follow from it.
int minutes_late(const std::string& log, const std::string& stamp, int began) {
    const std::size_t at = log.find(stamp);
    if (at == std::string::npos || at + stamp.size() + 5 > log.size()) return -1;
    const std::string hhmm = log.substr(at + stamp.size(), 5);
    const int late = std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2)) - began;
    return late < 0 ? late + 1440 : late;
}

std::string hhmm(int minute) {
    char s[8];
    std::snprintf(s, sizeof s, "%02d:%02d", minute / 60 % 24, minute % 60);
    return s;
}

void expect_door_err(const board& b, const std::string& message,
                     const std::string& door_name = "Vextra") {
    const std::string err = b.read_text("$door.err");
    const std::regex header("\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d \\(.*\\) .* in " + door_name +
                            " 3\\.40 of 04-01-91\r\n");
    const std::size_t eol = err.find("\r\n");
    ASSERT_NE(eol, std::string::npos) << err;
    EXPECT_TRUE(std::regex_match(err.substr(0, eol + 2), header)) << "[" << err << "]";
    EXPECT_EQ(err.substr(eol + 2), " " + message + "\r\n");
}

const std::string plain_lines =
    "\r\n"
    "Kilomark v3.5 - Test Board\r\n"
    "\r\n"
    "Your security level is not listed in the ratio-table!\r\n"
    "You are now allowed to download 950 kilobytes.\r\n";

const std::string ansi_lines =
    "\r\n"
    "\x1b[0;1;35mKilomark v3.5 - Test Board\r\n"
    "\x1b[0;1;36m\r\n"
    "Your security level is not listed in the ratio-table!\r\n"
    "You are now allowed to download \x1b[0;1;37m950 \x1b[0;1;36mkilobytes.\r\n";

TEST(MainJob, LocalRunRewritesRecordOneAndLeavesPcboardSys) {
    board b;
    b.make({}, {{.security = 20, .day_bytes = 51200}, {.name = "OTHER"}});
    const bytes users = b.read("USERS");
    const bytes sys = b.read("PCBOARD.SYS");
    run_options o;
    o.args = {"C:\\KILOMARK.CFG", "C:\\", "LOCAL"};
    run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "\x1b[0;1;32m" + plain_lines);
    EXPECT_EQ(b.read("USERS"), with_day_bytes(users, 51200));
    EXPECT_EQ(b.read("USERS")[115], 0);
    EXPECT_EQ(b.read("USERS")[116], 0);
    EXPECT_EQ(b.read("PCBOARD.SYS"), sys);
    EXPECT_FALSE(b.exists("$door.err"));
}

TEST(MainJob, LocalCallerOfANormalRun) {
    board b;
    // The caller is record 2 of three; the board's colours are on the local screen.
    b.make({.connect = "Local", .graphics = 'Y', .rec_no = 2},
           {{.name = "FIRST"}, {.security = 20, .day_bytes = 51200}, {.name = "THIRD"}});
    const bytes users = b.read("USERS");
    const bytes sys = b.read("PCBOARD.SYS");
    run_result r = run(b, {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "\x1b[0;1;32m" + ansi_lines);
    EXPECT_EQ(b.read("USERS"), with_day_bytes(users, 51200, 400));
    EXPECT_EQ(b.read("PCBOARD.SYS"), returned(sys));
    EXPECT_FALSE(b.exists("CALLER")) << "nothing logged for a caller who returns";
}

TEST(MainJob, RemoteCallerOnAPseudoTerminal) {
    const struct {
        char graphics;
        const std::string& lines;
    } cases[] = {{'Y', ansi_lines}, {'N', plain_lines}};
    for (const auto& c : cases) {
        board b;
        b.make({.graphics = c.graphics}, {{.security = 20, .day_bytes = 51200}}, {.port = "COM1"});
        const bytes users = b.read("USERS");
        const bytes sys = b.read("PCBOARD.SYS");
        run_options o;
        o.remote = true;
        run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.caller, c.lines) << c.graphics;
        EXPECT_EQ(r.out, "\x1b[0;1;32m" + c.lines) << "the sysop sees what the caller sees";
        EXPECT_EQ(b.read("USERS"), with_day_bytes(users, 51200));
        EXPECT_EQ(b.read("PCBOARD.SYS"), returned(sys));
    }
}

TEST(MainJob, AllowanceCasesThroughTheProgram) {
    const struct {
        std::vector<std::string> table;
        std::string comment;
        int limit;
        double up, dl, day;
        std::string shown;
        double day_after;
    } cases[] = {
        {{"20 3"},
         "",
         1000,
         1024000,
         0,
         0,
         "You are allowed to download 3.0 bytes for each ONE byte you upload.\r\n"
         "You are now allowed to download 3000 kilobytes (max. 1000k at a time).\r\n",
         0},
        {{"20 3"},
         "Kilomark: 0.5 slow",
         1000,
         102400,
         0,
         0,
         "You are allowed to download 0.5 bytes for each ONE byte you upload.\r\n"
         "You are now allowed to download 50 kilobytes.\r\n",
         972800},
        {{"20 1"},
         "",
         32767,
         0,
         0,
         5000,
         "You are now allowed to download UNLIMITED kilobytes.\r\n",
         5000},
    };
    for (const auto& c : cases) {
        board b;
        b.make({.graphics = 'N'},
               {{.security = 20,
                 .comment2 = c.comment,
                 .day_bytes = c.day,
                 .dl_bytes = c.dl,
                 .up_bytes = c.up}},
               {.port = "COM1"}, {{20, c.limit}}, {.table = c.table});
        const bytes users = b.read("USERS");
        run_options o;
        o.remote = true;
        run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.caller, "\r\nKilomark v3.5 - Test Board\r\n\r\n" + c.shown);
        // An unlimited level keeps the counter as PCBoard wrote it, low bytes and all.
        EXPECT_EQ(b.read("USERS"), c.limit == 32767 ? users : with_day_bytes(users, c.day_after));
    }
}

// The real test system's PCBOARD.DAT (drive D:, port NONE) with the Salt Air caller on it:
// a remote caller (connect 57600) on a board without a port has no carrier, so the door
// logs the caller off, and PCBOARD.SYS comes back blanked but for the switches and tail.
TEST(MainJob, RealTestBoardWithTheSaltAirCaller) {
    REALBOARDS_OR_SKIP(realboards);
    board b;
    std::filesystem::create_directories(b.dir() / "PCB" / "MAIN");
    std::filesystem::copy_file(realboards / "test" / "PCBOARD.DAT", b.dir() / "PCBOARD.DAT");
    std::filesystem::copy_file(realboards / "saltair" / "PCBOARD.SYS", b.dir() / "PCBOARD.SYS");
    const bytes sys = b.read("PCBOARD.SYS");
    b.write("PCB/MAIN/USERS",
            users_file({{.name = "DAVID", .security = 110, .last_date_on = "261222"}}));
    b.write("PCB/MAIN/PWRD", security_file({{110, 5000}}));
    b.write("KILOMARK.CFG", door_config({.display_mode = "3", .table = {"110 2"}}));
    run_options o;
    o.args = {"C:\\KILOMARK.CFG", "C:\\"};
    o.env = {{"DOSDRIVE_D", b.dir().string()}};
    o.faketime = "@2026-12-22 10:04:00 x10";
    run_result r = run(b, o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string log = b.read_text("PCB/MAIN/CLR");
    const int late = minutes_late(log, "12-22-26 (", 10 * 60 + 4);
    ASSERT_GE(late, 0) << log;
    const std::string used =
        "Minutes Used: " + std::to_string(11 + late);  // since 09:54, this minute too
    EXPECT_NE(r.out.find("Carrier Lost ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Kilomark v3.5 - Test System\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(used), std::string::npos) << r.out;

    bytes want = sys;
    std::memset(want.data() + 9, ' ', 119);
    EXPECT_EQ(b.read("PCBOARD.SYS"), want) << "342 bytes, its 198-byte tail included";
    EXPECT_NE(log.find("      Carrier Lost ..."), std::string::npos) << log;
    EXPECT_NE(log.find("      " + used), std::string::npos) << log;
    EXPECT_NE(log.find(" Off Abnormally"), std::string::npos) << log;
}

// The caller hangs up before the door looks; it is 00:10, the caller logged on at 23:50
// and an event is due: the logoff processing runs in full.
TEST(MainJob, CallerWhoHungUpIsLoggedOffAcrossMidnight) {
    board b;
    b.make({.graphics = 'N',
            .logon_minute = 1430,
            .logon_time = "23:50",
            .time_78 = 2,
            .sysop_next = 'X'},
           {{.security = 20, .last_date_on = "261222", .day_minutes = 50}},
           {.port = "COM1", .event_active = true, .event_time = "00:10"});
    b.write("EVENT.SYS", std::string("@echo nightly\r\n"));
    const bytes sys = b.read("PCBOARD.SYS");
    run_options o;
    o.hangup_socket = true;
    o.faketime = "@2026-12-23 00:10:00 x10";
    run_result r = run(b, o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string log = b.read_text("CALLER");
    const int late = minutes_late(log, "12-23-26 (", 10);
    ASSERT_GE(late, 0) << log;

    bytes want = sys;
    std::memset(want.data() + 9, ' ', 119);
    want[142] = want[143] = 0;
    EXPECT_EQ(b.read("PCBOARD.SYS"), want);
    EXPECT_EQ(b.read("PCBOARD.SYS")[8], 'X');
    EXPECT_TRUE(b.exists("ENDPCB"));
    EXPECT_FALSE(b.exists("EVENT.SYS"));
    EXPECT_EQ(b.read_text("EVENT.BAT"), "@echo nightly\r\n");

    const bytes rec = b.read("USERS");
    EXPECT_EQ(std::string(rec.begin() + 87, rec.begin() + 93), "261223");
    EXPECT_EQ(std::string(rec.begin() + 93, rec.begin() + 98), "23:50");
    EXPECT_EQ(rec[183] | rec[184] << 8, 9 + late)
        << "the new day's 11 minutes less the credit of 2";

    auto line = [](std::string s) {
        s.resize(62, ' ');
        return s + "\r\n";
    };
    const std::string stars(62, '*');
    const std::string now = hhmm(10 + late);
    EXPECT_EQ(log, line("      Carrier Lost ...") +
                       line("      Minutes Used: " + std::to_string(21 + late)) +
                       line("12-23-26 (" + now + ")  JOHN DOE Off Abnormally") + line(stars) +
                       line("      Scheduled Event ran at " + now) + line(stars));
}

// The caller's line is standard input/output: no local screen, so nothing but the caller's
// bytes on standard output, and a fatal failure is reported on standard error as well.
TEST(MainJob, CallerOnStandardInputOutput) {
    board b;
    b.make({}, {{.security = 20, .day_bytes = 51200}}, {.port = "COM1"});
    run_options o;
    o.env = {{"COM1", "stdio"}};
    o.stdin_stays_open = true;
    run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, ansi_lines);
    EXPECT_EQ(r.err, "");

    std::filesystem::remove(b.dir() / "PWRD");
    r = run(b, o);  // no local screen: the failure is told on standard error, with no pause
    EXPECT_EQ(r.exit_code, 99);
    EXPECT_NE(r.out.find("Error: [10,002] Can't open: C:\\PWRD\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Fatal Error!  Returning to system...\r\n"), std::string::npos) << r.out;
    EXPECT_NE(
        r.err.find(" in Kilomark 3.40 of 04-01-91\r\nError: [10,002] Can't open: C:\\PWRD\r\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("(15 second delay)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("(15 second delay)"), std::string::npos) << r.out;
}

class failures : public ::testing::Test {
  protected:
    // A fatal run: exit code 99, the pause cut short by the sysop's keys, nothing written.
    run_result fatal(const run_options& o0) {
        run_options o = o0;
        o.stdin_data = pause_keys();
        users_before = b.read("USERS");
        sys_before = b.read("PCBOARD.SYS");
        run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 99) << r.out << r.err;
        EXPECT_EQ(b.read("USERS"), users_before);
        EXPECT_EQ(b.read("PCBOARD.SYS"), sys_before);
        EXPECT_NE(r.out.find("(15 second delay) Press (Enter): \a\a"), std::string::npos) << r.out;
        return r;
    }
    board b;
    bytes users_before, sys_before;
};

TEST_F(failures, Usage) {
    b.make({}, {{}});
    run_options o;
    o.args = {"C:\\KILOMARK.CFG"};
    run_result r = fatal(o);
    const std::string usage =
        "\r\nUsage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]\r\nExample: vextra vextra.cnf "
        "c:\\pcb2 LOCAL\r\n";
    EXPECT_EQ(r.out.substr(0, usage.size()), usage);
    EXPECT_NE(r.out.find(" Invalid command parameters"), std::string::npos);
    expect_door_err(b, " Invalid command parameters");
}

TEST_F(failures, MissingConfigurationFile) {
    b.make({}, {{}});
    std::filesystem::remove(b.dir() / "KILOMARK.CFG");
    run_result r = fatal({});
    EXPECT_NE(r.out.find("Error: [10,000] Can't open: C:\\KILOMARK.CFG"), std::string::npos)
        << r.out;
    expect_door_err(b, "Error: [10,000] Can't open: C:\\KILOMARK.CFG");
}

// PCBOARD.SYS alone is what other hosts write for PCBoard doors: the sysop is told so.
TEST_F(failures, MissingPcboardDat) {
    b.make({}, {{}});
    std::filesystem::remove(b.dir() / "PCBOARD.DAT");
    fatal({});
    expect_door_err(b,
                    "Error: [108] PCBOARD.SYS without PCBOARD.DAT, as another host writes it: "
                    "this door needs PCBoard's own PCBOARD.DAT and USERS (C:\\PCBOARD.DAT)");
}

// The header of a failure's record: the date, the time, the node PCBOARD.DAT names and the
// caller; before PCBOARD.DAT is read no node is known, and none is shown.
TEST_F(failures, TheHeaderNamesTheNodeAndTheCaller) {
    b.make({}, {{}}, {.node = "3"});
    std::filesystem::remove(b.dir() / "PWRD");
    fatal({});
    const std::regex with_node(
        "\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d \\(3\\) JOHN DOE in Kilomark 3\\.40 of "
        "04-01-91\r\n[\\s\\S]*");
    EXPECT_TRUE(std::regex_match(b.read_text("$door.err"), with_node)) << b.read_text("$door.err");

    // PCBOARD.SYS missing: the door ends before PCBOARD.DAT, and before the caller is known.
    std::filesystem::remove(b.dir() / "$door.err");
    std::filesystem::remove(b.dir() / "PCBOARD.SYS");
    run_options o;
    o.stdin_data = pause_keys();
    EXPECT_EQ(run(b, o).exit_code, 99);
    const std::regex without_node(
        "\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d \\(\\)  in Vextra 3\\.40 of 04-01-91\r\n"
        " Error: \\[9,990\\] Can't open: C:\\\\PCBOARD\\.SYS\r\n");
    EXPECT_TRUE(std::regex_match(b.read_text("$door.err"), without_node))
        << b.read_text("$door.err");
}

TEST_F(failures, NoCallerInPcboardSys) {
    for (const std::string rec : {"  ", "-1"}) {
        b.make({.rec_no_text = rec}, {{}});
        b.write("$DOOR.BAT", std::string("door\r\n"));
        std::filesystem::remove(b.dir() / "$door.err");
        fatal({});
        expect_door_err(b, std::string("Not Logged In or Invalid User Number in PCBOARD.SYS! U=") +
                               (rec == "  " ? "8,224" : "12,589"));
        EXPECT_FALSE(b.exists("$DOOR.BAT"));
    }
}

TEST_F(failures, RecordBeyondTheEndOfUsers) {
    b.make({.rec_no = 3}, {{}, {}});
    fatal({});
    expect_door_err(b, "Error: ATTEMPTED READ BEYOND EOF, FN=C:\\USERS N=2 EOF=2");
}

// Once the line is open the caller is told too: the security-level file is missing.
TEST_F(failures, RemoteCallerIsToldOnTheLine) {
    b.make({.graphics = 'N'}, {{}}, {.port = "COM1"});
    std::filesystem::remove(b.dir() / "PWRD");
    run_options o;
    o.remote = true;
    run_result r = fatal(o);
    expect_door_err(b, "Error: [10,002] Can't open: C:\\PWRD", "Kilomark");
    EXPECT_NE(r.caller.find("\r\nError: [10,002] Can't open: C:\\PWRD\r\n"), std::string::npos)
        << r.caller;
    EXPECT_NE(r.caller.find("Fatal Error!  Returning to system...\r\n"), std::string::npos)
        << r.caller;
}

}  // namespace
