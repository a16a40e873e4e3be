// The door state's load-time values and its reset.
#include <gtest/gtest.h>

#include <string>

#include <vextra/state/door_state.h>
#include <vextra/state/door_state_impl.h>

using namespace vextra;

namespace {

// Each replace count equals its text's length, so the image keeps exactly PCBSYS_IMAGE_SIZE
// characters; a shorter count would push all later fields along.
std::string pcbsys_defaults() {
    std::string s(PCBSYS_IMAGE_SIZE, ' ');
    s.replace(SYS_DISPLAY_FLAG, 2, "-1");
    s.replace(SYS_PORT_SPEED, 5, "19200");
    s.replace(SYS_CONNECT_TEXT, 5, "Local");
    return s;
}

// The explicit length carries zero bytes into the string too, so comparisons cover the whole
// image.
std::string image() {
    return std::string(reinterpret_cast<const char*>(door.pcbsys_image), PCBSYS_IMAGE_SIZE);
}

// The image as the program loaded it, taken before the program's first test runs (whatever
// the order of the tests).
std::string loaded_image;
class load_values : public ::testing::Environment {
    void SetUp() override {
        // With --gtest_repeat this can run again after the test has altered the door; the check
        // for empty keeps the first copy.
        if (loaded_image.empty()) loaded_image = image();
    }
};
// Initialising this variable registers the environment before main runs. GoogleTest then owns the
// object, so it must not be deleted here.
[[maybe_unused]] const ::testing::Environment* const load_values_taken =
    ::testing::AddGlobalTestEnvironment(new load_values);

TEST(DoorState, ResetGivesBackTheLoadValuesAndReleasesSavedTexts) {
    EXPECT_EQ(loaded_image, pcbsys_defaults());
    // The values set here differ from those expected later, such as -77 against -99, so a field
    // the reset misses shows up.
    door.door_name = "Kilomark";
    door.exit_mode = 'K';
    door.local_mode = false;
    door.serial_via_bios = false;
    door.logging_off = true;
    door.list_index = -77;
    door.nonstop_count = 1234;
    door.pcbsys_image[SYS_FULL_NAME] = 'J';
    door.pcbsys_len = 128;
    door.pcbsys_write_back = false;
    door.user_rec[USER_SECURITY] = 110;
    door.par2 = "x";
    savestr(door.board_cfg.caller_log_path, "C:\\PCB\\CALLER");
    savestr(door.board_cfg.sysop_key_texts[3], "key");
    door.board_cfg.com_port = 2;
    door.colour_table[1] = "changed";

    reset_door_state();

    EXPECT_EQ(door.door_name, "Vexgate");
    EXPECT_EQ(door.framework_version, "3.4");
    EXPECT_EQ(door.exit_mode, '-');
    EXPECT_TRUE(door.local_mode);
    EXPECT_TRUE(door.serial_via_bios);
    EXPECT_FALSE(door.logging_off);
    EXPECT_EQ(door.list_index, -99);
    EXPECT_EQ(door.nonstop_count, 0);
    EXPECT_EQ(image(), pcbsys_defaults());
    EXPECT_EQ(door.pcbsys_len, PCBSYS_IMAGE_SIZE);
    EXPECT_EQ(door.pcbsys_tail_len, 0);
    EXPECT_TRUE(door.pcbsys_write_back);
    EXPECT_TRUE(door.user_write_back);
    // Comparing the full record also catches the 110 stored at USER_SECURITY.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(door.user_rec), USER_REC_SIZE),
              std::string(USER_REC_SIZE, '\0'));
    EXPECT_EQ(door.par2, "");
    // A saved empty text still counts as set, so this tells released from merely emptied.
    EXPECT_FALSE(door.board_cfg.caller_log_path.is_set());
    EXPECT_FALSE(door.board_cfg.sysop_key_texts[3].is_set());
    EXPECT_EQ(door.board_cfg.com_port, 0);
    // The load value is not empty, so clearing the table would not be enough.
    EXPECT_EQ(door.colour_table[1], "0;1;31");
    EXPECT_EQ(door.conference.conf_bonus_level, 0);
}

}  // namespace
