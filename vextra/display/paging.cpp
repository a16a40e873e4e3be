// Paged output and the standard prompts. nonstop_count counts the lines since the last
// pause and also carries the stopped (1000 and up) and non-stop (-30000) states.
#include <vextra/display/paging.h>

#include <cstring>

#include <vextra/comm/serial.h>
#include <vextra/display/console.h>
#include <vextra/display/dispfile.h>
#include <vextra/display/hooks.h>
#include <vextra/display/output.h>
#include <vextra/state/door_state.h>
#include <vextra/support/convert.h>

namespace vextra {

namespace {

constexpr int16_t stopped = 1000;
constexpr int16_t non_stop = -30000;

// Where the drop file gave no page length, the caller's own screen gives it, less the row
// of the "More:" prompt, whenever the line tells its height (a telnet client may tell it
// late, or again after a resize); at the console, the output window does.
uint8_t page_length() {
    if (door.page_length_from_screen) {
        const int rows = door.local_mode ? door.output_rows : com_caller_rows();
        if (rows > 1)
            door.user_rec[USER_PAGE_LENGTH] = static_cast<uint8_t>(rows > 256 ? 255 : rows - 1);
    }
    return door.user_rec[USER_PAGE_LENGTH];
}

}  // namespace

void show_prompt(std::string_view prompt, std::string_view hint) {
    text<255> line = "$YELLOW$";
    line += prompt.substr(0, 80);
    line += " $GREEN$";
    line += hint.substr(0, 80);
    display_mac(line);
}

void read_answer(int n) {
    std::memset(door.pending_input.ch, 0, sizeof door.pending_input.ch);
    door.pending_input.clear();
    display_hook().input_line(door.pending_input, 255);
    upcase_text(door.pending_input);
    // The answer's echo is on the line already: the erase counts it once, with the prompt.
    if (n > 0) erase_line(0);
    else newline();

    // A trailing " NS" or ";NS" switches paging off for what follows; "NS" alone is an answer.
    std::size_t pos = door.pending_input.find(" NS");
    if (pos == text<255>::npos) pos = door.pending_input.find(";NS");
    if (pos != text<255>::npos && door.pending_input.len == pos + 3) {
        door.pending_input.truncate(pos);
        door.nonstop_count = non_stop;
    }
}

void prompt_input(std::string_view prompt, std::string_view hint) {
    prompt = prompt.substr(0, 80);
    hint = hint.substr(0, 80);
    show_prompt(prompt, hint);
    read_answer(static_cast<int>(hint.size() + prompt.size() + 12));
    display_hook().xlat("VEXXMORE");
    door.nonstop_count = 1;
}

void prompt_line(std::string_view prompt, std::string_view hint) {
    show_prompt(prompt.substr(0, 80), hint.substr(0, 80));
    read_answer(0);
}

void prompt_none(std::string_view prompt) { prompt_line(prompt, "(Enter)=none? "); }

void press_enter() {
    newline();
    door.input_token.clear();
    door.pending_input.clear();
    prompt_input("Press (Enter) to continue:", "");
}

void force_more() {
    door.cursor_moved = false;
    door.nonstop_count = static_cast<int16_t>(page_length() + 1);
}

void final_pause() {
    if (door.user_rec[USER_EXPERT_MODE] != 'Y' && door.nonstop_count >= 2 &&
        door.nonstop_count < stopped && !door.exit_mode_g)
        press_enter();
}

bool more_check() {
    display_hook().check_time_limit();
    if (door.logging_off || door.nonstop_count >= stopped) return true;

    // The caller's screen was positioned by ANSI: count from where the cursor now is.
    if (door.cursor_moved) {
        const int row = where_y();
        if (row > 1 && row < door.output_rows && door.nonstop_count > 1 && door.nonstop_count < 100)
            door.nonstop_count = static_cast<int16_t>(row + 1);
    }

    if (door.exit_mode_g || page_length() <= 5 || door.nonstop_count <= page_length()) return false;

    // The prompt's own answers must not disturb what was typed before it or the colour.
    text<255> saved_pending = door.pending_input;
    const text<255> saved_token = door.input_token;
    const text<30> saved_colour = door.last_colour;
    const int16_t saved_errors = door.input_error_count;
    display_hook().count_input_error(0);

    bool stop = false;
    for (;;) {
        display_hook().count_input_error(20);
        door.nonstop_count = 1;
        if (door.exit_mode != 'K') display_hook().show_time_left(false);
        prompt_input("More:", "(Enter) or (Y)es, (N)o, (NS)non-stop? ");
        door.nonstop_count = 1;
        display_hook().take_token();
        text<255> word = door.input_token;
        if (word.empty() || word[0] == 'Y') break;
        if (word[0] != 'N' && word[0] != 'F' && word[0] != '?') {
            display_hook().push_back_token();  // a command: it waits as the next input
            word = "NO";
        }
        if (word[0] == 'N' || door.logging_off) {
            if (word.len >= 2 && word[1] == 'S') {
                door.nonstop_count = non_stop;
                break;
            }
            if (!door.pending_input.empty()) saved_pending = door.pending_input;
            stop = true;
            door.nonstop_count = stopped;
            break;
        }
        if (word == "?") show_help("VEXMORE");
        if (word[0] == 'F') door.pending_input.clear();
    }

    door.input_error_count = saved_errors;
    door.pending_input = saved_pending;
    door.input_token = saved_token;
    door.last_colour = saved_colour;
    emit(door.last_colour);
    door.cursor_moved = false;
    return stop;
}

}  // namespace vextra
