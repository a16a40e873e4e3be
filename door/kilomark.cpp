// The ratio door's own decision: the caller's ratio from the door's table or comment,
// the level's daily limit from PCBoard's security-level file, and the allowance.
#include "door/kilomark.h"

#include <algorithm>

#include <vextra/vextra.h>

using namespace vextra;

kilomark_vars kilomark;

namespace {

// Blanks only (code 32): a tab is part of the text.
template <std::size_t N>
void trim_blanks(text<N>& t) {
    std::size_t i = 0;
    while (i < t.len && t.ch[i] == ' ') ++i;
    t.erase(0, i);
    while (t.len && t.back() == ' ') t.pop_back();
}

// Removes everything up to and including the first c; nothing when there is none.
template <std::size_t N>
void drop_through(text<N>& t, char c) {
    std::size_t at = t.find(c);
    if (at != text<N>::npos) t.erase(0, at + 1);
}

template <std::size_t N>
text<N> before(const text<N>& t, char c) {
    std::size_t at = t.find(c);
    return at == text<N>::npos ? text<N>() : t.substr(0, at);
}

// Opens one of the door's own files, or ends the door with the code that names it.
void open_door_file(text_file& f, std::string_view name, uint16_t code) {
    text_assign(f, name);
    if (text_reset(f) != 0) cant_open_error(code);
}

// A ratio that is not a number is a typing mistake: read as 0 it would lift the caller's
// ratio limit. The line or comment is passed over, and the sysop finds it in the caller
// log. Macro characters of the quoted text are not expanded there, and its control
// characters (a comment is the caller's own text) are not written into the log.
void report_bad_ratio(std::string_view where, std::string_view what) {
    text<128> line = "Ratio not a number in ";
    line += where;
    line += ": ";
    for (char c : what) {
        const unsigned char u = static_cast<unsigned char>(c);
        line += (c == '@' || c == '$') ? '_' : (u < 32 || u == 127) ? '.' : c;
    }
    log_show(line, false);
}

// The daily limit in kilobytes reads the digits as every number of the file does; a limit
// past what 16 bits hold is unlimited, like 32767 itself, rather than a negative number.
int16_t limit_to_k(std::string_view s) {
    int32_t v = 0;
    for (char c : s)
        if (c >= '0' && c <= '9') v = std::min<int32_t>(v * 10 + (c - '0'), 32767);
    return static_cast<int16_t>(v);
}

}  // namespace

void read_ratio_config(std::string_view config_file) {
    text_file f;
    text_assign(f, config_file);
    if (const uint16_t err = reset_config_file(f); err != 0) {
        // NONE only spares start-up its check: a file of that name is still the door's. Only
        // when there is none is the configuration empty.
        if (config_file == "NONE" && err == DOS_FILE_NOT_FOUND) {
            kilomark.display_mode = 0;
            return;
        }
        cant_open_error(10001);
    }
    text<255> line;
    for (int i = 0; i < 3; ++i) text_readln(f, line);
    text_readln(f, line);
    const int8_t mode = static_cast<int8_t>(static_cast<uint8_t>(text_to_int(line) & 0xFF));
    kilomark.display_mode = mode < 0 || mode > 3 ? 0 : mode;
    for (int line_no = 5; !text_eof(f); ++line_no) {
        text_readln(f, line);
        trim_blanks(line);
        const std::size_t blank = line.find(' ');
        const text<255> level = blank == text<255>::npos ? text<255>() : line.substr(0, blank);
        if (text_to_int(level) == door.security_level) {
            text<255> rest = line;
            drop_through(rest, ' ');
            trim_blanks(rest);
            real r = 0;
            if (read_real(rest, &r)) kilomark.ratio = r;
            // An empty line is no entry at all, and no mistake worth a report.
            else if (!line.empty())
                report_bad_ratio(
                    text<64>(config_file.substr(config_file.find_last_of("\\/:") + 1)) + " line " +
                        int_to_text(static_cast<int16_t>(line_no)),
                    line);
        }
    }
    text_close(f);
}

void apply_comment_ratio() {
    text<30> c = text<30>(field_view(door.user_rec + USER_COMMENT2, 30));
    upcase_text(c);
    const std::size_t at = c.find("KILOMARK");
    if (at == text<30>::npos) return;
    c.erase(0, at + 1);
    drop_through(c, ':');
    trim_blanks(c);
    const std::size_t blank = c.find(' ');
    if (blank != text<30>::npos) c.truncate(blank);
    real r = 0;
    if (read_real(c, &r)) {
        kilomark.ratio = r;
    } else {
        // The table decides.
        text<30> comment = text<30>(field_view(door.user_rec + USER_COMMENT2, 30));
        trim_blanks(comment);
        report_bad_ratio("comment", comment);
    }
}

void read_security_file(std::string_view security_file) {
    text_file f;
    open_door_file(f, security_file, 10002);
    text<255> line;
    while (!text_eof(f)) {
        text_readln(f, line);
        drop_through(line, ',');
        if (text_to_int(before(line, ',')) == door.security_level) {
            // Field 4 runs to the next comma or, in files of four fields a line, to the end
            // of the line; a line without a fourth field gives no limit.
            int16_t limit = 0;
            std::size_t at = line.find(',');
            if (at != text<255>::npos) at = line.find(',', at + 1);
            if (at != text<255>::npos) {
                const std::string_view field = line.view().substr(at + 1);
                limit = limit_to_k(field.substr(0, field.find(',')));
            }
            kilomark.day_limit_k = limit;
        }
    }
    text_close(f);
}

allowance_figures work_out_allowance(real ratio, int16_t day_limit_k, real day_bytes, real up_bytes,
                                     real dl_bytes) {
    allowance_figures a;
    a.day_bytes = day_bytes;
    a.limited = day_limit_k < 32767;
    if (!a.limited) return a;
    if (ratio < 0) a.allowed_k = day_limit_k - day_bytes / 1024;
    else if (ratio == 0) a.allowed_k = day_limit_k;
    else a.allowed_k = (up_bytes * ratio - dl_bytes) / 1024;
    if (a.allowed_k < 0) a.allowed_k = 0;
    a.used_k = day_limit_k - a.allowed_k;
    if (a.used_k < 0) a.used_k = 0;
    // No rounding to whole bytes or kilobytes: PCBoard compares the counter as it is.
    a.day_bytes = a.used_k * 1024;
    return a;
}

std::vector<text<255>> banner_lines(const kilomark_vars& k, std::string_view door_name,
                                    std::string_view board_name, bool colour) {
    const auto paint = [colour](std::string_view code) {
        return colour ? code : std::string_view();
    };
    std::vector<text<255>> lines;
    text<255> banner = paint("$MAGENTA$");
    banner += door_name;
    banner += " v";
    banner += k.door_version;
    banner += " - ";
    banner += board_name;
    lines.push_back(banner);

    if (k.display_mode > 0) lines.push_back(paint("$CYAN$"));

    if ((k.display_mode == 1 || k.display_mode == 3) && k.day_limit_k < 32767) {
        if (k.ratio < 0) {
            lines.push_back("Your security level is not listed in the ratio-table!");
        } else if (k.ratio == 0) {
            lines.push_back("You don't have a download/upload-ratio limit!");
        } else {
            text<255> l = "You are allowed to download ";
            l += paint("$WHITE$");
            l += real_to_text(k.ratio, 0, 1);
            l += " ";
            l += paint("$CYAN$");
            l += "bytes for each ";
            l += paint("$WHITE$");
            l += "ONE ";
            l += paint("$CYAN$");
            l += "byte you upload.";
            lines.push_back(l);
        }
    }
    return lines;
}

std::optional<text<255>> allowance_line(const kilomark_vars& k, const allowance_figures& a,
                                        bool colour) {
    if (k.display_mode != 2 && k.display_mode != 3) return std::nullopt;
    const auto paint = [colour](std::string_view code) {
        return colour ? code : std::string_view();
    };
    text<255> l = "You are now allowed to download ";
    l += paint("$WHITE$");
    if (!a.limited) {
        l += "UNLIMITED ";
        l += paint("$CYAN$");
        l += "kilobytes.";
    } else if (a.allowed_k > 0) {
        l += real_to_text(a.allowed_k, 0, 0);
        l += " ";
        l += paint("$CYAN$");
        l += "kilobytes";
        // A credit above the daily limit: PCBoard lets the caller take the limit at a time.
        if (k.day_limit_k < a.allowed_k) {
            l += " (max. ";
            l += paint("$WHITE$");
            l += int_to_text(k.day_limit_k);
            l += paint("$CYAN$");
            l += "k at a time)";
        }
        l += ".";
    } else {
        l = "You aren't now allowed to download anything!";
    }
    return l;
}

std::vector<text<255>> show_allowance() {
    kilomark_vars& k = kilomark;
    std::vector<text<255>> lines =
        banner_lines(k, door.door_name, door.board_cfg.board_name.view());
    for (const text<255>& l : lines) display_mac_ln(l);

    // Worked out and stored once the first lines are out, before the allowance line: a run
    // that ends while they go out leaves the counter as it was.
    const uint8_t* u = door.user_rec;
    const allowance_figures a =
        work_out_allowance(k.ratio, k.day_limit_k, mbf8_to_real(u + USER_DAY_BYTES),
                           mbf8_to_real(u + USER_UP_BYTES), mbf8_to_real(u + USER_DL_BYTES));
    if (a.limited) {
        k.allowed_k = a.allowed_k;
        k.used_k = a.used_k;
        real_to_mbf8(a.day_bytes, door.user_rec + USER_DAY_BYTES);
    }

    if (const auto l = allowance_line(k, a)) {
        display_mac_ln(*l);
        lines.push_back(*l);
    }
    return lines;
}

std::vector<text<255>> kilomark_run() {
    newline();
    door.door_name = "Kilomark";
    kilomark = kilomark_vars();
    read_ratio_config(door.config_file);
    apply_comment_ratio();
    read_security_file(door.board_cfg.security_file_path.view());
    return show_allowance();
}

namespace {

constexpr std::string_view help_text =
    "Usage: kilomark CONFIG_FILE SYSTEM_DIR [MODE] [LOCAL]\n"
    "\n"
    "Kilomark, a download/upload ratio door for PCBoard-style boards. It works out how many\n"
    "kilobytes the caller on line may still download today and rewrites the caller's counter\n"
    "of bytes downloaded today in the USERS file, so that the board enforces it.\n"
    "\n"
    "  CONFIG_FILE  the door's configuration file (serial method, display mode, ratio table)\n"
    "  SYSTEM_DIR   the board's directory, where PCBOARD.SYS and PCBOARD.DAT live\n"
    "  MODE         the board's exit mode letter (optional)\n"
    "  LOCAL        a run at the console for the sysop, USERS record 1\n"
    "\n"
    "Drive letters map to host folders through DOSDRIVE_X (DOSDRIVE_C=/srv/pcb); the caller's\n"
    "line for COMn is named by COMn (a device, stdio, fd:N, listen:PORT, connect:HOST:PORT).\n"
    "Exit code 0 after a normal run, 99 after a fatal failure (reported in $door.err).\n"
    "See kilomark(1).\n";

constexpr std::string_view version_text =
    "Kilomark " VEXTRA_VERSION " (Vextra " VEXTRA_VERSION ")\n";

}  // namespace

int kilomark_main(int argc, char** argv) {
    if (answer_info_option(argc, argv, help_text, version_text)) return 0;
    startup_init(argc, argv);
    open_door();
    kilomark_run();
    close_door(false);
}
