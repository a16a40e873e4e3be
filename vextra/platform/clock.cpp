// The DOS clock and the BIOS tick count: the host's local time, or a fixed clock for tests
// that moves only when told to (and when the program waits).
#include <vextra/platform/clock.h>

#include <ctime>

namespace vextra {

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

constexpr int64_t MS_PER_DAY = 86400000;
// The PC's timer gives 1193180/65536 ticks a second: 1573040 (1800B0h) in a day.
constexpr int64_t TICKS_PER_DAY = 0x1800B0;

bool fixed = false;
int64_t moved_ms = 0;  // how far waits have moved a fixed clock, in all
int64_t fixed_day = 0;  // days since 1970-01-01 of the fixed local date
int64_t fixed_ms = 0;  // milliseconds since that local midnight, 0..MS_PER_DAY-1

// Back from days since 1970-01-01 to a civil date.
void civil_from_days(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

void normalise() {
    int64_t carry = fixed_ms / MS_PER_DAY;
    fixed_ms %= MS_PER_DAY;
    if (fixed_ms < 0) {
        fixed_ms += MS_PER_DAY;
        --carry;
    }
    fixed_day += carry;
}

// The local date (as a day number) and the milliseconds since local midnight now.
void now(int64_t* day, int64_t* ms) {
    if (fixed) {
        *day = fixed_day;
        *ms = fixed_ms;
        return;
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    time_t t = ts.tv_sec;
    localtime_r(&t, &tm);
    *day = days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
    *ms = ((tm.tm_hour * 60 + tm.tm_min) * 60 + sec) * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

dos_date dos_get_date() {
    int64_t day, ms;
    now(&day, &ms);
    dos_date d;
    civil_from_days(day, &d.year, &d.month, &d.day);
    int64_t wd = (day + 4) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday as on DOS
    d.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
    return d;
}

dos_time dos_get_time() {
    int64_t day, ms;
    now(&day, &ms);
    dos_time t;
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.hundredths = static_cast<int>(ms / 10 % 100);
    return t;
}

uint32_t bios_ticks() {
    int64_t day, ms;
    now(&day, &ms);
    return static_cast<uint32_t>(ms * TICKS_PER_DAY / MS_PER_DAY);
}

int64_t clock_steady_at_local(int64_t ms_of_day) {
    int64_t day, ms;
    now(&day, &ms);
    if (ms_of_day > MS_PER_DAY) ms_of_day = MS_PER_DAY;
    int64_t left = ms_of_day > ms ? ms_of_day - ms : 0;
    // On the host clock a millisecond more: local time and the steady clock are read apart,
    // each cut to whole milliseconds, and a wait that ended a little early would only wake
    // to wait again.
    if (!fixed && left > 0) ++left;
    return clock_steady_ms() + left;
}

int64_t clock_steady_at_tick(uint32_t tick) {
    // The first millisecond whose count (as bios_ticks reckons it) has reached the tick.
    return clock_steady_at_local((static_cast<int64_t>(tick) * MS_PER_DAY + TICKS_PER_DAY - 1) /
                                 TICKS_PER_DAY);
}

int64_t clock_real_ms() {
    if (fixed) return fixed_day * MS_PER_DAY + fixed_ms;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int clock_local_minute_at(int64_t real_ms) {
    if (fixed) {
        int64_t ms = real_ms % MS_PER_DAY;
        if (ms < 0) ms += MS_PER_DAY;
        return static_cast<int>(ms / 60000);
    }
    int64_t sec = real_ms / 1000;
    if (real_ms < 0 && real_ms % 1000) --sec;
    time_t t = static_cast<time_t>(sec);
    struct tm tm;
    localtime_r(&t, &tm);
    return tm.tm_hour * 60 + tm.tm_min;
}

int64_t clock_steady_ms() {
    // A fixed clock stands still or moves as the test moves it; the host's never jumps.
    if (fixed) return clock_real_ms();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void clock_set_fixed(int year, int month, int day, int hour, int minute, int second,
                     int hundredths) {
    fixed = true;
    fixed_day = days_from_civil(year, month, day);
    fixed_ms =
        ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + hundredths * 10LL;
    normalise();
}

void clock_advance_ms(int64_t ms) {
    if (!fixed) return;
    fixed_ms += ms;
    if (ms > 0) moved_ms += ms;
    normalise();
}

void clock_use_host() { fixed = false; }

bool clock_is_fixed() { return fixed; }

int64_t clock_moved_ms() { return moved_ms; }

}  // namespace vextra
