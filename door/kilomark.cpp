// The ratio door's own decision: the caller's ratio from the door's table or comment,
// the level's daily limit from PCBoard's security-level file, and the allowance.
#include "door/kilomark.h"

#include <algorithm>
#include <cstring>
#include <string>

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
    kilomark.mistakes.push_back({where == "comment", line});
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
            if (read_real(rest, &r)) {
                kilomark.ratio = r;
                kilomark.ratio_line = static_cast<int16_t>(line_no);
            }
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
        kilomark.ratio_from_comment = true;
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
    for (int line_no = 1; !text_eof(f); ++line_no) {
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
            kilomark.limit_line = static_cast<int16_t>(line_no);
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
    "kilomark --check CONFIG_FILE SYSTEM_DIR [MODE] [LOCAL] is a dry run before going live: it\n"
    "reads everything the run reads, the same way, opens and closes the caller's line, and\n"
    "prints what the run would do (the caller, the level, the ratio and the daily limit and\n"
    "where they come from, the lines the caller would see, the counter of bytes downloaded\n"
    "today as it is and as it would be written, the host paths of the files it would write).\n"
    "It writes nothing and waits for nothing. Exit code 0 when all is well; 1 after naming\n"
    "every problem found, each with its file.\n"
    "\n"
    "Drive letters map to host folders through DOSDRIVE_X (DOSDRIVE_C=/srv/pcb); the caller's\n"
    "line for COMn is named by COMn (a device, stdio, fd:N, listen:PORT, connect:HOST:PORT).\n"
    "Exit code 0 after a normal run, 99 after a fatal failure (reported in $door.err).\n"
    "See kilomark(1).\n";

constexpr std::string_view version_text =
    "Kilomark " KILOMARK_VERSION " (Vextra " VEXTRA_VERSION ")\n";

}  // namespace

int kilomark_main(int argc, char** argv) {
    if (answer_info_option(argc, argv, help_text, version_text)) return 0;
    if (argc >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == "--check") {
        std::vector<char*> args(argv, argv + argc);
        args.erase(args.begin() + 1);
        return kilomark_check(argc - 1, args.data());
    }
    startup_init(argc, argv);
    open_door();
    kilomark_run();
    close_door(false);
}

namespace {

std::string display_mode_text(int8_t mode) {
    static constexpr const char* shown[] = {"the banner only", "the banner and the ratio line",
                                            "the banner and the allowance line",
                                            "the banner, the ratio line and the allowance line"};
    return std::to_string(mode) + ": " + shown[mode];
}

// The decision of the run, from what the dry run read.
void print_decision() {
    const kilomark_vars& k = kilomark;
    const std::string config = dry_run_text(door.config_file.view());
    const std::string levels = dry_run_text(door.board_cfg.security_file_path.view());
    const std::string level = int_to_text(door.security_level).str();
    dry_run_print_heading("What the run would do:");

    std::string ratio;
    if (k.ratio < 0) ratio = "none (not listed)";
    else if (k.ratio == 0) ratio = "0: no ratio limit";
    else ratio = dry_run_number(k.ratio) + " bytes for each byte uploaded";
    if (k.ratio_from_comment) {
        text<30> comment = text<30>(field_view(door.user_rec + USER_COMMENT2, 30));
        trim_right(comment);
        ratio += ", from the caller's second comment \"" + dry_run_text(comment.view()) + "\"";
    } else if (k.ratio_line > 0) {
        ratio += ", from " + config + " line " + std::to_string(k.ratio_line);
    } else {
        ratio += ": level " + level + " is in no line of the ratio table in " + config;
    }
    dry_run_print("ratio", ratio);

    std::string limit =
        k.day_limit_k >= 32767 ? std::string("unlimited") : int_to_text(k.day_limit_k).str() + "k";
    if (k.limit_line > 0) limit += ", from " + levels + " line " + std::to_string(k.limit_line);
    else limit += ": level " + level + " is in no line of " + levels;
    dry_run_print("daily limit", limit);
    dry_run_print("display mode", display_mode_text(k.display_mode));

    const uint8_t* u = door.user_rec;
    const allowance_figures a =
        work_out_allowance(k.ratio, k.day_limit_k, mbf8_to_real(u + USER_DAY_BYTES),
                           mbf8_to_real(u + USER_UP_BYTES), mbf8_to_real(u + USER_DL_BYTES));
    // The counter as the record would hold it: the 8-byte real keeps what it keeps.
    uint8_t counter[8];
    std::memcpy(counter, u + USER_DAY_BYTES, sizeof counter);
    const real now = mbf8_to_real(counter);
    if (a.limited) real_to_mbf8(a.day_bytes, counter);
    const real written = mbf8_to_real(counter);
    if (a.limited) {
        dry_run_print("allowance", dry_run_number(a.allowed_k) + "k may still be downloaded today");
        dry_run_print("downloaded today", dry_run_number(now) + " bytes now, written as " +
                                              dry_run_number(written) + " bytes");
    } else {
        dry_run_print("allowance", "unlimited");
        dry_run_print("downloaded today",
                      dry_run_number(now) + " bytes, kept as it is (the level is unlimited)");
    }

    dry_run_print_heading("The caller would be shown:");
    std::vector<text<255>> lines =
        banner_lines(k, door.door_name, door.board_cfg.board_name.view(), false);
    if (const auto l = allowance_line(k, a, false)) lines.push_back(*l);
    for (const text<255>& l : lines) dry_run_print("", dry_run_text(l.view()));
}

}  // namespace

int kilomark_check(int argc, char** argv) {
    dry_run_begin(argc, argv);
    host_write_stdout("Kilomark dry run: what a run would read and do; nothing is written.\n");
    if (param_count() < 2)
        host_write_stdout("Usage: kilomark --check CONFIG_FILE SYSTEM_DIR [MODE] [LOCAL]\n");
    const dry_run_reading& r = dry_run_open_door();

    // The door's own reading, as kilomark_run reads.
    door.door_name = "Kilomark";
    kilomark = kilomark_vars();
    bool config = false, limits = false;
    if (r.command_line && !r.drop_file) {
        // A configuration file that start-up could not open is not read again.
        if (r.config || door.local_run)
            config = dry_run_step(door.config_file.view(),
                                  [] { read_ratio_config(door.config_file.view()); });
        if (r.user) apply_comment_ratio();
        if (r.board) {
            const path_t levels = door.board_cfg.security_file_path.view();
            limits = dry_run_step(levels.view(), [&levels] { read_security_file(levels.view()); });
        }
        for (const ratio_mistake& m : kilomark.mistakes)
            dry_run_problem_note(
                m.in_comment ? door.board_cfg.users_path.view() : door.config_file.view(),
                m.report);
    }

    if (r.command_line && !r.drop_file) {
        dry_run_door_file("ratio table", door.config_file.view(), config);
        if (r.board)
            dry_run_door_file("security levels", door.board_cfg.security_file_path.view(), limits);
    }
    dry_run_print_reading(r);
    if (r.user && config && limits) print_decision();
    else if (r.command_line) dry_run_print_heading("No decision: the run would end before it.");
    if (r.command_line && !r.drop_file) dry_run_print_writes(r);
    return dry_run_end();
}
