// The fatal way out: "$door.err", the console, the caller, the caller log, the pause and
// the exit code; the record operations' reports; the capture file as message channel.

#include <string>

#include <vextra/failure/failure.h>
#include <vextra/platform/process.h>
#include <vextra/support/dosfile.h>
#include "tests/common/board_test.h"
#include "tests/common/file_size_limit.h"

using namespace vextra;

namespace {

using namespace std::string_literals;

class failure : public board_test {
  protected:
    void SetUp() override {
        board_test::SetUp();
        door.door_name = "Vextra";
        door.framework_date = "3.40 of 04-01-91";
        savestr(door.board_cfg.caller_log_path, "C:\\CALLER");
        sys_flag_set(SYS_DISPLAY_FLAG, true);
    }
};

TEST_F(failure, FatalErrorWritesEveryChannelAndEnds99) {
    set_file_name("C:\\X.CFG");
    // The sysop is at the keyboard: the pause ends at once (the output takes a few keys).
    crt_push_keys(std::string(100, 'k'));
    const int32_t before = millis_now();
    EXPECT_EQ(ends_with([] { cant_open_error(10000); }), 99);
    EXPECT_LT(millis_now() - before, 1000) << "a waiting key cuts the pause short";

    const std::string err = door_err();
    const std::size_t eol = err.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    EXPECT_NE(err.substr(0, eol).find(" in Vextra 3.40 of 04-01-91"), std::string::npos) << err;
    EXPECT_EQ(err.substr(eol + 2), " Error: [10,000] Can't open: C:\\X.CFG\r\n");

    const std::string_view out = crt_test_stdout();
    EXPECT_EQ(out.substr(0, 3), "\a\a\r");
    EXPECT_NE(out.find(" in Vextra 3.40 of 04-01-91\r\n"), std::string::npos);
    EXPECT_NE(out.find("Error: [10,000] Can't open: C:\\X.CFG"), std::string::npos);
    EXPECT_NE(out.find("(15 second delay) Press (Enter): \a\a"), std::string::npos);
    EXPECT_EQ(out.find("Fatal Error!"), std::string_view::npos) << "local caller";

    const std::string log = b.read_text("CALLER");
    std::string want = "      Error: [10,000] Can't open: C:\\X.CFG";
    want.resize(62, ' ');
    EXPECT_EQ(log, want + "\r\n");
    EXPECT_TRUE(crt_keypressed()) << "the key is left unread";
}

// The header's node is PCBOARD.DAT's once it has been read, and nothing before: never the
// token itself.
TEST_F(failure, HeaderShowsTheNodeWhenKnownAndNoTokenBefore) {
    door.full_name = "JOHN DOE";
    const std::string when = "12-22-26 10:00";  // the fixed clock
    crt_push_keys(std::string(100, 'k'));
    EXPECT_EQ(ends_with([] { fatal_error("x"); }), 99);
    savestr(door.board_cfg.node_text, "12 ");
    crt_push_keys(std::string(100, 'k'));
    EXPECT_EQ(ends_with([] { fatal_error("y"); }), 99);
    const std::string err = door_err();
    EXPECT_EQ(err, when + " () JOHN DOE in Vextra 3.40 of 04-01-91\r\n x\r\n" + when +
                       " (12) JOHN DOE in Vextra 3.40 of 04-01-91\r\n y\r\n");
}

TEST_F(failure, RemoteCallerIsToldAndTheErrorFileIsExtended) {
    b.write("$door.err", std::string("old line\r\n\x1a"));
    door.local_mode = false;
    const int32_t before = millis_now();
    EXPECT_EQ(ends_with([] { fatal_error("Something broke"); }), 99);
    EXPECT_GE(millis_now() - before, 15000) << "no key: the whole pause";
    const std::string err = door_err();
    EXPECT_EQ(err.substr(0, 10), "old line\r\n");
    EXPECT_NE(err.find("\r\n Something broke\r\n"), std::string::npos);
    EXPECT_NE(crt_test_stdout().find("Fatal Error!  Returning to system..."),
              std::string_view::npos);
}

// The caller's name in the report's first line and a name in the message are text: never
// read for macros, and no control character of theirs reaches "$door.err" or the log.
TEST_F(failure, NamesInTheReportAreText) {
    door.full_name = "EVIL\x1b[2J";
    door.ansi_graphics = true;
    crt_push_keys(std::string(100, 'k'));
    set_file_name("C:\\$RED$@SYSDATE@\x07X");
    EXPECT_EQ(ends_with([] { cant_open_error(10000); }), 99);
    const std::string err = door_err();
    EXPECT_NE(err.find(" EVIL.[2J in Vextra"), std::string::npos) << err;
    EXPECT_NE(err.find("Can't open: C:\\$RED$@SYSDATE@.X\r\n"), std::string::npos) << err;
    const std::string log = b.read_text("CALLER");
    EXPECT_NE(log.find("Can't open: C:\\$RED$@SYSDATE@.X"), std::string::npos) << log;
    for (const std::string* s : {&err, &log})
        for (char c : *s) EXPECT_TRUE(c == '\r' || c == '\n' || c >= 32) << *s;
}

TEST_F(failure, ErrorFileThatCannotBeOpenedIsSkipped) {
    std::filesystem::create_directory(b.dir() / "$door.err");
    crt_push_keys(std::string(100, 'k'));
    EXPECT_EQ(ends_with([] { fatal_error("x"); }), 99);
    EXPECT_NE(b.read_text("CALLER").find("      x"), std::string::npos);
}

TEST_F(failure, ReadRecordReports) {
    b.write("REC", std::string(50, 'r'));
    char buf[10];
    crt_push_keys(std::string(100, 'k'));
    EXPECT_EQ(ends_with([&] { read_record("C:\\REC", 5, buf, 10); }), 99);
    EXPECT_NE(door_err().find("ATTEMPTED READ BEYOND EOF, FN=C:\\REC N=5 EOF=5"), std::string::npos)
        << door_err();
    EXPECT_EQ(ends_with([&] { read_record("C:\\NONE", 0, buf, 10); }), 99);
    EXPECT_NE(door_err().find("[9,999] Can't open: C:\\NONE"), std::string::npos);
    read_record("C:\\REC", 4, buf, 10);
    EXPECT_EQ(std::string(buf, 10), std::string(10, 'r'));
}

TEST_F(failure, ShortReadReportsCountsAndPosition) {
    b.write("REC", std::string(15, 'r'));
    char buf[10];
    const int16_t h = open_or_fail("C:\\REC", 0, 1);
    file_seek(h, 10, 0);
    EXPECT_EQ(ends_with([&] { read_or_fail(h, buf, 10); }), 99);
    EXPECT_NE(door_err().find("READ FAILURE, FN=C:\\REC B=10 N=5 P=10"), std::string::npos)
        << door_err();
}

// A record write cut short by a file-size limit, on a handle its old bytes could not be read
// through (opened for writing only): the part written cannot be put back, but nothing after
// the record is lost, and the file keeps its size.
TEST_F(failure, AShortRecordWriteWithoutTheOldBytesCutsNothingOff) {
    b.write("REC", std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c'));
    crt_push_keys(std::string(100, 'k'));
    const int16_t h = open_or_fail("C:\\REC", 1, 1);
    int code = 0;
    {
        const fixture::file_size_limit small(150);
        ASSERT_TRUE(small.set());
        code = ends_with([&] { write_record_at(h, 1, std::string(100, 'N').data(), 100); });
    }
    EXPECT_EQ(code, 99);
    const std::string rec = b.read_text("REC");
    ASSERT_EQ(rec.size(), 300u);
    EXPECT_EQ(rec.substr(0, 100), std::string(100, 'a'));
    EXPECT_EQ(rec.substr(200), std::string(100, 'c'));
}

TEST_F(failure, RuntimeErrorBecomesAFatalFailure) {
    set_exit_proc(nullptr);
    install_runtime_error_exit();
    set_runtime_error(203, 0x0001ABCD);
    crt_push_keys(std::string(100, 'k'));
    EXPECT_EQ(ends_with([] { get_exit_proc()(); }), 99);
    EXPECT_NE(door_err().find(" Runtime error: 203 PC=0001:ABCD\r\n"), std::string::npos)
        << door_err();
    EXPECT_EQ(get_exit_proc(), nullptr) << "runs once";
    reset_runtime_error();

    install_runtime_error_exit();
    EXPECT_EQ(ends_with([] { get_exit_proc()(); }), -1) << "a normal end goes on";
}

TEST_F(failure, CaptureFileIsTheMessageChannelWhileOpen) {
    door.capture_name = "C:\\DEBUG.OUT";
    open_capture();
    ASSERT_TRUE(door.capture_open);
    EXPECT_TRUE(door.debug_env);
    message_line("to the capture");
    capture_write("more");
    close_capture();
    EXPECT_FALSE(door.capture_open);
    EXPECT_FALSE(door.debug_env);
    EXPECT_EQ(b.read_text("DEBUG.OUT"), "to the capture\r\nmore");

    door.capture_name = "C:\\NODIR\\DEBUG.OUT";
    open_capture();
    EXPECT_FALSE(door.capture_open);
}

}  // namespace
