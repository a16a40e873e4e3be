// A remote caller over telnet: the door listens on COM1=listen:, the test connects as the
// caller's client, and the door's lines arrive after its option offers, with IAC handled.
#include <gtest/gtest.h>

#include <string>

#include <vextra/support/convert.h>
#include "tests/common/board.h"

using namespace vextra;

namespace {

using namespace fixture;

// The caller's bytes without telnet commands (IAC verb option), as a client shows them.
std::string without_telnet_commands(const std::string& wire, std::string* commands) {
    std::string text;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(wire[i]);
        if (c == 0xFF && i + 1 < wire.size() && static_cast<unsigned char>(wire[i + 1]) == 0xFF) {
            text += wire[i];
            ++i;
        } else if (c == 0xFF && i + 2 < wire.size()) {
            commands->append(wire, i, 3);
            i += 2;
        } else {
            text += wire[i];
        }
    }
    return text;
}

TEST(TelnetCaller, GetsTheLinesInColourAfterTheOptionOffers) {
    board b;
    b.make({.connect = "38400", .port_speed = "38400", .graphics = 'Y'},
           {{.security = 20, .day_bytes = 51200}}, {.port = "COM1"});
    const bytes users = b.read("USERS");

    run_options o;
    o.telnet_client = true;
    const run_result r = run(b, o);

    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string commands;
    const std::string text = without_telnet_commands(r.caller, &commands);
    // Echo and go-ahead suppressed by the door, binary both ways.
    for (const char* offer : {"\xFF\xFB\x01", "\xFF\xFB\x03", "\xFF\xFB\x00", "\xFF\xFD\x00"})
        EXPECT_NE(commands.find(offer), std::string::npos) << "missing offer";
    EXPECT_NE(text.find("\x1b[0;1;35mKilomark v3.5 - Test Board\r\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("You are now allowed to download \x1b[0;1;37m950 \x1b[0;1;36mkilobytes.\r\n"),
        std::string::npos)
        << text;

    // The caller returns to the board: only the counter of today's bytes was rewritten.
    bytes want = users;
    fixture::put_mbf8(51200, want.data() + 115);
    EXPECT_EQ(b.read("USERS"), want);
}

TEST(ConnectingDoor, ABoardThatListensGetsTheCallersBytesAsAPseudoTerminalCallerDoes) {
    // A host that listens for its door relays the bytes to its caller itself: no telnet.
    board b;
    b.make({.connect = "38400", .port_speed = "38400", .graphics = 'Y'},
           {{.security = 20, .day_bytes = 51200}}, {.port = "COM1"});
    const bytes users = b.read("USERS");
    const bytes sys = b.read("PCBOARD.SYS");
    run_options o;
    o.remote = true;
    const run_result on_pty = run(b, o);
    ASSERT_EQ(on_pty.exit_code, 0) << on_pty.err;
    const bytes users_after = b.read("USERS");
    const bytes sys_after = b.read("PCBOARD.SYS");

    b.write("USERS", users);
    b.write("PCBOARD.SYS", sys);
    std::filesystem::remove(b.dir() / "CALLER");
    run_options c;
    c.listening_host = true;
    const run_result connected = run(b, c);
    ASSERT_EQ(connected.exit_code, 0) << connected.err;
    EXPECT_NE(on_pty.caller.find("Kilomark v3.5 - Test Board\r\n"), std::string::npos)
        << on_pty.caller;
    EXPECT_EQ(connected.caller, on_pty.caller);
    EXPECT_EQ(connected.caller.find('\xFF'), std::string::npos);
    EXPECT_EQ(b.read("USERS"), users_after);
    EXPECT_EQ(b.read("PCBOARD.SYS"), sys_after);
}

}  // namespace
