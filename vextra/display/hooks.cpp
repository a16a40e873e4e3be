// The hooks of display/ into the rooms above it, with what each does while unset.
#include <vextra/display/hooks.h>

namespace vextra {

namespace {

const display_hooks unset = {
    .input_line = [](text<255>&, int16_t) {},
    .take_token = [] {},
    .push_back_token = [] {},
    .xlat = [](std::string_view) {},
    .count_input_error = [](int16_t) {},
    .check_time_limit = [] {},
    .show_time_left = [](bool) {},
    .minutes_used = []() -> int16_t { return 0; },
    .k_left_today = []() -> uint16_t { return 0; },
    .sysop_key = [](uint8_t) {},
    .update_status_line = [](uint8_t) {},
    .status_line_follow = [] {},
    .capture_write = [](std::string_view) {},
    .check_file_security = [](std::string_view, std::string_view) { return true; },
};

// Must stay below unset: variables in one file are initialised in the order they are defined.
display_hooks hooks = unset;

// A hook given as null keeps what it does while unset.
template <typename F>
void take(F& to, F from, F fallback) {
    // The fallback is the unset entry, not the one in force: a second call that fills only xlat
    // puts the other thirteen back to their defaults.
    to = from != nullptr ? from : fallback;
}

}  // namespace

void set_display_hooks(const display_hooks& h) {
    // A hook added to the struct needs its own line here, or what callers pass for it is ignored.
    take(hooks.input_line, h.input_line, unset.input_line);
    take(hooks.take_token, h.take_token, unset.take_token);
    take(hooks.push_back_token, h.push_back_token, unset.push_back_token);
    take(hooks.xlat, h.xlat, unset.xlat);
    take(hooks.count_input_error, h.count_input_error, unset.count_input_error);
    take(hooks.check_time_limit, h.check_time_limit, unset.check_time_limit);
    take(hooks.show_time_left, h.show_time_left, unset.show_time_left);
    take(hooks.minutes_used, h.minutes_used, unset.minutes_used);
    take(hooks.k_left_today, h.k_left_today, unset.k_left_today);
    take(hooks.sysop_key, h.sysop_key, unset.sysop_key);
    take(hooks.update_status_line, h.update_status_line, unset.update_status_line);
    take(hooks.status_line_follow, h.status_line_follow, unset.status_line_follow);
    take(hooks.capture_write, h.capture_write, unset.capture_write);
    take(hooks.check_file_security, h.check_file_security, unset.check_file_security);
}

// The reference stays valid and shows later changes.
const display_hooks& display_hook() { return hooks; }

}  // namespace vextra
