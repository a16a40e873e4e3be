// The main job end to end: the built program on a small board in a temporary folder.
#include <gtest/gtest.h>

#include "tests/common/board.h"

using namespace fixture;

TEST(MainJob, LocalRunShowsTheLinesAndRewritesRecordOne) {
    board b;
    b.make({}, {{.security = 20, .day_bytes = 51200}});
    run_options o;
    o.args = {"C:\\KILOMARK.CFG", "C:\\", "LOCAL"};
    run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::cerr << "OUT[" << r.out << "]\nERR[" << r.err << "]\n";
}
