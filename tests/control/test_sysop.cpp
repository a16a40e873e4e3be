// The sysop's keys and the status rows, read back from the virtual screen.
#include <sys/stat.h>

#include <iterator>

#include <vextra/support/dosfile.h>

#include "console_fixture.h"

using namespace vextra;

namespace {

class sysop_test : public console_test {
  protected:
    void SetUp() override {
        console_test::SetUp();
        door.door_name = "Kilomark";
        door.connect_speed = "9600";
        sys_flag_set(SYS_ERROR_CORRECTED, true);
        put_field(door.pcbsys_image + SYS_LOGON_TIME, 5, "09:59");
        door.full_name = "JOHN DOE";
        put_field(door.user_rec + USER_CITY, 24, "SPRINGFIELD, IL");
        put_field(door.user_rec + USER_LAST_DATE_ON, 6, "261221");
        put_u16(door.user_rec + USER_TIMES_ON, 42);
        put_u16(door.user_rec + USER_UPLOADS, 3);
        put_u16(door.user_rec + USER_DOWNLOADS, 5);
        real_to_mbf8(2048, door.user_rec + USER_UP_BYTES);
        real_to_mbf8(10240, door.user_rec + USER_DL_BYTES);
        put_field(door.user_rec + USER_PASSWORD, 12, "SECRET");
        put_field(door.user_rec + USER_DATA_PHONE, 13, "555-123-4567");
        put_field(door.user_rec + USER_HOME_PHONE, 13, "555-765-4321");
        put_field(door.user_rec + USER_EXP_DATE, 6, "271231");
        put_field(door.user_rec + USER_COMMENT1, 30, "first comment");
        put_field(door.user_rec + USER_COMMENT2, 30, "1:2");
        door.user_rec[USER_SECURITY] = 10;
        status_line_start();
        goto_xy(1, 1);
        shown();
    }
    static std::string padded(std::string s, std::size_t width) {
        s.resize(width, ' ');
        return s;
    }
};

TEST_F(sysop_test, caller_page) {
    update_status_line(0);
    const std::string row1 =
        padded(padded(" (9600E) JOHN DOE - SPRINGFIELD, IL", 58) + "Kilomark 09:59 10:00 ", 80);
    EXPECT_EQ(status_row(1), row1);
    EXPECT_EQ(crt_cell_at(59, 24).ch, 'K');  // an 8-character door name starts at column 59
    EXPECT_EQ(crt_cell_at(73, 24).attr, 0xF0);  // sysop_next blinks
    EXPECT_EQ(crt_cell_at(74, 24).attr, 0x70);
    const std::string row2 =
        padded(" (12-21-26)  #On=42  Sec0=10  Up=3/2k  Dn=5/10k  (A)", 65) + "  (Home)=Help ";
    EXPECT_EQ(status_row(2).substr(0, 79), row2);

    // Switches, printing and capture show in the brackets; no figures without a level.
    door.security_level = 0;
    sys_flag_set(SYS_PRINTER_FLAG, true);
    sys_flag_set(SYS_PAGE_BELL_FLAG, true);
    door.print_output = true;
    door.activity_code = '3';
    update_status_line(0);
    EXPECT_EQ(status_row(2).substr(0, 79), padded("  (PBA)P", 65) + "3 (Home)=Help ");
}

TEST_F(sysop_test, long_name_and_city_are_overwritten_by_the_door_name) {
    door.full_name = "BARTHOLOMEW Q. LONGNAME-SMYTHE";
    put_field(door.user_rec + USER_CITY, 24, "NORTH LITTLE ROCK, ARKAN");
    door.board_cfg.multi_node = true;
    savestr(door.board_cfg.node_text, "Node 2");
    update_status_line(0);
    EXPECT_EQ(status_row(1).substr(0, 7), "Node 2 ");
    EXPECT_EQ(crt_cell_at(1, 24).attr, 0x0F);
    EXPECT_EQ(status_row(1).substr(58, 21), "Kilomark 09:59 10:00 ");
}

TEST_F(sysop_test, control_characters_in_the_name_and_city_are_glyphs) {
    door.full_name = "A\rB\nC\bD\x07";
    put_field(door.user_rec + USER_CITY, 24, "X\x1b[2J\rY");
    update_status_line(0);
    EXPECT_EQ(status_row(1).substr(0, 27), " (9600E) A\rB\nC\bD\x07 - X\x1b[2J\rY");
    EXPECT_EQ(status_row(1).substr(58, 21), "Kilomark 09:59 10:00 ");
}

TEST_F(sysop_test, widest_figures_never_scroll_the_screen) {
    display("TOP LINE");
    door.current_conf = -32768;
    put_i16(door.user_rec + USER_TIMES_ON, -32768);
    put_i16(door.user_rec + USER_UPLOADS, -32768);
    put_i16(door.user_rec + USER_DOWNLOADS, -32768);
    real_to_mbf8(1e12, door.user_rec + USER_UP_BYTES);
    real_to_mbf8(1e12, door.user_rec + USER_DL_BYTES);
    door.security_level = 32767;
    sys_flag_set(SYS_PRINTER_FLAG, true);
    door.capture_open = true;
    update_status_line(0);
    EXPECT_EQ(screen_row(1).substr(0, 8), "TOP LINE");
    EXPECT_EQ(status_row(1).substr(0, 9), " (9600E) ");
    EXPECT_EQ(status_row(2).substr(0, 18), " (12-21-26)  #On=-");
    EXPECT_EQ(status_row(2).substr(65, 14), "  (Home)=Help ");
    EXPECT_EQ(crt_cell_at(80, 25).ch, ' ');
}

TEST_F(sysop_test, help_page) {
    sysop_key(0x47);
    EXPECT_EQ(
        status_row(1).substr(0, 79),
        padded("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v3.4",
               79));
    EXPECT_EQ(status_row(2).substr(0, 79),
              "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat ");
}

TEST_F(sysop_test, details_page_hides_the_password) {
    sysop_key(0x51);
    EXPECT_EQ(status_row(1).substr(0, 79),
              padded("  555-123-4567  /  555-765-4321   E/D: 271231  P/W: ************", 79));
    EXPECT_EQ(status_row(2).substr(0, 79),
              padded("  C1: " + padded("first comment", 30) + "   C2: " + padded("1:2", 30), 79));
    EXPECT_EQ(status_row(1).find("SECRET"), std::string::npos);
}

TEST_F(sysop_test, conference_page_steps_through_150_conferences) {
    door.highest_conf = 150;
    // Conference n of the shown seventy stands in column 8 + (n - first).
    sysop_key(0x49);
    EXPECT_EQ(status_row(1).substr(0, 20), "       M.........1..");
    EXPECT_EQ(status_row(2).substr(0, 12), " Areas: 0   ");  // only the main conference is joined
    sysop_key(0x49);
    EXPECT_EQ(crt_cell_at(8, 24).ch, '7');
    EXPECT_EQ(crt_cell_at(37, 24).ch, '1');  // conference 100: "1" before, "0" in its own column
    EXPECT_EQ(crt_cell_at(38, 24).ch, '0');
    EXPECT_EQ(crt_cell_at(39, 24).ch, '.');
    EXPECT_EQ(status_row(2).substr(0, 12), " Areas:     ");
    sysop_key(0x49);
    EXPECT_EQ(crt_cell_at(7, 24).ch, '1');
    EXPECT_EQ(crt_cell_at(8, 24).ch, '4');
    EXPECT_EQ(crt_cell_at(17, 24).ch, '1');
    EXPECT_EQ(crt_cell_at(18, 24).ch, '5');
    EXPECT_EQ(status_row(1).substr(18, 61), std::string(61, ' '));  // past conference 150
    sysop_key(0x49);
    EXPECT_EQ(crt_cell_at(8, 24).ch, 'M');
    // Another page in between starts the map from 0 again.
    sysop_key(0x49);
    sysop_key(0x47);
    sysop_key(0x49);
    EXPECT_EQ(crt_cell_at(8, 24).ch, 'M');
}

TEST_F(sysop_test, status_rows_keep_the_cursor_and_colour_of_the_output) {
    goto_xy(5, 7);
    crt_set_attr(0x1E);
    update_status_line(3);
    EXPECT_EQ(where_x(), 5);
    EXPECT_EQ(where_y(), 7);
    EXPECT_EQ(crt_attr(), 0x1E);
    EXPECT_EQ(shown(), "");  // nothing of it reaches the output stream
}

TEST_F(sysop_test, switch_keys) {
    struct row {
        uint8_t scan;
        int offset;
    };
    const row rows[] = {
        {0x3D, SYS_PRINTER_FLAG}, {0x3E, SYS_PAGE_BELL_FLAG}, {0x41, SYS_ALARM_FLAG}};
    for (const row& r : rows) {
        const bool before = sys_flag_on(r.offset);
        sysop_key(r.scan);
        EXPECT_EQ(sys_flag_on(r.offset), !before) << int(r.scan);
        EXPECT_EQ(field_view(door.pcbsys_image + r.offset, 2), before ? " 0" : "-1");
        sysop_key(r.scan);
        EXPECT_EQ(sys_flag_on(r.offset), before) << int(r.scan);
    }

    sysop_key(0x31);
    EXPECT_EQ(door.pcbsys_image[SYS_SYSOP_NEXT], 'N');
    sysop_key(0x31);
    EXPECT_EQ(door.pcbsys_image[SYS_SYSOP_NEXT], ' ');
    sysop_key(0x2D);
    EXPECT_EQ(door.pcbsys_image[SYS_SYSOP_NEXT], 'X');
    sysop_key(0x31);
    EXPECT_EQ(door.pcbsys_image[SYS_SYSOP_NEXT], 'N');

    door.ansi_graphics = true;
    door.pcbsys_image[SYS_GRAPHICS_MODE] = 'Y';
    sysop_key(0x19);
    EXPECT_TRUE(door.print_output);
    EXPECT_FALSE(door.ansi_graphics);
    EXPECT_EQ(door.pcbsys_image[SYS_GRAPHICS_MODE], 'N');
    sysop_key(0x19);
    EXPECT_FALSE(door.print_output);
    EXPECT_FALSE(door.ansi_graphics);

    door.input_error_count = 5;
    sysop_key(0x01);  // no key of the table: only the error count is reset
    EXPECT_EQ(door.input_error_count, 0);
}

TEST_F(sysop_test, display_key_blanks_the_screen_and_brings_it_back) {
    display("visible output");
    sysop_key(0x43);
    EXPECT_FALSE(sys_flag_on(SYS_DISPLAY_FLAG));
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen_row(r), std::string(80, ' ')) << r;
    sysop_key(0x43);
    EXPECT_TRUE(sys_flag_on(SYS_DISPLAY_FLAG));
    EXPECT_EQ(status_row(1).substr(0, 9), " (9600E) ");
}

TEST_F(sysop_test, time_keys) {
    put_i16(door.pcbsys_image + SYS_TIME_78, 0);
    sysop_key(0x48);
    EXPECT_EQ(get_i16(door.pcbsys_image + SYS_TIME_78), 5);
    struct row {
        int16_t left;
        int16_t taken;
    };
    for (const row r : {row{3, 1}, row{10, 5}, row{5, 5}}) {
        put_i16(door.pcbsys_image + SYS_TIME_78, 0);
        put_i16(door.pcbsys_image + SYS_TIME_LEFT, r.left);
        sysop_key(0x50);
        EXPECT_EQ(get_i16(door.pcbsys_image + SYS_TIME_78), -r.taken) << r.left;
    }
}

TEST_F(sysop_test, lock_out_only_a_remote_caller) {
    sysop_key(0x3C);
    EXPECT_EQ(door.user_rec[USER_SECURITY], 10);
    EXPECT_FALSE(door.logging_off);

    door.local_mode = false;
    door.exit_mode = 'K';  // no carrier message in the way
    sysop_key(0x3C);
    EXPECT_EQ(door.user_rec[USER_SECURITY], 0);
    EXPECT_TRUE(door.logging_off);
    EXPECT_NE(shown().find("Automatic Lock-Out completed!"), std::string::npos);
}

TEST_F(sysop_test, shifted_function_keys_type_their_texts) {
    savestr(door.board_cfg.sysop_key_texts[0], "HELLO");
    savestr(door.board_cfg.sysop_key_texts[9], std::string(200, 'x'));
    sysop_key(0x54);
    EXPECT_EQ(door.type_ahead.str(), "HELLO\r");
    sysop_key(0x5D);
    EXPECT_EQ(door.type_ahead.str(), std::string(128, 'x'));
    // A key with no text types nothing, not even the Enter.
    door.type_ahead.clear();
    sysop_key(0x55);
    EXPECT_TRUE(door.type_ahead.empty());
}

// The sysop's terminal resized: the status rows move to its last rows and the line being
// written stays on the screen, shrinking and growing alike.
TEST_F(sysop_test, a_resized_terminal_has_the_status_rows_on_its_last_rows) {
    goto_xy(1, 20);
    display("line twenty");
    crt_test_terminal_rows(15);
    newline();
    EXPECT_EQ(crt_rows(), 15);
    EXPECT_EQ(door.output_rows, 13);
    EXPECT_EQ(status_row(1).substr(0, 17), " (9600E) JOHN DOE");
    EXPECT_NE(status_row(2).find("(Home)=Help"), std::string::npos);
    EXPECT_EQ(screen_row(12).substr(0, 11), "line twenty");  // moved up with the rows above it
    EXPECT_EQ(where_y(), 13);

    crt_test_terminal_rows(40);
    status_line_follow();  // as the key wait does on each pass
    EXPECT_EQ(door.output_rows, 38);
    EXPECT_EQ(status_row(1).substr(0, 17), " (9600E) JOHN DOE");
    EXPECT_EQ(screen_row(12).substr(0, 11), "line twenty");
    EXPECT_EQ(screen_row(14), std::string(80, ' '));  // the old status rows are gone
    EXPECT_EQ(screen_row(15), std::string(80, ' '));
    EXPECT_EQ(where_y(), 13);
}

TEST_F(sysop_test, the_caller_page_shows_the_name_the_door_gives_itself) {
    door.door_name = "Bulletins";
    newline();
    EXPECT_EQ(status_row(1).substr(57, 10), "Bulletins ");
    // Another page stays until it is redrawn; the caller page then has the new name too.
    sysop_key(0x47);
    door.door_name = "Reader";
    newline();
    EXPECT_NE(status_row(2).find("F10=Chat"), std::string::npos);
    update_status_line(0);
    EXPECT_EQ(status_row(1).substr(60, 7), "Reader ");
}

TEST_F(sysop_test, memory_line) {
    sysop_key(0x30);
    const std::string row = screen_row(1);
    const std::string start = "[A" + std::to_string(largest_dosmem()) + "/B0/R0/T0/L0]";
    ASSERT_EQ(row.substr(0, start.size()), start);
    // Stack offset and heap figure: two decimal numbers, the stack one not 0 on this host.
    const std::string rest = row.substr(start.size());
    const std::size_t slash = rest.find('/');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_GT(std::stoul(rest.substr(0, slash)), 0u);
    EXPECT_NO_THROW(std::stoul(rest.substr(slash + 1)));
    EXPECT_EQ(where_y(), 2);
}

TEST_F(sysop_test, shell_runs_the_command_interpreter_and_comes_back) {
    const auto dir = enter_temp_dir();
    write_file(dir / "shell.sh", "#!/bin/sh\ncd /\ntouch " + (dir / "SHELLRAN").string() + "\n");
    chmod((dir / "shell.sh").c_str(), 0755);
    door.comspec_path = (dir / "shell.sh").string();
    door.start_dir = dir.string();
    sysop_key(0x3F);
    EXPECT_TRUE(std::filesystem::exists(dir / "SHELLRAN"));
    EXPECT_EQ(std::filesystem::current_path(), dir);
    const std::string out = shown();
    EXPECT_NE(out.find("Sysop exited to DOS at 10:00"), std::string::npos);
    EXPECT_NE(out.find("Sysop back from DOS at 10:00"), std::string::npos);
    EXPECT_EQ(out.find("Type EXIT"), std::string::npos);  // the sysop's screen only
    EXPECT_EQ(door.nonstop_count, 2000);  // the prompt is shown again
    EXPECT_EQ(status_row(1).substr(0, 9), " (9600E) ");
}

TEST_F(sysop_test, a_shell_that_cannot_run_is_noted_in_the_caller_log) {
    const auto dir = enter_temp_dir();
    savestr(door.board_cfg.caller_log_path, (dir / "CALLER").string());
    door.comspec_path = (dir / "NOSHELL").string();
    door.start_dir = dir.string();
    sysop_key(0x3F);
    std::ifstream in(dir / "CALLER", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("      Can't run " + (dir / "NOSHELL").string().substr(0, 50)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Sysop back from DOS"), std::string::npos);
}

TEST_F(sysop_test, status_line_remove_clears_both_rows) {
    sysop_key(0x47);
    status_line_remove();
    EXPECT_EQ(status_row(1), std::string(80, ' '));
    EXPECT_EQ(status_row(2), std::string(80, ' '));
    EXPECT_EQ(where_y(), door.output_rows);
}

TEST_F(sysop_test, alt_m_shows_the_node_list) {
    enter_temp_dir();
    write_file("NODES", "");
    savestr(door.board_cfg.node_status_path, "NODES");
    shown();
    sysop_key(0x32);
    EXPECT_NE(shown().find("Node          Status"), std::string::npos);
}

TEST_F(sysop_test, capture_key_opens_and_closes_the_capture_file) {
    const auto dir = enter_temp_dir();
    door.capture_name = (dir / "CAPTURE.TXT").string();
    sysop_key(0x21);
    EXPECT_TRUE(door.capture_open);
    display("captured");
    sysop_key(0x21);
    EXPECT_FALSE(door.capture_open);
    std::ifstream in(dir / "CAPTURE.TXT", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("captured"), std::string::npos);
}

TEST_F(sysop_test, dump_key_logs_without_showing_and_ends_the_visit) {
    const auto dir = enter_temp_dir();
    write_file(dir / "VEXDUMP", "Line dropped by the sysop.\n");
    savestr(door.board_cfg.caller_log_path, (dir / "CALLER").string());
    sysop_key(0x42);
    EXPECT_TRUE(door.logging_off);
    const std::string out = shown();
    EXPECT_NE(out.find("Line dropped by the sysop."), std::string::npos);
    EXPECT_EQ(out.find("Automatic Disconnect Completed!"), std::string::npos);
    std::ifstream in(dir / "CALLER", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log, padded("      Automatic Disconnect Completed!", 62) + "\r\n");
}

TEST_F(sysop_test, chat_and_node_keys_ask_for_the_prompt_again) {
    type("hi\x1b");
    sysop_key(0x44);
    const std::string out = shown();
    EXPECT_NE(out.find("Sysop CHAT active at 10:00"), std::string::npos);
    EXPECT_NE(out.find("Sysop CHAT ended at"), std::string::npos);
    EXPECT_TRUE(all_typed());
    EXPECT_FALSE(door.chat_active);
    EXPECT_EQ(door.nonstop_count, 2000);

    door.nonstop_count = 1;
    door.type_ahead = "x";
    sysop_key(0x32);
    EXPECT_EQ(door.nonstop_count, 2000);
    EXPECT_TRUE(door.type_ahead.empty());
}

TEST_F(sysop_test, input_key_starts_and_stops_the_input_file) {
    const auto dir = enter_temp_dir();
    write_file(dir / "ANSWERS", "y\r");
    type("answers\r");
    sysop_key(0x17);
    EXPECT_TRUE(door.input_file_active);
    EXPECT_NE(shown().find("Input from what file: (Enter)=none? "), std::string::npos);
    sysop_key(0x17);
    EXPECT_FALSE(door.input_file_active);
    type("missing\r");
    sysop_key(0x17);
    EXPECT_FALSE(door.input_file_active);
}

}  // namespace
