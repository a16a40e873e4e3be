// display/ with no rooms connected above it: each hook does nothing, and display still
// shows and asks on its own instead of calling through an empty hook.
#include <fstream>

#include <vextra/comm/carrier.h>
#include <vextra/display/dispfile.h>
#include <vextra/display/hooks.h>
#include <vextra/display/paging.h>
#include "test_output_fixture.h"

namespace {

TEST_F(output_test, unset_hooks_leave_prompts_and_files_working) {
    set_display_hooks({});
    set_carrier_hooks({});
    enter_temp_dir();
    std::ofstream("NEWS", std::ios::binary) << "Today's news\r\n";
    savestr(door.board_cfg.disp_list_path, "FSEC.LST");  // a list that is not there
    door.nonstop_count = 1;

    press_enter();  // no input room: the answer is empty, and the prompt ends
    EXPECT_NE(shown().find("Press (Enter) to continue:"), std::string::npos);

    display_file("NEWS", 1);  // no security room: the file is shown
    EXPECT_NE(shown().find("Today's news"), std::string::npos);
}

}  // namespace
