// Output routing and colour. Every piece of text for the caller leaves through emit, which
// copies it to the line, the capture file, the printer and the local screen, in that order.
#include <vextra/display/output.h>

#include <cstring>
#include <string_view>

#include <vextra/comm/carrier.h>
#include <vextra/comm/serial.h>
#include <vextra/comm/serial_impl.h>
#include <vextra/display/console.h>
#include <vextra/display/hooks.h>
#include <vextra/display/macros.h>
#include <vextra/state/door_state.h>
#include <vextra/platform/bios.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/ports.h>
#include <vextra/support/convert.h>
#include <vextra/support/textfile.h>

namespace vextra {

namespace {

constexpr unsigned char ctrl_k = 11;
constexpr unsigned char bel = 7;
constexpr uint16_t tx_hold_back = 2400;  // newline waits while more than this is queued

// The "@X" parameters, indexed by the PC colour number; the characters in place, so the
// tables are neither written at start-up nor relocated.
constexpr char fg_codes[16][7] = {";30",   ";34",   ";32",   ";36",   ";31",   ";35",
                                  ";33",   "",      ";1;30", ";1;34", ";1;32", ";1;36",
                                  ";1;31", ";1;35", ";1;33", ";1"};
constexpr char bg_codes[16][6] = {"",      ";44",   ";42",   ";46",   ";41",   ";45",
                                  ";43",   ";47",   ";5",    ";5;44", ";5;42", ";5;46",
                                  ";5;41", ";5;45", ";5;43", ";5;47"};

int hex_digit_value(unsigned char c) {
    int v = c - 48;
    if (v > 9) v -= 7;
    return v;
}

// Keys typed at the local keyboard while output runs: sysop keys act at once, Ctrl-K
// cancels the output, the rest waits for the line input.
void poll_local_keyboard() {
    if (!local_key_ready()) return;
    const uint8_t key = local_read_key();
    if (key == 0) {
        display_hook().sysop_key(local_read_key());
    } else if (key == ctrl_k) {
        // The serial handler may cancel too; with interrupts off the two cannot interleave.
        disable();
        cancel_output();
        enable();
    } else if (key != no_key) {
        door.type_ahead.push_back(key);  // dropped once it is full
    }
}

}  // namespace

namespace {

// The text being emitted is what a caller typed.
bool typed_text = false;

bool line_control(unsigned char c) { return c == 13 || c == 10 || c == 8 || c == bel || c == 9; }

// A byte of literal text that a terminal would obey: the caller gets "." in its place.
bool hidden(unsigned char c, bool line_controls) {
    return (c < 32 || c == 127) && !(line_controls && line_control(c));
}

// The local copy of a line with literal text in it: the line's own text goes to the screen
// as other output does, the literal text as glyphs.
void local_write_marked(std::string_view s, const uint8_t* marks, bool line_controls) {
    std::size_t from = 0;
    while (from < s.size()) {
        std::size_t to = from + 1;
        while (to < s.size() && (marks[to] != 0) == (marks[from] != 0)) ++to;
        const std::string_view run = s.substr(from, to - from);
        if (marks[from]) local_write_literal(run, line_controls);
        else local_write(run);
        from = to;
    }
}

// emit's routing; literal, when given, marks the bytes of s that are shown, never obeyed.
void route(std::string_view s, const literal_marks* literal, bool line_controls) {
    // A copy of at most a line: the text may be a view of state that the steps below change.
    // Literal bytes that a terminal would obey are dots in it, as the caller gets them.
    char copy[255];
    char raw[255];
    const std::size_t n = s.size() < sizeof copy ? s.size() : sizeof copy;
    if (n) std::memcpy(copy, s.data(), n);
    if (literal) {
        std::memcpy(raw, copy, n);
        for (std::size_t i = 0; i < n; ++i)
            if (literal->at[i] && hidden(static_cast<unsigned char>(copy[i]), line_controls))
                copy[i] = '.';
    }
    std::string_view t(copy, n);

    if (door.nonstop_count > 8000) {
        door.nonstop_count = 2000;
        display_mac_ln("^K");
    }
    poll_local_keyboard();
    if (t.empty()) return;

    if (!door.local_mode) com_send(t);
    if (door.capture_open) display_hook().capture_write(t);
    if (door.print_output) printer_echo(t);

    // With the alarm off the local copy goes without its bell; the others have had it.
    std::size_t skip = 0;
    if (static_cast<unsigned char>(t[0]) == bel && door.pcbsys_image[SYS_ALARM_FLAG] == ' ')
        skip = 1;
    t.remove_prefix(skip);

    if (!t.empty()) {
        if (t[0] == '\r') door.current_line.clear();
        else door.current_line += t;
    }
    if (door.pcbsys_image[SYS_DISPLAY_FLAG] == '-') {
        if (literal)
            local_write_marked(std::string_view(raw + skip, n - skip), literal->at + skip,
                               line_controls);
        else if (typed_text) local_write_typed(t);
        else local_write(t);
        local_flush();
    }
}

}  // namespace

void literal_marks::mark(std::size_t i, std::size_t n) {
    if (!any) std::memset(at, 0, sizeof at);
    any = true;
    if (i >= sizeof at) return;
    if (n > sizeof at - i) n = sizeof at - i;
    std::memset(at + i, 1, n);
}

void emit(std::string_view s) { route(s, nullptr, false); }

void emit_literal(std::string_view s, const literal_marks& literal, bool line_controls) {
    route(s, literal.any ? &literal : nullptr, line_controls);
}

void emit_typed(std::string_view s) {
    typed_text = true;
    emit(s);
    typed_text = false;
}

void emit_char(unsigned char c) { emit(byte_view(c)); }

void newline() {
    // Hold the producer back while the line drains; a caller who is gone drains nothing.
    if (tx_ring.count > tx_hold_back && com_carrier()) com_wait_tx(tx_hold_back);
    check_carrier();
    emit("\r");
    emit("\n");
    // Counting lines never carries the counter into the stopped range by itself: with paging
    // off (no prompt ever resets it) output would otherwise stop dead after 999 lines.
    if (door.nonstop_count != 999) ++door.nonstop_count;
    display_hook().status_line_follow();
}

void display(std::string_view s) { emit(s); }

void display_ln(std::string_view s) {
    display(s);
    newline();
}

void display_mac(std::string_view s) {
    text<255> line = s;
    literal_marks literal;
    expand_macros(line, literal);
    emit_literal(line, literal);
}

void display_mac_ln(std::string_view s) {
    display_mac(s);
    newline();
}

void display_safe(std::string_view s) {
    literal_marks all;
    all.mark(0, sizeof all.at);
    // emit takes a line at a time.
    do {
        emit_literal(s.substr(0, 255), all, true);
        s.remove_prefix(s.size() < 255 ? s.size() : 255);
    } while (!s.empty());
}

void display_safe_ln(std::string_view s) {
    display_safe(s);
    newline();
}

void beep() { emit_char(bel); }

void spaces(int count) {
    const int n = count & 0xFF;
    if (n < 1) return;
    text<255> blanks;
    blanks.pad(static_cast<std::size_t>(n));
    emit(blanks);
}

void space() { spaces(1); }

namespace {

// The columns a text takes on a plain screen: control characters and the sequences that
// go out in every mode ("@CLS@", "$CLREOL$") take none; a backspace gives one back.
int columns_of(std::string_view s) {
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 27 && i + 1 < s.size() && s[i + 1] == '[') {
            i += 2;
            while (i < s.size() && !((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z')))
                ++i;
        } else if (c == 8) {
            if (n > 0) --n;
        } else if (c >= 32) {
            ++n;
        }
    }
    return n;
}

}  // namespace

void erase_line(int count) {
    if (door.print_output) printer_echo("\n");
    const int len = columns_of(door.current_line.view());
    if (door.ansi_graphics) {
        display("\r\x1b[K");
    } else {
        emit_char('\r');
        spaces((count + len) & 0xFF);
        emit_char('\r');
    }
    default_colour();
}

void default_colour() { emit(named_colour(0)); }

void clear_eol() { emit("\x1b[K"); }

void printer_echo(std::string_view s) {
    const int16_t port = door.board_cfg.printer_port;
    if (port == 0) return;
    s = s.substr(0, 128);
    for (const char c : s) {
        const uint8_t status =
            bios_printer(0, static_cast<uint8_t>(c), static_cast<uint16_t>(port - 1));
        if (status & 0x01) {
            // A printer that has timed out stays off until the sysop switches it on again.
            sys_flag_set(SYS_PRINTER_FLAG, false);
            door.print_output = false;
            return;
        }
    }
}

namespace {

// The caller log is given up for the rest of the run once it cannot be written for a reason
// that lasts (a data file in its place, a lock another program keeps, a read-only file
// system), said once on the sysop's screen; each line would otherwise cost a wait.
void give_up_caller_log(std::string_view log, std::string_view why) {
    if (door.caller_log_given_up) return;
    door.caller_log_given_up = true;
    text<255> note = "Caller log not written: ";
    note += log;
    note += why;
    local_write(note + "\r\n");
}

// Whether the file open for appending is a caller log, looked at under the append's lock so
// that another node's record being written is never taken for damage: its end holds no
// bytes that no log has (the binary records of USERS, say: control characters other than a
// line's own), and its text ends with a line end, as every whole log record does.
bool is_a_log(text_file& f) {
    const int16_t h = f.handle;
    int64_t size = 0, pos = 0;
    unsigned char buf[128];
    uint16_t got = 0;
    bool other = false;
    if (dos_seek(h, 0, 2, &size) == DOS_OK && size > 0 &&
        dos_seek(h, size > 128 ? size - 128 : 0, 0, &pos) == DOS_OK &&
        dos_read(h, buf, sizeof buf, &got) == DOS_OK) {
        uint16_t end = got;
        while (end > 0 && buf[end - 1] == 26) --end;  // a Ctrl-Z after the text
        for (uint16_t i = 0; i < end && !other; ++i) {
            const unsigned char c = buf[i];
            other = c < 32 && c != '\r' && c != '\n' && c != '\t' && c != 27 && c != 12 && c != 7;
        }
        if (end > 0 && (end < 2 || buf[end - 2] != '\r' || buf[end - 1] != '\n')) other = true;
    }
    dos_seek(h, f.piece_start, 0, &pos);  // back where the append goes on
    return !other;
}

// A damaged PCBOARD.DAT can name one of the door's own data files as the caller log: log
// records appended to USERS or PCBOARD.SYS would destroy them. Such a log is never written;
// nor is a file that is not a caller log (its lines moved, the log's line may name the real
// USERS file while the USERS line names something else).
bool names_a_data_file(std::string_view log) {
    const text<128> log_name = log;
    const text<128> dat(join_path(door.system_dir, "PCBOARD.DAT").view());
    const std::string_view data_files[] = {
        door.board_cfg.users_path.view(), door.pcbsys_path.view(), dat.view(),
        door.board_cfg.security_file_path.view(), door.config_file.view()};
    for (std::string_view d : data_files) {
        if (d.empty()) continue;
        const text<128> data_name = d;
        if (dos_same_file(log_name.c_str(), data_name.c_str())) return true;
    }
    return false;
}

bool caller_log_is_data_file(std::string_view log) {
    if (!names_a_data_file(log)) return false;
    give_up_caller_log(log, " is one of the board's data files");
    return true;
}

log_gatherer_t log_gatherer = nullptr;

}  // namespace

std::string_view caller_log_refused(std::string_view log) {
    if (names_a_data_file(log)) return " is one of the board's data files";
    // The look an append takes, on the file opened for reading only.
    text_file f;
    text_assign(f, log);
    if (text_reset(f) != 0) return {};
    const bool a_log = is_a_log(f);
    text_close(f);
    return a_log ? std::string_view() : std::string_view(" is not a caller log");
}

void set_log_gatherer(log_gatherer_t gatherer) { log_gatherer = gatherer; }

void log_line(std::string_view s) {
    text<255> line = s;
    expand_macros(line);
    if (log_gatherer) {
        log_gatherer(line);
        return;
    }
    if (sys_flag_on(SYS_PRINTER_FLAG)) printer_echo(line + "\r\n");

    const std::string_view path = door.board_cfg.caller_log_path.view();
    if (path.empty()) {
        // A drop file's host, or a board without one: the sysop learns that once. (Before the
        // board's files are read, as when start-up fails, there is no log yet to speak of.)
        if (door.caller_log_known && !door.no_caller_log_told) {
            door.no_caller_log_told = true;
            local_write("No caller log in this run: nothing is logged\r\n");
        }
        return;
    }
    if (door.caller_log_given_up) return;
    if (caller_log_is_data_file(path)) return;
    switch (text_append_line(path, pad_to_width(line, 62), is_a_log)) {
        case append_result::written:
        case append_result::not_opened: break;
        case append_result::refused: give_up_caller_log(path, " is not a caller log"); break;
        case append_result::locked:
            give_up_caller_log(path, " is locked by another program");
            break;
        case append_result::read_only:
            give_up_caller_log(path, " is on a read-only file system");
            break;
        case append_result::disk_full:
            if (!door.caller_log_full_told) {
                door.caller_log_full_told = true;
                text<128> note = "Caller log full, line not written: ";
                note += path;
                local_write(note + "\r\n");
            }
            break;
    }
}

void log_show(std::string_view s, bool show) {
    s = s.substr(0, 128);
    if (show) {
        text<255> line = "$WHITE$";
        line += s;
        display_mac_ln(line);
    }
    text<255> logged = "      ";
    logged += s;
    log_line(logged);
}

text<30> colour_seq(std::string_view code) {
    // ESC "[", the code and "m", cut at 30 characters.
    text<30> seq;
    if (door.ansi_graphics) {
        constexpr std::size_t cap = text<30>::capacity;
        const std::size_t n = code.size() < cap - 2 ? code.size() : cap - 2;
        seq.ch[0] = 0x1b;
        seq.ch[1] = '[';
        if (n) std::memcpy(seq.ch + 2, code.data(), n);
        std::size_t len = 2 + n;
        if (len < cap) seq.ch[len++] = 'm';
        seq.len = static_cast<uint16_t>(len);
        seq.ch[len] = 0;
    }
    door.last_colour = seq;
    return seq;
}

text<20> named_colour(int position) {
    if (position < 0 || position > 8) return text<20>();
    return colour_seq(door.colour_table[position]);
}

text<30> xcode_colour(std::string_view code, std::string_view pending) {
    if (code.size() < 4) return text<30>();
    int b = hex_digit_value(static_cast<unsigned char>(code[2]));
    int f = hex_digit_value(static_cast<unsigned char>(code[3]));
    if (f == 0 && b == 0) {
        door.saved_attr = attr_after(pending);
        door.attr_saved = true;
        return text<30>();
    }
    if (f == 15 && b == 15) {
        // Nothing saved: black on black would hide the text; the board's colour shows it.
        if (!door.attr_saved) return named_colour(0);
        f = door.saved_attr % 16;
        b = door.saved_attr / 16;
    }
    if (f < 0 || f > 15 || b < 0 || b > 15) return text<30>();
    // "0" and the two parts: at most 13 characters.
    char c[16] = {'0'};
    const std::string_view fg(fg_codes[f]), bg(bg_codes[b]);
    std::memcpy(c + 1, fg.data(), fg.size());
    std::memcpy(c + 1 + fg.size(), bg.data(), bg.size());
    return colour_seq(std::string_view(c, 1 + fg.size() + bg.size()));
}

}  // namespace vextra
