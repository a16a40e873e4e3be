// DOS file calls on the host: names, drives, error codes, handles, sharing, positions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <cctype>
#include <vector>
#include <filesystem>
#include <string>

#include <vextra/platform/bios.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/wait.h>
#include "tests/common/locks_elsewhere.h"
#include "tests/common/scratch_dir.h"

using namespace vextra;

namespace {

std::string read_host(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_host(const std::string& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

off_t host_size(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// A board folder in a temporary directory: <root>/Pcb/Main/USERS and <root>/Pcb/pcboard.sys,
// mapped as drive C:, the test working in <root>.
class DosFiles : public ::testing::Test {
  protected:
    fixture::scratch_dir scratch;
    std::string root = scratch.str(), old_cwd;
    void SetUp() override {
        char buf[4096];
        old_cwd = ::getcwd(buf, sizeof buf);
        ::mkdir((root + "/Pcb").c_str(), 0755);
        ::mkdir((root + "/Pcb/Main").c_str(), 0755);
        write_host(root + "/Pcb/Main/USERS", "users");
        write_host(root + "/Pcb/pcboard.sys", "sys");
        ::setenv("DOSDRIVE_C", root.c_str(), 1);
        ::unsetenv("DOSDRIVE_Q");
        ASSERT_EQ(::chdir(root.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
        ::unsetenv("DOSDRIVE_C");
    }
    uint16_t open_read(const std::string& name, int16_t* h) {
        return dos_open(name.c_str(), DOS_READ | DOS_DENY_NONE, h);
    }
    std::string read_all(int16_t h) {
        char buf[256];
        uint16_t got = 0;
        EXPECT_EQ(dos_read(h, buf, sizeof buf, &got), 0);
        return std::string(buf, got);
    }
};

TEST_F(DosFiles, NamesResolveWithoutCaseOnEveryForm) {
    const std::string users = root + "/Pcb/Main/USERS";
    struct {
        std::string dos;
        std::string host;
    } cases[] = {
        {"C:\\PCB\\MAIN\\USERS", users},
        {"c:/pcb/main/users", users},
        {"\\PCB\\MAIN\\users", users},  // current drive C:
        {"pcb\\MAIN\\Users", "Pcb/Main/USERS"},  // relative to the host cwd
        {root + "/PCB\\main\\USERS", users},  // a host path, upper-cased tail
        {"C:\\PCB\\PCBOARD.SYS", root + "/Pcb/pcboard.sys"},
        {"C:\\PCB\\NewFile.Txt", root + "/Pcb/NewFile.Txt"},  // a new name keeps its case
        {"C:", root},
    };
    for (const auto& c : cases) {
        uint16_t err = 99;
        EXPECT_EQ(dos_host_path(c.dos, &err), c.host) << c.dos;
        EXPECT_EQ(err, 0) << c.dos;
    }
    int16_t h;
    ASSERT_EQ(open_read("C:\\PCB\\MAIN\\USERS", &h), 0);
    EXPECT_GE(h, 5);
    EXPECT_EQ(read_all(h), "users");
    EXPECT_EQ(dos_close(h), 0);
}

TEST_F(DosFiles, ExactMatchWinsOverOneWithoutCase) {
    write_host(root + "/Pcb/Main/users", "lower");
    int16_t h;
    ASSERT_EQ(open_read("C:\\Pcb\\Main\\users", &h), 0);
    EXPECT_EQ(read_all(h), "lower");
    dos_close(h);
    ASSERT_EQ(open_read("C:\\Pcb\\Main\\USERS", &h), 0);
    EXPECT_EQ(read_all(h), "users");
    dos_close(h);
}

TEST_F(DosFiles, AMappedDriveIsAWall) {
    write_host(root + "/../h1outside", "outside");
    ASSERT_EQ(::chdir((root + "/Pcb").c_str()), 0);
    struct {
        std::string dos;
        uint16_t code;
    } cases[] = {
        {"C:\\..\\h1outside", DOS_PATH_NOT_FOUND},  // the root's parent, as on DOS
        {"C:\\PCB\\..\\..\\h1outside", DOS_PATH_NOT_FOUND},
        {"\\..\\h1outside", DOS_PATH_NOT_FOUND},  // the current drive C:
        {"..\\..\\h1outside", DOS_PATH_NOT_FOUND},  // relative, the cwd on C:
        {"C:..\\..\\h1outside", DOS_PATH_NOT_FOUND},
        {"C:\\PCB\\MAIN\\..\\.\\PCBOARD.SYS", DOS_OK},  // inside the drive
        {"..\\PCB\\PCBOARD.SYS", DOS_OK},
        {root + "/../h1outside", DOS_OK},  // a host path is the sysop's own
    };
    for (const auto& c : cases) {
        uint16_t err = 99;
        dos_host_path(c.dos, &err);
        EXPECT_EQ(err, c.code) << c.dos;
        int16_t h = -1;
        EXPECT_EQ(open_read(c.dos, &h), c.code) << c.dos;
        if (h >= 5) dos_close(h);
    }
    ::unlink((root + "/../h1outside").c_str());
}

TEST_F(DosFiles, CurrentDriveIsHostRootWithoutDriveC) {
    ::unsetenv("DOSDRIVE_C");
    EXPECT_EQ(dos_host_path("\\tmp"), "/tmp");
    std::string tail = root.substr(std::strlen("/tmp/"));
    EXPECT_EQ(dos_host_path("\\TMP\\" + tail + "\\PCB"), root + "/Pcb");
}

TEST_F(DosFiles, ErrorCodesOfMissingThings) {
    int16_t h = -1;
    struct {
        const char* name;
        uint16_t code;
    } cases[] = {
        {"C:\\PCB\\MAIN\\NOSUCH", DOS_FILE_NOT_FOUND},
        {"C:\\PCB\\NODIR\\USERS", DOS_PATH_NOT_FOUND},
        {"C:\\PCB\\PCBOARD.SYS\\X", DOS_PATH_NOT_FOUND},  // a file on the way is no directory
        {"Q:\\PCB\\USERS", DOS_PATH_NOT_FOUND},  // drive without a mapping
        {"C:\\PCB\\MAIN", DOS_ACCESS_DENIED},  // a directory is not opened
    };
    for (const auto& c : cases) EXPECT_EQ(open_read(c.name, &h), c.code) << c.name;
    EXPECT_EQ(dos_create("Q:\\NEW", &h), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_create("C:\\NODIR\\NEW", &h), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_delete("C:\\PCB\\GONE"), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(dos_delete("C:\\PCB\\MAIN"), DOS_ACCESS_DENIED);

    ::setenv("DOSDRIVE_Q", (root + "/absent").c_str(), 1);
    EXPECT_EQ(open_read("Q:\\USERS", &h), DOS_PATH_NOT_FOUND);
    // A drive mapped to a file has no folder to hold a name, nor is the file itself opened.
    ::setenv("DOSDRIVE_Q", (root + "/Pcb/pcboard.sys").c_str(), 1);
    for (const char* name : {"Q:", "Q:\\", "Q:\\X", "Q:\\..\\X"}) {
        EXPECT_EQ(open_read(name, &h), DOS_PATH_NOT_FOUND) << name;
        uint16_t err = 0;
        dos_host_path(name, &err);
        EXPECT_EQ(err, DOS_PATH_NOT_FOUND) << name;
    }
    ::unsetenv("DOSDRIVE_Q");
}

TEST_F(DosFiles, HandlesAreDosLike) {
    char b[4];
    uint16_t n;
    EXPECT_EQ(dos_read(99, b, 4, &n), DOS_INVALID_HANDLE);
    EXPECT_EQ(dos_read(-1, b, 4, &n), DOS_INVALID_HANDLE);
    EXPECT_EQ(dos_write(3, b, 4, &n), DOS_INVALID_HANDLE);
    EXPECT_EQ(dos_close(1000), DOS_INVALID_HANDLE);
    int16_t a, c;
    ASSERT_EQ(open_read("C:\\PCB\\PCBOARD.SYS", &a), 0);
    ASSERT_EQ(open_read("C:\\PCB\\PCBOARD.SYS", &c), 0);
    EXPECT_GE(a, 5);
    EXPECT_NE(a, c);
    EXPECT_EQ(dos_close(a), 0);
    EXPECT_EQ(dos_close(a), DOS_INVALID_HANDLE);
    EXPECT_EQ(dos_read(a, b, 4, &n), DOS_INVALID_HANDLE);
    int16_t again;
    ASSERT_EQ(open_read("C:\\PCB\\PCBOARD.SYS", &again), 0);
    EXPECT_EQ(again, a);  // the lowest free handle is used again
    dos_close(again);
    dos_close(c);
    // Host descriptors do not leak into programs the door starts.
    ASSERT_EQ(open_read("C:\\PCB\\PCBOARD.SYS", &a), 0);
    int flags = -1;
    for (int fd = 3; fd < 1024 && flags < 0; ++fd) {
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        char target[4096];
        ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 &&
            std::string(target, static_cast<std::size_t>(len)) == root + "/Pcb/pcboard.sys")
            flags = ::fcntl(fd, F_GETFD);
    }
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC));
    dos_close(a);
}

TEST_F(DosFiles, CreateWriteTruncateAndRename) {
    int16_t h;
    ASSERT_EQ(dos_create("C:\\PCB\\Log.Txt", &h), 0);
    uint16_t n = 0;
    ASSERT_EQ(dos_write(h, "0123456789", 10, &n), 0);
    EXPECT_EQ(n, 10);
    int64_t pos = -1;
    ASSERT_EQ(dos_seek(h, 4, 0, &pos), 0);
    EXPECT_EQ(pos, 4);
    ASSERT_EQ(dos_write(h, nullptr, 0, &n), 0);  // the end of the file is set here
    EXPECT_EQ(host_size(root + "/Pcb/Log.Txt"), 4);
    ASSERT_EQ(dos_seek(h, 8, 0, &pos), 0);
    ASSERT_EQ(dos_write(h, nullptr, 0, &n), 0);  // and may lie beyond the old end
    EXPECT_EQ(host_size(root + "/Pcb/Log.Txt"), 8);
    EXPECT_EQ(dos_seek(h, 0, 7, &pos), 1);  // no such seek method
    dos_close(h);
    EXPECT_EQ(read_host(root + "/Pcb/Log.Txt"), std::string("0123\0\0\0\0", 8));

    // Creating an existing name without case truncates that file; none is added.
    ASSERT_EQ(dos_create("C:\\PCB\\LOG.TXT", &h), 0);
    dos_close(h);
    EXPECT_EQ(host_size(root + "/Pcb/Log.Txt"), 0);
    EXPECT_EQ(host_size(root + "/Pcb/LOG.TXT"), -1);

    EXPECT_EQ(dos_rename("C:\\PCB\\LOG.TXT", "C:\\PCB\\PCBOARD.SYS"), DOS_ACCESS_DENIED);
    EXPECT_EQ(read_host(root + "/Pcb/pcboard.sys"), "sys");
    EXPECT_EQ(dos_rename("C:\\PCB\\NONE", "C:\\PCB\\OTHER"), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(dos_rename("C:\\PCB\\LOG.TXT", "C:\\PCB\\MAIN\\EVENT.BAT"), 0);
    EXPECT_EQ(host_size(root + "/Pcb/Main/EVENT.BAT"), 0);
    EXPECT_EQ(dos_delete("C:\\PCB\\MAIN\\event.bat"), 0);
    EXPECT_EQ(host_size(root + "/Pcb/Main/EVENT.BAT"), -1);
}

// The creates that never truncate: a new file only where none is (in any case), and an open
// that makes the file only when it is missing; a file another program made stays as it is.
TEST_F(DosFiles, CreatesThatNeverTruncate) {
    int16_t h = -1;
    EXPECT_EQ(dos_create_new("C:\\PCB\\PCBOARD.SYS", &h), DOS_FILE_EXISTS);  // pcboard.sys
    EXPECT_EQ(read_host(root + "/Pcb/pcboard.sys"), "sys");
    ASSERT_EQ(dos_create_new("C:\\PCB\\New.Tmp", &h), 0);
    dos_close(h);
    EXPECT_EQ(host_size(root + "/Pcb/New.Tmp"), 0);
    EXPECT_EQ(dos_create_new("C:\\PCB\\NEW.TMP", &h), DOS_FILE_EXISTS);
    EXPECT_EQ(dos_create_new("C:\\NODIR\\NEW.TMP", &h), DOS_PATH_NOT_FOUND);

    struct {
        const char* name;
        bool created;
        const char* then;  // the file's bytes after one byte is written at its start
    } cases[] = {
        {"C:\\PCB\\PCBOARD.SYS", false, "Xys"},  // there in another case: opened as it is
        {"C:\\PCB\\Caller", true, "X"},
        {"C:\\PCB\\CALLER", false, "X"},  // the one just made
    };
    for (const auto& c : cases) {
        bool created = !c.created;
        ASSERT_EQ(dos_open_or_create(c.name, DOS_READ_WRITE, &h, &created), 0) << c.name;
        EXPECT_EQ(created, c.created) << c.name;
        uint16_t n = 0;
        ASSERT_EQ(dos_write(h, "X", 1, &n), 0);
        dos_close(h);
        int16_t r = -1;
        ASSERT_EQ(open_read(c.name, &r), 0);
        EXPECT_EQ(read_all(r), c.then) << c.name;
        dos_close(r);
    }
    EXPECT_EQ(host_size(root + "/Pcb/CALLER"), -1);  // made with the name as given
    bool created = false;
    EXPECT_EQ(dos_open_or_create("C:\\PCB\\MAIN", DOS_READ_WRITE, &h, &created), DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_open_or_create("C:\\NODIR\\LOG", DOS_READ_WRITE, &h, &created),
              DOS_PATH_NOT_FOUND);

    // A file deleted by another program while it is open has lost its name.
    ASSERT_EQ(dos_open_or_create("C:\\PCB\\CALLER", DOS_READ_WRITE, &h, &created), 0);
    EXPECT_FALSE(dos_handle_unlinked(h));
    ASSERT_EQ(::unlink((root + "/Pcb/Caller").c_str()), 0);
    EXPECT_TRUE(dos_handle_unlinked(h));
    dos_close(h);
}

// A replace gives the new file the old one's name in one step, with the old one's mode.
TEST_F(DosFiles, ReplaceTakesTheOldFilesPlaceAndMode) {
    auto mode_of = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const std::string sys = root + "/Pcb/pcboard.sys";
    ASSERT_EQ(::chmod(sys.c_str(), 0640), 0);
    // Names found without case on both sides, then as written on both sides.
    struct {
        std::string host, dos;
        mode_t mode;
    } news[] = {
        {root + "/Pcb/new.tmp", "C:\\PCB\\NEW.TMP", 0644},
        {root + "/Pcb/NEW.TMP", "C:\\Pcb\\NEW.TMP", 0640},
    };
    for (const auto& n : news) {
        write_host(n.host, "new " + n.host);
        ASSERT_EQ(::chmod(n.host.c_str(), n.mode), 0);
        const char* target = n.mode == 0644 ? "C:\\PCB\\PCBOARD.SYS" : "C:\\Pcb\\pcboard.sys";
        EXPECT_EQ(dos_replace(n.dos.c_str(), target), 0) << n.dos;
        EXPECT_EQ(read_host(sys), "new " + n.host);
        EXPECT_EQ(mode_of(sys), 0640u) << n.dos;
        EXPECT_EQ(host_size(n.host), -1);
    }
    EXPECT_EQ(dos_replace("C:\\PCB\\GONE.TMP", "C:\\PCB\\PCBOARD.SYS"), DOS_FILE_NOT_FOUND);
    write_host(root + "/Pcb/new.tmp", "fresh");
    EXPECT_EQ(dos_replace("C:\\PCB\\NEW.TMP", "C:\\PCB\\FRESH.SYS"), 0);  // nothing to replace
    EXPECT_EQ(read_host(root + "/Pcb/FRESH.SYS"), "fresh");
    // A link in the old file's place is the sysop's arrangement: it stays.
    ASSERT_EQ(::symlink("pcboard.sys", (root + "/Pcb/LINK.SYS").c_str()), 0);
    write_host(root + "/Pcb/new.tmp", "over the link");
    EXPECT_EQ(dos_replace("C:\\PCB\\NEW.TMP", "C:\\PCB\\LINK.SYS"), DOS_ACCESS_DENIED);
    EXPECT_EQ(read_host(root + "/Pcb/LINK.SYS"), "new " + root + "/Pcb/NEW.TMP");
}

TEST_F(DosFiles, PositionsPastFourGigabytes) {
    int16_t h;
    ASSERT_EQ(dos_create("C:\\PCB\\BIG.LOG", &h), 0);
    const int64_t far = 5LL << 30;
    int64_t pos = 0;
    ASSERT_EQ(dos_seek(h, far, 0, &pos), 0);
    EXPECT_EQ(pos, far);
    uint16_t n;
    ASSERT_EQ(dos_write(h, "END", 3, &n), 0);
    ASSERT_EQ(dos_seek(h, 0, 2, &pos), 0);
    EXPECT_EQ(pos, far + 3);
    ASSERT_EQ(dos_seek(h, -3, 1, &pos), 0);
    EXPECT_EQ(pos, far);
    char b[8] = {};
    ASSERT_EQ(dos_read(h, b, 8, &n), 0);
    EXPECT_EQ(std::string(b, n), "END");
    ASSERT_EQ(dos_read(h, b, 8, &n), 0);
    EXPECT_EQ(n, 0);  // the end of the file
    dos_close(h);
}

TEST_F(DosFiles, FullDiskIsAShortWriteNotAnError) {
    int16_t h;
    ASSERT_EQ(dos_open("/dev/full", DOS_WRITE | DOS_DENY_NONE, &h), 0);
    uint16_t n = 77;
    EXPECT_EQ(dos_write(h, "abc", 3, &n), 0);
    EXPECT_EQ(n, 0);
    dos_close(h);
}

// A child process holds a write lock on bytes 10..19 and a read lock on 30..39 until told
// to go: reads meet the write lock, writes meet both, as on DOS.
TEST_F(DosFiles, ReadsAndWritesMeetLocksOfAnotherProgram) {
    std::string path = root + "/Pcb/Main/USERS";
    write_host(path, std::string(40, 'x'));
    fixture::locks_elsewhere other;
    ASSERT_TRUE(other.take(path, {{F_WRLCK, 10, 10}, {F_RDLCK, 30, 10}}));

    int16_t h;
    ASSERT_EQ(open_read("C:\\PCB\\MAIN\\USERS", &h), 0);  // opens take no lock
    char b[10];
    uint16_t n;
    int64_t pos;
    EXPECT_EQ(dos_read(h, b, 10, &n), 0);  // bytes 0..9 are free
    EXPECT_EQ(dos_read(h, b, 10, &n), DOS_ACCESS_DENIED);  // 10..19 are locked
    EXPECT_EQ(dos_read(h, b, 10, &n), DOS_ACCESS_DENIED);  // still there, position kept
    ASSERT_EQ(dos_seek(h, 15, 0, &pos), 0);
    EXPECT_EQ(dos_read(h, b, 1, &n), DOS_ACCESS_DENIED);
    ASSERT_EQ(dos_seek(h, 20, 0, &pos), 0);
    EXPECT_EQ(dos_read(h, b, 10, &n), 0);
    EXPECT_EQ(dos_read(h, b, 10, &n), 0);  // a read lock lets reads through

    int16_t w;
    ASSERT_EQ(dos_open(path.c_str(), DOS_READ_WRITE | DOS_DENY_NONE, &w), 0);
    // clang-format off
    struct { int64_t at; uint16_t count; uint16_t code; } writes[] = {
        {0, 10, DOS_OK}, {5, 10, DOS_ACCESS_DENIED}, {19, 1, DOS_ACCESS_DENIED},
        {20, 10, DOS_OK}, {35, 1, DOS_ACCESS_DENIED}, {40, 5, DOS_OK},
    };
    // clang-format on
    for (const auto& wc : writes) {
        ASSERT_EQ(dos_seek(w, wc.at, 0, &pos), 0);
        n = 77;
        EXPECT_EQ(dos_write(w, "wwwwwwwwww", wc.count, &n), wc.code) << wc.at;
        if (wc.code) {
            EXPECT_EQ(n, 0) << wc.at;
        }
    }
    EXPECT_EQ(read_host(path).substr(10, 10), std::string(10, 'x'));  // the refused write left it
    EXPECT_EQ(dos_lock_file(w, true), DOS_LOCK_VIOLATION);

    EXPECT_EQ(other.release(), 0);
    ASSERT_EQ(dos_seek(h, 10, 0, &pos), 0);
    EXPECT_EQ(dos_read(h, b, 10, &n), 0);  // the lock went with its owner
    EXPECT_EQ(n, 10);
    ASSERT_EQ(dos_seek(w, 10, 0, &pos), 0);
    EXPECT_EQ(dos_write(w, "wwwwwwwwww", 10, &n), 0);
    EXPECT_EQ(dos_lock_file(w, true), 0);
    dos_close(w);
    dos_close(h);
}

TEST_F(DosFiles, FindFirst) {
    write_host(root + "/Pcb/.hidden", "");
    struct {
        const char* name;
        uint8_t attr;
        uint16_t code;
    } cases[] = {
        {"C:\\PCB\\MAIN", 0x3F, 0},  // a directory counts with every attribute
        {"C:\\PCB\\MAIN", 0x00, DOS_FILE_NOT_FOUND},
        {"C:\\PCB\\MAIN\\USERS", 0x00, 0},
        {"C:\\PCB\\.HIDDEN", 0x3F, 0},
        {"C:\\PCB\\.HIDDEN", 0x00, DOS_FILE_NOT_FOUND},
        {"C:\\PCB\\*.SYS", 0x00, 0},
        {"C:\\PCB\\MAIN\\*.*", 0x00, 0},  // names without a dot too
        {"C:\\PCB\\MAIN\\USERS.*", 0x00, 0},
        {"C:\\PCB\\PCB????.S?S", 0x00, 0},
        {"C:\\PCB\\PCB???.SYS", 0x00, 18},
        {"C:\\PCB\\*.DAT", 0x3F, 18},
        {"C:\\PCB\\NOSUCH", 0x3F, DOS_FILE_NOT_FOUND},
        {"C:\\NODIR\\USERS", 0x3F, DOS_PATH_NOT_FOUND},
        {"Q:\\USERS", 0x3F, DOS_PATH_NOT_FOUND},
        {"pcb\\main\\users", 0x3F, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dos_find_first(c.name, c.attr), c.code) << c.name;
}

// A search that goes on through the entries gives each one, in name order, with its date,
// time and size as DOS packs them.
TEST_F(DosFiles, FindFirstAndNextGiveEachEntry) {
    write_host(root + "/Pcb/PCB01.TMP", "12345");
    write_host(root + "/Pcb/pcb00.tmp", "");
    ::mkdir((root + "/Pcb/PCB02.TMP").c_str(), 0755);
    struct tm t {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 22;
    t.tm_hour = 9;
    t.tm_min = 41;
    t.tm_sec = 37;
    t.tm_isdst = -1;
    const struct timespec when[2] = {{std::mktime(&t), 0}, {std::mktime(&t), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/Pcb/PCB01.TMP").c_str(), when, 0), 0);

    dos_find f;
    std::vector<std::string> names;
    for (uint16_t e = dos_find_first("C:\\PCB\\PCB*.TMP", 0, &f); e == 0; e = dos_find_next(&f)) {
        names.push_back(f.name);
        if (f.name == "PCB01.TMP") {
            EXPECT_EQ(f.size, 5u);
            EXPECT_EQ(f.attributes, 0x20);
            EXPECT_EQ(f.date, ((2026 - 1980) << 9) | (12 << 5) | 22);
            EXPECT_EQ(f.time, (9 << 11) | (41 << 5) | (37 / 2));
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"PCB01.TMP", "pcb00.tmp"}));
    EXPECT_EQ(dos_find_next(&f), 18);
    names.clear();
    for (uint16_t e = dos_find_first("C:\\PCB\\PCB*.TMP", 0x10, &f); e == 0; e = dos_find_next(&f))
        names.push_back(f.name + (f.attributes & 0x10 ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"PCB01.TMP", "PCB02.TMP/", "pcb00.tmp"}));
    EXPECT_EQ(dos_find_first("C:\\PCB\\*.DAT", 0, &f), 18);
    EXPECT_EQ(dos_find_first("C:\\PCB\\NOSUCH", 0, &f), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(dos_find_first("C:\\NODIR\\*.*", 0, &f), DOS_PATH_NOT_FOUND);
}

// The host entries under root whose names begin with one of DOS's device names.
std::vector<std::string> device_named_files(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string n = e.path().filename().string();
        for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const char* d : {"NUL", "CON", "PRN", "AUX", "LPT", "COM"})
            if (n.rfind(d, 0) == 0) found.push_back(e.path().string());
    }
    return found;
}

TEST_F(DosFiles, DeviceNamesAreTheDevicesInAnyFolder) {
    crt_test_mode(25);
    bios_printers_reset();
    ::setenv("LPT1", (root + "/printer1").c_str(), 1);
    ::setenv("LPT2", (root + "/printer2").c_str(), 1);
    // clang-format off
    const struct { const char* name; const char* printed_to; } names[] = {
        {"NUL", nullptr},           {"nul.txt", nullptr},          {"C:\\PCB\\NUL", nullptr},
        {"C:\\PCB\\MAIN\\Nul.Log", nullptr}, {"pcb/main/NUL.X", nullptr}, {"C:NUL", nullptr},
        {"C:\\PCB\\PRN.TXT", "/printer1"}, {"lpt1", "/printer1"},      {"C:\\LPT2.LOG", "/printer2"},
    };
    // clang-format on
    for (const auto& c : names) {
        int16_t h = -1;
        ASSERT_EQ(dos_create(c.name, &h), 0) << c.name;
        uint16_t n = 0;
        EXPECT_EQ(dos_write(h, "abc", 3, &n), 0) << c.name;
        EXPECT_EQ(n, 3) << c.name;
        int64_t pos = -1;
        EXPECT_EQ(dos_seek(h, 0, 2, &pos), 0);
        EXPECT_EQ(pos, 0) << c.name;
        char buf[8];
        EXPECT_EQ(dos_read(h, buf, sizeof buf, &n), 0);
        EXPECT_EQ(n, 0) << c.name;
        EXPECT_EQ(dos_close(h), 0);
        ASSERT_EQ(dos_open(c.name, DOS_READ_WRITE | DOS_DENY_NONE, &h), 0) << c.name;
        EXPECT_EQ(dos_close(h), 0);
        EXPECT_EQ(dos_find_first(c.name, 0x3F), 0) << c.name;
        if (c.printed_to) {
            EXPECT_EQ(read_host(root + c.printed_to).substr(0, 3), "abc") << c.name;
            ::unlink((root + c.printed_to).c_str());
            bios_printers_reset();
        }
    }
    for (const char* name :
         {"AUX", "C:\\PCB\\COM1.LOG", "com4.txt"}) {  // the serial ports, unused here
        int16_t h = -1;
        ASSERT_EQ(dos_create(name, &h), 0) << name;
        EXPECT_EQ(dos_close(h), 0);
    }
    EXPECT_EQ(device_named_files(root), std::vector<std::string>{});
    ::unsetenv("LPT2");
    ::unsetenv("LPT1");
    bios_printers_reset();

    // A device in a folder that is not there: the folder is missing, as on DOS.
    int16_t h = -1;
    EXPECT_EQ(dos_open("C:\\NODIR\\NUL", DOS_READ, &h), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_find_first("C:\\NODIR\\NUL", 0x3F), DOS_PATH_NOT_FOUND);
    // A printer that is not there takes nothing: a write fault.
    ASSERT_EQ(dos_create("PRN", &h), 0);
    uint16_t n = 9;
    EXPECT_NE(dos_write(h, "x", 1, &n), 0);
    EXPECT_EQ(n, 0);
    dos_close(h);
    // A device is never deleted or renamed; a host path of that name is a file.
    EXPECT_NE(dos_delete("C:\\PCB\\NUL"), 0);
    EXPECT_NE(dos_rename("C:\\PCB\\PCBOARD.SYS", "C:\\PCB\\NUL"), 0);
    ASSERT_EQ(dos_create((root + "/NUL").c_str(), &h), 0);
    dos_close(h);
    EXPECT_EQ(device_named_files(root), std::vector<std::string>{root + "/NUL"});

    // Names that only begin like a device's are files.
    for (const char* name : {"NULL.TXT", "CONFIG.SYS", "COM5", "LPT4.TXT", "AUXFILE", "PRN1"}) {
        ASSERT_EQ(dos_create(name, &h), 0) << name;
        dos_close(h);
        EXPECT_TRUE(std::filesystem::exists(root + "/" + name)) << name;
    }
    crt_test_leave();
}

TEST_F(DosFiles, ConIsTheLocalConsole) {
    crt_test_mode(25);
    int16_t h = -1;
    ASSERT_EQ(dos_create("C:\\PCB\\CON.TXT", &h), 0);
    uint16_t n = 0;
    EXPECT_EQ(dos_write(h, "Hi\r\n", 4, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(crt_cell_at(1, 1).ch, 'H');
    EXPECT_EQ(std::string(crt_test_stdout()), "Hi\r\n");
    dos_close(h);

    // Read a line at a time, as typed, with its line end; no keys left is the end.
    crt_push_keys("ab\bc\rnext\r");
    ASSERT_EQ(dos_open("con", DOS_READ, &h), 0);
    char buf[16];
    EXPECT_EQ(dos_read(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "ac\r\n");
    EXPECT_EQ(dos_read(h, buf, 2, &n), 0);
    EXPECT_EQ(std::string(buf, n), "ne");
    EXPECT_EQ(dos_read(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "xt\r\n");
    EXPECT_EQ(dos_read(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0);
    dos_close(h);
    EXPECT_EQ(device_named_files(root), std::vector<std::string>{});
    crt_test_leave();
}

TEST_F(DosFiles, TruenameIsOneSpellingOfEachName) {
    ASSERT_EQ(dos_chdir("C:\\PCB"), 0);
    const std::string secrets = "C:\\PCB\\GEN\\SECRETS.TXT";
    const struct {
        std::string name, want;
    } cases[] = {
        {"C:\\PCB\\GEN\\SECRETS.TXT", secrets},
        {"C:\\PCB\\GEN\\..\\GEN\\SECRETS.TXT", secrets},
        {"c:/pcb/gen/./secrets.txt", secrets},
        {"C:\\PCB\\GEN/SECRETS.TXT", secrets},
        {"C:\\PCB\\\\GEN\\SECRETS.TXT", secrets},
        {"\\PCB\\GEN\\SECRETS.TXT", secrets},  // the current drive
        {"GEN\\SECRETS.TXT", secrets},  // the current directory
        {"C:GEN\\SECRETS.TXT", secrets},  // the drive's current directory
        {root + "/Pcb/GEN/SECRETS.TXT", secrets},  // a host path on the mapped drive
        {"C:\\..\\..\\SECRETS.TXT", "C:\\SECRETS.TXT"},  // the root has no parent
        {"C:\\PCB\\GEN\\", "C:\\PCB\\GEN"},
        {"C:\\", "C:\\"},
        {"C:", "C:\\PCB"},
        {"D:\\ELSEWHERE\\F.TXT", "D:\\ELSEWHERE\\F.TXT"},  // an unmapped drive is still a drive
        {"/usr/share/../lib/x", "/USR/LIB/X"},  // on no drive: a host path
    };
    for (const auto& c : cases) EXPECT_EQ(dos_truename(c.name), c.want) << c.name;
    ::setenv("DOSDRIVE_A", "/", 1);  // a drive that is the whole host
    EXPECT_EQ(dos_truename("/usr/share/../lib/x"), "A:\\USR\\LIB\\X");
    EXPECT_EQ(dos_truename(root + "/Pcb/GEN/SECRETS.TXT"), secrets);  // C: holds it more closely
    ::unsetenv("DOSDRIVE_A");
    ::unsetenv("DOSDRIVE_C");
    EXPECT_EQ(dos_truename("\\tmp\\x"), "/TMP/X");  // the current drive is the host's root
}

TEST_F(DosFiles, CurrentDirectoryAsDosName) {
    std::string d;
    ASSERT_EQ(dos_chdir("C:\\PCB\\MAIN"), 0);
    ASSERT_EQ(dos_get_cwd(&d), 0);
    EXPECT_EQ(d, "C:\\Pcb\\Main");
    // A name on the drive without a leading backslash is relative to its current directory.
    EXPECT_EQ(dos_host_path("C:USERS"), root + "/Pcb/Main/USERS");
    ASSERT_EQ(dos_chdir("C:\\"), 0);
    ASSERT_EQ(dos_get_cwd(&d), 0);
    EXPECT_EQ(d, "C:\\");
    EXPECT_EQ(dos_chdir("C:\\NODIR"), DOS_PATH_NOT_FOUND);
    ::unsetenv("DOSDRIVE_C");
    ASSERT_EQ(dos_get_cwd(&d), 0);
    char buf[4096];
    EXPECT_EQ(d, ::getcwd(buf, sizeof buf));  // off the mapped drive: the host path
    ASSERT_EQ(dos_chdir(d.c_str()), 0);
}

// The drive's folder however its mapping spells it: the cwd lies under the folder it names.
TEST_F(DosFiles, CurrentDirectoryUnderADriveMappedAnyWay) {
    ASSERT_EQ(::symlink(root.c_str(), (root + "/Link").c_str()), 0);
    ASSERT_EQ(::chdir((root + "/Pcb/Main").c_str()), 0);
    char buf[4096];
    const std::string host_cwd = ::getcwd(buf, sizeof buf);
    std::string whole_host = "C:\\" + host_cwd.substr(1);  // the drive is the whole host
    for (char& ch : whole_host)
        if (ch == '/') ch = '\\';
    const struct {
        std::string mapping, cwd;
    } cases[] = {
        {root, "C:\\Pcb\\Main"},
        {root + "/", "C:\\Pcb\\Main"},
        {root + "//Pcb/../", "C:\\Pcb\\Main"},
        {root + "/Link", "C:\\Pcb\\Main"},
        {root + "/Pcb", "C:\\Main"},
        {root + "/Pcb/Main", "C:\\"},
        {root + "/Pc", host_cwd},  // a name that only begins like the cwd's folder
        {root + "/Pcb/Main/x", host_cwd},
        {"/", whole_host},
    };
    for (const auto& c : cases) {
        ::setenv("DOSDRIVE_C", c.mapping.c_str(), 1);
        std::string d;
        ASSERT_EQ(dos_get_cwd(&d), 0);
        EXPECT_EQ(d, c.cwd) << c.mapping;
    }
}

}  // namespace

// A read at a file's end that the program already knows (from the open's size or a short
// read) is answered only until the program does anything else: after a wait or a call on
// another file, a file that grew meanwhile gives its new bytes, and a lock another program
// took past the old end stops the read, as on DOS.
TEST_F(DosFiles, AKnownEndIsAskedAgainOnceTheProgramHasDoneAnythingElse) {
    const std::string path = root + "/Pcb/Main/GROWS";
    write_host(path, "0123456789");
    int16_t h;
    ASSERT_EQ(open_read("C:\\PCB\\MAIN\\GROWS", &h), 0);
    char b[16];
    uint16_t n = 0;
    ASSERT_EQ(dos_read(h, b, 10, &n), 0);
    ASSERT_EQ(n, 10);
    struct {
        const char* what;
        void (*between)();
    } cases[] = {
        {"a wait", [] { platform_wait(0); }},
        {"a call on another file",
         [] {
             int16_t o;
             if (dos_open("C:\\PCB\\MAIN\\USERS", DOS_READ, &o) == 0) dos_close(o);
         }},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::app) << "ab";
        c.between();
        EXPECT_EQ(dos_read(h, b, 16, &n), 0) << c.what;
        EXPECT_EQ(std::string(b, n), "ab") << c.what;  // a short read: the end is known again
    }

    fixture::locks_elsewhere other;
    ASSERT_TRUE(other.take(path, {{F_WRLCK, 14, 10}}));  // wholly past the end
    platform_wait(0);
    EXPECT_EQ(dos_read(h, b, 10, &n), DOS_ACCESS_DENIED);
    EXPECT_EQ(other.release(), 0);
    EXPECT_EQ(dos_read(h, b, 10, &n), 0);
    EXPECT_EQ(n, 0);
    dos_close(h);
}

// Seeks of a regular file are worked out without the host where it could only agree: one
// before the start fails as the host's does and leaves the handle where it was, from the
// start, from here and from the end; one past the end is where the next write lands.
TEST_F(DosFiles, SeeksBeforeTheStartFailAndPastTheEndWriteThere) {
    int16_t h;
    ASSERT_EQ(dos_create("C:\\PCB\\SEEKS", &h), 0);
    uint16_t n = 0;
    ASSERT_EQ(dos_write(h, "0123456789", 10, &n), 0);
    int64_t pos = -1;
    ASSERT_EQ(dos_seek(h, 6, 0, &pos), 0);
    struct {
        int64_t offset;
        uint8_t method;
    } before_start[] = {{-1, 0}, {-7, 1}, {-11, 2}};
    for (const auto& c : before_start) {
        EXPECT_EQ(dos_seek(h, c.offset, c.method, &pos), EINVAL) << int(c.method);
        ASSERT_EQ(dos_seek(h, 0, 1, &pos), 0);
        EXPECT_EQ(pos, 6) << int(c.method);
    }
    char b[4] = {};
    ASSERT_EQ(dos_read(h, b, 2, &n), 0);
    EXPECT_EQ(std::string(b, n), "67");
    ASSERT_EQ(dos_seek(h, 4, 2, &pos), 0);
    EXPECT_EQ(pos, 14);
    ASSERT_EQ(dos_write(h, "xy", 2, &n), 0);
    ASSERT_EQ(dos_seek(h, -3, 1, &pos), 0);
    ASSERT_EQ(dos_read(h, b, 4, &n), 0);
    EXPECT_EQ(std::string(b, n), std::string("\0xy", 3));
    dos_close(h);
    EXPECT_EQ(read_host(root + "/Pcb/SEEKS"), std::string("0123456789\0\0\0\0xy", 16));
}
