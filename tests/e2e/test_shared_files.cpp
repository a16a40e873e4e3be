// The board's files as several programs share them, end to end: nodes that create the caller
// log at once, instances of the door on one node, files another program keeps locked, a cut
// PCBOARD.SYS, a full disk and a read-only board.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/locks_elsewhere.h"
#include "tests/common/private_mount.h"

namespace {

using namespace fixture;

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

std::string record(std::string s) {
    s.resize(62, ' ');
    return s + "\r\n";
}

// The files the door writes back, as they are.
struct written_files {
    bytes users, sys;
    explicit written_files(const board& b) : users(b.read("USERS")), sys(b.read("PCBOARD.SYS")) {}
    void expect_unchanged(const board& b) const {
        EXPECT_EQ(b.read("USERS"), users);
        EXPECT_EQ(b.read("PCBOARD.SYS"), sys);
    }
};

std::vector<std::string> files_ending(const board& b, const std::string& end) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(b.dir()))
        if (e.path().filename().string().ends_with(end))
            found.push_back(e.path().filename().string());
    return found;
}

// A sysop who rotates the caller log nightly has none when the first calls of the day come:
// thirty and then fifty nodes fail at once (each a different missing configuration file) and
// each logs two records into a log that none of them finds. Every record is kept, each time.
TEST(SharedFiles, NodesCreatingTheCallerLogAtOnceKeepEveryRecord) {
    for (const int nodes : {30, 50}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(nodes) + " nodes, round " + std::to_string(round));
            board b;
            b.make({}, {{}});
            for (int c : run_nodes_at_once(b, nodes)) EXPECT_EQ(c, 99);
            const std::string log = b.read_text("CALLER");
            ASSERT_EQ(log.size(), static_cast<std::size_t>(64 * 2 * nodes)) << log;
            std::multiset<std::string> records;
            for (std::size_t at = 0; at + 64 <= log.size(); at += 64)
                records.insert(log.substr(at, 64));
            EXPECT_EQ(records.count(record("      Carrier Lost ...")),
                      static_cast<std::size_t>(nodes));
            for (int i = 0; i < nodes; ++i) {
                const std::string want = record("      Error: [10,000] Can't open: C:\\NODE" +
                                                std::to_string(i) + ".CFG");
                EXPECT_EQ(records.count(want), 1u) << want;
            }
        }
    }
}

// Four instances of the door run on one node at once, again and again, while a reader looks
// at PCBOARD.SYS all the while: it always finds the whole file, and every run finds a caller.
TEST(SharedFiles, InstancesOnOneNodeNeverShowAReaderACutPcboardSys) {
    board b;
    b.make({.connect = "Local"}, {{.security = 20}});
    // What every run writes back: the caller returns, conf_word from last_conf (0).
    bytes want = b.read("PCBOARD.SYS");
    want[142] = want[143] = 0;
    b.write("PCBOARD.SYS", want);

    // The minutes left (offset 109) follow the clock; every other byte is the same each run.
    const auto whole = [&want](bytes got) {
        if (got.size() != want.size()) return false;
        got[109] = want[109];
        got[110] = want[110];
        return got == want;
    };
    std::atomic<bool> done{false};
    std::atomic<int> looks{0}, wrong{0};
    std::thread reader([&] {
        const std::string p = (b.dir() / "PCBOARD.SYS").string();
        while (!done) {
            std::ifstream f(p, std::ios::binary);
            const bytes got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            ++looks;
            if (!whole(got)) ++wrong;
        }
    });
    constexpr int instances = 4, runs_each = 40;
    std::vector<std::string> failures[instances];
    std::vector<std::thread> nodes;
    for (int i = 0; i < instances; ++i)
        nodes.emplace_back([&, i] {
            for (int r = 0; r < runs_each; ++r) {
                const run_result res = run(b, {});
                if (res.exit_code != 0) failures[i].push_back(res.out);
            }
        });
    for (auto& t : nodes) t.join();
    done = true;
    reader.join();
    for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
    EXPECT_GT(looks, 0);
    EXPECT_EQ(wrong, 0) << "of " << looks << " looks";
    EXPECT_TRUE(whole(b.read("PCBOARD.SYS")));
    EXPECT_TRUE(files_ending(b, ".TMP").empty());
}

// A run killed between writing its temporary PCBOARD.SYS and renaming it leaves the file
// behind; a later run removes it once it is old, and leaves a new one (another instance's,
// half way) and the sysop's own files alone.
TEST(SharedFiles, AnOldLeftoverTemporaryFileIsRemovedByALaterRun) {
    board b;
    b.make({.connect = "Local"}, {{.security = 20}});
    for (const char* n : {"PCBSY3A0.TMP", "PCBOARD.TMP", "PCBSY7F1.TMP", "PCBNOTES.TMP"})
        b.write(n, "left over");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(11);
    for (const char* n : {"PCBSY3A0.TMP", "PCBOARD.TMP", "PCBNOTES.TMP"})
        std::filesystem::last_write_time(b.dir() / n, old);
    EXPECT_EQ(run(b, {}).exit_code, 0);
    auto left = files_ending(b, ".TMP");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"PCBNOTES.TMP", "PCBSY7F1.TMP"}));
}

// Files another program keeps locked (the BBS, a sysop's tool, a stuck node). The caller
// log: the first line that cannot have its lock gives the log up for the run, said once on
// the sysop's screen, and no later line waits for it (the lock is let go once the door said
// so; the next line is still not written).
TEST(LockedFiles, TheCallerLogIsGivenUpForTheRun) {
    board b;
    b.make({}, {{}});
    const std::string old = record("an old record");
    b.write("CALLER", old);
    locks_elsewhere other;
    ASSERT_TRUE(other.take((b.dir() / "CALLER").string(), {{F_WRLCK, 0, 0}}));
    const std::string told = "Caller log not written: C:\\CALLER is locked by another program";
    run_options o;
    o.args = {"C:\\NONE.CFG", "C:\\"};  // a fatal run: it logs two lines
    o.stdin_data = pause_keys();
    o.on_output = [&](const std::string& out) {
        if (out.find(told) != std::string::npos) other.release();
    };
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99) << r.out;
    EXPECT_EQ(count(r.out, told), 1u) << r.out;
    EXPECT_EQ(b.read_text("CALLER"), old);
}

// PCBOARD.SYS and USERS locked all through the retries (here one attempt): reported as locked,
// exit 99, nothing written.
void locked_board_file(const std::string& file, locks_elsewhere::region region) {
    board b;
    b.make({.rec_no = 2}, {{}, {.security = 20}});
    const written_files before(b);
    locks_elsewhere other;
    ASSERT_TRUE(other.take((b.dir() / file).string(), {region}));
    run_options o;
    o.env = {{"RETRY_COUNT", "1"}};
    o.stdin_data = pause_keys();
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99) << r.out;
    const std::string name = "C:\\" + file;
    EXPECT_EQ(count(r.out, " DOS error [ACCESS DENIED] on file [" + name + "] during [READ]"), 1u)
        << r.out;
    EXPECT_NE(
        b.read_text("$door.err").find(" Error: " + name + " is locked by another program\r\n"),
        std::string::npos)
        << b.read_text("$door.err");
    before.expect_unchanged(b);
}

TEST(LockedFiles, PcboardSysIsReportedAsLocked) {
    locked_board_file("PCBOARD.SYS", {F_WRLCK, 0, 0});
}

TEST(LockedFiles, UsersIsReportedAsLocked) {
    locked_board_file("USERS", {F_WRLCK, 400, 400});  // the caller's record, the second
}

// A PCBOARD.SYS shorter than any PCBoard writes (128 bytes) is cut: the door ends naming its
// length, and writes nothing. 128 bytes is a caller.
TEST(SharedFiles, APcboardSysShorterThan128BytesEndsTheDoor) {
    for (const std::size_t length : {0u, 24u, 85u, 127u, 128u}) {
        SCOPED_TRACE(length);
        board b;
        b.make({.connect = "Local", .length = length}, {{.security = 20}});
        const written_files before(b);
        run_options o;
        o.stdin_data = pause_keys();
        const run_result r = run(b, o);
        if (length == 128) {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            continue;
        }
        EXPECT_EQ(r.exit_code, 99) << r.out;
        const std::string message = "Error: PCBOARD.SYS is " + std::to_string(length) +
                                    " bytes, shorter than 128: C:\\PCBOARD.SYS";
        EXPECT_NE(b.read_text("$door.err").find(" " + message + "\r\n"), std::string::npos)
            << b.read_text("$door.err");
        before.expect_unchanged(b);
    }
}

// A disk that is full before the door starts: the new PCBOARD.SYS cannot be written, so the
// door ends before it writes USERS, and both stay as they were; the failure report and the
// caller log line that cannot be written leave no empty file behind.
TEST(SharedFiles, AFullDiskLeavesBothFilesOldAndNoEmptyFile) {
    board b;
    private_mount disk(b.dir().string(), private_mount::small_tmpfs, 256 * 1024);
    if (!disk.why().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.why();
    b.make({.connect = "Local"}, {{.security = 20, .day_bytes = 51200}});
    {
        std::ofstream filler(b.dir() / "FILLER", std::ios::binary);
        const std::string block(4096, '\0');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {}
    }
    const written_files before(b);
    run_options o;
    o.stdin_data = pause_keys();
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99) << r.out;
    EXPECT_NE(r.out.find("Error: WRITE FAILURE, FN=C:\\PCBSY"), std::string::npos) << r.out;
    before.expect_unchanged(b);
    EXPECT_FALSE(b.exists("$door.err"));
    EXPECT_FALSE(b.exists("CALLER"));
    EXPECT_TRUE(files_ending(b, ".TMP").empty());
}

// A board on a read-only file system: the first file the door must write is reported once,
// as a read-only file system, not as access denied and not retried; nothing is written.
// (About 9 s: each of the three files it cannot write, USERS, $door.err and the caller log,
// is one report and its 3-second wait.)
TEST(SharedFiles, AReadOnlyBoardIsNamedAndNotRetried) {
    board b;
    b.make({.connect = "Local"}, {{.security = 20}});
    const written_files before(b);
    private_mount ro(b.dir().string(), private_mount::read_only);
    if (!ro.why().empty()) GTEST_SKIP() << "no read-only mount of the test's own: " << ro.why();
    run_options o;
    o.stdin_data = pause_keys();
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 99) << r.out;
    EXPECT_EQ(count(r.out, " DOS error [READ-ONLY FILE SYSTEM] on file [C:\\USERS] during [OPEN]"),
              1u)
        << r.out;
    EXPECT_EQ(r.out.find("ACCESS DENIED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error: [9,998] Can't open: C:\\USERS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Caller log not written: C:\\CALLER is on a read-only file system"),
              std::string::npos)
        << r.out;
    before.expect_unchanged(b);
}

}  // namespace
