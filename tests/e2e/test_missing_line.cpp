// A caller's line that cannot be opened: no carrier, the caller is logged off, and nothing
// waits for output to drain into a line that is not there (the closing drain gives up on a
// line only after a minute without progress: the run must end long before that).
#include <gtest/gtest.h>

#include <string>

#include "tests/common/board.h"

namespace {

using namespace fixture;

TEST(MissingLine, ALineThatIsNotThereIsLoggedOffWithoutTheDrainWait) {
    board b;
    b.make({.graphics = 'N'}, {{}}, {.port = "COM1"});
    run_options o;
    o.env = {{"COM1", (b.dir() / "no-such-tty").string()}};
    o.timeout_s = 40;  // the drain's own limit is 60 seconds
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("COM1: cannot open"), std::string::npos) << r.err;
    EXPECT_NE(b.read_text("CALLER").find("Carrier Lost"), std::string::npos)
        << b.read_text("CALLER");
}

}  // namespace
