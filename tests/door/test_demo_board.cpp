// The demo board in demo/ is made by the fixture builder: this checks that the committed
// files are what the builder makes, and writes them anew with KILOMARK_WRITE_DEMO=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/common/board.h"

namespace {

using namespace fixture;

std::map<std::string, bytes> demo_files() {
    auto as_bytes = [](const std::string& s) { return bytes(s.begin(), s.end()); };
    const std::vector<user_fields> users = {
        {.pattern = false,
         .name = "SYSOP",
         .security = 110,
         .comment1 = "The sysop",
         .dl_bytes = 52428800,
         .up_bytes = 10485760},
        {.pattern = false,
         .name = "JOHN DOE",
         .security = 20,
         .comment1 = "Uploads now and then",
         .day_bytes = 102400,
         .dl_bytes = 2097152,
         .up_bytes = 1048576},
        {.pattern = false,
         .name = "MARY SMITH",
         .security = 30,
         .comment1 = "Big uploader",
         .comment2 = "Kilomark: 4",
         .dl_bytes = 1048576,
         .up_bytes = 5242880},
        {.pattern = false,
         .name = "NEW CALLER",
         .security = 10,
         .comment1 = "First call",
         .day_bytes = 307200},
    };
    board_fields dat;
    dat.board_name = "Kilomark Demo Board";
    dat.port = "COM1";
    dat.caller_log = "C:\\CALLER";
    caller_fields local{.connect = "Local",
                        .port_speed = "38400",
                        .graphics = 'Y',
                        .rec_no = 2,
                        .first_name = "JOHN",
                        .full_name = "JOHN DOE",
                        .logon_minute = 600,
                        .logon_time = "10:00",
                        .time_limit = 60,
                        .kbyte_limit = 1000};
    caller_fields remote = local;
    remote.connect = "2400";
    return {
        {"PCBOARD.DAT", as_bytes(pcboard_dat(dat))},
        {"PCBOARD.SYS", pcboard_sys(local)},
        {"PCBOARD.SYS.REMOTE", pcboard_sys(remote)},
        {"USERS", users_file(users)},
        {"PWRD", as_bytes(security_file({{10, 500}, {20, 1000}, {30, 2000}, {110, 32767}}))},
        {"KILOMARK.CFG",
         as_bytes(door_config(
             {.method = "I", .display_mode = "3", .table = {"10 -1", "20 2.5", "30 1", "110 0"}}))},
    };
}

TEST(DemoBoard, CommittedFilesAreTheBuildersFiles) {
    const std::string dir = KILOMARK_SOURCE_DIR "/demo/";
    const bool write = std::getenv("KILOMARK_WRITE_DEMO") != nullptr;
    for (const auto& [name, content] : demo_files()) {
        if (write) {
            std::ofstream f(dir + name, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(content.data()),
                    static_cast<std::streamsize>(content.size()));
        }
        std::ifstream f(dir + name, std::ios::binary);
        const bytes got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, content) << name
                                << " differs: run with KILOMARK_WRITE_DEMO=1 to make it anew";
    }
}

}  // namespace
