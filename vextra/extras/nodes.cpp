// The node status file of a multi-node board: the sysop's node list and the chat requests
// that callers on other nodes send to this node. The door only reads the file.
#include <vextra/extras/nodes.h>
#include <vextra/extras/nodes_impl.h>

#include <vextra/control/input.h>
#include <vextra/display/dispfile.h>
#include <vextra/display/output.h>
#include <vextra/display/paging.h>
#include <vextra/state/door_state.h>
#include <vextra/support/convert.h>
#include <vextra/support/textfile.h>

namespace vextra {

namespace {

constexpr uint16_t node_rec_size = 53;
constexpr uint16_t node_buffer_records = 20;

enum : int { NODE_STATUS = 0, NODE_NUMBER = 2, NODE_NAME = 4, NODE_CITY = 29 };

struct node_record {
    uint8_t bytes[node_rec_size];
};

bool watch_requests = true;  // one chat request is shown per run
int32_t last_check = 0;

std::string_view status_text(uint8_t status) {
    switch (status) {
        case ' ': return "No Caller this Node";
        case 'A': return "Available for Chat";
        case 'D': return "Out of Code in Door";
        case 'L': return "Auto Logoff Pending";
        case 'R': return "Chat Request Sent";
        case 'U': return "Unavailable for Chat";
        case 'T': return "Transferring a File";
        case 'E': return "Entering a Message";
        case 'G': return "Chatting with Group";
        case 'X': return "Drop to DOS Pending";
        default: return "Chatting with Node ";
    }
}

text<2> node_number(const node_record& r) { return text<2>(r.bytes + NODE_NUMBER, 2); }

template <std::size_t N>
text<N> trimmed_field(const node_record& r, int offset) {
    text<N> t(r.bytes + offset, N);
    trim_right(t);
    return t;
}

}  // namespace

void nodes_reset() {
    watch_requests = true;
    last_check = 0;
}

void node_status() {
    rec_file f;
    rf_open(f, door.board_cfg.node_status_path.view(), node_buffer_records, node_rec_size);
    if (rf_status) return;

    newline();
    display_mac_ln("Node          Status                     Caller");
    display_ln("----   ---------------------   -------------------------");

    node_record r;
    for (;;) {
        rf_read(f, r.bytes);
        if (rf_status) break;
        if (r.bytes[NODE_NUMBER] == ' ') continue;
        if (more_check()) continue;  // stopped: the rest is read and skipped

        door.par2 = node_number(r);
        display_mac("$RED$ $2$    ");
        text<60> status = "$GREEN$";
        status += pad_to_width(status_text(r.bytes[NODE_STATUS]), 21);
        display_mac(status);
        door.par3 = trimmed_field<25>(r, NODE_NAME);
        display_mac("   $CYAN$$3$");
        const text<24> city = trimmed_field<24>(r, NODE_CITY);
        if (!city.empty() && city.front() != ' ') {
            door.par4 = city;  // another caller's text: a parameter goes in as text
            display_mac(" - $4$");
        }
        clear_eol();
        newline();
    }
    rf_close(f);
}

void check_chat_request() {
    if (!door.board_cfg.multi_node || !watch_requests) return;

    int32_t now = seconds_now();
    if (now < last_check) now += 86400;  // midnight has passed
    if (last_check + door.board_cfg.chat_poll_seconds > now) return;
    last_check = now;

    rec_file f;
    rf_open(f, door.board_cfg.node_status_path.view(), node_buffer_records, node_rec_size);
    if (rf_status) return;

    const int16_t this_node = text_to_int(door.board_cfg.node_text.view());
    node_record r;
    for (;;) {
        rf_read(f, r.bytes);
        if (rf_status) break;
        if (r.bytes[NODE_NUMBER] == ' ') continue;
        if (text_to_int(node_number(r)) != this_node) continue;
        // This node's own record names this node too; it is no request from anyone.
        if (rf_position(f) == static_cast<uint16_t>(this_node)) continue;

        erase_line(0);
        door.par3 = trimmed_field<25>(r, NODE_NAME);
        door.par5 = rf_position(f);
        display_mac("$RED$($3$) on node ($5W$) wants to CHAT with you!");
        beep();
        newline();
        show_file("VEXREQ");
        watch_requests = false;
        force_redisplay();
        break;  // one request at a time
    }
    rf_close(f);
}

}  // namespace vextra
