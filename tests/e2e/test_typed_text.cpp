// What a caller types reaches the sysop's standard output, when that is a pipe (a run under
// "| tee", a script), as the local screen shows it: never as a control sequence of the
// terminal that reads the pipe. The door is the example prompt door; the sysop starts a chat
// (F10 from the keyboard, a pipe here) and the caller types into it, then hangs up. The
// name the caller chose is text in the same way, in the greeting and in the caller log.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/board.h"

namespace {

using namespace fixture;

// The code points of a UTF-8 text; a byte that starts no valid sequence counts as itself.
std::vector<uint32_t> code_points(const std::string& s) {
    std::vector<uint32_t> cps;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        uint32_t cp = static_cast<uint32_t>(n == 1 ? c : c & (0x7F >> n));
        bool ok = i + static_cast<std::size_t>(n) <= s.size();
        for (int k = 1; ok && k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            ok = (d & 0xC0) == 0x80;
            cp = cp << 6 | (d & 0x3F);
        }
        if (!ok) {
            cps.push_back(c);
            ++i;
            continue;
        }
        cps.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return cps;
}

TEST(TypedText, ACallersControlSequencesNeverReachAPipedStandardOutput) {
    // A clipboard write (OSC 52) in UTF-8's C1 form, raw 8-bit CSI, OSC and DCS, then Enter.
    const std::string hostile =
        "\xC2\x9D"
        "52;c;ZXZpbA==\xC2\x9C"
        "\x1b]52;c;ZXZpbA==\x07"
        "\x9B"
        "2J"
        "\x9D"
        "0;pwned\x9C"
        "\x90"
        "q\x9C"
        "ok";
    board b;
    b.make({.graphics = 'N', .logon_minute = 600}, {{}}, {.port = "COM1"});
    run_options o;
    o.binary = PROMPT_DOOR_BINARY;
    o.remote = true;
    o.faketime = "@2026-12-22 10:05:00";  // five minutes into the caller's hour
    o.stdin_data = std::string("\0\x44", 2);
    o.stdin_stays_open = true;
    o.caller_answers = {{"CHAT active", hostile}, {"ok", ""}};  // hangs up once its text came back
    o.caller_hangs_up = true;
    const run_result r = run(b, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::size_t chat = r.out.find("CHAT active");
    ASSERT_NE(chat, std::string::npos) << r.out;
    const std::string echoed = r.out.substr(chat);
    for (uint32_t cp : code_points(echoed)) {
        EXPECT_FALSE(cp >= 0x80 && cp <= 0x9F) << std::hex << cp << " in " << echoed;
        EXPECT_FALSE(cp < 32 && cp != '\r' && cp != '\n' && cp != '\b' && cp != 7 && cp != 9 &&
                     cp != 27)
            << std::hex << cp;
    }
    // The escape characters left are the door's own colour and erase sequences.
    for (std::size_t at = echoed.find('\x1b'); at != std::string::npos;
         at = echoed.find('\x1b', at + 1))
        EXPECT_EQ(echoed[at + 1], '[') << echoed;
    // The typed characters are there, as the screen's glyphs: 9B is the cent sign.
    EXPECT_NE(echoed.find("52;c;ZXZpbA=="), std::string::npos) << echoed << "\nCALLER:" << r.caller;
    EXPECT_NE(echoed.find("\xC2\xA2"
                          "2J"),
              std::string::npos)
        << echoed;
    EXPECT_NE(echoed.find("ok"), std::string::npos) << echoed;
}

// The names callers have chosen to attack a board with: a macro, a clear-screen sequence, a
// macro and a colour code, and a name that would expand into itself.
TEST(TypedText, ANameTheCallerChoseIsShownAndLoggedAsText) {
    const struct {
        std::string name;
        std::string on_line;  // as the caller and the caller log get it
        std::string piped;  // the first name (15 characters) as the sysop's standard output gets it
    } names[] = {
        {"@SYSDATE@", "@SYSDATE@", "@SYSDATE@"},
        {"EVIL\x1b[2J", "EVIL.[2J", "EVIL\u2190[2J"},
        {"X @SYSDATE@ @X0C", "X @SYSDATE@ @X0C", "X @SYSDATE@ @X0"},
        {"$NAME$", "$NAME$", "$NAME$"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.on_line);
        board b;
        // The greeting has the first name, the caller log the whole name.
        b.make({.graphics = 'Y', .first_name = n.name, .full_name = n.name, .logon_minute = 600},
               {{.name = n.name}}, {.port = "COM1"});
        run_options o;
        o.binary = PROMPT_DOOR_BINARY;
        o.remote = true;
        o.faketime = "@2026-12-22 10:05:00";
        o.caller_answers = {{"done:", ""}};  // and hangs up: the logoff is logged with the name
        o.caller_hangs_up = true;
        const run_result r = run(b, o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string first = n.on_line.substr(0, 15);
        EXPECT_NE(r.caller.find("Hello " + first + ", please"), std::string::npos) << r.caller;
        EXPECT_NE(r.out.find("Hello " + n.piped + ", please"), std::string::npos) << r.out;
        for (const std::string* s : {&r.caller, &r.out}) {
            EXPECT_EQ(s->find("12-22-26"), std::string::npos);  // no date in place of the name
            EXPECT_EQ(s->find("\x1b[2J"), std::string::npos);
            EXPECT_EQ(s->find("\x1b[0;1;31m"), std::string::npos);  // nor @X0C's colour
        }
        const std::string log = b.read_text("CALLER");
        EXPECT_NE(log.find(" " + n.on_line + " Off Abnormally"), std::string::npos) << log;
        for (char c : log) EXPECT_TRUE(c == '\r' || c == '\n' || c >= 32) << log;
    }
}

}  // namespace
