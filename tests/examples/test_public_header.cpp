// The public header is all a door needs, and it leaves the global namespace to the door:
// a door's own names that match the framework's compile beside them.
#include <vextra/vextra.h>

#include <gtest/gtest.h>

namespace {

int emit = 1, display = 2, newline = 3, door = 4;
using real = float;

}  // namespace

TEST(PublicHeader, ADoorsOwnNamesLiveBesideTheFrameworks) {
    EXPECT_EQ(emit + display + newline + door, 10);
    EXPECT_EQ(sizeof(real), sizeof(float));
    EXPECT_EQ(sizeof(vextra::real), sizeof(double));
}
