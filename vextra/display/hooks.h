// What display/ asks of the rooms above it. Showing text and files is display's; the answer
// to a prompt, the time limits and the sysop's keys are control's, the capture file the fatal
// way out's, the file security list extras'. connect_rooms (lifecycle/startup.h) sets them;
// one left unset does nothing: a prompt reads an empty answer, a figure is 0, every file may
// be shown, nothing is captured.
#pragma once
#include <cstdint>
#include <string_view>

#include <vextra/support/text.h>

namespace vextra {

struct display_hooks {
    // control/input.h: a prompt's answer, a word at a time
    void (*input_line)(text<255>& line, int16_t max);
    void (*take_token)();
    void (*push_back_token)();
    void (*xlat)(std::string_view table_name);
    void (*count_input_error)(int16_t limit);
    // control/timelimit.h
    void (*check_time_limit)();
    void (*show_time_left)(bool full);
    int16_t (*minutes_used)();
    uint16_t (*k_left_today)();
    // control/sysop.h
    void (*sysop_key)(uint8_t scan_code);  // an extended key typed at the console during output
    void (*update_status_line)(uint8_t page);
    void (*status_line_follow)();  // the status rows catch up: the door's name, the screen's size
    // failure/failure.h
    void (*capture_write)(std::string_view s);
    // extras/security.h
    bool (*check_file_security)(std::string_view file, std::string_view list);
};

void set_display_hooks(const display_hooks& hooks);
const display_hooks& display_hook();

}  // namespace vextra
