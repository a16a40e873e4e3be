// The dry run's numbers: the shortest text that reads back as the value, written as
// std::to_chars writes it, without the C++ library's conversion (and the maths library it
// brings into every run).
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include <vextra/lifecycle/dryrun.h>

using namespace vextra;

namespace {

TEST(DryRunNumber, WrittenAsToCharsWritesIt) {
    for (const double v : {0.0,
                           -0.0,
                           1.0,
                           2.5,
                           -2.5,
                           0.1,
                           1.0 / 3,
                           150000.0,
                           102400.0,
                           1e15,
                           1e16,
                           1.5e17,
                           123456789012345680000.0,
                           1e21,
                           1e22,
                           0.001,
                           0.0001,
                           1.25e-5,
                           5e-324,
                           1.7976931348623157e308,
                           32767.0,
                           65535.0,
                           1e100}) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        EXPECT_EQ(dry_run_number(v), std::string(buf, r.ptr)) << v;
    }
}

}  // namespace
