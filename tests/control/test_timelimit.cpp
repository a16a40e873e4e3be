// Time used and left, the event cut, the time credit, the warnings and the kilobytes left.
#include <string>

#include <vextra/control/timelimit.h>
#include <vextra/platform/clock.h>
#include <vextra/control/timelimit_impl.h>
#include "tests/common/board_test.h"

using namespace vextra;

namespace {

class timelimit : public board_test {
  protected:
    void SetUp() override {
        board_test::SetUp();
        timelimit_reset();
        sys_flag_set(SYS_DISPLAY_FLAG, true);
        logon(600, 60);
    }
    void logon(uint16_t minute, uint16_t limit) {
        put_u16(door.pcbsys_image + SYS_LOGON_MINUTE, minute);
        put_u16(door.pcbsys_image + SYS_TIME_LIMIT, limit);
        for (int off : {SYS_TIME_54, SYS_TIME_76, SYS_TIME_78}) put_i16(door.pcbsys_image + off, 0);
    }
    void event_at(const char* t, int16_t buffer = 0) {
        door.board_cfg.event_active = true;
        door.board_cfg.event_time = t;
        door.board_cfg.event_buffer = buffer;
    }
    int16_t sys(int off) const { return get_i16(door.pcbsys_image + off); }
};

TEST_F(timelimit, MinutesAcrossMidnightAndTheTimeFields) {
    logon(1430, 60);
    clock_set_fixed(2026, 12, 23, 0, 10, 0);
    EXPECT_EQ(minutes_used(), 20);
    put_i16(door.pcbsys_image + SYS_TIME_54, 1);
    put_i16(door.pcbsys_image + SYS_TIME_76, -3);
    put_i16(door.pcbsys_image + SYS_TIME_78, 10);
    EXPECT_EQ(minutes_left(), 60 - 20 + 1 - 3 + 10);
    EXPECT_EQ(sys(SYS_TIME_LEFT), 48);
}

TEST_F(timelimit, EventAfterMidnightCountsFromLogon) {
    logon(1380, 240);  // 23:00
    clock_set_fixed(2026, 12, 22, 23, 0, 0);
    event_at("01:00");
    EXPECT_EQ(minutes_to_event(), 120);
    door.board_cfg.event_active = false;
    EXPECT_EQ(minutes_to_event(), 9999);
    EXPECT_FALSE(check_event(true));
}

TEST_F(timelimit, EventCutsOnceAndTakesBackLaterCredit) {
    event_at("10:50", 5);  // 45 minutes after the buffer, 60 left
    EXPECT_TRUE(check_event(true));
    EXPECT_EQ(minutes_left(), 45);
    const std::string out(crt_test_stdout());
    EXPECT_NE(out.find("because an event is scheduled in 45 minutes."), std::string::npos) << out;
    add_time_credit(300);
    EXPECT_EQ(minutes_left(), 45);
    crt_test_clear_stdout();
    check_event(true);
    EXPECT_EQ(crt_test_stdout().find("reduced"), std::string_view::npos) << "shown once";
    door.board_cfg.event_no_cut = true;
    add_time_credit(300);
    EXPECT_EQ(minutes_left(), 50);
}

TEST_F(timelimit, CreditTruncatesTowardsZero) {
    add_time_credit(-59);
    EXPECT_EQ(sys(SYS_TIME_78), 0);
    add_time_credit(-300);
    EXPECT_EQ(sys(SYS_TIME_78), -5);
    add_time_credit(119);
    EXPECT_EQ(sys(SYS_TIME_78), -4);
}

TEST_F(timelimit, TimeLimitExceededLogsOffOnce) {
    savestr(door.board_cfg.caller_log_path, "C:\\CALLER");
    clock_set_fixed(2026, 12, 22, 11, 0, 0);
    door.exit_mode = 'K';
    check_time_limit();
    EXPECT_FALSE(door.logging_off) << "no check under K";
    door.exit_mode = '-';
    check_time_limit();
    check_time_limit();
    EXPECT_TRUE(door.logging_off);
    const std::string l = b.read_text("CALLER");
    EXPECT_EQ(l.find("      Time Limit Exceeded!"), 0u);
    EXPECT_EQ(l.size(), 64u);
}

TEST_F(timelimit, DisconnectWarningsForEachNewMinute) {
    logon(600, 5);
    std::string seen;
    for (int m = 0; m <= 6; ++m) {
        clock_set_fixed(2026, 12, 22, 10, m, 0);
        crt_test_clear_stdout();
        check_disconnect_warning();
        check_disconnect_warning();
        const std::string out(crt_test_stdout());
        const std::size_t at = out.find("Automatic disconnect in (");
        if (at != std::string::npos)
            seen += out.substr(at + 25, out.find('\r', at) - at - 25) + "|";
    }
    EXPECT_EQ(seen, "4) minutes! |3) minutes! |2) minutes! |1) minute! |0) minutes! |0) minutes! |")
        << "below 0 shows 0";
}

TEST_F(timelimit, KilobytesLeftToday) {
    const struct {
        uint16_t limit;
        uint16_t credit;
        double day;
        uint16_t left;
    } cases[] = {
        {100, 0, 150000, 0},     {100, 0, 51200, 50}, {100, 20, 0, 120},
        {0x7FFF, 0, 1e9, 32767}, {0xFFFF, 0, 0, 0},
    };
    for (const auto& c : cases) {
        put_u16(door.pcbsys_image + SYS_KBYTE_LIMIT, c.limit);
        put_u16(door.user_rec + USER_KBYTES_CREDIT, c.credit);
        real_to_mbf8(c.day, door.user_rec + USER_DAY_BYTES);
        EXPECT_EQ(k_left_today(), c.left) << c.limit << " " << c.day;
    }
}

}  // namespace
