// A caller's line that cannot be opened is the sysop's setting to mend: the fatal way out,
// naming the line, its setting and the host's reason, with nothing written back and no
// caller logged off. A line that opened and then lost its caller is a hang-up as ever.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/common/board.h"

namespace {

using namespace fixture;

TEST(MissingLine, ASettingThatNamesNoUsableLineIsFatal) {
    struct {
        std::string setting;  // "@" stands for the board's folder
        std::string reason;
    } cases[] = {
        {"fd:99", "not an open descriptor"},
        {"@/no-such-tty", "No such file or directory"},
        {"@/locked-tty", "Permission denied"},
        {"@/line.txt", "a regular file, not a terminal"},
        {"fd:0", "a pipe, neither a terminal nor a socket"},  // the sysop's keyboard pipe
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        board b;
        b.make({.graphics = 'N'}, {{}}, {.port = "COM1"});
        b.write("line.txt", std::string("ATZ\r\n"));
        b.write("locked-tty", std::string());
        chmod((b.dir() / "locked-tty").c_str(), 0);
        std::string setting = c.setting;
        if (setting[0] == '@') setting = b.dir().string() + setting.substr(1);
        const bytes users = b.read("USERS");
        const bytes sys = b.read("PCBOARD.SYS");

        run_options o;
        o.env = {{"COM1", setting}};
        o.stdin_data = pause_keys();
        o.timeout_s = 30;  // far below the minute the closing drain may wait for a line
        if (geteuid() == 0) {
            // Root opens any file: without the right to pass over permissions, as a sysop's
            // door runs.
            o.args.insert(o.args.begin(),
                          {"--bounding-set=-dac_override,-dac_read_search", o.binary});
            o.binary = "/usr/bin/setpriv";
        }
        const run_result r = run(b, o);

        EXPECT_EQ(r.exit_code, 99) << r.out << r.err;
        const std::string report = "Error: COM1: cannot open " + setting + ": " + c.reason;
        const std::string err_file = b.read_text("$door.err");
        EXPECT_NE(err_file.find(report + "\r\n"), std::string::npos) << err_file;
        EXPECT_NE(err_file.find("(1) JOHN DOE in "), std::string::npos) << err_file;
        // On the sysop's screen; on standard error when the setting names standard input.
        EXPECT_NE((r.out + r.err).find(report), std::string::npos) << r.out << r.err;
        EXPECT_EQ(b.read("USERS"), users);
        EXPECT_EQ(b.read("PCBOARD.SYS"), sys);
        const std::string log = b.read_text("CALLER");
        EXPECT_EQ(log.find("Carrier Lost"), std::string::npos) << log;
        EXPECT_EQ(log.find("Off Abnormally"), std::string::npos) << log;
    }
}

// The caller's socket was handed over and the caller left before the door looked: carrier
// loss, the caller logged off and the files written, at once.
TEST(MissingLine, ALineThatHangsUpAfterOpeningIsALogoff) {
    board b;
    b.make({.graphics = 'N'}, {{}}, {.port = "COM1"});
    bytes logged_off = b.read("PCBOARD.SYS");  // the caller's fields blanked, as PCBoard's logoff
    std::fill(logged_off.begin() + 9, logged_off.begin() + 128, ' ');
    logged_off[142] = logged_off[143] = 0;
    run_options o;
    o.hangup_socket = true;
    o.timeout_s = 30;
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(b.exists("$door.err"));
    const std::string log = b.read_text("CALLER");
    EXPECT_NE(log.find("Carrier Lost"), std::string::npos) << log;
    EXPECT_NE(log.find("Off Abnormally"), std::string::npos) << log;
    EXPECT_EQ(b.read("PCBOARD.SYS"), logged_off);
}

}  // namespace
