// The clock: local time and the BIOS tick count.
#pragma once
#include <cstdint>

namespace vextra {

// Local time, unless a test fixes it: while fixed it moves only when the program waits
// (every wait of the platform advances it by the time waited), so waits end at once.
struct dos_date {
    int year, month, day, weekday;
};
struct dos_time {
    int hour, minute, second, hundredths;
};
dos_date dos_get_date();
dos_time dos_get_time();
uint32_t bios_ticks();  // 18.2 per second since local midnight
// For a wait: the moment of clock_steady_ms at which local time reaches ms_of_day (ms since
// midnight), or the tick count reaches tick; midnight at most, now once it has.
int64_t clock_steady_at_local(int64_t ms_of_day);
int64_t clock_steady_at_tick(uint32_t tick);
// Durations come from a clock that does not jump; moments of local time from the real one.
int64_t clock_steady_ms();  // milliseconds on a clock that never jumps
int64_t clock_real_ms();  // milliseconds since 1970 (UTC)
int clock_local_minute_at(int64_t real_ms);  // the local time then, minutes since midnight
void clock_set_fixed(int year, int month, int day, int hour, int minute, int second,
                     int hundredths = 0);
void clock_advance_ms(int64_t ms);  // moves a fixed clock; ignored for the host clock
void clock_use_host();
bool clock_is_fixed();
// The total time a fixed clock has been moved forward: added to real time, it lets what
// runs on real time (the serial line) move on with a fixed clock too.
int64_t clock_moved_ms();

// Days since 1970-01-01 of a date (proleptic Gregorian): a count two dates compare on.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);

}  // namespace vextra
