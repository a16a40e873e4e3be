// The example bulletin reader end to end: the built program on a board in a temporary
// folder, for a remote caller on a pseudo-terminal and as a LOCAL run at the sysop's
// keyboard; stacked answers, paging and help in the board's real bulletins, and a chat
// request from another node.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/board.h"
#include "tests/common/realboards.h"
#include "tests/common/vt_screen.h"

namespace {

using namespace fixture;

const std::string green = "\x1b[0;1;32m", yellow = "\x1b[0;1;33m", red = "\x1b[0;1;31m",
                  cyan = "\x1b[0;1;36m", white = "\x1b[0;1;37m";

std::string source_file(const std::filesystem::path& p) {
    std::ifstream in(std::filesystem::path(KILOMARK_SOURCE_DIR) / p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A board with three bulletins listed, the second of which has no file.
void make_board(board& b, const caller_fields& caller = {},
                const board_fields& cfg = {.port = "COM1"}) {
    b.make(caller, {{}}, cfg);
    b.write(
        "BULLETIN.CFG",
        "I\r\nC:\\BLTHELP\r\nC:\\BLT1 First news\r\nC:\\BLT2 Second\r\n\r\nC:\\BLT3 The third\r\n");
    b.write("BLT1", "@X0EOne@X07 line\r\nand two\r\n");
    b.write("BLT3",
            "@CLS@Three @FIRST@\n\x1a"
            "after the end\n");
    b.write("BLTHELP", source_file("examples/bulletins/BLTHELP"));
    for (const char* f : {"VEXMORE", "VEXREQ"})
        b.write(f, source_file(std::filesystem::path("demo") / f));
}

run_options remote_caller(std::vector<std::pair<std::string, std::string>> answers) {
    run_options o;
    o.binary = BULLETINS_BINARY;
    o.args = {"C:\\BULLETIN.CFG", "C:\\"};
    o.remote = true;
    o.faketime = "@2026-12-22 10:05:00";  // five minutes into the caller's hour
    o.caller_answers = std::move(answers);
    return o;
}

const std::string prompt_text = "Read which bulletin (1-3), (L)ist, (?)help ";

// The prompt as the caller sees it, with the echo of the answer and the line end.
std::string prompt_ansi(const std::string& answer) {
    std::string echo;
    for (char c : answer) echo += green + c;
    return "\r\n" + yellow + prompt_text + green + "(Enter)=none? " + green + echo + green + "\r\n";
}

// PCBOARD.SYS as written back to a caller who returns after five minutes of an hour.
bytes returned(bytes sys) {
    sys[142] = 0;
    sys[143] = 0;
    sys[109] = 55;
    return sys;
}

// Each text found after the one before it.
::testing::AssertionResult in_order(const std::string& got, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const std::string& t : texts) {
        const std::size_t found = got.find(t, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << t << "\" after offset " << at;
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

std::size_t count_of(const std::string& got, const std::string& t) {
    std::size_t n = 0;
    for (std::size_t at = got.find(t); at != std::string::npos; at = got.find(t, at + t.size()))
        ++n;
    return n;
}

const std::string list_ansi = "\r\n" + white + "Bulletins on Test Board\r\n\r\n" + cyan + " 1  " +
                              green + "First news\r\n" + cyan + " 2  " + green + "Second\r\n" +
                              cyan + " 3  " + green + "The third\r\n";

TEST(Bulletins, RemoteCallerReadsStackedAnswers) {
    board b;
    make_board(b);
    const bytes users = b.read("USERS"), sys = b.read("PCBOARD.SYS");
    const run_result r =
        run(b, remote_caller(
                   {{"none? ", "1 3\r"}, {"none? ", "x\r"}, {"none? ", "2\r"}, {"none? ", "\r"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string seen =
        list_ansi + prompt_ansi("1 3") +
        // BLT1 with its colours; BLT3 after it at once, cleared screen, macros, nothing after Ctrl-Z.
        green + yellow + "One\x1b[0m line\r\nand two\r\n" + green +
        "\x1b[2J\x0c\x1b[HThree JOHN\r\n" + prompt_ansi("x") + red +
        "There is no bulletin X here.\r\n" + prompt_ansi("2") + red +
        "Sorry, bulletin 2 is not available.\r\n" + "\r\n" + yellow + prompt_text + green +
        "(Enter)=none? " + green + green + "\r\n";
    EXPECT_EQ(r.caller, seen);
    EXPECT_EQ(r.out, green + seen) << "the sysop sees what the caller sees";
    EXPECT_EQ(b.read("USERS"), users);
    EXPECT_EQ(b.read("PCBOARD.SYS"), returned(sys));
    EXPECT_EQ(b.read_text("CALLER"),
              "      Bulletin file missing: C:\\BLT2" + std::string(26, ' ') + "\r\n");
    EXPECT_FALSE(b.exists("$door.err"));
}

TEST(Bulletins, LocalRunAtTheKeyboard) {
    board b;
    make_board(b);
    const bytes sys = b.read("PCBOARD.SYS");
    run_options o;
    o.binary = BULLETINS_BINARY;
    o.args = {"C:\\BULLETIN.CFG", "C:\\", "LOCAL"};
    o.stdin_data = "3;L\rq\r";
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // No graphics at the console: no colours, and the clear-screen bytes still go.
    const std::string list =
        "\r\nBulletins on Test Board\r\n\r\n 1  First news\r\n 2  Second\r\n 3  The third\r\n";
    const std::string prompt = "\r\n" + prompt_text + "(Enter)=none? ";
    EXPECT_EQ(r.out, green + list + prompt + "3;L\r\n\x1b[2J\x0c\x1b[HThree SYSOP\r\n" + list +
                         prompt + "q\r\n");
    EXPECT_EQ(b.read("PCBOARD.SYS"), sys);  // a LOCAL run never writes it
    EXPECT_FALSE(b.exists("$door.err"));
}

TEST(Bulletins, RealBulletinPagesWithHelpAtMoreAndAtThePrompt) {
    REALBOARDS_OR_SKIP(realboards);
    board b;
    make_board(b);
    // BLT1 of a live board is several pages long.
    std::filesystem::copy_file(realboards / "saltair" / "bulletins" / "BLT1", b.dir() / "BLT1",
                               std::filesystem::copy_options::overwrite_existing);
    const run_result r = run(b, remote_caller({{"none? ", "1\r"},
                                               {"More: ", "?\r"},
                                               {"Topic: ", "\r"},
                                               {"More: ", "3\r"},
                                               {"none? ", "? paging\r"},
                                               {"Press (Enter) to continue:", "\r"},
                                               {"Topic: ", "\r"},
                                               {"none? ", "1 ns\r"},
                                               {"none? ", "\r"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(in_order(
        r.caller,
        {prompt_ansi("1"),
         // The first page of the bulletin, then More:, its help, More: again.
         "More:", "Help for the More: prompt", "Topic:", "More:",
         // A number there ends this bulletin and reads that one next.
         "Three JOHN\r\n", prompt_ansi("? paging"),
         // The topic asked for straight away, then the help's start.
         "Reading page by page", "Press (Enter) to continue:", "Reading bulletins", "Topic:",
         // " NS" after the answer: the whole bulletin without a pause.
         prompt_ansi("1 ns"), "transition from using the PCBoard BBS", prompt_text}))
        << r.caller;
    EXPECT_EQ(count_of(r.caller, "(NS)non-stop? "), 2u);
    EXPECT_EQ(r.caller.find("Without stopping"), std::string::npos) << "only the topic asked for";
}

TEST(Bulletins, ChatRequestFromAnotherNodeAtThePrompt) {
    board b;
    // The node status file: this node's own record, then node 2's, whose caller asks node 1
    // for a chat.
    make_board(
        b, {},
        {.port = "COM1", .multi_node = true, .extra_lines = {{41, "C:\\NODES"}, {93, "30"}}});
    std::string own(53, ' '), rec(53, ' ');
    own.replace(0, 4,
                "A\x01"
                "1 ");
    own.replace(4, 8, "JOHN DOE");
    rec.replace(0, 4,
                "R\x01"
                "1 ");
    rec.replace(4, 10, "MARY SMITH");
    b.write("NODES", own + rec);
    const run_result r =
        run(b, remote_caller({{"wants to CHAT", ""}, {"none? ", "l\r"}, {"none? ", "\r"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(in_order(
        r.caller,
        {list_ansi, prompt_text,
         // The prompt line gives way to the request and the board's text.
         "\r\x1b[K" + green + red + "(MARY SMITH) on node (2) wants to CHAT with you!\x07\r\n",
         "Another caller on this board would like to chat with you.",
         // The prompt comes back, and the caller answers it.
         "\r\n" + yellow + prompt_text, "l" + green + "\r\n", list_ansi, prompt_text}))
        << r.caller;
    EXPECT_EQ(count_of(r.caller, "wants to CHAT"), 1u) << "one request a run";
}

TEST(Bulletins, ABulletinOnlyInItsGraphicsVariantIsForCallersWithGraphics) {
    const struct {
        char graphics;
        bool shown;
    } cases[] = {{'Y', true}, {'N', false}};
    for (const auto& c : cases) {
        board b;
        make_board(b, {.graphics = c.graphics});
        b.write("BLT2G", "@X0CIn colour\n");
        const run_result r = run(b, remote_caller({{"none? ", "2\r"}, {"none? ", "\r"}}));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.caller.find("In colour") != std::string::npos, c.shown)
            << c.graphics << r.caller;
        EXPECT_EQ(r.caller.find("Sorry, bulletin 2 is not available.") == std::string::npos,
                  c.shown)
            << c.graphics;
        EXPECT_EQ(b.exists("CALLER"), !c.shown) << "the missing file is logged";
    }
}

TEST(Bulletins, ACallerWhoHangsUpAtThePromptIsLoggedOff) {
    board b;
    make_board(b);
    const bytes sys = b.read("PCBOARD.SYS");
    run_options o = remote_caller({{"none? ", "1 3"}});  // typed, never sent with Enter
    o.caller_hangs_up = true;
    const run_result r = run(b, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Logged off: the caller part of PCBOARD.SYS is blank for the board.
    bytes want = sys;
    std::fill(want.begin() + 9, want.begin() + 128, ' ');
    want[142] = want[143] = 0;
    EXPECT_EQ(b.read("PCBOARD.SYS"), want);
    const std::string log = b.read_text("CALLER");
    EXPECT_NE(log.find("Carrier Lost"), std::string::npos) << log;
    EXPECT_EQ(r.out.find("One"), std::string::npos) << "nothing read for a caller who is gone";
}

TEST(Bulletins, NoBulletinsAndAMissingConfiguration) {
    {
        board b;
        make_board(b);
        b.write("BULLETIN.CFG", "I\r\n\r\n");
        const run_result r = run(b, remote_caller({}));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.caller, cyan + "There are no bulletins on Test Board today.\r\n");
    }
    {
        board b;
        make_board(b);
        std::filesystem::remove(b.dir() / "BULLETIN.CFG");
        run_options o = remote_caller({});
        o.stdin_data = pause_keys();
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 99);
        const std::string err = b.read_text("$door.err");
        // open_door reads its first line, before the door has given its own name.
        EXPECT_NE(err.find(" in Vextra "), std::string::npos) << err;
        EXPECT_NE(err.find("\r\n Error: [10,000] Can't open: C:\\BULLETIN.CFG\r\n"),
                  std::string::npos)
            << err;
    }
}

// The caller's bytes as a telnet client shows them: the door's option offers taken out.
std::string without_telnet(const std::string& wire) {
    std::string s;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] != '\xff') s += wire[i];
        else if (i + 1 < wire.size() && wire[i + 1] == '\xff') s += wire[++i];
        else i += 2;  // IAC, a verb and its option
    }
    return s;
}

// A caller on a terminal that speaks UTF-8 (over SSH, where the door runs on standard input
// and output; a Linux telnet client) sees a bulletin's box drawing and blocks as a PC caller
// does, and a character typed in UTF-8 is taken as its PC character and shown back as typed.
TEST(Bulletins, AUtf8CallerSeesThePcCallersScreen) {
    if (!vt_renderer_installed()) GTEST_SKIP() << "no VT renderer (python3-pyte)";
    struct {
        const char* name;
        bool stdio, telnet, utf8;
    } lines[] = {
        {"a PC caller on a pseudo-terminal", false, false, false},
        {"SSH: standard input and output", true, false, true},
        {"telnet", false, true, true},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.name);
        board b;
        make_board(b, {.graphics = 'N'});
        b.write("BLT1", std::string("\xC9\xCD\xCD\xCD\xBB\r\n"
                                    "\xBA\xDB\xB2\xB1\xBA  \x9C 5\r\n"
                                    "\xC8\xCD\xCD\xCD\xBC\r\n"));
        const std::string half = l.utf8 ? "½" : "\xAB";
        run_options o =
            remote_caller({{"none? ", "1\r"}, {"none? ", half + "\r"}, {"none? ", "\r"}});
        o.remote = !l.stdio && !l.telnet;
        o.stdio_caller = l.stdio;
        o.telnet_client = l.telnet;
        o.env = {{"COM1_CHARSET", l.utf8 ? "UTF-8" : "CP437"}};
        if (l.stdio) o.env["COM1"] = "stdio";
        const run_result r = run(b, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string got = l.stdio ? r.out : l.telnet ? without_telnet(r.caller) : r.caller;
        const vt_screen s = vt_render(got, 80, 25, l.utf8 ? "utf-8" : "cp437");
        const int top = s.find("╔═══╗");
        ASSERT_GT(top, 0) << s.dump();
        EXPECT_EQ(s.row(top + 1), "║█▓▒║  £ 5") << s.dump();
        EXPECT_EQ(s.row(top + 2), "╚═══╝") << s.dump();
        EXPECT_GT(s.find("There is no bulletin ½ here.", top), top) << s.dump();
        EXPECT_EQ(s.find("\xEF\xBF\xBD"), 0) << "no byte the terminal cannot show\n" << s.dump();
    }
}

}  // namespace
