// The mirror as a real terminal renders it: this test program draws in a tmux pane (the
// drawing half is the disabled test below, run on its own inside the pane), and the pane's
// contents are read back with their colours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>

using namespace vextra;

namespace {

std::string command_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

struct tmux_pane {
    std::string socket = "crt_mirror_" + std::to_string(getpid());
    std::string run(const std::string& args) const {
        return command_output("tmux -L " + socket + " " + args + " 2>/dev/null");
    }
    ~tmux_pane() { run("kill-server"); }
};

// Draws a box in yellow on blue and a status row in black on grey, then waits for a key.
TEST(crt_tmux_child, DISABLED_draw) {
    crt_test_leave();
    crt_init();
    ASSERT_TRUE(crt_stdout_is_terminal());
    crt_set_attr(0x1E);
    crt_write("\xC9\xCD\xCD\xBB\r\n\xBA\xB0\xB1\xBA\r\n\xC8\xCD\xCD\xBC");
    crt_window(1, 1, 80, static_cast<uint8_t>(crt_rows()));
    crt_gotoxy(1, static_cast<uint8_t>(crt_rows() - 1));
    crt_set_attr(0x70);
    crt_write(" Status \x18\x19 ");
    crt_flush();
    crt_readkey();
    crt_shutdown();
}

TEST(crt_tmux, box_characters_and_colours_show_in_the_pane) {
    if (command_output("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    tmux_pane pane;
    std::string child =
        std::string("TERM=xterm-256color ") + self +
        " --gtest_also_run_disabled_tests --gtest_filter=crt_tmux_child.DISABLED_draw; sleep 30";
    pane.run("new-session -d -s crt -x 80 -y 25 \"" + child + "\"");

    std::string text;
    for (int i = 0; i < 100 && text.find("Status") == std::string::npos; ++i) {
        usleep(50000);
        text = pane.run("capture-pane -p -t crt");
    }
    EXPECT_EQ(text.substr(0, text.find('\n')), "╔══╗");
    EXPECT_NE(text.find("║░▒║"), std::string::npos) << text;
    EXPECT_NE(text.find("╚══╝"), std::string::npos) << text;
    EXPECT_NE(text.find(" Status ↑↓"), std::string::npos) << text;

    // With colours: bright yellow (93) on blue (44) before the box, black on grey after.
    std::string coloured = pane.run("capture-pane -e -p -t crt");
    size_t box = coloured.find("╔");
    ASSERT_NE(box, std::string::npos);
    std::string before = coloured.substr(0, box);
    EXPECT_TRUE(before.find("93") != std::string::npos && before.find("44") != std::string::npos)
        << before;
    size_t status = coloured.find(" Status");
    ASSERT_NE(status, std::string::npos);
    std::string lead_in = coloured.substr(coloured.rfind('\n', status) + 1,
                                          status - coloured.rfind('\n', status) - 1);
    EXPECT_TRUE(lead_in.find("30") != std::string::npos && lead_in.find("47") != std::string::npos)
        << lead_in;
    pane.run("send-keys -t crt q");
}

}  // namespace
