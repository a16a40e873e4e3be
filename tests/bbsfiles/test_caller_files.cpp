// PCBOARD.SYS and the USERS record: what is read, what is refused, and that everything
// nobody changes goes back byte for byte.
#include <cstring>
#include <string>

#include <vextra/bbsfiles/pcbsys.h>
#include <vextra/bbsfiles/users.h>
#include "tests/common/board_test.h"
#include "tests/common/realboards.h"

using namespace vextra;

namespace {

using fixture::bytes;
using fixture::caller_fields;
using fixture::user_fields;

class caller_files : public board_test {};

TEST_F(caller_files, CallerFieldsFromPcboardSys) {
    caller_fields c;
    c.connect = "2400 ";
    c.first_name = "MARY";
    c.language = "FR";
    b.write("PCBOARD.SYS", fixture::pcboard_sys(c));
    check_pcbsys();
    EXPECT_FALSE(door.local_mode);
    EXPECT_EQ(door.connect_speed, "2400");
    EXPECT_TRUE(door.ansi_graphics);
    EXPECT_EQ(door.first_name, "MARY");
    EXPECT_EQ(door.language, "FR");
    EXPECT_EQ(door.pcbsys_len, 144);
    EXPECT_EQ(door.pcbsys_tail_len, 0);

    c.connect = "Local";
    c.graphics = 'N';
    b.write("PCBOARD.SYS", fixture::pcboard_sys(c));
    check_pcbsys();
    EXPECT_TRUE(door.local_mode);
    EXPECT_FALSE(door.ansi_graphics);
}

TEST_F(caller_files, NoCallerIsFatalAndDeletesDoorBatUnderSomeModes) {
    const struct {
        std::string rec_no;
        std::string name;
        unsigned char mode;
        const char* u;
        bool deleted;
    } cases[] = {
        {"  ", "JOHN DOE", '-', "U=8,224", true},
        {"-1", "JOHN DOE", 'N', "U=12,589", true},
        {"", "", 'R', "U=1", true},
        {"  ", "JOHN DOE", 'G', "U=8,224", false},
    };
    for (const auto& c : cases) {
        caller_fields f;
        f.rec_no_text = c.rec_no;
        f.full_name = c.name;
        b.write("PCBOARD.SYS", fixture::pcboard_sys(f));
        b.write("$DOOR.BAT", std::string("door\r\n"));
        std::filesystem::remove(b.dir() / "$door.err");
        door.exit_mode = c.mode;
        EXPECT_EQ(ends_with([] { check_pcbsys(); }), 99);
        EXPECT_NE(
            door_err().find(std::string(" Not Logged In or Invalid User Number in PCBOARD.SYS! ") +
                            c.u + "\r\n"),
            std::string::npos)
            << door_err();
        EXPECT_EQ(b.exists("$DOOR.BAT"), !c.deleted) << c.mode;
    }
}

TEST_F(caller_files, MissingPcboardSysIsFatal9990) {
    EXPECT_EQ(ends_with([] { check_pcbsys(); }), 99);
    EXPECT_NE(door_err().find("Error: [9,990] Can't open: C:\\PCBOARD.SYS"), std::string::npos)
        << door_err();
}

TEST_F(caller_files, SaltAirFileComesBackWithItsTail) {
    REALBOARDS_OR_SKIP(real);
    std::filesystem::copy_file(real / "saltair" / "PCBOARD.SYS", b.dir() / "PCBOARD.SYS");
    const bytes original = b.read("PCBOARD.SYS");
    ASSERT_EQ(original.size(), 342u);
    check_pcbsys();
    EXPECT_EQ(door.pcbsys_tail_len, 198);
    EXPECT_FALSE(door.local_mode) << "connect 57600";
    EXPECT_EQ(door.connect_speed, "57600");
    EXPECT_EQ(door.first_name, "David");
    EXPECT_EQ(user_rec_no(), 1);
    door.user_rec[USER_LAST_CONF] = original[142];
    save_pcbsys();
    EXPECT_EQ(b.read("PCBOARD.SYS"), original);
}

TEST_F(caller_files, ShortFileStaysShortAndConfWordFollowsLastConf) {
    caller_fields c;
    c.length = 128;
    b.write("PCBOARD.SYS", fixture::pcboard_sys(c));
    load_pcbsys();
    save_pcbsys();
    EXPECT_EQ(b.read("PCBOARD.SYS"), fixture::pcboard_sys(c));

    c.length = 144;
    c.tail = bytes(1200, 0xEE);
    b.write("PCBOARD.SYS", fixture::pcboard_sys(c));
    load_pcbsys();
    door.user_rec[USER_LAST_CONF] = 7;
    save_pcbsys();
    bytes want = fixture::pcboard_sys(c);
    want.resize(1144);
    want[142] = 7;
    want[143] = 0;
    EXPECT_EQ(b.read("PCBOARD.SYS"), want);
}

TEST_F(caller_files, LogoffBlanksTheCallerButKeepsTheSwitches) {
    caller_fields c;
    c.sysop_next = 'X';
    c.tail = bytes(6, 0x01);
    b.write("PCBOARD.SYS", fixture::pcboard_sys(c));
    load_pcbsys();
    logoff_pcbsys();
    bytes want = fixture::pcboard_sys(c);
    std::memset(want.data() + 9, ' ', 119);
    want[142] = 0;
    want[143] = 0;
    EXPECT_EQ(b.read("PCBOARD.SYS"), want);
    EXPECT_EQ(b.read("PCBOARD.SYS")[8], 'X');
}

class users_file : public board_test {
  protected:
    void SetUp() override {
        board_test::SetUp();
        savestr(door.board_cfg.users_path, "C:\\USERS");
    }
    void with_caller(uint16_t rec_no) {
        put_u16(door.pcbsys_image + SYS_USER_REC_NO, rec_no);
        put_field(door.pcbsys_image + SYS_FULL_NAME, 25, "MARY SMITH\x01");
    }
};

TEST_F(users_file, EffectiveLevelAndSubscription) {
    const struct {
        bool switch_on;
        const char* exp;
        int16_t level;
    } cases[] = {
        {true, "261221", 5},  // expired yesterday
        {true, "261222", 30},  // today: not yet
        {true, "000000", 30},  // 0: never
        {true, "      ", 5},  // blanks compare below any date
        // Two-digit years: 00-79 are 20xx, 80-99 are 19xx.
        {true, "091231", 5},
        {true, "010101", 5},
        {true, "270101", 30},
        {true, "790101", 30},
        {true, "991231", 5},
        {true, "800101", 5},
        {false, "261221", 30},
    };
    for (const auto& c : cases) {
        b.write("USERS",
                fixture::users_file({{}, {.security = 30, .exp_date = c.exp, .exp_security = 5}}));
        door.board_cfg.subscription_mode = c.switch_on;
        with_caller(2);
        load_user();
        EXPECT_EQ(door.security_level, c.level) << c.exp << " " << c.switch_on;
        EXPECT_EQ(door.full_name, "MARY SMITH");
    }
}

TEST_F(users_file, ConferenceWordAndRangeCheck) {
    b.write("USERS", fixture::users_file({{.last_conf = 255, .last_conf_word = 7}}));
    with_caller(1);
    load_user();
    EXPECT_EQ(door.current_conf, 0);
}

TEST_F(users_file, RecordBeyondTheEndIsFatal) {
    b.write("USERS", fixture::users_file({{}, {}}));
    for (const uint16_t rec : {uint16_t{3}, uint16_t{0}}) {
        std::filesystem::remove(b.dir() / "$door.err");
        with_caller(rec);
        EXPECT_EQ(ends_with([] { load_user(); }), 99);
        const std::string n = rec == 0 ? "65,535" : "2";
        EXPECT_NE(door_err().find(" Error: ATTEMPTED READ BEYOND EOF, FN=C:\\USERS N=" + n +
                                  " EOF=2\r\n"),
                  std::string::npos)
            << door_err();
    }
}

TEST_F(users_file, LargeFileCountsPastSixteenBits) {
    b.write("USERS", fixture::users_file({{}}));
    std::filesystem::resize_file(b.dir() / "USERS", 70000u * 400u);
    with_caller(5000);
    load_user();  // 70000 records: a count kept to 16 bits would be 4464
    EXPECT_EQ(door.user_rec[0], 0);
    with_caller(0);
    EXPECT_EQ(ends_with([] { load_user(); }), 99) << "record number 0 names no caller";
    EXPECT_NE(door_err().find("N=65,535 EOF=65,535"), std::string::npos) << door_err();
}

TEST_F(users_file, SaveChangesOnlyWhatChanged) {
    const bytes file =
        fixture::users_file({{.name = "A"}, {.name = "B", .day_bytes = 1000}, {.name = "C"}});
    b.write("USERS", file);
    with_caller(2);
    load_user();
    real_to_mbf8(4096, door.user_rec + USER_DAY_BYTES);
    save_user();
    bytes want = file;
    real_to_mbf8(4096, want.data() + 400 + USER_DAY_BYTES);
    EXPECT_EQ(b.read("USERS"), want);
    EXPECT_EQ(want[515], 0);
    EXPECT_EQ(want[516], 0);
}

TEST_F(users_file, WriteRecordAppendsOneAndRefusesAGap) {
    b.write("USERS", fixture::users_file({{}, {}, {}, {}, {}}));
    uint8_t rec[400] = {};
    write_user(6, rec);
    EXPECT_EQ(b.read("USERS").size(), 2400u);
    EXPECT_EQ(ends_with([&] { write_user(8, rec); }), 99);
    EXPECT_NE(door_err().find("ATTEMPTED WRITE BEYOND EOF, FN=C:\\USERS N=7 EOF=6"),
              std::string::npos)
        << door_err();
}

TEST_F(users_file, PartialRecordCountsOnlyWholeOnes) {
    bytes f = fixture::users_file({{}, {}});
    f.resize(799);
    b.write("USERS", f);
    with_caller(2);
    EXPECT_EQ(ends_with([] { load_user(); }), 99);
    EXPECT_NE(door_err().find("N=1 EOF=1"), std::string::npos);
}

}  // namespace
