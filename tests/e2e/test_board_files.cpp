// The files of real boards through the program: PCBoard 15.4's security-level file, what a
// sysop mistypes in the door's table, large limits, expiry dates of both centuries, a
// configuration file named NONE; and PCBOARD.SYS written so that it is never left cut.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <vextra/support/convert.h>
#include "tests/common/board.h"
#include "tests/common/realboards.h"

using namespace vextra;

namespace {

using namespace fixture;

std::string log_record(std::string s) {
    s.resize(62, ' ');
    return s + "\r\n";
}

const std::string head = "\r\nKilomark v3.5 - Test Board\r\n\r\n";
const std::string not_listed = "Your security level is not listed in the ratio-table!\r\n";
std::string allow(const std::string& k) {
    return "You are now allowed to download " + k + " kilobytes.\r\n";
}
std::string ratio(const std::string& r) {
    return "You are allowed to download " + r + " bytes for each ONE byte you upload.\r\n";
}

struct file_case {
    const char* what;
    std::vector<std::string> table = {};
    std::string comment2 = "";
    std::string pwrd = "";  // the security-level file; empty: level 20 with 1000k
    bool real_pwrd = false;  // PCBoard 15.4's own file instead
    std::string exp_date = "000000";  // with the subscription switch on
    std::string config = "C:\\KILOMARK.CFG";
    double up = 0, day = 51200;
    std::string shown = "";
    double day_after = -1;  // -1: the record comes back byte for byte
    std::vector<std::string> log = {};  // the caller log's records
};

const file_case real_pwrd_case = {
    .what = "PCBoard 15.4 security file: the limit is the fourth field, up to the line end",
    .real_pwrd = true,
    .shown = not_listed + allow("9949"),
    .day_after = 51200};

const file_case file_cases[] = {
    {.what = "mistyped table ratios are passed over and logged",
     .table = {"20 2,5", "20 2.5x", "30 x"},
     .shown = not_listed + allow("950"),
     .day_after = 51200,
     .log = {"      Ratio not a number in KILOMARK.CFG line 5: 20 2,5",
             "      Ratio not a number in KILOMARK.CFG line 6: 20 2.5x"}},
    {.what = "a comment keyword without colon is ignored and logged: the table decides",
     .table = {"20 2"},
     .comment2 = "KILOMARK 2.5",
     .up = 102400,
     .shown = ratio("2.0") + allow("200"),
     .day_after = 819200,
     .log = {"      Ratio not a number in comment: KILOMARK 2.5"}},
    {.what = "a limit of 40000 is unlimited",
     .pwrd = "PWD,20,60,40000,0\r\n",
     .shown = "You are now allowed to download UNLIMITED kilobytes.\r\n"},
    {.what = "expired in 2009: the expired level's limit",
     .exp_date = "091231",
     .shown = not_listed + allow("50"),
     .day_after = 51200},
    {.what = "expired in 1999",
     .exp_date = "991231",
     .shown = not_listed + allow("50"),
     .day_after = 51200},
    {.what = "expires in 2079",
     .exp_date = "791231",
     .shown = not_listed + allow("950"),
     .day_after = 51200},
    {.what = "a configuration file named NONE is read",
     .config = "NONE",
     .up = 10240,
     .shown = ratio("2.0") + allow("20"),
     .day_after = 1003520},
};

// A case as a normal run for a remote caller on a pseudo-terminal and as a LOCAL run.
void run_case(const file_case& c, const std::filesystem::path& realboards = {}) {
    for (const bool local_run : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (local_run ? " (LOCAL run)" : " (remote caller)"));
        board b;
        b.make({.graphics = 'N'},
               {{.security = 20,
                 .comment2 = c.comment2,
                 .day_bytes = c.day,
                 .up_bytes = c.up,
                 .exp_date = c.exp_date,
                 .exp_security = 10}},
               {.port = "COM1", .subscription = true}, {{10, 100}, {20, 1000}}, {.table = c.table});
        if (c.real_pwrd)
            std::filesystem::copy_file(realboards / "pcb1541" / "MAIN" / "PWRD", b.dir() / "PWRD",
                                       std::filesystem::copy_options::overwrite_existing);
        if (!c.pwrd.empty()) b.write("PWRD", c.pwrd);
        if (c.config == "NONE")
            b.write("NONE", door_config({.display_mode = "3", .table = {"20 2"}}));
        const bytes users = b.read("USERS");
        run_options o;
        o.args = {c.config, "C:\\"};
        if (local_run) o.args.push_back("LOCAL");
        o.remote = !local_run;
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        if (local_run) EXPECT_EQ(r.out, "\x1b[0;1;32m" + head + c.shown);
        else EXPECT_EQ(r.caller, head + c.shown);
        bytes want = users;
        if (c.day_after >= 0) fixture::put_mbf8(c.day_after, want.data() + 115);
        EXPECT_EQ(b.read("USERS"), want);
        std::string log;
        for (const std::string& l : c.log) log += log_record(l);
        EXPECT_EQ(b.read_text("CALLER"), log);
        EXPECT_FALSE(b.exists("$door.err")) << b.read_text("$door.err");
    }
}

TEST(BoardFiles, ThroughTheProgram) {
    for (const file_case& c : file_cases) run_case(c);
}

TEST(BoardFiles, RealPcboard154SecurityFile) {
    REALBOARDS_OR_SKIP(realboards);
    run_case(real_pwrd_case, realboards);
}

// PCBOARD.SYS as written back to a caller who returns: conf_word from last_conf (0).
bytes returned(bytes sys) {
    sys[142] = 0;
    sys[143] = 0;
    return sys;
}

// The temporary files of the door's writes of PCBOARD.SYS in the board's folder.
std::vector<std::string> temp_files(const board& b) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(b.dir())) {
        const std::string n = e.path().filename().string();
        if (n.ends_with(".TMP")) found.push_back(n);
    }
    return found;
}

// Folders in every place the new PCBOARD.SYS could be written beside the old one.
void block_new_files(const board& b) {
    for (int n = 0; n < 4096; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "PCBSY%03X.TMP", n);
        std::filesystem::create_directory(b.dir() / name);
    }
}

// A new PCBOARD.SYS takes the old one's place whole, with the old one's permissions. Where
// the folder takes no new file (here folders have every name the new file could take) it
// is written in place, and so is a PCBOARD.SYS that is a link, which stays one.
TEST(PcboardSys, WrittenBesideAndRenamedOrInPlace) {
    enum how { renamed, folder_blocked, link };
    for (const how h : {renamed, folder_blocked, link}) {
        SCOPED_TRACE(h == renamed ? "renamed" : h == folder_blocked ? "folder blocked" : "a link");
        board b;
        b.make({.connect = "Local", .tail = bytes(198, 'T')}, {{.security = 20}});
        std::filesystem::permissions(b.dir() / "PCBOARD.SYS", std::filesystem::perms(0640));
        if (h == folder_blocked) block_new_files(b);
        if (h == link) {
            std::filesystem::rename(b.dir() / "PCBOARD.SYS", b.dir() / "NODE1.SYS");
            std::filesystem::create_symlink("NODE1.SYS", b.dir() / "PCBOARD.SYS");
        }
        // PCBoard may run as another user: where the test may give the file away, it does.
        const bool owner_kept = h == renamed && ::geteuid() == 0;
        if (owner_kept) {
            ASSERT_EQ(::chown((b.dir() / "PCBOARD.SYS").c_str(), 4321, 4321), 0);
        }
        const bytes sys = b.read("PCBOARD.SYS");
        const run_result r = run(b, {});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(b.read("PCBOARD.SYS"), returned(sys));
        EXPECT_EQ(std::filesystem::status(b.dir() / "PCBOARD.SYS").permissions(),
                  std::filesystem::perms(0640));
        struct stat st {};
        ASSERT_EQ(::stat((b.dir() / "PCBOARD.SYS").c_str(), &st), 0);
        if (owner_kept) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4321u);
        }
        EXPECT_EQ(std::filesystem::is_symlink(b.dir() / "PCBOARD.SYS"), h == link);
        EXPECT_EQ(temp_files(b).size(), h == folder_blocked ? 4096u : 0u);
        if (h == folder_blocked) {
            EXPECT_TRUE(std::filesystem::is_directory(b.dir() / "PCBSY000.TMP"));
        }
    }
}

// Under a file-size limit of 1024 bytes a write past it fails: the door reports it and
// ends with 99; PCBOARD.SYS and USERS are as they were, never cut (the limit falls inside
// the caller's record, which is put back whole), and no new file is left behind.
TEST(PcboardSys, AWriteThatFailsIsFatalAndLeavesTheFileWhole) {
    const struct {
        const char* what;
        uint16_t rec_no;
        std::size_t tail;
        bool in_place;  // the folder takes no new file
        std::string message;
    } cases[] = {
        {"PCBOARD.SYS of 1144 bytes", 1, 1000, false,
         "Error: WRITE FAILURE, FN=C:\\PCBSY??? AX=880 CX=1,000"},
        {"USERS record 3 ends at byte 1200", 3, 0, false,
         "Error: WRITE FAILURE, FN=C:\\USERS AX=224 CX=400"},
        {"PCBOARD.SYS of 1144 bytes written in place", 1, 1000, true,
         "Error: WRITE FAILURE, FN=C:\\PCBOARD.SYS AX=1,024 CX=1,144"},
    };
    // The temporary file's name is the run's own: its three digits are taken out.
    const auto own_name = [](std::string s) {
        const std::size_t at = s.find("PCBSY");
        if (at != std::string::npos && at + 12 <= s.size() && s.substr(at + 8, 4) == ".TMP")
            s.replace(at + 5, 7, "???");
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board b;
        b.make({.connect = "Local", .rec_no = c.rec_no, .tail = bytes(c.tail, 'T')},
               {{}, {}, {.security = 20}});
        if (c.in_place) block_new_files(b);
        const bytes sys = b.read("PCBOARD.SYS");
        const bytes users = b.read("USERS");
        run_options o;
        o.binary = "/bin/bash";
        o.args = {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", KILOMARK_BINARY, "C:\\KILOMARK.CFG",
                  "C:\\"};
        o.stdin_data = pause_keys();
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 99) << r.out << r.err;
        const std::string err = b.read_text("$door.err");
        const std::size_t eol = err.find("\r\n");
        ASSERT_NE(eol, std::string::npos) << err;
        EXPECT_NE(err.find(" in Kilomark 3.40 of 04-01-91\r\n"), std::string::npos) << err;
        EXPECT_EQ(own_name(err.substr(eol + 2)), " " + c.message + "\r\n");
        EXPECT_NE(own_name(r.out).find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(b.read("PCBOARD.SYS"), sys);
        EXPECT_EQ(b.read("USERS"), users);
        EXPECT_EQ(temp_files(b).size(), c.in_place ? 4096u : 0u);
    }
}

// PCBoard's directory given on the command line as a host path far longer than a DOS name:
// it is used whole, for the files read and written and in a failure's report.
TEST(HostPaths, ALongSystemDirectoryIsNeverCut) {
    // Past 128 characters too, what a message parameter held.
    const std::string folder =
        "a-system-directory-whose-name-alone-is-longer-than-fifty-characters-and-with-its-board-"
        "folder-longer-than-a-message-parameter";
    for (const bool pcbsys_missing : {false, true}) {
        SCOPED_TRACE(pcbsys_missing ? "PCBOARD.SYS missing" : "a normal run");
        board b;
        b.make({.connect = "Local"}, {{.security = 20, .day_bytes = 51200}});
        const std::filesystem::path dir = b.dir() / folder;
        std::filesystem::create_directory(dir);
        for (const char* f : {"PCBOARD.SYS", "PCBOARD.DAT", "KILOMARK.CFG"})
            std::filesystem::rename(b.dir() / f, dir / f);
        if (pcbsys_missing) std::filesystem::remove(dir / "PCBOARD.SYS");
        const bytes sys = b.read(folder + "/PCBOARD.SYS");
        run_options o;
        o.args = {(dir / "KILOMARK.CFG").string(), dir.string()};
        o.stdin_data = pause_keys();
        const run_result r = run(b, o);
        if (pcbsys_missing) {
            EXPECT_EQ(r.exit_code, 99);
            // Named as the host spells it.
            const std::string want = dir.string() + "/PCBOARD.SYS";
            // Whole, as far as a message line holds (255 characters; a longer TMPDIR reaches it).
            const std::string message = ("Error: [9,990] Can't open: " + want).substr(0, 255);
            const std::string err = b.read_text("$door.err");
            EXPECT_NE(err.find(" " + message + "\r\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("950 \x1b[0;1;36mkilobytes."), std::string::npos) << r.out;
            EXPECT_EQ(b.read(folder + "/PCBOARD.SYS"), returned(sys));
            for (const auto& e : std::filesystem::directory_iterator(dir))
                EXPECT_FALSE(e.path().filename().string().ends_with(".TMP")) << e.path();
            EXPECT_FALSE(b.exists("$door.err")) << b.read_text("$door.err");
        }
    }
}

// A node folder of another host (Synchronet, WWIV) holds PCBOARD.SYS and no PCBOARD.DAT: the
// door says what it found and what it needs, naming the folder as the host spells it.
TEST(HostPaths, ANodeFolderWithOnlyPcboardSysSaysWhatTheDoorNeeds) {
    board b;
    b.make({}, {{}});
    const std::filesystem::path dir = b.dir() / "Nodes" / "Sbbs-Pcb";
    std::filesystem::create_directories(dir);
    std::filesystem::rename(b.dir() / "PCBOARD.SYS", dir / "PCBOARD.SYS");
    const bytes sys = b.read("Nodes/Sbbs-Pcb/PCBOARD.SYS");
    run_options o;
    o.args = {"C:\\KILOMARK.CFG", dir.string()};
    o.stdin_data = pause_keys();
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99);
    const std::string message =
        "Error: [108] PCBOARD.SYS without PCBOARD.DAT, as another host writes it: this door needs "
        "PCBoard's own PCBOARD.DAT and USERS (" +
        dir.string() + "/PCBOARD.DAT)";
    const std::string err = b.read_text("$door.err");
    EXPECT_NE(err.find("\r\n " + message.substr(0, 255) + "\r\n"), std::string::npos) << err;
    EXPECT_EQ(b.read("Nodes/Sbbs-Pcb/PCBOARD.SYS"), sys);
    EXPECT_FALSE(b.exists("Nodes/Sbbs-Pcb/PCBOARD.TMP"));
}

}  // namespace
