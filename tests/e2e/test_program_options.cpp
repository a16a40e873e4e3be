// The program's own options and its fatal way out when nobody sits at the console: what a
// sysop meets before the door ever sees a board.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <vextra/version.h>

#include "tests/common/board.h"

namespace {

using namespace fixture;

// Files in the board's folder, which is the program's current folder in these runs.
std::vector<std::string> listing(const board& b) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(b.dir()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProgramOptions, HelpAndVersionPrintAndEndAtOnceWritingNothing) {
    struct option_case {
        std::string arg;
        std::string first_line;
    };
    const option_case cases[] = {
        {"--help", "Usage: kilomark CONFIG_FILE SYSTEM_DIR [MODE] [LOCAL]\n"},
        {"--version", "Kilomark " KILOMARK_VERSION " (Vextra " VEXTRA_VERSION ")\n"},
    };
    for (const option_case& c : cases) {
        board b;
        const auto before = listing(b);
        run_options o;
        o.args = {c.arg};
        o.timeout_s = 5;  // the usage path would pause for 15 s
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0) << c.arg;
        EXPECT_EQ(r.out.substr(0, c.first_line.size()), c.first_line) << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;
        EXPECT_EQ(listing(b), before) << c.arg << ": no $door.err, no capture, nothing";
    }
}

TEST(ProgramOptions, OtherSpellingsAreAnInvalidCommandLine) {
    // Only the exact words are options; anything else follows the usage rule.
    for (const std::string arg : {"-h", "--HELP", "--version2"}) {
        board b;
        run_options o;
        o.args = {arg};
        const run_result r = run(b, o);  // standard input ends: no keyboard, so no pause
        EXPECT_EQ(r.exit_code, 99) << arg;
        EXPECT_NE(r.out.find("Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]"), std::string::npos)
            << r.out;
        EXPECT_TRUE(b.exists("$door.err")) << arg;
    }
    board b;
    run_options o;
    o.args = {"--help", "C:\\"};  // with a second parameter it is a configuration file's name
    b.make({}, {{}});
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99);
    EXPECT_NE(r.out.find("Can't open: --help"), std::string::npos) << r.out;
}

TEST(ProgramOptions, FatalFailureWithoutAKeyboardEndsWithoutThePause) {
    // A missing security-level file is fatal; with standard input at its end there is no one
    // to press Enter, so the node is handed back at once.
    board b;
    b.make({}, {{}});
    std::filesystem::remove(b.dir() / "PWRD");
    run_options o;
    o.timeout_s = 10;  // the pause would take 15 s
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99);
    EXPECT_NE(r.out.find("Error: [10,002] Can't open: C:\\PWRD"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(15 second delay)"), std::string::npos) << r.out;
    EXPECT_TRUE(b.exists("$door.err"));
}

}  // namespace
