// Time limits and events: minutes used and left from the PCBOARD.SYS image, the cut for a
// scheduled event, the warnings of the last minutes, and the kilobytes left today.
#include <vextra/control/timelimit.h>
#include <vextra/control/timelimit_impl.h>

#include <vextra/control/input.h>
#include <vextra/display/output.h>
#include <vextra/state/door_state.h>
#include <vextra/platform/clock.h>
#include <vextra/support/convert.h>

namespace vextra {

namespace {

bool show_reduction = true;
int16_t last_warned = 99;
bool time_limit_guard = false;
bool credit_guard = false;

int16_t sys16(int offset) { return get_i16(door.pcbsys_image + offset); }
uint16_t logon_minute() { return get_u16(door.pcbsys_image + SYS_LOGON_MINUTE); }

// The call's clock: the logon minute of PCBOARD.SYS stands for the most recent moment, not
// after the first look, that had that local time; from then on the minutes are the real
// ones elapsed, whatever local time does (midnight, the end of summer time).
struct call_clock {
    bool set = false;
    uint16_t minute = 0;
    int64_t logon_ms = 0;  // the logon moment
    int64_t real_at = 0;  // the real time at the first look
    int64_t steady_at = 0;  // the steady clock then
    text<7> event_time;
    int64_t event_ms = 0;  // the first event moment not before the logon
} call;

void look_at_clock() {
    const uint16_t logon = logon_minute();
    if (call.set && call.minute == logon) return;
    call.set = true;
    call.minute = logon;
    call.real_at = clock_real_ms();
    call.steady_at = steady_ms();
    call.logon_ms = last_moment_of_minute(logon);
    call.event_time.clear();
    call.event_ms = 0;
}

int64_t ms_since_logon() {
    look_at_clock();
    return call.real_at - call.logon_ms + (steady_ms() - call.steady_at);
}

struct guard_scope {
    bool& g;
    explicit guard_scope(bool& flag) : g(flag) { g = true; }
    ~guard_scope() { g = false; }
};

}  // namespace

void timelimit_reset() {
    call = call_clock();
    show_reduction = true;
    last_warned = 99;
    time_limit_guard = false;
    credit_guard = false;
}

int16_t minutes_used() {
    const int64_t ms = ms_since_logon();
    return static_cast<int16_t>(ms < 0 ? -((-ms + 59999) / 60000) : ms / 60000);
}

bool call_crossed_midnight() { return minutes_used() > minutes_now(); }

int16_t minutes_left() {
    const int16_t left =
        static_cast<int16_t>(get_u16(door.pcbsys_image + SYS_TIME_LIMIT) - minutes_used() +
                             sys16(SYS_TIME_76) + sys16(SYS_TIME_78) + sys16(SYS_TIME_54));
    put_i16(door.pcbsys_image + SYS_TIME_LEFT, left);
    return left;
}

int16_t minutes_to_event() {
    const board_config& c = door.board_cfg;
    if (!c.event_active) return 9999;
    const std::string_view t = c.event_time.view();
    const int32_t hours = text_to_int(t.substr(0, 2));
    const int32_t mins = text_to_int(t.size() > 3 ? t.substr(3, 2) : std::string_view(""));
    const int32_t event = hours * 60 + mins;
    const int64_t since_logon = ms_since_logon();
    // The event's minutes after the logon: an event before the logon time is the next day's.
    int32_t event_after = 0;
    if (event >= 0 && event < 1440) {
        if (call.event_time != c.event_time) {
            call.event_time = c.event_time;
            call.event_ms = next_moment_of_minute(call.logon_ms, event);
        }
        event_after = static_cast<int32_t>((call.event_ms - call.logon_ms) / 60000);
    } else {
        event_after = event - logon_minute();
        if (event < logon_minute()) event_after += 1440;
    }
    const int32_t used = static_cast<int32_t>(since_logon < 0 ? -((-since_logon + 59999) / 60000)
                                                              : since_logon / 60000);
    return static_cast<int16_t>(event_after - (used + c.event_buffer));
}

bool check_event(bool initial) {
    const board_config& c = door.board_cfg;
    if (!c.event_active) return false;
    if (!c.event_no_cut) {
        const int16_t to_event = minutes_to_event();
        const int16_t left = minutes_left();
        if (to_event < left) {
            if (show_reduction) {
                door.par5 = static_cast<uint16_t>(to_event);
                display_mac_ln(
                    "$WHITE$Time limit reduced from ($TIME$) because an event is scheduled in $5W$ "
                    "minutes.");
                show_reduction = false;
            }
            put_i16(door.pcbsys_image + SYS_TIME_76,
                    static_cast<int16_t>(sys16(SYS_TIME_76) + (to_event - left)));
        }
    }
    if (initial) return minutes_left() >= minutes_to_event();
    return minutes_to_event() + c.event_buffer < 1;
}

int64_t time_limit_moment() {
    if ((door.exit_mode != '-' && door.exit_mode != 'N') || door.chat_active || door.logging_off)
        return no_deadline;
    // minutes_left reaches 0 when the minutes used reach the limit with its additions.
    const int64_t limit = get_u16(door.pcbsys_image + SYS_TIME_LIMIT) + sys16(SYS_TIME_76) +
                          sys16(SYS_TIME_78) + sys16(SYS_TIME_54);
    look_at_clock();
    return call.steady_at + limit * 60000 - (call.real_at - call.logon_ms);
}

void check_time_limit() {
    if (time_limit_guard) return;
    guard_scope g(time_limit_guard);
    if ((door.exit_mode == '-' || door.exit_mode == 'N') && !door.chat_active &&
        minutes_left() <= 0 && !door.logging_off) {
        door.logging_off = true;
        newline();
        log_show("Time Limit Exceeded!", true);
    }
}

void add_time_credit(int32_t seconds) {
    if (credit_guard) return;
    guard_scope g(credit_guard);
    const int32_t minutes = seconds / 60;
    put_i16(door.pcbsys_image + SYS_TIME_78, static_cast<int16_t>(sys16(SYS_TIME_78) + minutes));
    if (minutes > 0) check_event(true);
}

void show_time_left(bool full) {
    if (full) display_mac("$YELLOW$($GREEN$@TIMEUSED@ used, $RED$@TIMELEFT@ left$YELLOW$) ");
    else display_mac("$YELLOW$($RED$@TIMELEFT@ left$YELLOW$) ");
}

void check_disconnect_warning() {
    const int16_t left = minutes_left();
    if (left == last_warned || door.exit_mode != '-') return;
    last_warned = left;
    if (left >= 5) return;
    erase_line(0);
    disconnect_warning(left);
    beep();
    force_redisplay();
}

void disconnect_warning(int16_t minutes) {
    door.par5 = static_cast<uint16_t>(minutes < 0 ? 0 : minutes);
    display_mac("$RED$Warning: Automatic disconnect in ($5W$) minute");
    display_ln(minutes == 1 ? "! " : "s! ");
}

uint16_t k_left_today() {
    int32_t used = mbf8_to_long(door.user_rec + USER_DAY_BYTES);
    const int16_t kbyte_limit = sys16(SYS_KBYTE_LIMIT);
    if (kbyte_limit == 0x7FFF) used = 0;
    const int32_t limit = static_cast<int32_t>(
        (static_cast<int64_t>(kbyte_limit) + get_u16(door.user_rec + USER_KBYTES_CREDIT)) * 1024);
    const int64_t result = (static_cast<int64_t>(limit) - used) / 1024;
    if (result < 0) return 0;
    if (result >= 65535) return 65535;
    return static_cast<uint16_t>(result);
}

}  // namespace vextra
