// The node list and chat requests from the node status file.
#include <vextra/extras/nodes.h>

#include <vextra/platform/clock.h>
#include <vextra/extras/nodes_impl.h>
#include "tests/control/console_fixture.h"

using namespace vextra;

namespace {

// One 53-byte record: status, an unread byte, the node number text (left-aligned: a
// blank first character is an empty record), name, city.
std::string node_rec(char status, const std::string& node, const std::string& name,
                     const std::string& city) {
    std::string r(53, ' ');
    r[0] = status;
    r[1] = '\x01';
    r.replace(2, 2, (node + "  ").substr(0, 2));
    r.replace(4, std::min<std::size_t>(name.size(), 25), name.substr(0, 25));
    r.replace(29, std::min<std::size_t>(city.size(), 24), city.substr(0, 24));
    return r;
}

class nodes_test : public console_test {
  protected:
    void SetUp() override {
        console_test::SetUp();
        enter_temp_dir();
        savestr(door.board_cfg.node_status_path, "NODES");
        door.nonstop_count = 1;
    }
};

TEST_F(nodes_test, node_list_shows_every_used_record) {
    write_file("NODES", node_rec('A', "1", "JOHN DOE", "SALT LAKE, UT") +
                            node_rec('A', "  ", "GHOST", "") +
                            node_rec('M', "3", "MARY SMITH", "") + node_rec(' ', "4", "", "") +
                            node_rec('T', "12", "A VERY LONG NAME THAT FILL", "PROVO"));
    shown();
    node_status();
    const std::string eol = "\x1b[K\r\n";
    EXPECT_EQ(shown(),
              "\r\nNode          Status                     Caller\r\n"
              "----   ---------------------   -------------------------\r\n"
              " 1     Available for Chat      JOHN DOE - SALT LAKE, UT" +
                  eol + " 3     Chatting with Node      MARY SMITH" + eol +
                  " 4     No Caller this Node     " + eol +
                  " 12    Transferring a File     A VERY LONG NAME THAT FIL - PROVO" + eol);
}

TEST_F(nodes_test, status_texts) {
    // clang-format off
    const std::pair<char, const char*> rows[] = {
        {' ', "No Caller this Node"}, {'A', "Available for Chat"},   {'D', "Out of Code in Door"},
        {'L', "Auto Logoff Pending"}, {'R', "Chat Request Sent"},    {'U', "Unavailable for Chat"},
        {'T', "Transferring a File"}, {'E', "Entering a Message"},   {'G', "Chatting with Group"},
        {'X', "Drop to DOS Pending"}, {'M', "Chatting with Node "},  {'a', "Chatting with Node "},
    };
    // clang-format on
    for (const auto& [status, said] : rows) {
        write_file("NODES", node_rec(status, "2", "X", ""));
        door.nonstop_count = 1;
        shown();
        node_status();
        std::string want = " 2     ";
        want += said;
        want.resize(7 + 21, ' ');
        EXPECT_NE(shown().find(want + "   X"), std::string::npos) << status;
    }
}

TEST_F(nodes_test, missing_status_file_shows_nothing_and_requests_are_never_seen) {
    shown();
    node_status();
    door.board_cfg.multi_node = true;
    savestr(door.board_cfg.node_text, "1");
    check_chat_request();
    EXPECT_EQ(shown(), "");
}

TEST_F(nodes_test, a_stopped_listing_skips_the_remaining_records) {
    door.user_rec[USER_PAGE_LENGTH] = 6;
    std::string file;
    for (int n = 1; n <= 9; ++n) file += node_rec('A', std::to_string(n), "CALLER", "");
    write_file("NODES", file);
    type("N\r");
    shown();
    node_status();
    const std::string out = shown();
    EXPECT_NE(out.find("More:"), std::string::npos);
    EXPECT_EQ(out.find(" 9     "), std::string::npos);
}

class chat_request_test : public nodes_test {
  protected:
    void SetUp() override {
        nodes_test::SetUp();
        door.board_cfg.multi_node = true;
        savestr(door.board_cfg.node_text, "2");
        door.board_cfg.chat_poll_seconds = 30;
        write_file("VEXREQ", "Type CHAT to answer.\n");
    }
    // Node 2 (this node) in its own record; node 3 asks node 2 to chat.
    void make_request() {
        write_file("NODES", node_rec('A', "1", "JOHN DOE", "") +
                                node_rec('A', "2", "ME MYSELF", "") +
                                node_rec('R', "2", "MARY SMITH  ", "OGDEN"));
    }
    std::string check_at(int h, int m, int s) {
        clock_set_fixed(2026, 12, 22, h, m, s);
        shown();
        check_chat_request();
        return shown();
    }
};

TEST_F(chat_request_test, a_request_for_this_node_is_announced_once) {
    make_request();
    const std::string out = check_at(10, 0, 0);
    EXPECT_NE(out.find("(MARY SMITH) on node (3) wants to CHAT with you!\x07\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("Type CHAT to answer."), std::string::npos);
    EXPECT_EQ(check_at(10, 1, 0), "");  // one request per run
}

// Other callers' names and cities are their own text: never run as macros, never obeyed by
// the caller's terminal or the sysop's.
TEST_F(chat_request_test, other_callers_names_are_shown_as_text) {
    write_file("NODES", node_rec('A', "1", "JOHN DOE", "") + node_rec('A', "2", "ME MYSELF", "") +
                            node_rec('R', "2", "@SYSDATE@\x1b[2J", "$NAME$\x0cX"));
    const std::string request = check_at(10, 0, 0);
    EXPECT_NE(request.find("(@SYSDATE@\u2190[2J) on node (3) wants"), std::string::npos) << request;
    door.nonstop_count = 1;
    node_status();
    const std::string list = shown();
    EXPECT_NE(list.find("@SYSDATE@\u2190[2J - $NAME$\u2640X"), std::string::npos) << list;
    EXPECT_EQ(list.find('\x0c'), std::string::npos);
    EXPECT_EQ(list.find("\x1b[2J"), std::string::npos);
}

TEST_F(chat_request_test, the_file_is_read_once_a_poll_interval) {
    EXPECT_EQ(check_at(10, 0, 0), "");  // no file yet: this check is spent
    make_request();
    EXPECT_EQ(check_at(10, 0, 10), "");
    EXPECT_EQ(check_at(10, 0, 29), "");
    EXPECT_NE(check_at(10, 0, 30).find("wants to CHAT"), std::string::npos);
}

TEST_F(chat_request_test, the_interval_holds_across_midnight) {
    EXPECT_EQ(check_at(23, 59, 50), "");
    make_request();
    EXPECT_EQ(check_at(0, 0, 5), "");
    EXPECT_NE(check_at(0, 0, 20).find("wants to CHAT"), std::string::npos);
}

// This node's own record is never a request, and one check shows one request at most.
TEST_F(chat_request_test, own_record_skipped_and_one_request_a_check) {
    const struct {
        std::string file;
        const char* announced;
    } rows[] = {
        {node_rec('A', "1", "JOHN", "") + node_rec('R', "2", "ME MYSELF", ""), nullptr},
        {node_rec('R', "2", "PAT", "") + node_rec('A', "2", "ME MYSELF", ""), "(PAT) on node (1)"},
        {node_rec('A', "1", "JOHN", "") + node_rec('A', "2", "ME MYSELF", "") +
             node_rec('R', "2", "MARY", "") + node_rec('R', "2", "PAT", ""),
         "(MARY) on node (3)"},
    };
    for (const auto& r : rows) {
        nodes_reset();
        write_file("NODES", r.file);
        const std::string out = check_at(10, 0, 0);
        const std::size_t first = out.find("wants to CHAT");
        if (!r.announced) {
            EXPECT_EQ(out, "") << r.file;
            continue;
        }
        EXPECT_NE(out.find(r.announced), std::string::npos) << out;
        EXPECT_EQ(out.find("wants to CHAT", first + 1), std::string::npos) << out;
        EXPECT_EQ(out.find("ME MYSELF"), std::string::npos) << out;
    }
}

TEST_F(chat_request_test, a_single_node_board_never_looks) {
    door.board_cfg.multi_node = false;
    make_request();
    EXPECT_EQ(check_at(10, 0, 0), "");
    door.board_cfg.multi_node = true;
    savestr(door.board_cfg.node_text, "3");  // a request for another node
    EXPECT_EQ(check_at(10, 5, 0), "");
}

}  // namespace
