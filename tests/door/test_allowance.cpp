// The ratio door's decision in-process: the configuration table, the comment keyword, the
// security-level file, the allowance, the lines shown and the new counter.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "door/kilomark.h"
#include <vextra/state/door_state.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/process.h>
#include <vextra/support/convert.h>
#include "tests/common/board.h"
#include "tests/common/door_env.h"

using namespace vextra;

namespace {

struct allowance_case {
    const char* what;
    std::vector<std::string> table;
    std::string mode;
    std::string comment2;
    std::string pwrd;  // the security-level file's text; empty: level 20 with 1000k
    double day_bytes, up_bytes, dl_bytes;
    std::vector<std::string> lines;  // after the banner
    double day_bytes_after;
};

// A case prints as what it shows: a failure says which, and ctest names stay the same each build.
void PrintTo(const allowance_case& c, std::ostream* os) { *os << c.what; }

const std::string banner = "$MAGENTA$Kilomark v3.5 - Test Board";
const std::string not_listed = "Your security level is not listed in the ratio-table!";
const std::string no_limit = "You don't have a download/upload-ratio limit!";
const std::string nothing = "You aren't now allowed to download anything!";
std::string ratio_line(const char* r) {
    return std::string("You are allowed to download $WHITE$") + r +
           " $CYAN$bytes for each $WHITE$ONE $CYAN$byte you upload.";
}
std::string allow(const char* k) {
    return std::string("You are now allowed to download $WHITE$") + k + " $CYAN$kilobytes.";
}
std::string allow_max(const char* k, const char* max) {
    return std::string("You are now allowed to download $WHITE$") + k +
           " $CYAN$kilobytes (max. $WHITE$" + max + "$CYAN$k at a time).";
}
const std::string unlimited = "You are now allowed to download $WHITE$UNLIMITED $CYAN$kilobytes.";

// clang-format off
const allowance_case cases[] = {
    {"not listed: the day's limit less today's downloads", {}, "3", "", "", 51200, 0, 0,
     {"$CYAN$", not_listed, allow("950")}, 51200},
    {"not listed and over the limit: counter lowered to the limit", {"10 2"}, "3", "", "", 2048000, 0, 0,
     {"$CYAN$", not_listed, nothing}, 1024000},
    {"ratio 0 opens the whole limit again", {"20 0"}, "3", "", "", 51200, 0, 0,
     {"$CYAN$", no_limit, allow("1000")}, 0},
    {"positive ratio within the limit", {"20 2.5"}, "3", "", "", 0, 102400, 51200,
     {"$CYAN$", ratio_line("2.5"), allow("200")}, 819200},
    {"positive ratio above the limit is capped", {"20 3"}, "3", "", "", 0, 1024000, 0,
     {"$CYAN$", ratio_line("3.0"), allow_max("3000", "1000")}, 0},
    {"upload credit used up", {"20 2"}, "3", "", "", 0, 10240, 40960, {"$CYAN$", ratio_line("2.0"), nothing}, 1024000},
    {"negative ratio counts as not listed", {"20 -2"}, "3", "", "", 51200, 0, 0,
     {"$CYAN$", not_listed, allow("950")}, 51200},
    {"later table line wins", {"20 1", "  20   4  ", "30 9"}, "3", "", "", 0, 10240, 0,
     {"$CYAN$", ratio_line("4.0"), allow("40")}, 983040},
    {"comment keyword with colon wins over the table", {"20 0"}, "3", "kilomark: 2.5 fast", "", 0, 102400, 51200,
     {"$CYAN$", ratio_line("2.5"), allow("200")}, 819200},
    {"comment keyword without colon is no number: the table decides", {"20 5"}, "3", "KILOMARK 2.5", "", 51200,
     10240, 0, {"$CYAN$", ratio_line("5.0"), allow("50")}, 972800},
    {"comment keyword with nothing after the colon: the table decides", {"20 2"}, "3", "Kilomark:", "", 0, 10240, 0,
     {"$CYAN$", ratio_line("2.0"), allow("20")}, 1003520},
    {"mistyped table ratios are passed over", {"20 3", "20 2,5", "20 2.5x", "20 1e999", "20 "}, "3", "", "", 0,
     10240, 0, {"$CYAN$", ratio_line("3.0"), allow("30")}, 993280},
    {"a mistyped ratio alone leaves the level not listed", {"20 2,5"}, "3", "", "", 51200, 0, 0,
     {"$CYAN$", not_listed, allow("950")}, 51200},
    {"table levels wrap at 16 bits: 65556 is level 20", {"65556 3"}, "3", "", "", 0, 10240, 0,
     {"$CYAN$", ratio_line("3.0"), allow("30")}, 993280},
    {"a tab is no separator", {"20\t3"}, "3", "", "", 0, 0, 0, {"$CYAN$", not_listed, allow("1000")}, 0},
    {"unlimited level: no ratio line, counter kept", {"20 2"}, "3", "", "PWD,20,60,32767,0\r\n", 51200, 0, 0,
     {"$CYAN$", unlimited}, 51200},
    {"limits past 16 bits are unlimited", {"20 2"}, "3", "", "A,20,60,40000,0\r\n",
     51200, 0, 0, {"$CYAN$", unlimited}, 51200},
    {"a limit of 99999999999 is unlimited too", {"30 2"}, "3", "", "B,20,60,99999999999,0\r\n", 51200, 0, 0,
     {"$CYAN$", unlimited}, 51200},
    {"level not in the security file: max 0k", {"20 2"}, "3", "", "PWD,10,60,500,0\r\n", 0, 10240, 0,
     {"$CYAN$", ratio_line("2.0"), allow_max("20", "0")}, 0},
    {"four fields a line: the limit runs to the line end", {}, "3", "", ",10,60,500\r\n,20,60,9999\r\n", 0, 0, 0,
     {"$CYAN$", not_listed, allow("9999")}, 0},
    {"no fourth field: no limit", {}, "3", "", ",20,60\r\n", 0, 0, 0, {"$CYAN$", not_listed, nothing}, 0},
    {"last matching security line wins", {}, "3", "", "A,20,60,100,0\r\nB,20,60,300,0\r\n", 0, 0, 0,
     {"$CYAN$", not_listed, allow("300")}, 0},
    {"12.5 kilobytes shows as 13, counter unrounded", {}, "3", "", "PWD,20,60,20,0\r\n", 7680, 0, 0,
     {"$CYAN$", not_listed, allow("13")}, 7680},
    {"mode 0: banner only, counter still rewritten", {"20 0"}, "0", "", "", 51200, 0, 0, {}, 0},
    {"mode 1: ratio line only", {"20 0"}, "1", "", "", 51200, 0, 0, {"$CYAN$", no_limit}, 0},
    {"mode 2: allowance line only", {"20 0"}, "2", "", "", 51200, 0, 0, {"$CYAN$", allow("1000")}, 0},
    {"mode 12 is 0", {"20 0"}, "12", "", "", 0, 0, 0, {}, 0},
    {"mode 259 is 3", {"20 0"}, "259", "", "", 0, 0, 0, {"$CYAN$", no_limit, allow("1000")}, 0},
};
// clang-format on

class allowance : public door_env, public ::testing::WithParamInterface<allowance_case> {
  protected:
    void SetUp() override {
        door_env::SetUp();
        // A fatal failure writes "$door.err" in the current folder: the board's, here.
        std::filesystem::current_path(b.dir());
        // The door's names of its files are DOS names on drive C:, which hold 50 characters.
        setenv("DOSDRIVE_C", b.dir().c_str(), 1);
        door.local_mode = true;
        door.security_level = 20;
        savestr(door.board_cfg.board_name, "Test Board");
    }
    void TearDown() override {
        unsetenv("DOSDRIVE_C");
        door_env::TearDown();
    }
    fixture::board b;
};

TEST_P(allowance, LinesAndCounter) {
    const allowance_case& c = GetParam();
    b.write("KILOMARK.CFG",
            fixture::door_config({.method = "I", .display_mode = c.mode, .table = c.table}));
    b.write("PWRD", c.pwrd.empty() ? fixture::security_file({{20, 1000}}) : c.pwrd);
    fixture::user_fields u{.comment2 = c.comment2,
                           .day_bytes = c.day_bytes,
                           .dl_bytes = c.dl_bytes,
                           .up_bytes = c.up_bytes};
    fixture::bytes rec = fixture::user_record(u);
    std::copy(rec.begin(), rec.end(), door.user_rec);
    door.config_file = "C:\\KILOMARK.CFG";
    savestr(door.board_cfg.security_file_path, "C:\\PWRD");

    std::vector<text<255>> shown = kilomark_run();
    std::vector<std::string> got;
    for (const auto& l : shown) got.push_back(l.str());
    std::vector<std::string> want = {banner};
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(got, want) << c.what;
    EXPECT_EQ(mbf8_to_real(door.user_rec + USER_DAY_BYTES), c.day_bytes_after) << c.what;
    EXPECT_EQ(door.door_name, "Kilomark");
}

// Each case is named after what it shows, so a failure names the case.
std::string case_name(const ::testing::TestParamInfo<allowance_case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(table, allowance, ::testing::ValuesIn(cases), case_name);

TEST_F(allowance, LevelZeroTakesALineWithoutBlankAsItsRatio) {
    door.security_level = 0;
    b.write("KILOMARK.CFG", fixture::door_config({.display_mode = "1", .table = {"5"}}));
    b.write("PWRD", "PWD,0,60,100,0\r\n");
    door.config_file = "C:\\KILOMARK.CFG";
    savestr(door.board_cfg.security_file_path, "C:\\PWRD");
    kilomark_run();
    EXPECT_EQ(kilomark.ratio, 5.0);
    EXPECT_EQ(kilomark.day_limit_k, 100);
}

// NONE is an empty configuration only while no file has that name (relative: the folder
// the door runs in); a file named NONE is read like any other.
TEST_F(allowance, ConfigNamedNoneIsReadWhenItExists) {
    b.write("PWRD", fixture::security_file({{20, 1000}}));
    door.config_file = "NONE";
    savestr(door.board_cfg.security_file_path, "C:\\PWRD");
    std::vector<text<255>> shown = kilomark_run();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(kilomark.ratio, -1.0);
    EXPECT_EQ(kilomark.display_mode, 0);

    b.write("NONE", fixture::door_config({.display_mode = "1", .table = {"20 2"}}));
    shown = kilomark_run();
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(kilomark.ratio, 2.0);
    EXPECT_EQ(kilomark.display_mode, 1);
}

TEST_F(allowance, UnreadableFilesAreFatalWithTheirCodes) {
    b.write("PWRD", fixture::security_file({{20, 1000}}));
    savestr(door.board_cfg.security_file_path, "C:\\PWRD");
    door.config_file = "C:\\MISSING.CFG";
    try {
        kilomark_run();
        FAIL() << "returned";
    } catch (const program_ended& e) {
        EXPECT_EQ(e.code, 99);
    }
    EXPECT_EQ(door.par5, 10001);

    b.write("KILOMARK.CFG", fixture::door_config({}));
    door.config_file = "C:\\KILOMARK.CFG";
    savestr(door.board_cfg.security_file_path, "C:\\NOPWRD");
    EXPECT_THROW(kilomark_run(), program_ended);
    EXPECT_EQ(door.par5, 10002);
}

}  // namespace

// Start-up's look at the first line may read the whole file; the door then reads what it
// read. The table and mode come out as the file's own reading gives them, whatever the
// file's size (a buffer's worth exactly, one byte more, a first line longer than a buffer)
// or end (empty, a Ctrl-Z before the table's end), and the bytes serve one reading only.
TEST_F(allowance, TheFirstLinesLookServesTheDoorsReadingAsTheFileWould) {
    b.write("PWRD", fixture::security_file({{20, 1000}}));
    savestr(door.board_cfg.security_file_path, "C:\\PWRD");
    door.config_file = "C:\\KILOMARK.CFG";
    const std::string head = "I\r\n\r\n\r\n3\r\n";
    auto padded_to = [&](std::size_t size) {
        std::string t = head + "20 2.5\r\n";
        t += std::string(size - t.size() - 7, ' ') + "\r\n20 4\r\n";
        return t;
    };
    const std::string files[] = {
        "",
        head + "20 2.5\r\n",
        head +
            "20 2.5\r\n\x1a"
            "20 4\r\n",
        padded_to(128),
        padded_to(129),
        std::string(200, 'I') + "\r\n\r\n\r\n1\r\n20 3\r\n",
    };
    for (const std::string& f : files) {
        SCOPED_TRACE(f.size());
        b.write("KILOMARK.CFG", f);
        kilomark_run();
        const kilomark_vars from_file = kilomark;
        read_config_first_line();
        kilomark_run();
        EXPECT_EQ(kilomark.ratio, from_file.ratio);
        EXPECT_EQ(kilomark.display_mode, from_file.display_mode);
        // Read once: a second reading is the file's as it is now.
        b.write("KILOMARK.CFG", head + "20 7\r\n");
        kilomark_run();
        EXPECT_EQ(kilomark.ratio, 7.0);
    }
}
