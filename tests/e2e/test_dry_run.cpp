// The dry run (kilomark --check) end to end: on a good board it says what the real run then
// does, and leaves every file as it was; on boards with inputs missing or damaged it names
// every problem with its file and ends with 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <vextra/support/convert.h>
#include "tests/common/board.h"

using namespace vextra;

namespace {

using namespace fixture;

// Every file of the board with its bytes and its modification and change times.
struct file_state {
    // Holds nothing for a directory; its times stand for its content, since they move when an
    // entry in it is made or removed.
    bytes data;
    // Both in nanoseconds since the epoch. The change time also catches a write of the same bytes,
    // a chmod, or a modification time set back afterwards. The access time is left out because
    // merely reading a file may move it.
    int64_t mtime_ns, ctime_ns;
    bool operator==(const file_state&) const = default;
};
// Keyed by the path relative to the board's directory, so comparing two maps also catches a file
// that was added, removed or renamed.
std::map<std::string, file_state> snapshot(const board& b) {
    std::map<std::string, file_state> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(b.dir())) {
        // lstat does not follow a symbolic link, so the times recorded are the link's own.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        const std::string name = std::filesystem::relative(e.path(), b.dir()).string();
        files[name] = {e.is_regular_file() ? b.read(name) : bytes(),
                       st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    }
    return files;
}

// Runs the board with the check switch and tests the promises common to each dry run; what the
// report says is left to the calling test. The options are taken by value, so the switch added
// here does not reach a real run that the caller later makes with the same options.
run_result dry_run(const board& b, run_options o) {
    o.args.insert(o.args.begin(), "--check");
    // The sysop is at the keyboard: a pause would wait for a key, and the run must not.
    o.stdin_stays_open = true;
    // With stdin held open a pause gets no end of file to release it, so this limit is what bounds
    // a run that waits for a key.
    o.timeout_s = 20;
    // Nothing else may touch the board between the two snapshots, or the comparison blames the dry
    // run for it.
    const auto before = snapshot(b);
    run_result r = run(b, o);
    EXPECT_EQ(snapshot(b), before) << "a dry run writes nothing and makes nothing";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.caller, "") << "nothing goes to the caller";
    return r;
}

// The lines the dry run says the caller would be shown.
std::vector<std::string> lines_shown(const std::string& out) {
    // Without the heading the list stays empty, and a comparison with the lines of a real run that
    // showed something then fails.
    std::vector<std::string> lines;
    std::size_t at = out.find("The caller would be shown:\n");
    if (at == std::string::npos) return lines;
    at = out.find('\n', at) + 1;
    // The block runs until a line that starts with anything but a space. An empty line belongs to
    // it and counts as an empty line shown to the caller.
    while (at < out.size() && (out[at] == ' ' || out[at] == '\n')) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        // The first 20 columns are the report's margin and are cut off. A line of 20 characters or
        // fewer has nothing after the margin and stands for an empty line.
        lines.push_back(line.size() > 20 ? line.substr(20) : "");
        at = end + 1;
    }
    return lines;
}

// What a real run showed, its colours taken out, without the empty line it begins with.
std::vector<std::string> lines_of_run(std::string out) {
    // Takes out colour sequences alone, such as ESC[0;1;32m. Another kind of escape sequence would
    // stay in the line and show up as a difference.
    out = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*m"), "");
    std::vector<std::string> lines;
    // Takes only lines ended by CR LF; text after the last one, such as an unfinished line, is
    // dropped.
    for (std::size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(out.substr(at, end - at));
    // Removes one empty line at most. Further empty lines are kept and must match the dry run's.
    if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    return lines;
}

// Reads the counter from the report's text, 716798.5 from "written as 716798.5 bytes". The pattern
// admits no minus sign, so -1 can only mean that the text was not found.
double written_counter(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("written as ([0-9.e+]+) bytes"))) return -1;
    return std::stod(m[1]);
}

// The dry run's decision, then the real run on the same board: the same lines, the counter
// it said, and the same files.
TEST(DryRun, AGoodBoardIsReadAndItsRunIsTheOneTheDryRunDescribed) {
    struct run_case {
        const char* what;
        caller_fields caller;
        std::vector<std::string> args;
        // Also picks which output of the real run is compared: the caller's end of the line when
        // true, standard output otherwise.
        bool remote;
        std::string expect;  // in the report
    };
    const run_case cases[] = {
        {"a caller at the console",
         {.connect = "Local", .rec_no = 2},
         {"C:\\KILOMARK.CFG", "C:\\"},
         false,
         "  line              none: the caller is at the console\n"},
        {"a remote caller on a pseudo-terminal",
         {.rec_no = 2},
         {"C:\\KILOMARK.CFG", "C:\\"},
         true,
         ": opened and closed, carrier present\n"},
        {"a LOCAL run",
         {},
         {"C:\\KILOMARK.CFG", "C:\\", "LOCAL"},
         false,
         "  name              SYSOP, USERS record 1\n"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        board b;
        // Both records start with bytes already counted, and each case's rewritten counter must
        // differ from them for the last check in the loop to hold.
        b.make(c.caller,
               {{.security = 20, .day_bytes = 1000, .dl_bytes = 4096, .up_bytes = 102400},
                {.name = "MARY SMITH", .security = 30, .day_bytes = 51200, .up_bytes = 10240}},
               {.port = "COM1"}, {{20, 1000}, {30, 500}}, {.table = {"20 1", "30 2.5", "30 3"}});
        run_options o;
        o.args = c.args;
        o.remote = c.remote;
        const run_result check = dry_run(b, o);
        EXPECT_EQ(check.exit_code, 0) << check.out;
        EXPECT_NE(check.out.find(c.expect), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("\nNo problems found.\n"), std::string::npos) << check.out;
        const std::string dir = b.dir().string();
        EXPECT_NE(check.out.find("  USERS             C:\\USERS = " + dir + "/USERS\n"),
                  std::string::npos)
            << check.out;

        // dry_run has already shown that the file is unchanged, so these bytes serve as the state
        // before the real run.
        const bytes users = b.read("USERS");
        const run_result real = run(b, o);
        ASSERT_EQ(real.exit_code, 0) << real.out << real.err;
        EXPECT_EQ(lines_shown(check.out), lines_of_run(c.remote ? real.caller : real.out));
        // Records are 400 bytes long and numbered from 1, so record 2 starts at byte 400. A third
        // argument means the LOCAL run, which uses record 1 at offset 0.
        const std::size_t rec = c.caller.rec_no == 2 && c.args.size() == 2 ? 400 : 0;
        // The counter is an 8-byte Microsoft Binary Format number at offset 115 of the record, so
        // byte 515 of the file for record 2. The comparison is exact, so the report has to print
        // enough digits to give back the same double.
        EXPECT_EQ(written_counter(check.out), mbf8_to_real(b.read("USERS").data() + rec + 115));
        EXPECT_NE(b.read("USERS"), users) << "the counter the dry run left alone is rewritten";
    }
}

// The ratio and the limit are traced to the lines they came from, and the counter is shown as
// it is and as the record would hold it.
TEST(DryRun, SaysWhereTheRatioAndTheLimitComeFrom) {
    board b;
    // Each value has a rival source: the comment's 0.5 stands against the table's 2 for level 30,
    // and level 30 has two limits, 500 and 700. The report must name the source that won.
    b.make({.connect = "Local", .rec_no = 2},
           {{},
            {.name = "MARY SMITH",
             .security = 30,
             .comment2 = "kilomark: 0.5",
             .day_bytes = 1,
             .up_bytes = 3}},
           {}, {{20, 1000}, {30, 500}, {30, 700}}, {.table = {"30 2"}});
    const run_result r = dry_run(b, {});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Worked through: 3 bytes uploaded at 0.5 allow 1.5 bytes, which is 1.5 / 1024 =
    // 0.00146484375k. The limit is 700 * 1024 = 716800 bytes, and 716800 - 1.5 = 716798.5 is the
    // counter to be written. Being one string, it also fixes the order of the lines and that
    // nothing comes between them.
    const std::string want =
        "  ratio             0.5 bytes for each byte uploaded, from the caller's second comment "
        "\"kilomark: 0.5\"\n"
        "  daily limit       700k, from C:\\PWRD line 3\n"
        "  display mode      3: the banner, the ratio line and the allowance line\n"
        "  allowance         0.00146484375k may still be downloaded today\n"
        "  downloaded today  1 bytes now, written as 716798.5 bytes\n";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
}

struct damage_case {
    const char* what;
    // Called on a finished board, so it can delete or overwrite what make wrote.
    std::function<void(const board&)> damage;
    // DIR stands for the board's directory, which is not known until the board is made.
    std::vector<std::string> problems;  // each "subject\n      message", in order
    run_options options = {};
};

// Each input missing or damaged: the dry run names every problem it finds with its file,
// writes nothing, waits for nothing and ends with 1.
TEST(DryRun, EveryProblemIsNamedWithItsFile) {
    // The inner lambda copies the name, because it is called long after this outer call has
    // returned.
    const auto remove = [](std::string name) {
        return [name](const board& b) { std::filesystem::remove(b.dir() / name); };
    };
    const damage_case cases[] = {
        {"PCBOARD.SYS missing",
         remove("PCBOARD.SYS"),
         {"C:\\PCBOARD.SYS = DIR/PCBOARD.SYS\n      Error: [9,990] Can't open: C:\\PCBOARD.SYS"}},
        {"no caller in PCBOARD.SYS",
         [](const board& b) {
             // The two spaces are read as a 16-bit number: 20h * 256 + 20h = 8224, the U=8,224 in
             // the message.
             b.write("PCBOARD.SYS", pcboard_sys({.rec_no_text = "  "}));
             // The batch file is part of the snapshots too, so the case fails if the dry run
             // deletes or rewrites it.
             b.write("$DOOR.BAT", std::string("door\r\n"));
         },
         {"C:\\PCBOARD.SYS = DIR/PCBOARD.SYS\n"
          "      Not Logged In or Invalid User Number in PCBOARD.SYS! U=8,224"}},
        {"PCBOARD.DAT missing",
         remove("PCBOARD.DAT"),
         {"C:\\PCBOARD.DAT = DIR/PCBOARD.DAT\n      Error: [108] PCBOARD.SYS without PCBOARD.DAT"}},
        {"PCBOARD.DAT empty",
         [](const board& b) { b.write("PCBOARD.DAT", std::string()); },
         {"(a file with no name)\n"
          "      Error: [9,999] Can't open: (no name: USERS file, line 29 of PCBOARD.DAT)",
          "(a file with no name)\n      Caller log not written: ",
          "(a file with no name)\n"
          "      Error: [10,002] Can't open: (no name: security-level file, line 32 of "
          "PCBOARD.DAT)"}},
        {"the configuration file missing",
         remove("KILOMARK.CFG"),
         {"C:\\KILOMARK.CFG = DIR/KILOMARK.CFG\n      Error: [10,000] Can't open: "
          "C:\\KILOMARK.CFG"}},
        {"the caller's record past the end of USERS",
         [](const board& b) {
             // The board has two records. Record 3 is index 2 counted from 0, hence N=2 against
             // EOF=2 in the message.
             b.write("PCBOARD.SYS", pcboard_sys({.connect = "Local", .rec_no = 3}));
         },
         {"C:\\USERS = DIR/USERS\n      Error: ATTEMPTED READ BEYOND EOF, FN=C:\\USERS N=2 EOF=2"}},
        {"the security-level file missing",
         remove("PWRD"),
         {"C:\\PWRD = DIR/PWRD\n      Error: [10,002] Can't open: C:\\PWRD"}},
        {"a mistyped ratio",
         [](const board& b) { b.write("KILOMARK.CFG", door_config({.table = {"20 2,5"}})); },
         {"C:\\KILOMARK.CFG = DIR/KILOMARK.CFG\n"
          "      Ratio not a number in KILOMARK.CFG line 5: 20 2,5"}},
        {"a caller log that is the USERS file",
         [](const board& b) { b.write("PCBOARD.DAT", pcboard_dat({.caller_log = "C:\\USERS"})); },
         {"C:\\USERS = DIR/USERS\n"
          "      Caller log not written: C:\\USERS is one of the board's data files"}},
        {"three at once: the configuration file, the caller's record, the security-level file",
         [](const board& b) {
             // None of the three faults may hide another: the check has to go on after each one
             // and report them all.
             std::filesystem::remove(b.dir() / "KILOMARK.CFG");
             std::filesystem::remove(b.dir() / "PWRD");
             b.write("PCBOARD.SYS", pcboard_sys({.connect = "Local", .rec_no = 3}));
         },
         {"C:\\KILOMARK.CFG = DIR/KILOMARK.CFG\n      Error: [10,000] Can't open: C:\\KILOMARK.CFG",
          "C:\\USERS = DIR/USERS\n      Error: ATTEMPTED READ BEYOND EOF, FN=C:\\USERS N=2 EOF=2",
          "C:\\PWRD = DIR/PWRD\n      Error: [10,002] Can't open: C:\\PWRD"}},
        {"a line that cannot be opened",
         [](const board& b) {
             // Replaces the console caller that the loop sets up with a remote one, since a caller
             // at the console has no line to open.
             b.write("PCBOARD.SYS", pcboard_sys({}));
             b.write("PCBOARD.DAT", pcboard_dat({.port = "COM1"}));
         },
         {"COM1 = fd:99\n      Error: COM1: cannot open fd:99: not an open descriptor"},
         {.env = {{"COM1", "fd:99"}}}},
        {"a line that cannot be opened, through the BIOS",
         [](const board& b) {
             b.write("PCBOARD.SYS", pcboard_sys({}));
             b.write("PCBOARD.DAT", pcboard_dat({.port = "COM1"}));
             b.write("KILOMARK.CFG", door_config({.method = "B"}));
         },
         {"COM1 = /nonexistent\n"
          "      Error: COM1: cannot open /nonexistent: No such file or directory"},
         {.env = {{"COM1", "/nonexistent"}}}},
        {"a LOCAL run without PCBOARD.DAT",
         remove("PCBOARD.DAT"),
         {"C:\\PCBOARD.DAT = DIR/PCBOARD.DAT\n      Error: [108] Can't open: C:\\PCBOARD.DAT"},
         {.args = {"C:\\KILOMARK.CFG", "C:\\", "LOCAL"}}},
        {"another host's drop file",
         [](const board&) {},
         {"C:\\DOOR32.SYS = DIR/DOOR32.SYS\n      Error: DOOR32.SYS is another host's drop file"},
         {.args = {"C:\\KILOMARK.CFG", "C:\\DOOR32.SYS"}}},
        {"a command line too short",
         [](const board&) {},
         {"the command line\n      Invalid command parameters"},
         {.args = {"C:\\KILOMARK.CFG"}}},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        board b;
        // A console caller keeps the line out of the report, so a case shows only the problems its
        // own damage causes.
        b.make({.connect = "Local"}, {{}, {}});
        c.damage(b);
        const run_result r = dry_run(b, c.options);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        // The heading carries the exact number, so a problem reported beyond those listed fails
        // the case as well.
        const std::string count = c.problems.size() == 1
                                      ? std::string("One problem found:\n")
                                      : std::to_string(c.problems.size()) + " problems found:\n";
        const std::size_t listed = r.out.find("\n" + count);
        ASSERT_NE(listed, std::string::npos) << r.out;
        // Each search starts where the previous problem was found, which makes the order count.
        // Once one is missing, the searches after it fail too.
        std::size_t at = listed;
        for (std::string p : c.problems) {
            // The search begins again from the front after each replacement, so it ends only if
            // the board's own path does not contain DIR.
            for (std::size_t d; (d = p.find("DIR")) != std::string::npos;)
                p.replace(d, 3, b.dir().string());
            at = r.out.find("\n  " + p, at);
            EXPECT_NE(at, std::string::npos) << p << "\n" << r.out;
        }
    }
}

// A caller's line that is there and gives no carrier: the run would log the caller off.
TEST(DryRun, ALineWithoutACarrierIsAProblem) {
    board b;
    b.make({}, {{}}, {.port = "COM1"});
    // The null device opens without error but is no terminal and has no carrier to show, unlike
    // the lines above that cannot be opened at all.
    const run_result r = dry_run(b, {.env = {{"COM1", "/dev/null"}}});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // Only the count and the line's name with its host path are fixed here; the wording of the
    // message is left open.
    EXPECT_NE(r.out.find("One problem found:\n  COM1 = /dev/null\n"), std::string::npos) << r.out;
}

}  // namespace
