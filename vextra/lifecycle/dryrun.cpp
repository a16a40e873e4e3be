// A dry run: the run's reading with every problem gathered and nothing written, and the
// report of what the run would do. The reading half of open_door is in startup.cpp, beside
// open_door itself.
#include <vextra/lifecycle/dryrun.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <vextra/bbsfiles/users.h>
#include <vextra/display/output.h>
#include <vextra/failure/failure.h>
#include <vextra/lifecycle/startup.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/state/door_state.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>

namespace vextra {

namespace {

// Filled through dry_run_problem_note in the order found. It outlives dry_run_end, which makes its
// exit code from it, and is emptied by the next dry_run_begin.
std::vector<dry_run_problem> problems;
std::vector<text<255>> logged;  // what the caller log would get
std::vector<std::string> messages;  // what the message channel would show the sysop
std::string message_part;  // a message line not yet ended
// fatal_gathered carries no data, so gather_fatal leaves the message here just before the
// unwinding and dry_run_step picks it up in its catch.
text<255> last_fatal;
// Set by dry_run_step alone. A problem noted directly through dry_run_problem_note leaves it
// false: the report then still lists the writes, though the exit code is 1.
bool run_would_fail = false;  // a piece of the reading met the fatal way out
struct door_file {
    std::string label;
    path_t name;
    bool read;
};
std::vector<door_file> door_files;

void gather_fatal(std::string_view message) { last_fatal = message; }
void gather_log(std::string_view line) { logged.emplace_back(line); }
void gather_message(std::string_view s) {
    message_part += s;
    // The pieces are joined before the search, so a line end split between two calls is still
    // found. "ab\r\ncd" yields "ab" and keeps "cd" for the next call.
    for (std::size_t end; (end = message_part.find("\r\n")) != std::string::npos;) {
        messages.push_back(message_part.substr(0, end));
        message_part.erase(0, end + 2);
    }
}

void out(std::string_view s) { host_write_stdout(s); }

// A host path as the host spells it, with no byte that would act on a terminal.
std::string host_shown(std::string_view path) {
    std::string s(path);
    // The cast matters where char is signed: without it every byte from 128 up would count as
    // below 32, and UTF-8 names would turn into question marks.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return s;
}

// Where a name is on the host; empty when its drive or a folder on its way is not there. A
// relative name is relative to the current folder, shown whole.
std::string host_of(std::string_view name) {
    uint16_t err = 0;
    std::string host = dos_host_path(name, &err);
    if (err) return std::string();
    // With the current folder at "/srv/door", "data/x" becomes "/srv/door/data/x". When the
    // current folder can't be resolved, the relative name is returned as it is.
    if (!host.empty() && host[0] != '/') {
        std::string here = dos_host_path(dos_truename("."), &err);
        if (!err && !here.empty()) host = here + (here.back() == '/' ? "" : "/") + host;
    }
    return host;
}

}  // namespace

// The gatherers are set only after startup_init, so they catch nothing that happens inside it.
// Every list is emptied here, so steps, notes and door files must come after this call.
// dry_run_end undoes the hooks, the wait and door.dry_run.
void dry_run_begin(int argc, char** argv) {
    crt_set_headless(true);
    startup_init(argc, argv);
    problems.clear();
    logged.clear();
    messages.clear();
    message_part.clear();
    door_files.clear();
    run_would_fail = false;
    door.dry_run = true;
    set_fatal_gatherer(gather_fatal);
    set_log_gatherer(gather_log);
    set_message_sink(gather_message);
    report_wait_ms = 0;
}

// Runs one piece of the reading and turns its failure into a noted problem and a false return.
// Three kinds of exception are caught: the gathered fatal message, a runtime error and a failed
// allocation; another kind passes through to the caller.
bool dry_run_step(std::string_view subject, const std::function<void()>& step, bool is_file) {
    path_t named = subject;
    if (is_file) trim_right(named);  // as the checked file calls take a name
    text<255> what;
    try {
        step();
        return true;
    } catch (const fatal_gathered&) {
        what = last_fatal;
    } catch (const runtime_error_exc& e) {
        what = "Runtime error: ";
        what += int_to_text(static_cast<int16_t>(e.number));
    } catch (const std::bad_alloc&) {
        // A failed allocation arrives as its own exception type without a number, so the text is
        // written out here in the same form as the runtime errors above.
        what = "Runtime error: 203";
    }
    run_would_fail = true;
    // A step given no subject is filed under current_file_name as it stands at the moment of the
    // failure.
    dry_run_problem_note(named.empty() ? current_file_name.view() : named.view(), what, is_file);
    return false;
}

void dry_run_problem_note(std::string_view subject, std::string_view what, bool is_file) {
    dry_run_problem p;
    p.subject = subject;
    if (is_file) trim_right(p.subject);
    if (p.subject.empty()) {
        p.subject = "(a file with no name)";
        is_file = false;
    }
    p.is_file = is_file;
    p.what = what;
    problems.push_back(p);
}

// This is the live list: noting a further problem can move its entries, so don't keep references
// to them across a step.
const std::vector<dry_run_problem>& dry_run_problems() { return problems; }

void dry_run_print_heading(std::string_view heading) {
    out(heading);
    out("\n");
}

void dry_run_print(std::string_view label, std::string_view value) {
    std::string line = "  ";
    line += label;
    // Values line up at column 20. A label of up to 17 characters is padded to there; a longer one
    // gets a single blank, so that it never runs into its value.
    if (line.size() < 20) line.resize(20, ' ');
    else line += ' ';
    line += value;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    out(line);
}

std::string dry_run_text(std::string_view cp437) { return crt_glyphs(cp437); }

std::string dry_run_file(std::string_view dos_name) {
    std::string s = crt_glyphs(dos_name);
    // The host path is added only when it differs from the name as given; an empty result from
    // host_of means that the name leads nowhere.
    const std::string host = host_of(dos_name);
    if (host.empty()) s += " (nowhere on the host: its drive or a folder on its way is missing)";
    else if (host != dos_name) s += " = " + host_shown(host);
    return s;
}

// The shortest text that reads back as the value, fixed or scientific, whichever is shorter
// (fixed on a tie), as std::to_chars writes it; made with the C library's conversions, since
// the C++ library's own brings the maths library into every run of the door.
std::string dry_run_number(double value) {
    // NaN is the one value unequal to itself. It and the infinities must leave here, because their
    // printed form has no 'e' for the strchr below to find.
    if (value != value) return "nan";
    if (value > 1.7976931348623157e308) return "inf";
    if (value < -1.7976931348623157e308) return "-inf";
    char sci[40];
    // Tries one significant digit more each time until the text reads back as the same double. 17
    // digits are enough for any IEEE double, so sci holds a faithful text after the loop; 0.1
    // stops at the first try with "1e-01".
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(sci, sizeof sci, "%.*e", digits - 1, value);
        if (std::strtod(sci, nullptr) == value) break;
    }
    const char* e = std::strchr(sci, 'e');
    const int exp10 = std::atoi(e + 1);
    // Only the digits are kept, without sign and point: 1.25e+02 gives "125" with exp10 2.
    std::string digits;
    for (const char* p = sci; p < e; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const std::string sign = sci[0] == '-' ? "-" : "";
    std::string fixed;
    if (exp10 < 0) {
        // 0.00125 is "1.25e-03": exponent -3 puts two zeros after the point, then "125".
        fixed = "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
    } else if (digits.size() <= static_cast<std::size_t>(exp10) + 1) {
        // A whole number: its fixed form has all its digits, exactly.
        char whole[400];
        // Padding the short digits with zeros would be wrong for large values: 1e23 is really
        // stored as 99999999999999991611392. The buffer has room for the 309 digits of the largest
        // double. The sign is taken off here because the return adds it.
        std::snprintf(whole, sizeof whole, "%.0f", sign.empty() ? value : -value);
        fixed = whole;
    } else {
        // 12.5 is "1.25e+01": exp10 + 1 digits go before the point, giving "12" and "5".
        fixed = digits.substr(0, static_cast<std::size_t>(exp10) + 1) + "." +
                digits.substr(static_cast<std::size_t>(exp10) + 1);
    }
    const std::string scientific = sci;
    // 10000 ties with "1e+04" at five characters and stays fixed; 100000 is longer than "1e+05"
    // and goes out as scientific.
    return sign.size() + fixed.size() <= scientific.size() ? sign + fixed : scientific;
}

namespace {

// Compares the exact subject, so a name must be trimmed just as dry_run_problem_note trims it.
bool failed(std::string_view subject) {
    for (const dry_run_problem& p : problems)
        if (p.subject == subject) return true;
    return false;
}

std::string read_file_line(std::string_view name, bool read) {
    path_t n = name;
    trim_right(n);  // as the checked file calls take it
    const std::string_view subject = n.empty() ? "(a file with no name)" : n.view();
    std::string s = n.empty() ? std::string(subject) : dry_run_file(n.view());
    // An unread file either has a problem of its own or was never reached because an earlier step
    // ended the reading.
    if (!read)
        s += failed(subject) ? ": see the problems below" : ": not read, the run ends before it";
    return s;
}

}  // namespace

void dry_run_door_file(std::string_view label, std::string_view name, bool read) {
    door_files.push_back({std::string(label), path_t(name), read});
}

// The flags in r tell how far the reading came. The report stops after the command line, or before
// the caller, when that part was not read, so that door fields not yet filled are not shown as
// facts.
void dry_run_print_reading(const dry_run_reading& r) {
    std::string args;
    for (int i = 1; i <= param_count(); ++i) {
        if (i > 1) args += ' ';
        args += crt_glyphs(param_str(i).view());
    }
    dry_run_print_heading("What the run reads:");
    std::string kind = r.drop_file      ? "a drop-file run"
                       : door.local_run ? "a LOCAL run: USERS record 1, no PCBOARD.SYS"
                                        : "a run for the caller in PCBOARD.SYS";
    dry_run_print("command line", args + " (" + kind + ")");
    if (!r.command_line) return;
    if (r.drop_file) {
        // In a drop-file run r.pcbsys stands for the drop file, which is the second parameter.
        dry_run_print("drop file", read_file_line(param_str(2).view(), r.pcbsys));
    } else if (!door.local_run) {
        dry_run_print("PCBOARD.SYS", read_file_line(door.pcbsys_path.view(), r.pcbsys));
    }
    if (!r.drop_file) {
        const path_t dat = join_path(door.system_dir, "PCBOARD.DAT");
        dry_run_print("PCBOARD.DAT", read_file_line(dat.view(), r.board));
    }
    if (!door.local_run) {
        std::string cfg;
        if (door.config_file == "NONE") {
            cfg = "NONE: none at start-up";
        } else {
            cfg = read_file_line(door.config_file.view(), r.config);
            // The serial method is shown only once the configuration has been read; before that
            // the flag would say nothing about this file.
            if (r.config)
                cfg += door.serial_via_bios ? " (serial method: the BIOS services)"
                                            : " (serial method: the interrupt-driven UART)";
        }
        dry_run_print("configuration", cfg);
    }
    if (!r.drop_file && r.board)
        dry_run_print("USERS", read_file_line(door.board_cfg.users_path.view(), r.user));
    for (const door_file& f : door_files)
        dry_run_print(f.label, read_file_line(f.name.view(), f.read));
    dry_run_print("line", r.line);

    if (!r.user) return;
    dry_run_print_heading("The caller:");
    std::string who = dry_run_text(door.full_name.view());
    if (!door.drop_file_run) who += ", USERS record " + word_to_text(user_rec_no()).str();
    dry_run_print("name", who);
    std::string conn = dry_run_text(door.connect_speed.view());
    conn += door.ansi_graphics ? ", ANSI graphics" : ", no graphics";
    if (door.local_mode) conn += ", at the console";
    dry_run_print("connection", conn);
    if (door.drop_file_run) {
        dry_run_print("level", int_to_text(door.security_level).str() + ", from the drop file");
        return;
    }
    const uint8_t* u = door.user_rec;
    std::string level = int_to_text(door.security_level).str() + ": ";
    const std::string_view expiry = field_view(u + USER_EXP_DATE, 6);
    if (door.board_cfg.subscription_mode && subscription_expired(expiry))
        level += "the record's expired level (its subscription ended " + dry_run_text(expiry) + ")";
    else level += "the record's security level";
    if (door.current_conf != 0)
        level += ", with the bonus of conference " + int_to_text(door.current_conf).str();
    dry_run_print("level", level);
}

// Chooses between two reports by run_would_fail, so it must come after the last dry_run_step.
void dry_run_print_writes(const dry_run_reading& r) {
    if (run_would_fail) {
        // The fatal way out writes nothing back: only its own record and the log's line.
        dry_run_print_heading(
            "What the run would write: nothing back to the board, it ends at the first problem "
            "below;");
        const std::string_view log = door.board_cfg.caller_log_path.view();
        if (!log.empty() && caller_log_refused(log).empty())
            dry_run_print("caller log", dry_run_file(log) + ": the failure");
        dry_run_print("failure record", dry_run_file("$door.err"));
        return;
    }
    dry_run_print_heading("What the run would write:");
    if (door.user_write_back && r.user)
        dry_run_print("USERS", "record " + word_to_text(user_rec_no()).str() + " of " +
                                   dry_run_file(door.board_cfg.users_path.view()));
    if (!door.local_run && door.pcbsys_write_back && r.pcbsys) {
        dry_run_print("PCBOARD.SYS", dry_run_file(door.pcbsys_path.view()) +
                                         ", through a new file of the run's own beside it");
    }
    const std::string_view log = door.board_cfg.caller_log_path.view();
    if (log.empty()) {
        dry_run_print("caller log", "none named");
    } else {
        const std::string_view refused = caller_log_refused(log);
        std::string l = dry_run_file(log);
        // The reason loses its first character for the brackets; the test for empty before it
        // keeps substr(1) within range.
        if (!refused.empty()) l += ": not written (" + std::string(refused.substr(1)) + ")";
        else if (logged.empty()) l += ": nothing to log";
        else l += ": these lines";
        dry_run_print("caller log", l);
        if (refused.empty())
            for (const text<255>& line : logged) dry_run_print("", dry_run_text(line.view()));
    }
    if (door.debug_env)
        dry_run_print("capture file", dry_run_file(door.capture_name.view()) + " (VEXDEBUG is ON)");
    else dry_run_print("capture file", "none (VEXDEBUG is not ON)");
    dry_run_print("on a failure", dry_run_file("$door.err"));
}

// Returns 0 without problems and 1 with any, then takes the hooks out again, so that a later
// fatal_error ends the program for real.
int dry_run_end() {
    if (!messages.empty()) {
        dry_run_print_heading("What the run would tell the sysop:");
        for (const std::string& m : messages) dry_run_print("", dry_run_text(m));
    }
    const int code = problems.empty() ? 0 : 1;
    if (problems.empty()) {
        dry_run_print_heading("No problems found.");
    } else {
        dry_run_print_heading(problems.size() == 1
                                  ? std::string("One problem found:")
                                  : std::to_string(problems.size()) + " problems found:");
        for (const dry_run_problem& p : problems) {
            const std::string subject =
                p.is_file ? dry_run_file(p.subject.view()) : dry_run_text(p.subject.view());
            // Trimmed in a copy, since the stored problem can still be read through
            // dry_run_problems.
            text<255> what = p.what;
            trim_left(what);
            out("  " + subject + "\n      " + dry_run_text(what.view()) + "\n");
        }
    }
    set_fatal_gatherer(nullptr);
    set_log_gatherer(nullptr);
    set_message_sink(nullptr);
    report_wait_ms = 3000;
    door.dry_run = false;
    return code;
}

}  // namespace vextra
