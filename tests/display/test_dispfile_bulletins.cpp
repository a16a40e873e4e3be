// Real bulletins of a live board (CP437 with "@X" codes and "@CLS@") shown to a remote
// caller with ANSI graphics and to a plain one: the bytes on the line and the local screen.
#include <fcntl.h>

#include <vextra/comm/serial.h>
#include <vextra/display/dispfile.h>
#include <vextra/platform/uart.h>
#include <vextra/comm/serial_impl.h>
#include "tests/control/console_fixture.h"
#include "tests/common/pipe_line.h"
#include "tests/common/realboards.h"

using namespace vextra;

namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The PC colour number as an ANSI colour digit (the PC has blue in bit 0, ANSI red).
int ansi_digit(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

std::string ansi_for(int background, int foreground) {
    std::string s = "\x1b[0";
    if (foreground == 15) s += ";1";
    else if (foreground != 7)
        s += std::string(foreground >= 8 ? ";1" : "") + ";3" +
             std::to_string(ansi_digit(foreground & 7));
    if (background >= 8) s += ";5";
    if (background & 7) s += ";4" + std::to_string(ansi_digit(background & 7));
    return s + "m";
}

int hex(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// What a caller should receive for a bulletin: the lines up to Ctrl-Z with CR LF ends,
// "@X" codes as colours (or nothing), "@CLS@" as its clear-screen bytes.
std::string expected_bytes(const std::string& file, bool ansi) {
    std::string out = ansi ? "\x1b[0m" : "";
    std::string line;
    for (char c : file) {
        if (c == '\x1a') break;
        if (c == '\r') continue;
        if (c == '\n') {
            out += line + "\r\n";
            line.clear();
            continue;
        }
        line += c;
        const std::size_t n = line.size();
        if (n >= 4 && line[n - 4] == '@' && line[n - 3] == 'X') {
            const int b = hex(line[n - 2]), f = hex(line[n - 1]);
            line.resize(n - 4);
            if (ansi && !(b == 0 && f == 0)) line += ansi_for(b, f);
        }
        std::size_t cls = line.find("@CLS@");
        if (cls != std::string::npos) line.replace(cls, 5, "\x1b[2J\x0c\x1b[H");
    }
    return out + line;
}

class bulletin_test : public console_test {
  protected:
    int near_read = -1, near_write = -1, far_read = -1, far_write = -1;
    std::filesystem::path bulletins;

    void SetUp() override {
        console_test::SetUp();
        REALBOARDS_OR_SKIP(real);
        bulletins = real / "saltair" / "bulletins";
        // Shown by short names from a folder of their own: display names hold 50 characters.
        enter_temp_dir();
        for (const auto& e : std::filesystem::directory_iterator(bulletins))
            std::filesystem::copy_file(e.path(), temp_dir / e.path().filename());
        ASSERT_TRUE(fixture::make_pipe_line(near_read, near_write, far_read, far_write));
        serial_rings_clear();
        uart_reset_bus();
        uart_attach_fds(1, near_read, near_write, false);
        door.local_mode = false;
        door.serial_via_bios = false;
        door.board_cfg.com_port = 1;
        com_open();
        door.user_rec[USER_PAGE_LENGTH] = 0;  // no "More:" in the way
        door.nonstop_count = 1;
    }
    void TearDown() override {
        com_close();
        uart_reset_bus();
        for (int fd : {far_read, far_write, near_read, near_write})
            if (fd >= 0) close(fd);
        console_test::TearDown();
    }
    std::string caller_gets() {
        com_drain();
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(far_read, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
};

TEST_F(bulletin_test, every_bulletin_reaches_the_caller_byte_for_byte) {
    for (bool ansi : {true, false}) {
        for (const char* name : {"BLT1", "BLT2", "BLT3", "BLT4", "BLT65", "BLTMW", "OFFLINE"}) {
            door.ansi_graphics = ansi;
            door.nonstop_count = 1;
            display_file(name, 1);
            const std::string got = caller_gets();
            EXPECT_EQ(got, expected_bytes(read_all(bulletins / name), ansi))
                << name << (ansi ? " ansi" : " plain");
        }
    }
}

TEST_F(bulletin_test, the_local_screen_shows_the_colours_of_an_ansi_caller) {
    door.ansi_graphics = true;
    display_file("BLT3", 1);
    caller_gets();
    // "             @X0FPCBoard Upgrade Pricing ..." on the second row, bright white.
    EXPECT_EQ(screen_row(2, 14, 20), "PCBoard");
    EXPECT_EQ(crt_cell_at(14, 2).attr, 0x0F);
    // The box drawn in bright white on cyan, CP437 corners as they stand in the file.
    EXPECT_EQ(crt_cell_at(3, 5).ch, 0xDA);
    EXPECT_EQ(crt_cell_at(3, 5).attr, 0x3F);
    EXPECT_EQ(crt_cell_at(1, 5).attr, 0x0F);  // the leading blanks keep the colour before them
    // Nothing after the Ctrl-Z: the "Please note" box never shows.
    for (int r = 1; r <= door.output_rows; ++r)
        EXPECT_EQ(screen_row(r).find("Please note"), std::string::npos);
}

TEST_F(bulletin_test, a_plain_caller_gets_one_colour_and_a_cleared_screen) {
    door.ansi_graphics = false;
    display_file("BLT3", 1);
    caller_gets();
    EXPECT_EQ(screen_row(2, 14, 20), "PCBoard");
    EXPECT_EQ(crt_cell_at(14, 2).attr, crt_cell_at(3, 5).attr);
    EXPECT_EQ(crt_cell_at(3, 5).ch, 0xDA);

    // "@CLS@" clears in every mode, as the bulletins begin.
    write_file("TOP", "@CLS@@X0BTop line\n");
    door.nonstop_count = 1;
    display_file("TOP", 1);
    EXPECT_EQ(caller_gets(), "\x1b[2J\x0c\x1b[HTop line\r\n");
    EXPECT_NE(screen_row(1).find("Top line"), std::string::npos);
    EXPECT_EQ(screen_row(2, 14, 20), "       ");  // BLT3 is gone from the screen
}

}  // namespace
