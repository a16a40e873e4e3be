// READBAS: the sequential line reader of PCBoard's text files, and the loader of
// PCBOARD.DAT built on it.
#include <vextra/bbsfiles/readbas.h>

#include <cstdint>
#include <string_view>

#include <vextra/display/console.h>
#include <vextra/display/output.h>
#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/dos.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/textfile.h>

namespace vextra {

// Reads PCBoard's text files strictly forward through one open file at a time, and fills the board
// settings from PCBOARD.DAT that way. openfile comes first and readbas_open tells whether it
// worked; closefile ends the run and releases the buffer. In between, the line readers take one
// whole line a call through next_line, while the comma-field readers take bytes from the same file
// through peek_byte and take_byte. Both kinds move one shared position, so the order of the calls
// decides what each one gets. load_board_cfg rests on this: the line's number alone tells it which
// setting it holds.
bool readbas_open = false;
unsigned char comment_char = '#';
// Keeps the whole line even when the caller asked for a few characters, so a line passed with
// skip_line can still be picked up here.
text<255> readbas_work;

namespace {

constexpr uint16_t buffer_size = 8704;
constexpr unsigned char ctrl_z = 26;

text_file rb_file;
unsigned char* rb_buffer = nullptr;  // present only while a file is open
path_t rb_name;
int rb_line = 1;
bool rb_field_eof = false;  // the comma-field readers met the end

void next_line() {
    read_text_line(rb_file, readbas_work);
    ++rb_line;
}

// Pascal's Val of a 16-bit integer: blanks, a sign, decimal digits or $ and hex digits;
// anything else in the text (a trailing blank too) makes the whole value 0.
int16_t val_int(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    }
    if (i >= s.size()) return 0;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return 0;
        v = v * (hex ? 16 : 10) + d;
        // Keeping the low 32 bits stops a long run of digits from overflowing v and leaves the 16
        // bits returned below unchanged.
        if (v > 0xFFFFFFFFLL) v &= 0xFFFFFFFFLL;
    }
    if (neg) v = -v;
    // The low 16 bits are taken as signed: 65535 and $FFFF give -1, 40000 gives -25536, 70000
    // gives 4464.
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

// The clean-text rule on a text already read.
template <std::size_t N>
void clean(text<N>& t) {
    // A lone Ctrl-Z, the DOS end-of-text mark, is passed on as it is.
    if (t.len == 1 && t.ch[0] == ctrl_z) return;
    trim_left(t);
    std::size_t at = t.find(static_cast<char>(comment_char));
    // Trailing blanks go only when a comment was cut: with '#', "  AB  # x" becomes "AB", but "AB
    // " keeps its two blanks.
    if (at != text<N>::npos) {
        t.truncate(at);
        trim_right(t);
    }
}

// One byte of the open file for the comma-field readers; -1 at its end.
int peek_byte() {
    // A file not open for reading looks like one at its end, so the field readers need no test of
    // their own.
    if (rb_file.mode != text_mode::reading) return -1;
    if (rb_file.pos >= rb_file.end) {
        uint16_t got = 0;
        // A failed read counts as the end of the file.
        if (dos_read(rb_file.handle, rb_file.buf, rb_file.buf_size, &got) != DOS_OK) got = 0;
        rb_file.pos = 0;
        rb_file.end = got;
        if (got == 0) return -1;
    }
    return rb_file.buf[rb_file.pos];
}
int take_byte() {
    int c = peek_byte();
    if (c >= 0) ++rb_file.pos;
    return c;
}

}  // namespace

void openfile(std::string_view name) {
    const path_t new_name = name;
    // Cleared before the returns below, so an empty name and a failed open look the same to the
    // caller.
    readbas_open = false;
    if (new_name.empty()) return;
    if (rb_buffer) {
        text<255> note = "?READBAS: openfile ";
        note += new_name;
        note += " during ";
        note += rb_name;
        note += "!";
        log_show(note, true);
        // The file still open is closed, so neither its handle nor its buffer is lost.
        closefile();
    }
    // Set only after the message above, which needs the name of the file still open.
    rb_name = new_name;
    rb_field_eof = false;
    text_assign(rb_file, rb_name);
    if (text_reset(rb_file) != 0) return;
    // Taken only once the file is open, so the return above leaves no buffer to release.
    dos_getmem(rb_buffer, buffer_size);
    text_set_buffer(rb_file, rb_buffer, buffer_size);
    rb_line = 1;
    readbas_open = true;
}

// The file is closed while its buffer still exists; detaching the buffer afterwards leaves rb_file
// no pointer to released memory.
void closefile() {
    text_close(rb_file);
    if (rb_buffer) release_dosmem(rb_buffer);
    text_set_buffer(rb_file, nullptr, 0);
    readbas_open = false;
}

text<255> get_text(int n) {
    next_line();
    // The cast would turn a negative n into a huge count and return the whole line instead of
    // nothing.
    if (n < 0) n = 0;
    return readbas_work.substr(0, static_cast<std::size_t>(n));
}

// The cut to n comes before the cleaning, so leading blanks count: with n = 7, "  03:00  # x" is
// cut to "  03:00" and gives "03:00".
text<255> get_clean_text(int n) {
    text<255> t = get_text(n);
    clean(t);
    return t;
}

// Comments are not stripped here: "60" gives 60, but "60 # s" gives 0 through val_int.
int16_t get_int() {
    next_line();
    return val_int(readbas_work.view().substr(0, 9));
}

// The first character decides: "-1" and "Y" are true; an empty line, "0", a small y or a leading
// blank is false.
bool get_flag() {
    next_line();
    return readbas_work.len > 0 && (readbas_work.ch[0] == '-' || readbas_work.ch[0] == 'Y');
}

void get_str(saved_str& ref) {
    next_line();
    savestr(ref, readbas_work.view().substr(0, 254));
}

void skip_line() { next_line(); }

void skip_lines(int n) {
    for (int i = 0; i < n; ++i) next_line();
}

// A field ends at a comma, a line end, Ctrl-Z or the end of the file; two commas in a row give an
// empty one. Blanks before it are dropped, blanks after it stay. The comment character counts only
// at a field's start, so "1, # note" followed by a line "2" gives "1" and then "2".
text<128> get_field(int n) {
    text<128> f;
    // At least 1 keeps f.len - 1 below from pointing before the text; 128 is all that f holds.
    if (n < 1) n = 1;
    if (n > 128) n = 128;
    while (true) {
        int c = peek_byte();
        while (c == ' ') {
            take_byte();
            c = peek_byte();
        }
        if (c >= 0 && c == comment_char) {
            // A comment runs to the line's end; the field starts again on the next line.
            while ((c = take_byte()) >= 0 && c != '\n' && c != ctrl_z) {}
            if (c < 0 || c == ctrl_z) {
                rb_field_eof = true;
                return f;
            }
            continue;
        }
        break;
    }
    while (true) {
        int c = take_byte();
        if (c < 0 || c == ctrl_z) {
            rb_field_eof = true;
            break;
        }
        if (c == ',') break;
        if (c == '\r') {
            // CR and LF are one line end; an LF left behind would be read as an empty field of its
            // own.
            if (peek_byte() == '\n') take_byte();
            break;
        }
        if (c == '\n') break;  // the files may come with LF line ends only
        // A field longer than n keeps its first n - 1 characters and its very last one: with n =
        // 3, "ABCDE" gives "ABE".
        if (f.len < static_cast<std::size_t>(n)) f.push_back(static_cast<unsigned char>(c));
        else f.ch[f.len - 1] = static_cast<unsigned char>(c);
    }
    // The flag is set along with the last field, so a loop on readbas_eof does not fetch an empty
    // one after it.
    if (peek_byte() < 0) rb_field_eof = true;
    return f;
}

text<65> get_path_field() {
    text<65> f = get_field(65).view();
    upcase_text(f);
    if (f.len && f.back() == '\\') f.pop_back();
    return f;
}

int16_t get_int_field() { return text_to_int(get_field(10)); }

// Only peeks, so asking takes nothing from the next reader.
bool readbas_eof() { return rb_field_eof || peek_byte() < 0 || peek_byte() == ctrl_z; }

// Needs PCBOARD.SYS loaded and door.local_mode set, as check_pcbsys does: the steps after
// closefile use both.
void load_board_cfg() {
    board_config& c = door.board_cfg;
    const path_t path = join_path(door.system_dir, "PCBOARD.DAT");
    openfile(path);
    if (!readbas_open) {
        // A PCBOARD.SYS with no PCBOARD.DAT beside it is what other hosts write for PCBoard
        // doors (Synchronet, WWIV): the sysop is told what was found and what is missing.
        const bool other_host = !door.local_run && !door.drop_file_run &&
                                dos_exists(door.pcbsys_path) && !dos_exists(path);
        set_file_name(path);
        if (other_host) {
            door.par3 = path;
            door.par4 = door.drop_files_allowed
                            ? "give this door DOOR32.SYS or DOOR.SYS instead"
                            : "this door needs PCBoard's own PCBOARD.DAT and USERS";
            door.par5 = 108;
            error_exit(
                "[$5W$] PCBOARD.SYS without PCBOARD.DAT, as another host writes it: $4$ ($3$)");
        }
        cant_open_error(108);
    }

    // What goes to the local screen waits until the port line is known: when the caller's
    // line is standard input/output there is no local screen to write it on.
    text<255> to_screen;
    const text<255> version = get_clean_text(255);
    // Counted from 0, characters 20 and 21 are the 14 of a version like 14.5, and 23 is the digit
    // after the point. Another version only brings the warning.
    if (!(version.len >= 22 && version.ch[20] == '1' && version.ch[21] == '4'))
        to_screen += "Warning: not tested with this version of PCBoard!\r\n";
    const bool layout_145 = version.len >= 24 && version.ch[23] >= '5';

    // Each pass must take exactly one line; one more or less would shift every later setting.
    for (int line = 2; line <= 150; ++line) {
        switch (line) {
            case 2: get_str(c.sysop_name); break;
            case 5: c.local_graphics = get_flag(); break;
            case 29: get_str(c.users_path); break;
            case 30: get_str(c.caller_log_path); break;
            case 32: get_str(c.security_file_path); break;
            case 33: get_str(c.disp_list_path); break;
            case 41: get_str(c.node_status_path); break;
            case 47: get_str(c.logoff_file); break;
            case 52: {
                skip_line();
                text<255> port = readbas_work;
                clean(port);
                // "COM2" gives 2; "NONE", by its E, and a text shorter than 4 give 0. clean has
                // dropped leading blanks, which would move the digit.
                if (port.len < 4 || port.ch[3] == 'E') c.com_port = 0;
                else c.com_port = static_cast<int16_t>(port.ch[3] - 48);
                break;
            }
            case 56: get_str(c.off_hook_command); break;
            case 57: c.ignore_cts = get_flag(); break;
            case 61: c.off_hook_after_logoff = get_flag(); break;
            case 71: c.allow_all_chars = get_flag(); break;
            case 78: c.exit_after_call = get_flag(); break;
            case 81: c.subscription_mode = get_flag(); break;
            case 89: c.keyboard_timeout = get_int(); break;
            case 90: c.multi_node = get_flag(); break;
            case 91: get_str(c.node_text); break;
            case 93: c.chat_poll_seconds = get_int(); break;
            case 94: get_str(c.board_name); break;
            case 96:
                c.archive_ext = get_text(4);
                if (c.archive_ext.empty()) c.archive_ext = ".ZIP";
                break;
            case 108:
                skip_line();
                // The line's value is not used; while this stays 0, load_user puts every caller in
                // conference 0.
                door.highest_conf = 0;
                break;
            case 110: c.colour_text = get_text(10); break;
            case 111: {
                c.intensity_text = get_text(4);
                if (c.intensity_text == "1") c.intensity_text = "0;1";
                text<12> code = c.intensity_text;
                code += ";";
                code += c.colour_text;
                door.colour_table[0] = code;
                text<30> seq = "\x1b[";
                seq += code;
                seq += "m";
                to_screen += seq;
                break;
            }
            case 112: c.event_active = get_flag(); break;
            case 113: c.event_time = get_clean_text(7); break;
            case 114: c.event_buffer = get_int(); break;
            case 116: c.event_no_cut = get_flag(); break;
            case 119: c.printer_port = get_int(); break;
            default:
                if (line >= 97 && line <= 106) get_str(c.sysop_key_texts[line - 97]);
                else skip_line();
                break;
        }
    }
    if (layout_145) skip_lines(30);
    closefile();

    // One digit is enough for ports 1 to 8: port 3 looks up COM3. This must come before
    // local_write, which would otherwise write to the caller's line.
    if (!door.local_mode && c.com_port >= 1 && c.com_port <= 8) {
        const char var[5] = {'C', 'O', 'M', static_cast<char>('0' + c.com_port), 0};
        const char* line = dos_getenv(var);
        if (line && std::string_view(line) == "stdio") crt_set_headless(true);
    }
    local_write(to_screen);

    if (c.multi_node) append_str(c.caller_log_path, c.node_text.view());
    door.caller_log_known = true;
    c.strip_parity = door.pcbsys_image[SYS_GRAPHICS_MODE] == '7';
}

}  // namespace vextra
