// Start-up: the command line, the environment, the derived names, the local defaults and
// the serial method from the configuration file's first line.
#include <cstdlib>
#include <string>
#include <vector>

#include <vextra/failure/failure.h>
#include <vextra/lifecycle/startup.h>
#include "tests/common/board_test.h"

using namespace vextra;

namespace {

class startup : public board_test {
  protected:
    void init(std::vector<std::string> args) {
        args.insert(args.begin(), "kilomark");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        startup_init(static_cast<int>(argv.size()), argv.data());
        set_program_end_hook([](int code) { throw program_ended{code}; });
    }
    void TearDown() override {
        for (const char* v :
             {"DSZLOG", "COMSPEC", "EXTUSER", "CONFINFO", "PCB", "VEXDEBUG", "CAPFILE"})
            unsetenv(v);
        board_test::TearDown();
    }
};

TEST_F(startup, CommandLineRules) {
    // clang-format off
    const struct { std::vector<std::string> args; const char* dir; unsigned char mode; bool g; bool local; } cases[] = {
        {{"K.CFG", "C:\\"}, "C:", '-', false, false},
        {{"K.CFG", "C:\\PCB\\"}, "C:\\PCB\\", '-', false, false},
        {{"K.CFG", "LOCAL"}, "LOCAL", '-', false, true},
        {{"K.CFG", "C:\\PCB", "local"}, "C:\\PCB", 'l', false, false},
        {{"K.CFG", "C:\\PCB", "G"}, "C:\\PCB", 'G', false, false},
        {{"K.CFG", "C:\\PCB", "NG"}, "C:\\PCB", 'N', true, false},
        {{"K.CFG", "C:\\PCB", "", "LOCAL"}, "C:\\PCB", '-', false, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        init(c.args);
        EXPECT_EQ(door.config_file, "K.CFG");
        EXPECT_EQ(door.system_dir, c.dir);
        EXPECT_EQ(door.exit_mode, c.mode) << c.args[1];
        EXPECT_EQ(door.exit_mode_g, c.g);
        EXPECT_EQ(param_str(param_count()) == "LOCAL", c.local);
    }
    init({"K.CFG", "C:\\PCB\\"});
    EXPECT_EQ(door.pcbsys_path, "C:\\PCB\\PCBOARD.SYS") << "one backslash";
    EXPECT_EQ(door.door_bat_path, "C:\\PCB\\$DOOR.BAT");
    EXPECT_EQ(door.door_nam_path, "C:\\PCB\\$DOOR.NAM");
    EXPECT_EQ(door.dsz_log_path, "C:\\PCB\\$DOOR.LOG");
    EXPECT_EQ(door.framework_date, "3.40 of 04-01-91");
    EXPECT_EQ(door.start_time, 36000);
    EXPECT_EQ(door.list_index, -99);
}

TEST_F(startup, EnvironmentTable) {
    init({"K.CFG", "C:\\PCB"});
    EXPECT_EQ(door.extuser_name, "EXTUSER");
    EXPECT_EQ(door.confinfo_name, "CONFINFO");
    EXPECT_TRUE(door.comspec_path.empty());
    EXPECT_FALSE(door.debug_env);

    setenv("DSZLOG", "D:\\dsz.log", 1);
    setenv("COMSPEC", "/bin/sh", 1);
    setenv("EXTUSER", "EXT2", 1);
    setenv("CONFINFO", "CI2", 1);
    setenv("PCB", "/bio /x", 1);
    setenv("VEXDEBUG", "on", 1);
    init({"K.CFG", "C:\\PCB"});
    EXPECT_EQ(door.dsz_log_path, "D:\\dsz.log");
    EXPECT_EQ(door.comspec_path, "/bin/sh");
    EXPECT_EQ(door.extuser_name, "EXT2");
    EXPECT_EQ(door.confinfo_name, "CI2");
    EXPECT_EQ(door.pcb_env, "/BIO /X");
    EXPECT_FALSE(door.debug_env) << "only ON exactly";
    setenv("VEXDEBUG", "ON", 1);
    init({"K.CFG", "C:\\PCB"});
    EXPECT_TRUE(door.debug_env);
}

TEST_F(startup, UsageWithFewerThanTwoParameters) {
    init({"K.CFG"});
    EXPECT_EQ(ends_with([] { open_door(); }), 99);
    const std::string_view out = crt_test_stdout();
    const std::string_view usage =
        "\r\nUsage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]\r\nExample: vextra vextra.cnf "
        "c:\\pcb2 LOCAL\r\n";
    EXPECT_EQ(out.substr(0, usage.size()), usage);
    EXPECT_NE(door_err().find(" in Vextra 3.40 of 04-01-91\r\n  Invalid command parameters\r\n"),
              std::string::npos)
        << door_err();
}

TEST_F(startup, LocalRunDefaults) {
    b.make({}, {{.name = "SYSOP REC", .security = 110}, {}}, {.local_graphics = true});
    init({"C:\\KILOMARK.CFG", "C:\\", "LOCAL"});
    door.local_run = true;
    apply_local_defaults();
    EXPECT_EQ(door.exit_mode, 'K');
    EXPECT_EQ(door.full_name, "SYSOP");
    EXPECT_EQ(door.first_name, "SYSOP");
    EXPECT_EQ(door.connect_speed, "Local");
    EXPECT_EQ(door.security_level, 110);
    EXPECT_TRUE(door.ansi_graphics);
    EXPECT_TRUE(door.local_mode);
    EXPECT_TRUE(door.serial_via_bios);
    const uint8_t* img = door.pcbsys_image;
    EXPECT_EQ(field_view(img + SYS_LOGON_TIME, 5), "10:00");
    EXPECT_EQ(get_u16(img + SYS_LOGON_MINUTE), 600);
    EXPECT_EQ(get_u16(img + SYS_USER_REC_NO), 1);
    EXPECT_EQ(get_u16(img + SYS_TIME_LIMIT), 120);
    EXPECT_EQ(field_view(img + SYS_ALARM_FLAG, 2), "-1");
    EXPECT_EQ(img[SYS_GRAPHICS_MODE], 'Y');
    EXPECT_EQ(field_view(img + SYS_PORT_SPEED, 5), "19200");
}

TEST_F(startup, SerialMethodFromTheFirstLine) {
    const struct {
        const char* line;
        bool local;
        bool bios;
    } cases[] = {
        {"I", false, false}, {"h", false, false}, {"B", false, true},
        {"", false, true},   {"I", true, true},
    };
    for (const auto& c : cases) {
        b.write("K.CFG", std::string(c.line) + "\r\n");
        door.config_file = "C:\\K.CFG";
        door.local_mode = c.local;
        read_config_first_line();
        EXPECT_EQ(door.serial_via_bios, c.bios) << c.line << c.local;
    }
    door.config_file = "NONE";
    read_config_first_line();
    EXPECT_TRUE(door.serial_via_bios);
    door.config_file = "C:\\MISSING.CFG";
    EXPECT_EQ(ends_with([] { read_config_first_line(); }), 99);
    EXPECT_NE(door_err().find("Error: [10,000] Can't open: C:\\MISSING.CFG"), std::string::npos);
}

TEST_F(startup, CaptureNameAndOpening) {
    b.make({.connect = "Local"}, {{}}, {.multi_node = true, .node = "3"});
    init({"C:\\KILOMARK.CFG", "C:\\"});
    open_door();
    EXPECT_EQ(door.capture_name, "DEBUG3.OUT");
    EXPECT_FALSE(door.capture_open);
    EXPECT_EQ(door.door_res_path, "\\$DOOR.RES");
    EXPECT_EQ(door.play_dir, door.start_dir);

    setenv("CAPFILE", "C:\\cap.txt", 1);
    setenv("VEXDEBUG", "ON", 1);
    init({"C:\\KILOMARK.CFG", "C:\\"});
    open_door();
    EXPECT_EQ(door.capture_name, "C:\\cap.txt");
    ASSERT_TRUE(door.capture_open);
    close_capture();
    EXPECT_EQ(b.read_text("cap.txt"), "12-22-26 10:00 (Local) JOHN DOE\r\n");
}

}  // namespace
