// Checked DOS file operations: reports, retries, names, seeks, appending position, DOS
// memory and tick delays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <vextra/platform/clock.h>
#include <vextra/platform/dosmem.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include "support_fixture.h"

using namespace vextra;

namespace {

using DosFile = SupportFiles;

std::string report(const std::string& err, const std::string& name, const std::string& op) {
    return " DOS error [" + err + "] on file [" + name + "] during [" + op + "]\r\n";
}

TEST(RetryCount, ReadFromTheEnvironment) {
    const std::pair<const char*, int16_t> cases[] = {
        {nullptr, 5}, {"", 5},    {"0", 5},  {"abc", 5},   {"1", 1},
        {"7", 7},     {"-2", -2}, {"3x", 5}, {"70000", 5},
    };
    for (const auto& [v, want] : cases) {
        if (v) ::setenv("RETRY_COUNT", v, 1);
        else ::unsetenv("RETRY_COUNT");
        retry_count = 99;
        dosfile_init(false);
        EXPECT_EQ(retry_count, want) << (v ? v : "(unset)");
    }
    ::unsetenv("RETRY_COUNT");
    retry_count = 5;
}

TEST_F(DosFile, MissingFileFailsSilentlyAndAtOnce) {
    int64_t t0 = clock_now_ms();
    EXPECT_EQ(file_open(path("NOFILE"), 0), -1);
    EXPECT_EQ(messages(), "");
    EXPECT_EQ(clock_now_ms(), t0);
}

TEST_F(DosFile, MissingDirectoryIsReportedOnceAndWaitsThreeSeconds) {
    int64_t t0 = clock_now_ms();
    // Trailing blanks and control characters are no part of the name.
    EXPECT_EQ(file_open(path("NODIR/F") + "  \t\r", 0), -1);
    EXPECT_EQ(messages(), report("DIR NOT FOUND", path("NODIR/F"), "OPEN"));
    EXPECT_EQ(last_dos_error, 3);
    EXPECT_EQ(current_file_name, path("NODIR/F"));
    EXPECT_GE(clock_now_ms() - t0, 3000);
    EXPECT_LT(clock_now_ms() - t0, 3200);
}

TEST_F(DosFile, BlankNameFailsWithoutACallOrReport) {
    EXPECT_EQ(file_open("   ", 0), -1);
    EXPECT_EQ(file_create(" \t"), -1);
    EXPECT_FALSE(dos_exists("  "));
    file_delete("  ");
    EXPECT_EQ(messages(), "");
}

TEST_F(DosFile, OpenCreateReadWriteSeekClose) {
    int16_t h = file_create(path("NEW.DAT"));
    ASSERT_GE(h, 0);
    if (h <= 10) {
        EXPECT_EQ(handle_names[h], path("NEW.DAT"));
    }
    file_write(h, "0123456789", 10);
    EXPECT_FALSE(write_failed);
    file_seek_record(h, 3, 2, 0);
    EXPECT_EQ(last_seek_pos, 6);
    file_write(h, "ab", 2);
    file_seek(h, -1, 2);
    EXPECT_EQ(last_seek_pos, 9);
    file_write(h, "", 0);  // nothing written: the file ends here
    file_close(h);
    EXPECT_EQ(read_host(path("NEW.DAT")), "012345ab8");

    h = file_open(path("NEW.DAT"), 2);
    ASSERT_GE(h, 0);
    char buf[16] = {};
    EXPECT_EQ(file_read(h, buf, sizeof buf), 9);
    EXPECT_EQ(file_read(h, buf, sizeof buf), 0);
    // Record positions are 32-bit products of 16-bit numbers.
    file_seek_record(h, 60000, 400, 0);
    EXPECT_EQ(last_seek_pos, 24000000);
    file_close(h);
    EXPECT_EQ(messages(), "");

    write_host(path("OLD"), "old text");
    h = file_create(path("OLD"));
    file_close(h);
    EXPECT_EQ(host_size(path("OLD")), 0);
    file_delete(path("OLD") + " ");
    EXPECT_EQ(host_size(path("OLD")), -1);
    file_delete(path("OLD"));  // already gone: ignored
    EXPECT_EQ(messages(), "");
}

TEST_F(DosFile, BadHandleIsReportedOnceWithItsNumber) {
    set_file_name(path("LAST.NAME"));
    char buf[4];
    int64_t t0 = clock_now_ms();
    EXPECT_EQ(file_read(99, buf, 4), -1);
    EXPECT_EQ(messages(), report("6", path("LAST.NAME"), "READ"));
    EXPECT_LT(clock_now_ms() - t0, 3200);
    captured_messages().clear();
    file_write(99, "x", 1);
    EXPECT_TRUE(write_failed);
    EXPECT_EQ(last_written, 65535);
    file_seek(99, 0, 0);
    EXPECT_EQ(last_seek_pos, -1);
    file_seek_record(99, 1, 1, 0);
    EXPECT_EQ(last_seek_pos, -1);
    EXPECT_EQ(messages(), report("6", path("LAST.NAME"), "WRITE") +
                              report("6", path("LAST.NAME"), "LSEEK") +
                              report("6", path("LAST.NAME"), "RSEEK"));
    file_close(99);  // ignored, not reported
    EXPECT_EQ(last_dos_error, 6);
}

TEST_F(DosFile, NoAttemptsAllowedReadsNothing) {
    write_host(path("F"), "data");
    int16_t h = file_open(path("F"), 0);
    ASSERT_GE(h, 0);
    retry_count = 0;
    char buf[8] = {};
    EXPECT_EQ(file_read(h, buf, 8), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(file_open(path("F"), 0), -1);
    EXPECT_EQ(messages(), "");
    retry_count = 5;
    EXPECT_EQ(file_read(h, buf, 8), 4);  // the position did not move
    file_close(h);
}

// Another process holds a write lock on the whole file until told to let go.
struct lock_holder {
    pid_t pid = -1;
    int release_fd = -1;
    explicit lock_holder(const std::string& p) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            int fd = ::open(p.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            ::fcntl(fd, F_SETLK, &fl);
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        char c;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ::close(release[0]);
        release_fd = release[1];
    }
    ~lock_holder() {
        if (pid <= 0) return;
        char c = 1;
        (void)!::write(release_fd, &c, 1);
        ::close(release_fd);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST_F(DosFile, ReadUnderAnotherProcesssLockIsRetriedRetryCountTimes) {
    write_host(path("LOCKED"), "locked data");
    int16_t h = file_open(path("LOCKED"), 0);  // opens are deny-none: no lock stops them
    ASSERT_GE(h, 0);
    {
        lock_holder lock(path("LOCKED"));
        ASSERT_GT(lock.pid, 0);
        char buf[16];
        retry_count = 3;
        int64_t t0 = clock_now_ms();
        EXPECT_EQ(file_read(h, buf, sizeof buf), -1);
        std::string one = report("ACCESS DENIED", path("LOCKED"), "READ");
        EXPECT_EQ(messages(), one + one + one);
        EXPECT_GE(clock_now_ms() - t0, 9000);
        captured_messages().clear();
        retry_count = 1;
        EXPECT_EQ(file_read(h, buf, sizeof buf), -1);
        EXPECT_EQ(messages(), one);
    }
    char buf[16] = {};
    EXPECT_EQ(file_read(h, buf, sizeof buf), 11);
    file_close(h);
}

TEST_F(DosFile, ShortWriteOnAFullDiskIsNotReportedButFlagged) {
    int16_t h = file_open("/dev/full", 1);
    ASSERT_GE(h, 0);
    file_write(h, "abc", 3);
    EXPECT_TRUE(write_failed);
    EXPECT_EQ(last_written, 0);
    EXPECT_EQ(messages(), "");
    file_close(h);
}

TEST_F(DosFile, ExistsFindsDirectoriesAndHiddenFilesAndTellsWhenDebugging) {
    write_host(path(".hidden"), "x");
    EXPECT_TRUE(dos_exists(dir));
    EXPECT_TRUE(dos_exists(path(".hidden")));
    EXPECT_FALSE(dos_exists(path("NONE")));
    EXPECT_EQ(messages(), "");
    dosfile_set_debug(true);
    EXPECT_TRUE(dos_exists(dir + "   "));
    EXPECT_FALSE(dos_exists(path("NONE")));
    EXPECT_EQ(messages(),
              "dos_exists(" + dir + ")? -> TRUE\r\ndos_exists(" + path("NONE") + ")? -> FALSE\r\n");
}

int64_t text_end_of(const std::string& p) {
    int16_t h = file_open(p, 2);
    if (h < 0) return -2;
    seek_text_end(h);
    file_seek(h, 0, 1);
    int64_t pos = last_seek_pos;
    file_close(h);
    return pos;
}

TEST_F(DosFile, SeekTextEndStopsAtTheFirstCtrlZOfTheLastBlock) {
    struct c {
        std::string content;
        int64_t want;
    };
    const c cases[] = {
        {"ABC\x1A", 3},
        {"ABC", 3},
        {"", 0},
        {std::string(150, 'a') + "\x1A" + std::string(49, 'b'), 150},
        {"ab\x1A"
         "cd\x1A",
         2},
        // Only the last 128-byte block is looked at.
        {std::string(10, 'a') + "\x1A" + std::string(245, 'b'), 256},
        {std::string(128, 'a') + "\x1A", 128},
        {std::string(128, 'a'), 128},
    };
    for (const c& x : cases) {
        write_host(path("T"), x.content);
        EXPECT_EQ(text_end_of(path("T")), x.want) << x.content.size();
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(DosFile, SeekTextEndPastSixteenMegabytesKeepsTheTruePosition) {
    const int64_t size = (int64_t(16) << 20) + 300;
    std::string p = path("BIG.LOG");
    int fd = ::open(p.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size - 4), 0);
    ASSERT_EQ(::pwrite(fd, "end\x1A", 4, size - 4), 4);
    ::close(fd);
    EXPECT_EQ(text_end_of(p), size - 1);
}

TEST_F(DosFile, SeekTextEndAfterAFailedReadAppendsAtTheEnd) {
    write_host(path("W"),
               "abc\x1A"
               "def");
    int16_t h = file_open(path("W"), 1);  // write only: the block cannot be read
    ASSERT_GE(h, 0);
    captured_messages().clear();
    seek_text_end(h);
    file_seek(h, 0, 1);
    EXPECT_EQ(last_seek_pos, 7);
    file_close(h);
    EXPECT_NE(messages().find("during [READ]"), std::string::npos);
}

TEST_F(DosFile, DosMemoryIsZeroFilledAndCountedInParagraphs) {
    dos_mem_reset();
    int32_t before = largest_dosmem();
    EXPECT_GT(before, 0);
    EXPECT_EQ(before % 16, 0);
    unsigned char* p = nullptr;
    dos_getmem(p, 100);
    std::memset(p, 0xFF, 100);
    release_dosmem(p);
    EXPECT_EQ(p, nullptr);
    release_dosmem(p);  // an empty reference: nothing
    dos_getmem(p, 100);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 100), std::string(100, '\0'));
    EXPECT_EQ(largest_dosmem(), before - 112);
    // The largest request must not wrap to a tiny block.
    unsigned char* big = nullptr;
    dos_getmem(big, 65535);
    EXPECT_EQ(big[65534], 0);
    EXPECT_EQ(largest_dosmem(), before - 112 - 65536);
    release_dosmem(big);
    release_dosmem(p);
    EXPECT_EQ(largest_dosmem(), before);
}

int port_releases = 0;
void count_release() { ++port_releases; }

TEST_F(DosFile, RefusedDosMemoryReleasesThePortSaysWhyAndEnds) {
    dos_mem_reset();
    std::vector<void*> held;
    while (largest_dosmem() >= 60000) held.push_back(dos_getmem(60000));
    int32_t largest = largest_dosmem();
    port_releases = 0;
    set_support_hooks(
        {.standard_output = nullptr, .capture_message = nullptr, .dosmem_refused = count_release});
    testing::internal::CaptureStdout();
    int code = -1;
    try {
        dos_getmem(60000);
    } catch (const program_ended& e) {
        code = e.code;
    }
    std::string out = testing::internal::GetCapturedStdout();
    set_support_hooks({});
    EXPECT_EQ(code, 99);
    EXPECT_EQ(port_releases, 1);
    EXPECT_EQ(out, "\r\ndos_getmem: Can't allocate 60000 bytes.\r\nLargest available block is " +
                       std::to_string(largest) + " bytes.\r\n");
    for (void* p : held) release_dosmem(p);
    dos_mem_reset();
}

TEST_F(DosFile, TickDelayWaitsItsTimeOrUntilTheCountWraps) {
    int64_t t0 = clock_now_ms();
    tick_delay(3000);
    EXPECT_GE(clock_now_ms() - t0, 3000);
    EXPECT_LT(clock_now_ms() - t0, 3120);
    // tick_ms wraps every 65536 ms of its count; a wait that would pass it ends there.
    clock_set_fixed(2026, 3, 4, 0, 1, 0);  // 60 s after midnight: the count is near 60000
    ASSERT_GT(tick_ms(), 58000);
    t0 = clock_now_ms();
    tick_delay(30000);
    EXPECT_LT(clock_now_ms() - t0, 8000);
}

}  // namespace
