// Damaged board files and many nodes at once, end to end: a PCBOARD.DAT whose lines have
// moved, one that is empty or short, and fifty nodes appending to one caller log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/common/board.h"

namespace {

using namespace fixture;

// A fatal run: exit code 99, the pause cut short, USERS and PCBOARD.SYS untouched.
run_result fatal_run(const board& b) {
    const bytes users = b.read("USERS");
    const bytes sys = b.read("PCBOARD.SYS");
    run_options o;
    o.stdin_data = pause_keys();
    run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99) << r.out << r.err;
    EXPECT_EQ(b.read("USERS"), users);
    EXPECT_EQ(b.read("PCBOARD.SYS"), sys);
    return r;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// A line of over 255 characters reads as two: every later line moves down one, and the
// caller log's line then names the USERS file. The log is refused, said once, and USERS
// keeps every byte; the same for each data file a damaged line can name.
TEST(DamagedBoard, ACallerLogNamingADataFileIsNeverWritten) {
    run_result r;
    // USERS as made, and one whose last record ends in plain text, as a log's would.
    for (const bool text_tail : {false, true}) {
        board b;
        b.make({}, {{}}, {.extra_lines = {{28, std::string(300, 'x')}}});
        if (text_tail) {
            bytes users = b.read("USERS");
            std::fill(users.end() - 150, users.end(), static_cast<uint8_t>(' '));
            b.write("USERS", users);
        }
        r = fatal_run(b);
        EXPECT_NE(r.out.find("Can't open: " + std::string(44, 'x')), std::string::npos) << r.out;
        EXPECT_EQ(count(r.out, "Caller log not written: C:\\USERS is not a caller log\r\n"), 1u)
            << r.out;
    }

    for (const std::string log :
         {"C:\\PCBOARD.SYS", "c:\\pcboard.dat", "C:\\PWRD", "C:\\KILOMARK.CFG"}) {
        SCOPED_TRACE(log);
        board d;
        d.make({.rec_no = 2}, {{}}, {.caller_log = log});  // record 2 is past the end: fatal
        const bytes before = d.read(log.substr(3) == "pcboard.dat" ? "PCBOARD.DAT" : log.substr(3));
        r = fatal_run(d);
        EXPECT_EQ(d.read(log.substr(3) == "pcboard.dat" ? "PCBOARD.DAT" : log.substr(3)), before);
        EXPECT_EQ(count(r.out, "Caller log not written: " + log), 1u) << r.out;
    }
}

// An empty or short PCBOARD.DAT names the file it could not open, never an empty name.
TEST(DamagedBoard, EveryCantOpenNamesItsFile) {
    const std::string full = pcboard_dat({});
    std::size_t line29 = 0;
    for (int i = 0; i < 28; ++i) line29 = full.find("\r\n", line29) + 2;
    struct {
        std::string dat;
        std::string named;
    } cases[] = {
        {"", "(no name: USERS file, line 29 of PCBOARD.DAT)"},
        {full.substr(0, line29), "(no name: USERS file, line 29 of PCBOARD.DAT)"},
    };
    for (const auto& c : cases) {
        board b;
        b.make({}, {{}});
        b.write("PCBOARD.DAT", c.dat);
        run_result r = fatal_run(b);
        EXPECT_NE(r.out.find("Error: [9,999] Can't open: " + c.named + "\r\n"), std::string::npos)
            << r.out;
        EXPECT_NE(b.read_text("$door.err").find("Can't open: " + c.named), std::string::npos);
    }
}

// Fifty nodes fail at once (each a different missing configuration file), each appending
// its records to the one caller log of a board without multi_node: every record is whole.
TEST(ManyNodes, FiftyNodesAppendToOneCallerLogWithEveryRecordWhole) {
    constexpr int nodes = 50;
    board b;
    b.make({}, {{}});
    b.write("CALLER", std::string(64 * 3 - 2, '-') + "\r\n");  // an old log, three records
    for (int c : run_nodes_at_once(b, nodes)) EXPECT_EQ(c, 99);

    const std::string log = b.read_text("CALLER");
    // Each node logs the line it found gone and its failure: two records.
    ASSERT_EQ(log.size(), static_cast<std::size_t>(64 * (3 + 2 * nodes))) << log;
    std::multiset<std::string> records;
    for (std::size_t at = 64 * 3; at + 64 <= log.size(); at += 64)
        records.insert(log.substr(at, 64));
    std::string carrier = "      Carrier Lost ...";
    carrier.resize(62, ' ');
    EXPECT_EQ(records.count(carrier + "\r\n"), static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i) {
        std::string want =
            "      Error: [10,000] Can't open: C:\\NODE" + std::to_string(i) + ".CFG";
        want.resize(62, ' ');
        EXPECT_EQ(records.count(want + "\r\n"), 1u) << want;
    }
}

// Another node holds a lock on the caller's USERS record (a read lock: the door reads its
// record, as DOS lets it). The door's write of the record meets it: error 5, reported, and
// retried after the wait; the other node lets go after the first refusal and the write goes
// through. A lock that is never given up fails the write: the door ends fatally and USERS
// keeps every byte.
TEST(ManyNodes, TwoNodesLockingTheSameRecordTakeTurns) {
    const std::string refused = " DOS error [ACCESS DENIED] on file [C:\\USERS] during [WRITE]";
    for (const bool let_go : {true, false}) {
        SCOPED_TRACE(let_go ? "the lock is given up" : "the lock is kept");
        board b;
        b.make({.connect = "Local"}, {{.security = 20}});
        const bytes before = b.read("USERS");
        const int fd = ::open((b.dir() / "USERS").c_str(), O_RDWR | O_CLOEXEC);  // not the door's
        ASSERT_GE(fd, 0);
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 400;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
        run_options o;
        o.env = {{"RETRY_COUNT", "2"}};
        o.stdin_data = pause_keys();
        bool held = true;
        o.on_output = [&](const std::string& out) {
            if (let_go && held && out.find(refused) != std::string::npos) {
                ::close(fd);
                held = false;
            }
        };
        run_result r = run(b, o);
        if (held) ::close(fd);
        EXPECT_NE(r.out.find(refused), std::string::npos) << r.out;
        if (let_go) {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(count(r.out, refused), 1u) << r.out;
            EXPECT_EQ(r.out.find("WRITE FAILURE"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.exit_code, 99) << r.out;
            EXPECT_EQ(count(r.out, refused), 2u) << r.out;
            EXPECT_EQ(b.read("USERS"), before);
        }
    }
}

}  // namespace
