// Keyboard and line input: every key the door reads, from the caller or the sysop, comes
// through get_key; the line editor, the stacked answers and the input translation sit on it.
#include <vextra/control/input.h>
#include <vextra/control/input_impl.h>

#include <cstring>

#include <vextra/bbsfiles/readbas.h>
#include <vextra/comm/carrier.h>
#include <vextra/comm/serial.h>
#include <vextra/control/hooks.h>
#include <vextra/control/sysop.h>
#include <vextra/control/timelimit.h>
#include <vextra/control/timelimit_impl.h>
#include <vextra/display/console.h>
#include <vextra/display/dispfile.h>
#include <vextra/display/output.h>
#include <vextra/display/paging.h>
#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/platform/ports.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>

namespace vextra {

text_file input_file;
bool local_keys_only = false;

namespace {

// The prompt as it stood when the running read_line began; redisplay_prompt shows it again.
text<255> saved_prompt;

// One byte of the sysop's input file; false at its end (end of data or ^Z, as a DOS text
// file ends). CR and LF come through as keys: the line editor takes CR as Enter, ignores LF.
bool input_file_next(uint8_t& c) {
    text_file& f = input_file;
    if (f.mode != text_mode::reading || f.handle < 0) return false;
    if (f.pos >= f.end) {
        int32_t got = file_read(f.handle, f.buf, f.buf_size);
        f.pos = 0;
        f.end = got > 0 ? static_cast<uint16_t>(got) : 0;
        if (f.end == 0) return false;
    }
    if (f.buf[f.pos] == 0x1A) return false;
    c = f.buf[f.pos++];
    return true;
}

void close_input_file() {
    text_close(input_file);
    door.input_file_active = false;
}

bool is_status_second(int32_t elapsed) {
    int32_t m = elapsed % 60;
    return m == 2 || m == 30 || m == 55 || m == 58;
}

void rub_out() { display("\b \b"); }

// A key the line does not take rings the bell and nothing else: a terminal that does not print
// Ctrl-X would rub out what was typed with any backspaces sent after it, and a paste past the
// end of the line costs one byte back for each byte refused.
void refuse_key() { display("\x07"); }

// A caller's terminal sends a cursor or editing key as an escape sequence in one burst: CSI
// (ESC "[", parameter bytes, a final byte) or SS3 (ESC "O", a final byte). Such a sequence is
// taken whole while each byte follows the one before within a short gap; an ESC that nothing
// follows in that time is the Esc key. Of the sequences, Left and Delete rub out the last
// character as Backspace does (the line editor has no cursor to move); the rest mean nothing
// at a prompt or in chat and are dropped.
//
// The gap: a tenth of a second, and four characters' time more at the caller's connect speed,
// since a burst's bytes cross a slow modem connection one character time apart.
int64_t escape_gap_ms() {
    int64_t bps = 0;
    for (std::size_t i = 0; i < door.connect_speed.len && bps < 10000000; ++i) {
        const unsigned char c = door.connect_speed.ch[i];
        if (c < '0' || c > '9') break;
        bps = bps * 10 + (c - '0');
    }
    return 100 + (bps > 0 ? 4 * 10 * 1000 / bps : 0);
}

struct line_escape {
    enum { idle, after_esc, csi, ss3 } state = idle;
    int64_t deadline = 0;  // the sequence ends here unless its next byte comes first
    char params[8] = {};  // a CSI's parameter bytes, as far as they matter
    uint8_t param_len = 0;
    int held = -1;  // a byte that broke off a sequence: it is a key of its own
};
line_escape line_esc;

bool csi_means_backspace(uint8_t final_byte) {
    const std::string_view p(line_esc.params, line_esc.param_len);
    if (final_byte == 'D') return p.empty() || p == "1";  // Left
    if (final_byte == '~') return p == "3";  // Delete
    return false;
}

// One byte from the caller's line through the escape decoder; true when it makes a key.
bool decode_line_byte(uint8_t b, uint8_t& key) {
    line_escape& e = line_esc;
    const bool final_byte = b >= 0x40 && b <= 0x7E;
    switch (e.state) {
        case line_escape::idle:
            if (b != 27) {
                key = b;
                return true;
            }
            e.state = line_escape::after_esc;
            e.deadline = steady_ms() + escape_gap_ms();
            return false;
        case line_escape::after_esc:
            if (b == '[' || b == 'O') {
                e.state = b == '[' ? line_escape::csi : line_escape::ss3;
                e.param_len = 0;
                e.deadline = steady_ms() + escape_gap_ms();
                return false;
            }
            // ESC and a key that begins no sequence: the Esc key, then that key.
            e.state = line_escape::idle;
            e.held = b;
            key = 27;
            return true;
        case line_escape::csi:
            if (b >= 0x20 && b <= 0x3F) {
                if (e.param_len < sizeof e.params) e.params[e.param_len++] = static_cast<char>(b);
                else e.params[0] = '?';  // too long to be a key that matters here
                e.deadline = steady_ms() + escape_gap_ms();
                return false;
            }
            e.state = line_escape::idle;
            if (final_byte) {
                if (!csi_means_backspace(b)) return false;
                key = 8;
                return true;
            }
            e.held = b;  // not part of a sequence: the sequence so far is dropped
            return false;
        case line_escape::ss3:
            e.state = line_escape::idle;
            if (final_byte) {
                if (b != 'D') return false;
                key = 8;
                return true;
            }
            e.held = b;
            return false;
    }
    return false;
}

// The next key from the caller's line, if one is there: bytes are taken as far as they make
// a key. A sequence whose gap has passed ends: a lone ESC is the Esc key, a part of a longer
// sequence is dropped.
bool take_line_key(uint8_t& key) {
    for (;;) {
        int b = -1;
        if (line_esc.held >= 0) {
            b = line_esc.held;
            line_esc.held = -1;
        } else if (com_char_ready()) {
            b = com_get_char();
            if (b == no_key) break;
        } else {
            break;
        }
        if (decode_line_byte(static_cast<uint8_t>(b), key)) return true;
    }
    if (line_esc.state != line_escape::idle && steady_ms() >= line_esc.deadline) {
        const bool lone_esc = line_esc.state == line_escape::after_esc;
        line_esc.state = line_escape::idle;
        if (lone_esc) {
            key = 27;
            return true;
        }
    }
    return false;
}

bool escape_pending() { return line_esc.state != line_escape::idle; }

// The next moment the key wait has anything to do by the clock (start: the steady second it
// counts from; last: the elapsed second it handled last): the next second of the status
// line, at which the time-out's bells ring too, the keyboard time-out, the minute the time
// limit runs out, the end of a caller's escape sequence. Until then only a key, a byte from
// the line, the carrier or a signal can change anything, and those wake the wait.
int64_t key_wait_due(int32_t start, int32_t last, int16_t limit) {
    int32_t next = last + 1;
    while (!is_status_second(next)) ++next;
    if (limit > 0 && limit > last && limit < next) next = limit;
    int64_t due = (static_cast<int64_t>(start) + next) * 1000;
    const int64_t time_up = time_limit_moment();
    if (time_up < due) due = time_up;
    // Only a wait that takes keys from the line ends a caller's escape sequence; a sysop's
    // prompt in the middle of one (the input file's name) leaves it for later.
    if (!local_keys_only && escape_pending() && line_esc.deadline < due) due = line_esc.deadline;
    return due;
}

}  // namespace

void line_keys_reset() { line_esc = line_escape(); }

uint8_t get_key() {
    const unsigned char activity = door.activity_code;
    uint8_t key = no_key;
    bool have_key = false;

    if (!door.type_ahead.empty()) {
        key = door.type_ahead[0];
        door.type_ahead.erase(0, 1);
        have_key = true;
    } else if (door.input_file_active) {
        if (input_file_next(key)) {
            door.key_from_line = false;
            have_key = true;
        } else {
            close_input_file();
        }
    }

    if (!have_key) {
        com_drain();
        pause_char = no_pause_char;  // Ctrl-S typed now is an ordinary key
        int32_t start = steady_seconds();
        int32_t last = 0;
        const int16_t limit = static_cast<int16_t>(60 * door.board_cfg.keyboard_timeout);
        for (;;) {
            status_line_follow();
            check_time_limit();
            if (door.logging_off) {
                key = no_key;
                break;
            }
            // A bell of the time-out warning passes through output routing, which files a
            // local key typed at that moment in type-ahead; take it rather than leave it there.
            if (!door.type_ahead.empty()) {
                key = door.type_ahead[0];
                door.type_ahead.erase(0, 1);
                break;
            }
            if (local_key_ready()) {
                door.key_from_line = false;
                key = local_read_key();
                if (key == 0) {
                    sysop_key(local_read_key());
                    key = 255;
                } else if (key == no_key) {
                    key = 255;
                }
                break;
            }
            if (door.local_mode && !local_keyboard_present()) {
                // Nobody can type at the console any more (its terminal went away, its keys
                // came to their end): with the caller at the console, that is the caller gone.
                door.logging_off = true;
                key = no_key;
                break;
            }
            if (door.nonstop_count >= 2000) {
                key = 11;
                break;
            }
            if (!door.local_mode) {
                door.key_from_line = true;
                if (!com_carrier()) {
                    check_carrier();
                    if (!com_carrier()) {
                        key = no_key;
                        break;
                    }
                }
                if (!local_keys_only && take_line_key(key)) break;
            }
            int32_t elapsed = steady_seconds() - start;
            if (elapsed < 0 ||
                elapsed > 9999) {  // a clock that stood still in a test, then moved back
                elapsed = 0;
                start = steady_seconds();
            }
            if (elapsed == last) {
                give_up_until(key_wait_due(start, last, limit));
            } else {
                if (limit > 0 && elapsed >= limit) {
                    keyboard_time_expired();
                    key = no_key;
                    break;
                }
                if (is_status_second(elapsed)) {
                    update_status_line(0);
                    if (elapsed >= 55 && door.chat_active) start = steady_seconds();
                    if (limit > 0 && limit - elapsed < 90) beep();
                }
            }
            last = elapsed;
        }
    }

    if (door.activity_code != activity) {
        door.activity_code = activity;
        update_status_line(0);
    }
    return key;
}

void redisplay_prompt() {
    door.type_ahead.clear();
    emit_char('\r');
    emit(saved_prompt);
    door.nonstop_count = 1;
}

uint8_t input_char_filter(uint8_t c) {
    if (door.board_cfg.allow_all_chars) return c;
    if (c <= 7 || (c >= 10 && c <= 12) || (c >= 14 && c <= 26) || c == 30 ||
        (c >= 128 && c <= 168) || (c >= 224 && c <= 246) || c >= 251)
        return 0;
    return c;
}

void add_input_char(text<255>& t, int16_t max, bool echo, uint8_t key) {
    key = input_char_filter(key);
    if (key == 0) return;
    if (static_cast<int>(t.len) >= max || t.full()) {
        refuse_key();
        return;
    }
    if (where_x() == 80) newline();
    t.push_back(key);
    const unsigned char shown = echo ? key : '.';
    emit_typed(byte_view(shown));
}

namespace {

// A key refused (a bell) or filtered out (nothing at all) shows no text: the colour need not be
// sent again before it, so a paste past the end of the line costs one byte back for each byte.
bool key_shows_text(const text<255>& t, int16_t max, uint8_t key) {
    switch (key) {
        case 8:
        case 9:
        case 10:
        case 11:
        case 13:
        case 27:
        case 127:
        case 255:
        case no_key: return true;
        default: break;
    }
    if (key < 32 || input_char_filter(key) == 0) return false;
    return static_cast<int>(t.len) < max && !t.full();
}

// What the screen shows of the text: the text itself, or a dot for each character when echo
// is off, so a password is never shown, not even when the prompt is shown again.
text<255> as_shown(const text<255>& t, bool echo) {
    if (echo) return t;
    text<255> dots;
    dots.pad(t.len, '.');
    return dots;
}

}  // namespace

void read_line(text<255>& t, int16_t max, bool echo) {
    // A sysop key inside the wait may run a prompt of its own; the outer prompt comes back.
    const text<255> outer_prompt = saved_prompt;
    saved_prompt = door.current_line;
    const text<255> prompt = saved_prompt;
    door.cursor_moved = false;
    if (door.nonstop_count > 3000) redisplay_prompt();
    door.nonstop_count = 1;
    default_colour();
    emit_typed(as_shown(t, echo));
    control_hook().check_chat_request();

    uint8_t key;
    do {
        check_disconnect_warning();
        if (door.nonstop_count >= 2000) {
            saved_prompt = prompt;
            redisplay_prompt();
            default_colour();
            emit_typed(as_shown(t, echo));
        }
        key = get_key();
        saved_prompt = prompt;
        if (key_shows_text(t, max, key)) default_colour();
        switch (key) {
            case 13:
            case 10:
            case 255: break;
            case 27:
                while (!t.empty()) {
                    t.pop_back();
                    rub_out();
                }
                break;
            case 9:
                do add_input_char(t, max, echo, ' ');
                while (static_cast<int>(t.len) < max && !t.full() && t.len % 4 != 0);
                break;
            case 8:
            case 127:
                if (!t.empty()) {
                    t.pop_back();
                    rub_out();
                }
                break;
            case 11:
                disable();
                cancel_output();
                enable();
                break;
            case no_key:
                check_carrier();
                t = "\xE3";
                saved_prompt = outer_prompt;
                return;
            default:
                if (key >= 32) add_input_char(t, max, echo, key);
                else refuse_key();
                break;
        }
    } while (key != 13 && !door.logging_off);

    door.current_line = prompt + as_shown(t, echo);
    door.cursor_moved = false;
    saved_prompt = outer_prompt;
}

void input_line(text<255>& t, int16_t max) {
    t.clear();
    read_line(t, max, true);
}

text<128> next_token(text<255>& t) {
    trim_left(t);
    trim_right(t);
    std::size_t i = 0;
    while (i < t.len && t.ch[i] > ' ' && t.ch[i] != ';' && t.ch[i] != ',') ++i;
    text<128> token(t.view().substr(0, i));
    if (i < t.len) t.erase(0, i + 1);
    else t.clear();
    return token;
}

void take_token() {
    if (door.nonstop_count >= 1000 && door.nonstop_count <= 1999) door.nonstop_count = 1;
    std::memset(door.input_token.ch, 0, sizeof door.input_token.ch);
    door.input_token = next_token(door.pending_input);
    door.token_value = text_to_int(door.input_token);
}

void push_back_token() {
    if (!door.input_token.empty()) {
        text<255> joined = door.input_token;
        joined += " ";
        joined += door.pending_input;
        door.pending_input = joined;
    }
    trim_right(door.pending_input);
}

void xlat(std::string_view table_name) {
    take_token();
    const text<50> table(table_name);
    if (!door.input_token.empty() && !table.empty()) {
        text<50> name = table;
        name += door.language;
        if (!dos_exists(name)) name = table;
        if (dos_exists(name)) {
            text_file f;
            text_assign(f, name);
            if (text_reset(f) == 0) {
                comment_char = ';';
                bool matched = false;
                text<255> replacement;
                while (!matched && !text_eof(f)) {
                    text<129> raw;
                    read_text_line(f, raw);
                    text<255> line = raw;
                    trim_left(line);
                    std::size_t semi = line.find(';');
                    if (semi != text<255>::npos) {
                        line.truncate(semi);
                        trim_right(line);
                    }
                    if (line.empty()) continue;
                    const int16_t level = text_to_int(next_token(line));
                    const text<128> from = next_token(line);
                    trim_left(line);
                    if (door.security_level >= level && door.input_token == from) {
                        matched = true;
                        replacement = line;
                        if (door.capture_open) {
                            text<255> note = "[xlat: from=";
                            note += door.input_token;
                            note += " to=";
                            note += replacement;
                            note += " ";
                            note += door.pending_input;
                            note += "]";
                            capture_write(note);
                            capture_write("\r\n");
                        }
                        door.input_token = replacement;
                    }
                }
                text_close(f);
                if (matched && replacement.starts_with("DISP-")) {
                    replacement.erase(0, 5);
                    const text<128> file = next_token(replacement);
                    disp_request(file);
                    if (door.nonstop_count >= 1000) press_enter();
                    door.input_token = replacement;
                }
            }
        }
    }
    push_back_token();
}

void count_input_error(int16_t limit) {
    if (limit < 1) {
        door.input_error_count = 0;
        return;
    }
    door.input_error_count = static_cast<int16_t>(door.input_error_count + 1);
    if (door.input_error_count == limit) {
        newline();
        log_show("Excessive Input Errors!", true);
        door.logging_off = true;
    }
}

void force_redisplay() {
    door.type_ahead.clear();
    door.nonstop_count = 2000;
}

void keyboard_time_expired() {
    newline();
    log_show("Keyboard Time Expired!", true);
    door.logging_off = true;
}

}  // namespace vextra
