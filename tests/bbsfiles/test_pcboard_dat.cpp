// PCBOARD.DAT through READBAS: the settings at their line numbers, the readers' rules,
// the real test board's file.
#include <string>

#include <vextra/bbsfiles/readbas.h>
#include <vextra/support/dosfile.h>
#include "tests/common/board_test.h"
#include "tests/common/realboards.h"

using namespace vextra;

namespace {

using fixture::board_fields;

class pcboard_dat : public board_test {
  protected:
    void load(const board_fields& f) {
        b.write("PCBOARD.DAT", fixture::pcboard_dat(f));
        load_board_cfg();
    }
};

TEST_F(pcboard_dat, SettingsComeFromTheirLines) {
    board_fields f;
    f.board_name = "Salt Flats";
    f.users = "C:\\MAIN\\USERS";
    f.caller_log = "C:\\MAIN\\CALLER";
    f.security_file = "C:\\MAIN\\PWRD";
    f.port = "COM2";
    f.event_active = true;
    f.event_time = "  23:30 # nightly";
    f.event_buffer = 5;
    f.subscription = true;
    f.local_graphics = true;
    f.extra_lines = {{89, "30 "}, {93, "$1F"}, {119, "-2"}, {57, "yes"}, {71, "YES"}, {116, ""}};
    load(f);
    const board_config& c = door.board_cfg;
    EXPECT_EQ(c.board_name.view(), "Salt Flats");
    EXPECT_EQ(c.sysop_name.view(), "SYSOP");
    EXPECT_EQ(c.users_path.view(), "C:\\MAIN\\USERS");
    EXPECT_EQ(c.caller_log_path.view(), "C:\\MAIN\\CALLER");
    EXPECT_EQ(c.security_file_path.view(), "C:\\MAIN\\PWRD");
    EXPECT_EQ(c.com_port, 2);
    EXPECT_TRUE(c.event_active);
    EXPECT_EQ(c.event_time, "23:30");
    EXPECT_EQ(c.event_buffer, 5);
    EXPECT_TRUE(c.subscription_mode);
    EXPECT_TRUE(c.local_graphics);
    EXPECT_EQ(c.keyboard_timeout, 0) << "a trailing blank makes the number 0";
    EXPECT_EQ(c.chat_poll_seconds, 31) << "$ and hexadecimal digits";
    EXPECT_EQ(c.printer_port, -2);
    EXPECT_FALSE(c.ignore_cts) << "lower-case yes";
    EXPECT_TRUE(c.allow_all_chars) << "YES";
    EXPECT_FALSE(c.event_no_cut) << "an empty line";
    EXPECT_EQ(c.archive_ext, ".ZIP");
    EXPECT_EQ(door.highest_conf, 0);
}

TEST_F(pcboard_dat, PortLine) {
    const struct {
        const char* line;
        int16_t port;
    } cases[] = {
        {"COM1", 1}, {"COM2", 2}, {"  COM3", 3}, {"NONE", 0}, {"COM", 0}, {"", 0}, {"PORT3", 36},
    };
    for (const auto& c : cases) {
        board_fields f;
        f.port = c.line;
        load(f);
        EXPECT_EQ(door.board_cfg.com_port, c.port) << c.line;
    }
}

TEST_F(pcboard_dat, DefaultColourGoesToTheLocalScreen) {
    board_fields f;
    f.colour = "37;44";
    f.intensity = "1";
    load(f);
    EXPECT_EQ(door.colour_table[0], "0;1;37;44");
    EXPECT_EQ(crt_test_stdout(), "\x1b[0;1;37;44m");

    crt_test_clear_stdout();
    f.version = "*** PCBoard Version 15.0 data file ***";
    f.intensity = "0";
    load(f);
    EXPECT_EQ(door.colour_table[0], "0;37;44");
    EXPECT_EQ(crt_test_stdout(),
              "Warning: not tested with this version of PCBoard!\r\n\x1b[0;37;44m");
}

TEST_F(pcboard_dat, MultiNodeBoardLogsPerNode) {
    board_fields f;
    f.caller_log = "C:\\PCB\\CALLER";
    f.multi_node = true;
    f.node = "2";
    load(f);
    EXPECT_EQ(door.board_cfg.caller_log_path.view(), "C:\\PCB\\CALLER2");
}

TEST_F(pcboard_dat, ShortFileReadsTheEndMarker) {
    b.write("PCBOARD.DAT", "*** PCBoard Version 14.5 data file ***\r\nSYSOP\r\n");
    load_board_cfg();
    EXPECT_EQ(door.board_cfg.board_name.view(), "\x1a");
    EXPECT_EQ(door.board_cfg.com_port, 0);
    EXPECT_FALSE(door.board_cfg.multi_node);
    EXPECT_FALSE(readbas_open);
}

TEST_F(pcboard_dat, StripParityFollowsTheGraphicsByte) {
    door.pcbsys_image[SYS_GRAPHICS_MODE] = '7';
    load({});
    EXPECT_TRUE(door.board_cfg.strip_parity);
}

// Missing beside the PCBOARD.SYS of a normal run, it is another host's node folder; a LOCAL
// run read no PCBOARD.SYS, and a file that is there but cannot be opened is just that.
TEST_F(pcboard_dat, MissingFileIsFatal108) {
    const std::string other_host =
        " Error: [108] PCBOARD.SYS without PCBOARD.DAT, as another host writes it: ";
    const std::string cant_open = " Error: [108] Can't open: C:\\PCBOARD.DAT";
    struct {
        bool pcbsys, local_run, drop_files_allowed, is_folder;
        std::string message;
    } cases[] = {
        {true, false, false, false,
         other_host + "this door needs PCBoard's own PCBOARD.DAT and USERS (C:\\PCBOARD.DAT)"},
        {true, false, true, false,
         other_host + "give this door DOOR32.SYS or DOOR.SYS instead (C:\\PCBOARD.DAT)"},
        {false, false, false, false, cant_open},
        {true, true, false, false, cant_open},
        {true, false, false, true, cant_open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::filesystem::remove(b.dir() / "$door.err");
        std::filesystem::remove(b.dir() / "PCBOARD.SYS");
        if (c.pcbsys) b.write("PCBOARD.SYS", fixture::pcboard_sys({}));
        if (c.is_folder) std::filesystem::create_directory(b.dir() / "PCBOARD.DAT");
        door.local_run = c.local_run;
        door.drop_files_allowed = c.drop_files_allowed;
        crt_push_keys(std::string(100, 'k'));
        EXPECT_EQ(ends_with([] { load_board_cfg(); }), 99);
        EXPECT_NE(door_err().find(c.message + "\r\n"), std::string::npos) << door_err();
    }
}

TEST_F(pcboard_dat, RealTestBoardWithDriveDMapped) {
    REALBOARDS_OR_SKIP(real);
    std::filesystem::copy_file(real / "test" / "PCBOARD.DAT", b.dir() / "PCBOARD.DAT");
    setenv("DOSDRIVE_D", b.dir().c_str(), 1);
    load_board_cfg();
    unsetenv("DOSDRIVE_D");
    const board_config& c = door.board_cfg;
    EXPECT_EQ(c.board_name.view(), "Test System");
    EXPECT_EQ(c.sysop_name.view(), "SYSOP");
    EXPECT_EQ(c.users_path.view(), "D:\\PCB\\MAIN\\USERS");
    EXPECT_EQ(c.caller_log_path.view(), "D:\\PCB\\MAIN\\CLR");
    EXPECT_EQ(c.security_file_path.view(), "D:\\PCB\\MAIN\\PWRD");
    EXPECT_EQ(c.com_port, 0) << "port line NONE";
    EXPECT_EQ(crt_test_stdout().find("Warning"), std::string_view::npos);
}

TEST_F(pcboard_dat, CommaFields) {
    b.write("LIST", "  one, TWO\\ ,# a comment\r\nc:\\path\\,42\r\nlongerthanfivx\x1a");
    openfile("C:\\LIST");
    ASSERT_TRUE(readbas_open);
    EXPECT_EQ(get_field(10), "one");
    EXPECT_EQ(get_field(10), "TWO\\ ");
    EXPECT_EQ(get_path_field(), "C:\\PATH");
    EXPECT_EQ(get_int_field(), 42);
    EXPECT_EQ(get_field(5), "longx") << "past n the last character is replaced";
    EXPECT_TRUE(readbas_eof());
    closefile();
}

}  // namespace

namespace {

TEST_F(pcboard_dat, OpeningASecondFileReportsAndClosesTheFirst) {
    b.write("ONE", std::string("first\r\n"));
    b.write("TWO", std::string("second\r\n"));
    savestr(door.board_cfg.caller_log_path, "C:\\CALLER");
    const int32_t free_before = largest_dosmem();
    openfile("C:\\ONE");
    openfile("C:\\TWO");
    ASSERT_TRUE(readbas_open);
    EXPECT_EQ(get_text(255), "second");
    closefile();
    EXPECT_EQ(largest_dosmem(), free_before) << "neither buffer is lost";
    EXPECT_EQ(b.read_text("CALLER").substr(0, 41), "      ?READBAS: openfile C:\\TWO during C:");
    openfile("");
    EXPECT_FALSE(readbas_open);
}

}  // namespace

namespace {

// The live board's file: a multi-node board whose port line names no COM port.
TEST_F(pcboard_dat, RealSaltAirBoard) {
    REALBOARDS_OR_SKIP(real);
    std::filesystem::copy_file(real / "saltair" / "PCBOARD.DAT", b.dir() / "PCBOARD.DAT");
    load_board_cfg();
    const board_config& c = door.board_cfg;
    EXPECT_NE(c.board_name.view().find(" Salt Air Private BBS System "), std::string_view::npos);
    EXPECT_TRUE(c.multi_node);
    EXPECT_EQ(c.node_text.view(), "1");
    EXPECT_EQ(c.caller_log_path.view(), "D:\\PCB\\MAIN\\CLR1");
    EXPECT_EQ(c.com_port, 'T' - 48) << "PORT3: the fourth character is T";
    EXPECT_TRUE(c.event_active);
    EXPECT_EQ(c.event_time, "21:30");
}

}  // namespace
