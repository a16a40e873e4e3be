// The normal way out: files written back, the logoff processing across midnight, the
// event file moved, \ENDPCB, and the file moves and copies.
#include <cstring>
#include <string>

#include <vextra/bbsfiles/pcbsys.h>
#include <vextra/bbsfiles/users.h>
#include <vextra/control/timelimit.h>
#include <vextra/lifecycle/closing.h>
#include <vextra/platform/clock.h>
#include <vextra/control/timelimit_impl.h>
#include "tests/common/board_test.h"

using namespace vextra;

namespace {

using fixture::bytes;

class closing : public board_test {
  protected:
    void SetUp() override {
        board_test::SetUp();
        timelimit_reset();
        sys_flag_set(SYS_DISPLAY_FLAG, true);
    }
    // A caller who logged on at 23:50 and is logged off at 00:10 the next day.
    void caller_over_midnight(const fixture::caller_fields& c = {
                                  .logon_minute = 1430, .logon_time = "23:50", .time_78 = 2}) {
        b.make(c, {{}, {.last_date_on = "261222", .day_minutes = 50}});
        load_pcbsys();
        savestr(door.board_cfg.users_path, "C:\\USERS");
        savestr(door.board_cfg.caller_log_path, "C:\\CALLER");
        put_u16(door.pcbsys_image + SYS_USER_REC_NO, 2);
        read_user(2, door.user_rec);
        door.full_name = "JOHN DOE";
        clock_set_fixed(2026, 12, 23, 0, 10, 0);
    }
    std::string log() const { return b.read_text("CALLER"); }
};

TEST_F(closing, LogoffAcrossMidnight) {
    caller_over_midnight();
    log_off_caller();
    const uint8_t* u = door.user_rec;
    EXPECT_EQ(field_view(u + USER_LAST_DATE_ON, 6), "261223");
    EXPECT_EQ(get_u16(u + USER_DAY_MINUTES), 9) << "11 minutes of the new day less the credit of 2";
    EXPECT_EQ(field_view(u + USER_LAST_TIME_ON, 5), "23:50");
    EXPECT_EQ(door.list_index, -77);
    EXPECT_EQ(door.nonstop_count, -10000 + 3) << "three line ends since";
    const std::string l = log();
    EXPECT_NE(l.find("      Minutes Used: 21 "), std::string::npos) << l;
    EXPECT_NE(l.find("Off Abnormally"), std::string::npos) << l;
    EXPECT_NE(l.find(std::string(62, '*') + "\r\n"), std::string::npos);
    EXPECT_FALSE(door.event_ran);
    EXPECT_FALSE(b.exists("ENDPCB"));
}

TEST_F(closing, SameDayKeepsCountingAndGModeIsAutomatic) {
    caller_over_midnight({.logon_minute = 0, .logon_time = "00:00"});
    put_field(door.user_rec + USER_LAST_DATE_ON, 6, "261223");
    door.exit_mode = 'G';
    log_off_caller();
    EXPECT_EQ(get_u16(door.user_rec + USER_DAY_MINUTES), 50 + 11);
    EXPECT_NE(log().find("Off Automatically"), std::string::npos);
}

TEST_F(closing, SysopNextXMakesEndpcbExitAfterCallOnlyMarksIt) {
    caller_over_midnight({.logon_minute = 1430, .sysop_next = 'X'});
    log_off_caller();
    EXPECT_TRUE(b.exists("ENDPCB"));
    std::filesystem::remove(b.dir() / "ENDPCB");

    caller_over_midnight();
    door.board_cfg.exit_after_call = true;
    log_off_caller();
    EXPECT_FALSE(b.exists("ENDPCB"));
    EXPECT_EQ(door.pcbsys_image[SYS_SYSOP_NEXT], 'X');
}

TEST_F(closing, DueEventMovesEventSys) {
    caller_over_midnight();
    b.write("EVENT.SYS", std::string("@echo event\r\n"));
    door.board_cfg.event_active = true;
    door.board_cfg.event_time = "00:10";
    log_off_caller();
    EXPECT_TRUE(door.event_ran);
    EXPECT_FALSE(b.exists("EVENT.SYS"));
    EXPECT_EQ(b.read_text("EVENT.BAT"), "@echo event\r\n");
    EXPECT_NE(log().find("      Scheduled Event ran at 00:10"), std::string::npos) << log();
}

// A PCBoard directory of 48 characters: the event names run past 50 and must stay whole.
TEST_F(closing, DueEventMovesEventSysUnderALongDirectory) {
    caller_over_midnight();
    const std::string sub(45, 'P');
    std::filesystem::create_directory(b.dir() / sub);
    b.write(sub + "/EVENT.SYS", std::string("@echo event\r\n"));
    door.system_dir = ("C:\\" + sub).c_str();
    door.board_cfg.event_active = true;
    door.board_cfg.event_time = "00:10";
    log_off_caller();
    EXPECT_FALSE(b.exists(sub + "/EVENT.SYS"));
    EXPECT_EQ(b.read_text(sub + "/EVENT.BAT"), "@echo event\r\n");
}

TEST_F(closing, MoveReplacesAnExistingTargetCopyFailureKeepsTheSource) {
    b.write("A", std::string(70000, 'a'));
    b.write("B", std::string("old"));
    move_file("C:\\A", "C:\\B");
    EXPECT_FALSE(b.exists("A"));
    EXPECT_EQ(b.read_text("B"), std::string(70000, 'a'));

    b.write("A", std::string("keep"));
    EXPECT_FALSE(copy_file("C:\\A", "C:\\NODIR\\B"));
    move_file("C:\\A", "C:\\NODIR\\B");
    EXPECT_EQ(b.read_text("A"), "keep");
    EXPECT_FALSE(copy_file("C:\\MISSING", "C:\\C"));
    EXPECT_FALSE(b.exists("C"));
}

TEST_F(closing, ReturningCallerGetsBothFilesBackAndExitZero) {
    b.make({}, {{}, {}});
    const bytes sys = b.read("PCBOARD.SYS");
    load_pcbsys();
    savestr(door.board_cfg.users_path, "C:\\USERS");
    read_user(1, door.user_rec);
    door.local_mode = true;
    door.user_rec[USER_LAST_CONF] = 0;
    std::filesystem::remove(b.dir() / "PCBOARD.SYS");
    EXPECT_EQ(ends_with([] { close_door(false); }), 0);
    EXPECT_EQ(crt_test_stdout(), "") << "nothing shown";
    bytes want = sys;
    want[142] = want[143] = 0;
    EXPECT_EQ(b.read("PCBOARD.SYS"), want);
    EXPECT_EQ(b.read("USERS"), fixture::users_file({{}, {}}));
}

TEST_F(closing, LocalRunLeavesPcboardSysAlone) {
    b.make({}, {{}});
    savestr(door.board_cfg.users_path, "C:\\USERS");
    put_u16(door.pcbsys_image + SYS_USER_REC_NO, 1);
    read_user(1, door.user_rec);
    door.local_run = true;
    door.logging_off = true;
    std::filesystem::remove(b.dir() / "PCBOARD.SYS");
    EXPECT_EQ(ends_with([] { close_door(true); }), 0);
    EXPECT_FALSE(b.exists("PCBOARD.SYS"));
    EXPECT_FALSE(b.exists("CALLER")) << "no logoff processing";
    EXPECT_EQ(std::string(crt_test_stdout()).find("Returning to system"), std::string::npos);
}

}  // namespace
