// A door killed (SIGKILL) at every step of its run, its closing writes included: each of
// USERS and PCBOARD.SYS is then either the old file or the new one, never a mixture or a
// cut file. strace stops the program at the Nth call of each kind that touches a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/board.h"

namespace {

using namespace fixture;

bool strace_works() {
    return std::system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
}

TEST(KilledRuns, EveryFileIsOldOrNewWhereverTheDoorIsKilled) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    const caller_fields caller = {
        .connect = "Local", .graphics = 'N', .rec_no = 2, .sysop_next = ' '};
    const std::vector<user_fields> users = {
        {.name = "FIRST"}, {.security = 20, .day_bytes = 51200}, {.name = "LAST"}};
    board b;
    b.make(caller, users);
    const bytes old_users = b.read("USERS"), old_sys = b.read("PCBOARD.SYS");
    ASSERT_EQ(run(b, {}).exit_code, 0);
    const bytes new_users = b.read("USERS"), new_sys = b.read("PCBOARD.SYS");
    ASSERT_NE(new_users, old_users) << "the run must change USERS for the test to mean anything";

    int kills = 0;
    for (const char* call : {"write", "pwrite64", "ftruncate", "fsync", "fdatasync", "rename",
                             "renameat", "renameat2", "openat", "close", "unlink", "unlinkat"}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
            board k;
            k.make(caller, users);
            run_options o;
            o.binary = "/usr/bin/strace";
            o.args = {"-qq",
                      "-o",
                      "/dev/null",
                      "-e",
                      "trace=" + std::string(call),
                      "-e",
                      "inject=" + std::string(call) + ":signal=KILL:when=" + std::to_string(n),
                      KILOMARK_BINARY,
                      "C:\\KILOMARK.CFG",
                      "C:\\"};
            o.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};  // LeakSanitizer cannot run under ptrace
            const run_result r = run(k, o);
            const bytes u = k.read("USERS"), s = k.read("PCBOARD.SYS");
            EXPECT_TRUE(u == old_users || u == new_users);
            EXPECT_TRUE(s == old_sys || s == new_sys);
            if (r.exit_code == 0) {
                EXPECT_EQ(u, new_users);
                EXPECT_EQ(s, new_sys);
                break;
            }
            ASSERT_EQ(r.exit_code, 128 + 9) << r.out << r.err;
            ++kills;
            ASSERT_LT(n, 500);
        }
    }
    EXPECT_GT(kills, 20);
    RecordProperty("kills", kills);
}

}  // namespace
