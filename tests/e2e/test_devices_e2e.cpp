// DOS device names in a board's settings, end to end: a caller log named NUL (or PRN) is
// the device, as on DOS, and never a file of that name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/board.h"

namespace {

using namespace fixture;

// A failure the caller log would record: the security-level file is missing.
TEST(DevicesE2e, CallerLogOnADeviceWritesNoFile) {
    const struct {
        const char* log;
        const char* printer;
    } cases[] = {
        {"C:\\NUL", nullptr},
        {"C:\\LOGS\\NUL.LOG", nullptr},
        {"PRN", "LPT.OUT"},
    };
    for (const auto& c : cases) {
        board b;
        b.make({.graphics = 'N'}, {{}}, {.caller_log = c.log});
        std::filesystem::create_directory(b.dir() / "LOGS");
        std::filesystem::remove(b.dir() / "PWRD");
        run_options o;
        o.args.push_back("LOCAL");
        o.stdin_data = pause_keys();
        if (c.printer) o.env = {{"LPT1", (b.dir() / c.printer).string()}};
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 99) << c.log;
        EXPECT_TRUE(b.exists("$door.err")) << c.log;
        for (const auto& e : std::filesystem::recursive_directory_iterator(b.dir())) {
            const std::string n = e.path().filename().string();
            EXPECT_NE(n.substr(0, 3), "NUL") << c.log;
            EXPECT_NE(n.substr(0, 3), "PRN") << c.log;
        }
        if (c.printer) {
            EXPECT_NE(b.read_text(c.printer).find("PWRD"), std::string::npos)
                << b.read_text(c.printer);
        }
    }
}

}  // namespace
