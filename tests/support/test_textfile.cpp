// The text file device, the fast line reader and the buffered record file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <vextra/support/dosfile.h>
#include <vextra/support/textfile.h>
#include "support_fixture.h"
#include "tests/common/file_size_limit.h"

using namespace vextra;

namespace {

using TextFile = SupportFiles;

TEST_F(TextFile, OpenResultsTellWhyAnOpenFailed) {
    text_file f;
    text_assign(f, path("MISSING"));
    EXPECT_EQ(current_file_name, path("MISSING"));
    EXPECT_EQ(text_reset(f), 2);
    EXPECT_EQ(f.mode, text_mode::closed);
    EXPECT_EQ(messages(), "");
    text_assign(f, path("NODIR/X"));
    EXPECT_EQ(text_reset(f), 65535);
    EXPECT_EQ(text_rewrite(f), 65535);
    EXPECT_EQ(text_append(f), 65535);
    text_assign(f, "   ");
    uint16_t r = text_reset(f);
    EXPECT_NE(r, 0);
    EXPECT_NE(r, 2);
    EXPECT_NE(r, 65535);
    EXPECT_NE(text_rewrite(f), 0);
    // Nothing may be written through a file that did not open.
    EXPECT_THROW(text_write(f, "x"), runtime_error_exc);
    char buf[8];
    text<255> line;
    EXPECT_THROW(text_readln(f, line), runtime_error_exc);
    (void)buf;
    text_close(f);  // closing a closed file does nothing
}

TEST_F(TextFile, OutputReachesTheFileIn128BytePiecesAndAtClose) {
    text_file f;
    text_assign(f, path("OUT.TXT"));
    ASSERT_EQ(text_rewrite(f), 0);
    text_write(f, std::string(100, 'a'));
    text_flush(f);
    EXPECT_EQ(host_size(path("OUT.TXT")), 0);
    text_write(f, std::string(27, 'b'));
    EXPECT_EQ(host_size(path("OUT.TXT")), 0);
    text_write(f, "c");
    EXPECT_EQ(host_size(path("OUT.TXT")), 128);
    text_writeln(f, std::string(300, 'd'));
    EXPECT_EQ(host_size(path("OUT.TXT")), 384);
    text_close(f);
    EXPECT_EQ(read_host(path("OUT.TXT")),
              std::string(100, 'a') + std::string(27, 'b') + "c" + std::string(300, 'd') + "\r\n");
    EXPECT_EQ(f.mode, text_mode::closed);
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(messages(), "");

    // A full disk: the text keeps going, shown only by the flag.
    text_assign(f, "/dev/full");
    ASSERT_EQ(text_rewrite(f), 0);
    text_write(f, std::string(200, 'z'));
    EXPECT_TRUE(write_failed);
    text_close(f);
    EXPECT_TRUE(write_failed);
    EXPECT_EQ(messages(), "");
}

TEST_F(TextFile, AppendingGoesAfterTheTextAndEndsTheFileThere) {
    const std::pair<std::string, std::string> cases[] = {
        {"ABC\x1A", "ABCX\r\n"},
        {"ABC\x1A"
         "JUNK",
         "ABCX\r\n"},
        {"ABC\r\n", "ABC\r\nX\r\n"},
        {"", "X\r\n"},
    };
    for (const auto& [before, after] : cases) {
        write_host(path("LOG"), before);
        text_file f;
        text_assign(f, path("LOG"));
        ASSERT_EQ(text_append(f), 0);
        text_writeln(f, "X");
        text_close(f);
        EXPECT_EQ(read_host(path("LOG")), after);
    }
    text_file f;
    text_assign(f, path("NEW.LOG"));
    ASSERT_EQ(text_append(f), 0);
    text_write(f, "first");
    text_close(f);
    EXPECT_EQ(read_host(path("NEW.LOG")), "first");
    EXPECT_EQ(messages(), "");
}

// Many programs append a line each to a file that none of them finds there (a caller log
// rotated away overnight): every one of them makes it or opens the one another just made,
// and no line is lost, round after round.
TEST_F(TextFile, ProgramsThatCreateTheFileAtOnceKeepEveryLine) {
    constexpr int programs = 40;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ::unlink(path("CALLER").c_str());
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> kids;
        for (int i = 0; i < programs; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                char c;
                ::close(start[1]);
                if (::read(start[0], &c, 1) != 0) ::_exit(3);  // all start when the pipe closes
                const std::string line = "line " + std::to_string(i);
                ::_exit(text_append_line(path("CALLER"), line) == append_result::written ? 0 : 1);
            }
            ASSERT_GT(pid, 0);
            kids.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (pid_t k : kids) {
            int status = 0;
            ::waitpid(k, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::string log = read_host(path("CALLER"));
        for (int i = 0; i < programs; ++i)
            EXPECT_NE(log.find("line " + std::to_string(i) + "\r\n"), std::string::npos) << i;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), programs) << log;
    }
}

// The door author's append of a line: after the text of a file that is there, into a new
// file when it is missing; a look at the file that says no leaves it as it was; a line the
// disk cannot take leaves no file behind that the append made.
TEST_F(TextFile, AppendLineCases) {
    auto no = [](text_file&) { return false; };
    auto yes = [](text_file& f) { return f.handle != -1; };
    const struct {
        const char* what;
        const char* before;  // nullptr: no file
        bool (*accept)(text_file&);
        append_result result;
        const char* after;  // nullptr: no file
    } cases[] = {
        {"there", "ABC\x1a", nullptr, append_result::written, "ABCX\r\n"},
        {"missing", nullptr, yes, append_result::written, "X\r\n"},
        {"refused", "ABC\x1a", no, append_result::refused, "ABC\x1a"},
        {"refused and missing", nullptr, no, append_result::refused, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path("LOG").c_str());
        if (c.before) write_host(path("LOG"), c.before);
        EXPECT_EQ(text_append_line(path("LOG"), "X", c.accept), c.result);
        if (c.after) EXPECT_EQ(read_host(path("LOG")), c.after);
        else EXPECT_EQ(host_size(path("LOG")), -1);
    }

    // A file-size limit of nothing stands for a full disk.
    ::unlink(path("LOG").c_str());
    write_host(path("OLD"), "ABC\x1a");
    append_result full{}, full_old{};
    {
        const fixture::file_size_limit none(0);
        ASSERT_TRUE(none.set());
        full = text_append_line(path("LOG"), "X");
        full_old = text_append_line(path("OLD"), "X");
    }
    EXPECT_EQ(full, append_result::disk_full);
    EXPECT_EQ(host_size(path("LOG")), -1);
    EXPECT_EQ(full_old, append_result::disk_full);
    EXPECT_EQ(read_host(path("OLD")), "ABC\x1a");
    EXPECT_EQ(messages(), "");
}

TEST_F(TextFile, AppendingToALogPastSixteenMegabytesKeepsAllOfIt) {
    const int64_t size = (int64_t(16) << 20) + 1000;
    std::string p = path("CALLER.LOG");
    {
        FILE* h = std::fopen(p.c_str(), "wb");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(::ftruncate(fileno(h), size - 2), 0);
        std::fseek(h, size - 2, SEEK_SET);
        std::fwrite("\r\n", 1, 2, h);
        std::fclose(h);
    }
    text_file f;
    text_assign(f, p);
    ASSERT_EQ(text_append(f), 0);
    text_writeln(f, "line");
    text_close(f);
    EXPECT_EQ(host_size(p), size + 6);
    std::string tail(8, '\0');
    FILE* h = std::fopen(p.c_str(), "rb");
    std::fseek(h, size - 2, SEEK_SET);
    ASSERT_EQ(std::fread(tail.data(), 1, 8, h), 8u);
    std::fclose(h);
    EXPECT_EQ(tail, "\r\nline\r\n");
}

TEST_F(TextFile, ReadlnTakesLinesUpToCrLfOrLfAndStopsAtCtrlZ) {
    write_host(path("IN"), "A\r\nB\nC" + std::string("\r\n") + std::string(300, 'x') +
                               "\r\nlast\x1A"
                               "hidden");
    text_file f;
    text_assign(f, path("IN"));
    ASSERT_EQ(text_reset(f), 0);
    text<255> line;
    std::vector<std::string> got;
    while (!text_eof(f)) {
        text_readln(f, line);
        got.push_back(line.str());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "C", std::string(255, 'x'), "last"}));
    text_readln(f, line);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(text_eof(f));
    EXPECT_THROW(text_write(f, "no"), runtime_error_exc);
    text_close(f);
    write_host(path("IN2"), "A\r\nB");
    text_assign(f, path("IN2"));
    ASSERT_EQ(text_reset(f), 0);
    text_readln(f, line);
    EXPECT_EQ(line, "A");
    EXPECT_FALSE(text_eof(f));
    text_readln(f, line);
    EXPECT_EQ(line, "B");
    EXPECT_TRUE(text_eof(f));
    text_close(f);
}

std::vector<std::string> lines_of(text_file& f, int n, uint16_t size = 256) {
    std::vector<std::string> out;
    text<255> line;
    for (int i = 0; i < n; ++i) {
        read_text_line(f, line, size);
        out.push_back(line.str());
    }
    return out;
}

TEST_F(TextFile, ReadTextLineCases) {
    const std::string z = "\x1A";
    struct c {
        std::string content;
        uint16_t size;
        std::vector<std::string> want;
    };
    const c cases[] = {
        {"A\r\nB", 256, {"A", "B", z, z}},
        {std::string(255, 'a') + "b" + std::string(44, 'c') + "\r\nnext",
         256,
         {std::string(255, 'a'), std::string(44, 'c'), "next", z}},
        {"AB\x1A"
         "CD\r\n",
         256,
         {"AB", "CD", z}},
        {"\x1A", 256, {z, z}},
        {"\r\n\r\nX", 256, {"", "", "X"}},
        {"a\tb\x01\rc\n",
         256,
         {"a\tb\x01"
          "c",
          z}},
        {"abcdef\r\n", 4, {"abc", "ef", z}},
        {"", 256, {z, z}},
    };
    for (const c& x : cases) {
        write_host(path("RL"), x.content);
        text_file f;
        text_assign(f, path("RL"));
        ASSERT_EQ(text_reset(f), 0);
        EXPECT_EQ(lines_of(f, static_cast<int>(x.want.size()), x.size), x.want)
            << x.content.substr(0, 20);
        text_close(f);
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(TextFile, ReadTextLineAcrossRefillsOfALargerBuffer) {
    std::string content;
    std::vector<std::string> want;
    for (int i = 0; i < 2000; ++i) {
        want.push_back("line " + std::to_string(i) +
                       std::string(static_cast<std::size_t>(i % 37), '.'));
        content += want.back() + "\r\n";
    }
    want.push_back("\x1A");
    write_host(path("BIG.DAT"), content);
    for (uint16_t bufsize : {uint16_t(0), uint16_t(8704)}) {
        text_file f;
        text_assign(f, path("BIG.DAT"));
        unsigned char* buf = nullptr;
        if (bufsize) {
            dos_getmem(buf, bufsize);
            text_set_buffer(f, buf, bufsize);
        }
        ASSERT_EQ(text_reset(f), 0);
        EXPECT_EQ(lines_of(f, static_cast<int>(want.size())), want) << bufsize;
        text_close(f);
        release_dosmem(buf);
    }
}

TEST_F(TextFile, FailingRefillIsTheEndOfTheFile) {
    write_host(path("GONE"), std::string(200, 'q') + "\r\n");
    text_file f;
    text_assign(f, path("GONE"));
    ASSERT_EQ(text_reset(f), 0);
    dos_close(f.handle);  // the handle goes bad under the reader
    text<255> line;
    read_text_line(f, line);
    EXPECT_EQ(line, "\x1A");
    EXPECT_EQ(messages(), "");
    f.mode = text_mode::closed;
}

TEST_F(TextFile, MakeEmptyFileTruncates) {
    write_host(path("E"), "something");
    make_empty_file(path("E"));
    EXPECT_EQ(host_size(path("E")), 0);
    make_empty_file(path("E2"));
    EXPECT_EQ(host_size(path("E2")), 0);
}

// Records of 4 bytes holding their own number.
void write_records(const std::string& p, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.append(reinterpret_cast<const char*>(&i), 4);
    write_host(p, s);
}

// Changes record r on disk behind the reader's back, to show whether a read went to DOS.
void overwrite_record(const std::string& p, int r, int value) {
    FILE* h = std::fopen(p.c_str(), "r+b");
    std::fseek(h, r * 4, SEEK_SET);
    std::fwrite(&value, 4, 1, h);
    std::fclose(h);
}

int read_one(rec_file& f) {
    int v = -1;
    rf_read(f, &v);
    return v;
}

TEST_F(TextFile, RecordFileCapacityIsBoundedBy65024Bytes) {
    write_records(path("NODES"), 1);
    rec_file f;
    rf_open(f, path("NODES"), 2000, 53);
    EXPECT_FALSE(rf_status);
    EXPECT_EQ(f.capacity, 1226);
    rf_close(f);
    rf_open(f, path("NODES"), 20, 4);
    EXPECT_EQ(f.capacity, 20);
    rf_close(f);
}

TEST_F(TextFile, RecordFileReadsAheadAndBehind) {
    std::string p = path("CHAT.DAT");
    write_records(p, 100);
    rec_file f;
    rf_open(f, p, 20, 4);
    ASSERT_FALSE(rf_status);

    rf_seek(f, 50);
    EXPECT_EQ(read_one(f), 50);
    EXPECT_EQ(f.base, 50);
    EXPECT_EQ(f.count, 20);  // records 50 to 69
    overwrite_record(p, 69, 1069);
    for (int r = 51; r <= 68; ++r) EXPECT_EQ(read_one(f), r);
    EXPECT_EQ(read_one(f), 69);  // from the buffer, not from the changed file
    EXPECT_EQ(read_one(f), 70);  // reading ahead
    EXPECT_EQ(f.base, 70);
    overwrite_record(p, 69, 69);

    rf_seek(f, 40);
    EXPECT_EQ(last_seek_pos, 160);
    EXPECT_EQ(read_one(f), 40);
    EXPECT_EQ(last_seek_pos, 140);  // the fill began a quarter buffer behind
    EXPECT_EQ(f.base, 35);
    EXPECT_EQ(f.count, 20);  // records 35 to 54
    EXPECT_EQ(rf_position(f), 41);
    overwrite_record(p, 36, 1036);
    rf_seek(f, 36);
    EXPECT_EQ(last_seek_pos, 140);  // no seek
    EXPECT_EQ(read_one(f), 36);  // and no read
    EXPECT_EQ(rf_position(f), 37);
    rf_seek(f, 55);  // just past the buffer's records: still no DOS call
    EXPECT_EQ(last_seek_pos, 140);
    EXPECT_EQ(read_one(f), 55);  // then a read ahead
    EXPECT_EQ(f.base, 55);

    rf_seek(f, 99);
    EXPECT_EQ(read_one(f), 99);
    EXPECT_FALSE(rf_status);
    EXPECT_EQ(read_one(f), -1);  // nothing copied
    EXPECT_TRUE(rf_status);
    EXPECT_EQ(read_one(f), -1);
    EXPECT_TRUE(rf_status);
    rf_close(f);
    EXPECT_EQ(f.buffer, nullptr);
    EXPECT_EQ(messages(), "");
}

TEST_F(TextFile, RecordFileBehindNearTheStartAndPastTheEnd) {
    std::string p = path("SMALL.DAT");
    write_records(p, 10);
    rec_file f;
    rf_open(f, p, 8, 4);
    EXPECT_EQ(read_one(f), 0);  // straight after the open: from record 0
    rf_seek(f, 9);
    EXPECT_EQ(read_one(f), 9);
    rf_seek(f, 1);  // backward, less than a quarter from the start
    EXPECT_EQ(read_one(f), 1);
    EXPECT_EQ(f.base, 0);
    rf_seek(f, 40);
    EXPECT_EQ(read_one(f), -1);
    EXPECT_TRUE(rf_status);
    rf_seek(f, 30);  // backward, but the file ends before it
    EXPECT_EQ(read_one(f), -1);
    EXPECT_TRUE(rf_status);
    EXPECT_EQ(f.base, 30);
    EXPECT_EQ(f.count, 0);
    rf_seek(f, 3);
    EXPECT_EQ(read_one(f), 3);
    rf_close(f);
}

TEST_F(TextFile, RecordFileThatCannotOpen) {
    rec_file f;
    rf_open(f, path("NONE.DAT"), 20, 4);
    EXPECT_TRUE(rf_status);
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(f.buffer, nullptr);
    EXPECT_EQ(read_one(f), -1);
    EXPECT_TRUE(rf_status);
    rf_close(f);
    write_records(path("OK.DAT"), 2);
    rf_open(f, path("OK.DAT"), 20, 4);
    EXPECT_FALSE(rf_status);
    rf_close(f);
}

}  // namespace
