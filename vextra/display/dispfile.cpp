// Display files and help: the caller's variant of a text file, read in blocks, with "@X"
// colour codes, macros, paging and the topics of help files.
#include <vextra/display/dispfile.h>

#include <algorithm>

#include <vextra/display/hooks.h>
#include <vextra/display/macros.h>
#include <vextra/display/output.h>
#include <vextra/display/paging.h>
#include <vextra/state/door_state.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>

namespace vextra {

namespace {

constexpr unsigned char ctrl_z = 26;
constexpr uint16_t block_size = 4096;
constexpr std::size_t piece_limit = 200;  // a longer line goes out in pieces

// The start of an "@X" colour code at the end of a line ("@", "@X" or "@X" and one digit).
text<3> colour_code_start(const text<255>& line) {
    const std::size_t n = line.len;
    if (n >= 3 && line[n - 3] == '@' && line[n - 2] == 'X') return line.substr(n - 3);
    if (n >= 2 && line[n - 2] == '@' && line[n - 1] == 'X') return line.substr(n - 2);
    if (n >= 1 && line[n - 1] == '@') return line.substr(n - 1);
    return text<3>();
}

// name + suffix split into directory, name part and extension.
struct name_parts {
    text<50> dir, base, ext;
};

name_parts split_name(std::string_view full) {
    name_parts p;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < full.size(); ++i)
        if (full[i] == '\\' || full[i] == '/' || full[i] == ':') cut = i + 1;
    p.dir = full.substr(0, cut);
    std::string_view rest = full.substr(cut);
    std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
        p.base = rest;
    } else {
        p.base = rest.substr(0, dot);
        p.ext = rest.substr(dot);
    }
    return p;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The last colour sequence (ESC "[", digits and ";", "m") in a text; empty when it has none.
text<30> last_colour_in(std::string_view s) {
    for (std::size_t at = s.rfind('\x1b'); at != std::string_view::npos;
         at = at ? s.rfind('\x1b', at - 1) : std::string_view::npos) {
        std::size_t i = at + 1;
        if (i >= s.size() || s[i] != '[') continue;
        ++i;
        while (i < s.size() && (is_digit(static_cast<unsigned char>(s[i])) || s[i] == ';')) ++i;
        if (i < s.size() && s[i] == 'm') return text<30>(s.substr(at, i + 1 - at));
    }
    return text<30>();
}

// The caller's variant: graphics and language first, each tried with the level in place
// of the name's first three characters before the name itself.
bool find_variant(std::string_view name, std::string_view level, text<50>& found) {
    text<5> suffixes[4];
    int n = 0;
    if (door.ansi_graphics) {
        suffixes[n] = "G";
        suffixes[n++] += door.language;
        suffixes[n++] = "G";
    }
    suffixes[n++] = door.language;
    suffixes[n++] = "";

    for (int i = 0; i < n; ++i) {
        text<60> full = name;
        full += suffixes[i];
        const name_parts p = split_name(full);
        const std::size_t min_len = suffixes[i].front() == 'G' ? 4 : 3;
        if (p.base.len > min_len && !is_digit(p.base[2])) {
            text<50> candidate = p.dir;
            candidate += level;
            candidate += p.base.view().substr(3);
            candidate += p.ext;
            if (dos_exists(candidate)) {
                found = candidate;
                return true;
            }
        }
        if (dos_exists(text<50>(full))) {
            found = full;
            return true;
        }
    }
    return false;
}

// One display_file call: its file, block buffer, line and help state.
struct display_run {
    int16_t handle = -1;
    unsigned char* buf = nullptr;
    uint16_t buf_size = 0;
    uint16_t pos = 0;
    uint16_t end = 0;
    uint8_t mode = 1;
    bool logoff_text = false;
    text<255> line;
    bool macros_on = true;
    bool showing = true;
    bool ended = false;
    text<40> topic;
    int16_t line_count = 0;
    text<30> colour;  // the colour in force on the caller's screen, for a "More:" prompt to restore
    literal_marks literal;  // the bytes of line that a macro put in as text

    // Every line leaves through here, so the colour it ends in is known.
    void show(const text<255>& s) {
        if (literal.any) {
            // A sequence in text put in as text is never obeyed, so it sets no colour.
            text<255> own = s;
            for (std::size_t i = 0; i < own.len; ++i)
                if (literal.at[i]) own.ch[i] = '.';
            const text<30> c = last_colour_in(own);
            if (!c.empty()) colour = c;
            emit_literal(s, literal);
            return;
        }
        const text<30> c = last_colour_in(s);
        if (!c.empty()) colour = c;
        emit(s);
    }

    // Whether the line begins with a character of its own: text a macro put in is never a
    // control line, a topic or a prompt of a help file.
    bool own_start(std::size_t n = 1) const {
        for (std::size_t i = 0; i < n; ++i)
            if (i >= line.len || literal.has(i)) return false;
        return true;
    }

    // The logoff text is shown to a caller who is being logged off, when every ordinary page
    // check answers "stop"; only a Ctrl-K or a "No" ends it.
    bool page_check() {
        door.last_colour = colour;  // not the colour of a code read but not yet shown
        return logoff_text ? door.nonstop_count >= 1000 : more_check();
    }

    unsigned char next_char() {
        if (pos >= end) {
            const int32_t got = file_read(handle, buf, buf_size);
            pos = 0;
            if (got <= 0) {
                buf[0] = ctrl_z;
                end = 1;
            } else {
                end = static_cast<uint16_t>(got);
            }
        }
        return buf[pos++];
    }

    bool rewound = false;

    // How a pass through the file begins: all that decides what the pass does, but for the
    // caller's answers.
    struct pass_start {
        text<40> topic;
        bool showing;
        uint8_t mode;
        bool macros_on;
    };
    // The passes begun since the caller last answered a topic prompt. A pass that would
    // begin as one of them did can only repeat it, and so on for good: the help ends there,
    // wherever the reading was sent back from. Without an answer the topic is only ever
    // the one asked for or none, so a few places suffice.
    pass_start passes[8];
    int pass_count = 0;

    pass_start now() const { return {topic, showing, mode, macros_on}; }

    void begin_pass() {
        if (pass_count < static_cast<int>(std::size(passes))) passes[pass_count++] = now();
    }

    bool would_repeat() const {
        if (pass_count == static_cast<int>(std::size(passes))) return true;
        const pass_start n = now();
        for (int i = 0; i < pass_count; ++i) {
            const pass_start& p = passes[i];
            if (p.topic == n.topic && p.showing == n.showing && p.mode == n.mode &&
                p.macros_on == n.macros_on)
                return true;
        }
        return false;
    }

    // Back to the start of the file, unless that pass would only repeat an earlier one.
    void rewind() {
        if (would_repeat()) {
            ended = true;
            return;
        }
        begin_pass();
        file_seek(handle, 0, 0);
        pos = end = 0;  // the next character comes from a fresh block
        rewound = true;
    }

    void ask_topic() {
        if (topic.empty()) {
            prompt_none("Topic:");
        } else {
            text<60> prompt = "[";
            prompt += topic;
            prompt += "] Subtopic:";
            prompt_none(prompt);
        }
        text<255> answer = door.pending_input;
        // A caller being logged off answers nothing, whatever the prompt left behind.
        if (answer.empty() || door.logging_off) {
            ended = true;
            return;
        }
        upcase_text(answer);
        if (topic.empty()) {
            topic = answer;
        } else {
            topic += " ";
            topic += answer;
        }
        door.pending_input.clear();
        showing = false;
        pass_count = 0;  // an answer makes every pass after it new
        rewind();
    }

    void help_rule() {
        const bool own = own_start();
        if (!showing) {
            if (own && line.front() == ':' && line.view().substr(1).starts_with(topic.view())) {
                showing = true;
                topic = line.view().substr(1);
            }
            return;
        }
        if (own_start(2) && line.starts_with("~~")) {
            press_enter();
            topic.clear();
            rewind();
        } else if (own && line.front() == '~') {
            ask_topic();
        } else if (!own || line.front() != ':') {
            show(line);
        }
    }

    void display_rule() {
        literal.any = false;
        if (macros_on) expand_macros(line, literal);
        if (!literal.any && line == "$NOMACS$") macros_on = !macros_on;
        else if (!literal.any && line == "$HELPFILE$") mode = 4;
        else if (mode == 4) help_rule();
        else show(line);
        line.clear();
        literal.any = false;
    }

    void line_end() {
        ++line_count;
        if (page_check()) {
            ended = true;
            line.clear();
        }
        if (mode == 2) {
            if (line.front() == ';') line[0] = ' ';
            expand_macros(line, literal);
            show(line);
            newline();
            line.clear();
            literal.any = false;
        } else {
            display_rule();
            if (showing) newline();
        }
    }

    void add_char(unsigned char c) {
        line.push_back(c);
        const std::size_t n = line.len;
        if (n > 3 && line[n - 4] == '@' && line[n - 3] == 'X') {
            const text<4> code = line.view().substr(n - 4);
            line.truncate(n - 4);
            line += xcode_colour(code, line);
        }
        if (line.len > piece_limit) {
            if (page_check()) {
                ended = true;
                line.clear();
            } else {
                // A colour code cut by the piece's end would be lost (its start deleted, the
                // rest shown as text): its first characters wait for the next piece.
                const text<3> held = colour_code_start(line);
                line.truncate(line.len - held.len);
                display_rule();
                line = held;
            }
        }
    }

    // How many of the block's next characters add_char would only append: none is a CR, an
    // LF, a Ctrl-Z or an '@', no '@' among the line's last three characters can begin a
    // colour code with them, and the line stays within a piece.
    std::size_t plain_run() const {
        if (line.len > piece_limit) return 0;
        for (std::size_t back = 1; back <= 3 && back <= line.len; ++back)
            if (line[line.len - back] == '@') return 0;
        const std::size_t room = piece_limit - line.len;
        const std::size_t left = static_cast<std::size_t>(end - pos);
        const std::size_t most = left < room ? left : room;
        std::size_t n = 0;
        while (n < most) {
            const unsigned char c = buf[pos + n];
            if (c == '\r' || c == '\n' || c == ctrl_z || c == '@') break;
            ++n;
        }
        return n;
    }

    void read_all() {
        begin_pass();
        while (!ended) {
            // A "More:" prompt inside the file gives back the colour the file had reached.
            door.last_colour = colour;
            if (const std::size_t n = plain_run(); n > 0) {
                line += std::string_view(reinterpret_cast<const char*>(buf + pos), n);
                pos = static_cast<uint16_t>(pos + n);
                continue;
            }
            const unsigned char c = next_char();
            if (c == '\r') {
                // ignored: lines end with LF
            } else if (c == '\n') {
                line_end();
            } else if (c == ctrl_z) {
                // A last line without a line end may still send the reading back to the start
                // (a topic asked for, or "~~"): then the file goes on from there, unless
                // that pass would only be the same one again.
                rewound = false;
                display_rule();
                if (!rewound) ended = true;
            } else {
                add_char(c);
            }
            if (ended && !showing && !door.logging_off) {
                display_ln("Sorry, help topic not available.");
                topic.clear();
                showing = true;
                ended = false;
                rewind();
            }
        }
    }
};

}  // namespace

void display_file(std::string_view name, uint8_t mode) {
    const bool logoff_text = mode == 2;
    // The page check comes first: it may pause at "More:" even when there is no file to show.
    if (logoff_text ? door.nonstop_count >= 1000 : more_check()) return;
    if (name.empty()) return;
    text<50> found;
    if (!find_display_file(name, found)) return;

    display_run run;
    run.mode = mode;
    run.logoff_text = logoff_text;
    run.handle = file_open(found, 0);
    if (run.handle < 0) return;

    default_colour();
    run.colour = door.last_colour;

    const int32_t quarter = largest_dosmem() / 4;
    if (quarter < 1) {
        log_show("Can't allocate DISPLAY_FILE buffer!", true);
        file_close(run.handle);
        return;
    }
    run.buf_size = static_cast<uint16_t>(std::min<int32_t>(block_size, quarter));
    dos_getmem(run.buf, run.buf_size);

    if (mode == 4 && !door.pending_input.empty()) {
        run.topic = door.pending_input;
        run.showing = false;
    }

    run.read_all();

    run.display_rule();
    file_close(run.handle);
    release_dosmem(run.buf);
    display_hook().update_status_line(0);

    if (door.nonstop_count >= 2000) door.nonstop_count = 1;  // a Ctrl-K ends only this file
}

bool find_display_file(std::string_view name, text<50>& found) {
    if (name.empty()) return false;
    text<4> level = int_to_text(door.security_level);
    while (level.len < 3) level.insert(0, "0");
    return find_variant(text<50>(name), level, found);
}

void show_file(std::string_view name) { display_file(name, 1); }

void show_help(std::string_view name) { display_file(name, 4); }

void disp_request(std::string_view name) {
    const text<50> file = name;
    if (dos_exists(file) &&
        display_hook().check_file_security(file, door.board_cfg.disp_list_path.view())) {
        show_file(file);
    } else {
        // The name is the caller's text: a parameter, never read for macros.
        door.par3 = file;
        log_show("Rejected DISP request: $3$", true);
    }
}

}  // namespace vextra
