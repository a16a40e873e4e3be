// Chat requests on a multi-node board, end to end: a door waiting at a prompt reads the node
// status file that the BBS owns and that the door may only read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/common/board.h"

namespace {

// One 53-byte record: status, an unread byte, the node number text, name, city.
std::string node_rec(char status, const std::string& node, const std::string& name) {
    std::string r(53, ' ');
    r[0] = status;
    r[1] = '\x01';
    r.replace(2, 2, (node + "  ").substr(0, 2));
    r.replace(4, name.size(), name);
    return r;
}

// Runs the prompt door; the sysop's Enter answers its prompt. Keys typed before a chat
// request is shown are dropped with it, so the sysop presses Enter more than that takes. Root
// writes any file, so the door then runs without the capability that lets it, as a BBS's
// door user would.
fixture::run_result run_door(const fixture::board& b, bool remote) {
    fixture::run_options o;
    std::vector<std::string> args = {PROMPT_DOOR_BINARY, "C:\\KILOMARK.CFG", "C:\\"};
    if (!remote) args.push_back("LOCAL");
    if (geteuid() == 0) {
        o.binary = "/usr/bin/setpriv";
        o.args = {"--bounding-set", "-dac_override,-dac_read_search", "--"};
        o.args.insert(o.args.end(), args.begin(), args.end());
    } else {
        o.binary = args[0];
        o.args.assign(args.begin() + 1, args.end());
    }
    o.remote = remote;
    o.stdin_data = std::string(300, '\r');
    return fixture::run(b, o);
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(nodes_e2e, a_read_only_node_file_shows_one_request_and_never_this_nodes_own_record) {
    fixture::board b;
    const fixture::caller_fields caller = fixture::caller_on_line_now("9600");
    fixture::board_fields cfg;
    cfg.port = "COM1";
    cfg.multi_node = true;
    cfg.node = "2";
    cfg.extra_lines = {{41, "C:\\NODES"}};
    fixture::user_fields user;
    user.exp_date = "991231";
    b.make(caller, {user}, cfg);
    b.write("VEXREQ", "Type CHAT to answer.\r\n");
    // Node 2 is this node; nodes 3 and 4 both ask it to chat.
    const std::string nodes = node_rec('A', "1", "JOHN SMITH") + node_rec('A', "2", "JOHN DOE") +
                              node_rec('R', "2", "MARY SMITH") + node_rec('R', "2", "PAT JONES");
    b.write("NODES", nodes);
    ASSERT_EQ(chmod((b.dir() / "NODES").c_str(), 0444), 0);

    for (const bool remote : {false, true}) {
        const fixture::run_result r = run_door(b, remote);
        const std::string seen = remote ? r.caller : r.out;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count(seen, "wants to CHAT with you!"), 1u) << seen;
        EXPECT_NE(seen.find("(MARY SMITH) on node (3) wants to CHAT with you!"), std::string::npos)
            << seen;
        EXPECT_NE(seen.find("Type CHAT to answer."), std::string::npos) << seen;
        EXPECT_EQ(r.out.find("DOS error"), std::string::npos) << r.out;
        EXPECT_FALSE(b.exists("$door.err"));
        EXPECT_EQ(b.read_text("NODES"), nodes);
    }
}

}  // namespace
