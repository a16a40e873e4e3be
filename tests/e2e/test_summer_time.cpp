// The local clock jumping under a call (summer time ending and beginning), end to end under
// libfaketime and TZ: the minutes used and left are the real ones, never a day; the board's
// event (checked at start-up) keeps its place in local time.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "tests/common/board.h"

namespace {

using namespace fixture;

// libfaketime's offset that makes the program's now the given moment (UTC).
std::string moment(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    const long long target = static_cast<long long>(timegm(&tm));
    const long long now = static_cast<long long>(std::time(nullptr));
    return std::to_string(target - now) + "s";
}

uint16_t time_left(const bytes& sys) { return static_cast<uint16_t>(sys[109] | sys[110] << 8); }

TEST(SummerTime, ACallAcrossAClockChangeHasUsedItsRealMinutes) {
    struct {
        const char* what;
        uint16_t logon_minute;
        const char* logon_time;
        std::string now;  // 20 minutes after the logon
    } cases[] = {
        // 02:50 summer time, then 02:10 winter time: the clock went back an hour.
        {"end of summer time", 170, "02:50", moment(2026, 10, 25, 1, 10)},
        // 01:50 winter time, then 03:10 summer time: the clock went forward an hour.
        {"start of summer time", 110, "01:50", moment(2026, 3, 29, 1, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board b;
        b.make({.graphics = 'N',
                .logon_minute = c.logon_minute,
                .logon_time = c.logon_time,
                .time_limit = 60},
               {{.security = 20}}, {.port = "COM1", .event_active = true, .event_time = "12:00"});
        run_options o;
        o.remote = true;
        o.faketime = c.now;
        o.env = {{"TZ", "Europe/Berlin"}};
        run_result r = run(b, o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.caller.find("Time Limit Exceeded"), std::string::npos) << r.caller;
        EXPECT_EQ(r.caller.find("Time limit reduced"), std::string::npos) << r.caller;
        EXPECT_NE(r.caller.find("You are now allowed to download"), std::string::npos) << r.caller;
        EXPECT_FALSE(b.exists("CALLER")) << b.read_text("CALLER");
        const bytes sys = b.read("PCBOARD.SYS");
        EXPECT_EQ(time_left(sys), 40) << "60 minutes less the 20 used";
    }
}

}  // namespace
