// The clock, the BIOS ticks and the platform's waiting point.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <vextra/platform/clock.h>
#include <vextra/platform/process.h>
#include <vextra/platform/signals.h>
#include <vextra/platform/wait.h>

using namespace vextra;

namespace {

class Clock : public ::testing::Test {
  protected:
    void TearDown() override { clock_use_host(); }
};

TEST_F(Clock, FixedClockMovesOnlyWhenAdvancedAndRollsOverMidnight) {
    clock_set_fixed(2026, 12, 31, 23, 59, 59, 50);
    ASSERT_TRUE(clock_is_fixed());
    dos_date d = dos_get_date();
    dos_time t = dos_get_time();
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.weekday, 4);  // a Thursday
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(t.hundredths, 50);
    EXPECT_EQ(dos_get_time().hundredths, 50);  // standing still

    clock_advance_ms(620);
    d = dos_get_date();
    t = dos_get_time();
    EXPECT_EQ(d.year, 2027);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.weekday, 5);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.hundredths, 12);

    clock_set_fixed(2028, 2, 28, 12, 0, 0);
    clock_advance_ms(36LL * 3600 * 1000);  // a leap day on the way
    d = dos_get_date();
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(dos_get_time().hour, 0);
}

TEST_F(Clock, TicksCountEighteenPointTwoASecondFromMidnight) {
    struct {
        int h, m, s, hs;
        uint32_t ticks;
    } cases[] =
        {
            {0, 0, 0, 0, 0},
            {0, 0, 1, 0, 18},
            {0, 0, 10, 0, 182},
            {1, 0, 0, 0, 65543},
            {12, 0, 0, 0, 786520},
            {23, 59, 59, 99, 1573039},  // the last tick before the count starts again
        };
    for (const auto& c : cases) {
        clock_set_fixed(2026, 6, 1, c.h, c.m, c.s, c.hs);
        EXPECT_EQ(bios_ticks(), c.ticks) << c.h << ":" << c.m << ":" << c.s;
    }
    clock_advance_ms(10);
    EXPECT_EQ(bios_ticks(), 0u);
}

TEST_F(Clock, HostClockIsLocalTime) {
    clock_use_host();
    EXPECT_FALSE(clock_is_fixed());
    clock_advance_ms(3600000);  // ignored
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    dos_date d = dos_get_date();
    EXPECT_EQ(d.year, tm.tm_year + 1900);
    EXPECT_EQ(d.weekday, tm.tm_wday);
    dos_time t = dos_get_time();
    int secs = t.hour * 3600 + t.minute * 60 + t.second;
    int host = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    EXPECT_LE((secs - host + 86400) % 86400, 2);
    EXPECT_LE(bios_ticks(), 0x1800B0u);
}

// A source offering one end of a socket pair; its done callback records what poll said.
int pair_fd = -1;
short seen_revents = 0;
int done_calls = 0;
int fill_one(struct pollfd* fds, int max) {
    if (pair_fd < 0 || max < 1) return 0;
    fds[0].fd = pair_fd;
    fds[0].events = POLLIN;
    return 1;
}
void done_one(const struct pollfd* fds, int count) {
    ++done_calls;
    seen_revents = count ? fds[0].revents : 0;
}

TEST_F(Clock, WaitingPointPollsTheSourcesAndAdvancesAFixedClock) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pair_fd = sv[0];
    platform_add_wait_source(fill_one, done_one);
    platform_add_wait_source(fill_one, done_one);  // once only

    clock_set_fixed(2026, 1, 1, 10, 0, 0);
    done_calls = 0;
    platform_wait(5000);  // nothing to read: returns at once, five seconds later
    EXPECT_EQ(done_calls, 1);
    EXPECT_EQ(seen_revents, 0);
    EXPECT_EQ(dos_get_time().second, 5);

    ASSERT_EQ(::write(sv[1], "k", 1), 1);
    platform_wait(55);
    EXPECT_TRUE(seen_revents & POLLIN);

    // On the host clock a ready descriptor ends a long wait at once.
    clock_use_host();
    platform_wait(600000);
    EXPECT_TRUE(seen_revents & POLLIN);

    pair_fd = -1;  // the source offers nothing now
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST_F(Clock, AWaitForAMomentMovesAFixedClockATickAtMostAndNeverStandsStill) {
    clock_set_fixed(2026, 1, 1, 10, 0, 0);
    struct {
        int64_t ahead, moved;
    } cases[] = {{30, 30}, {5000, 55}, {0, 1}, {-100, 1}};
    for (const auto& c : cases) {
        const int64_t t0 = clock_steady_ms();
        platform_wait_until(t0 + c.ahead);
        EXPECT_EQ(clock_steady_ms() - t0, c.moved) << c.ahead;
    }
}

TEST_F(Clock, MomentsOfALocalTimeAndOfATick) {
    clock_set_fixed(2026, 1, 1, 10, 0, 0);
    const int64_t now = clock_steady_ms();
    const int64_t ten = 10 * 3600000LL;
    EXPECT_EQ(clock_steady_at_local(ten + 1500) - now, 1500);
    EXPECT_EQ(clock_steady_at_local(ten - 1), now);  // passed: now
    EXPECT_EQ(clock_steady_at_local(30 * 3600000LL) - now, 14 * 3600000LL);  // midnight at most
    // A tick's moment is the first millisecond that counts it.
    for (uint32_t ahead : {1u, 55u, 1000u}) {
        clock_set_fixed(2026, 1, 1, 10, 0, 0, 3);
        const uint32_t tick = bios_ticks() + ahead;
        const int64_t at = clock_steady_at_tick(tick) - clock_steady_ms();
        clock_advance_ms(at - 1);
        EXPECT_EQ(bios_ticks(), tick - 1) << ahead;
        clock_advance_ms(1);
        EXPECT_EQ(bios_ticks(), tick) << ahead;
    }
}

int breaks = 0;
void count_break() { ++breaks; }

TEST_F(Clock, CtrlBreakReachesTheHandlerAtTheWaitingPoint) {
    set_break_handler(count_break);
    breaks = 0;
    clock_set_fixed(2026, 1, 1, 10, 0, 0);
    ASSERT_EQ(::raise(SIGINT), 0);  // does not end the program
    EXPECT_EQ(breaks, 0);  // only recorded by the signal
    platform_wait(10);
    EXPECT_EQ(breaks, 1);
    platform_wait(10);
    EXPECT_EQ(breaks, 1);
    set_break_handler(nullptr);
    ASSERT_EQ(::raise(SIGINT), 0);  // still ignored without a handler
    platform_wait(10);
    EXPECT_EQ(breaks, 1);
}

// A wait sleeps until its moment however far away, yet a signal ends it at once, also one
// that came after the program last looked and before the wait began. In a child on the host
// clock: one that sleeps the hour instead is ended, and fails.
TEST(Wait, ASignalThatCameBeforeALongWaitEndsItAtOnce) {
    const pid_t pid = fork();
    if (pid == 0) {
        signals_install();
        set_break_handler(count_break);
        breaks = 0;
        clock_use_host();
        ::raise(SIGINT);
        platform_wait_until(clock_steady_ms() + 3600 * 1000);
        _exit(breaks == 1 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
