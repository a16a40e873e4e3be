// The hooks of control/ into the room above it, with what each does while unset.
#include <vextra/control/hooks.h>

namespace vextra {

namespace {

const control_hooks unset = {
    .sysop_chat = [] {},
    .node_status = [] {},
    .check_chat_request = [] {},
};

control_hooks hooks = unset;

}  // namespace

void set_control_hooks(const control_hooks& h) {
    // A hook given as null keeps what it does while unset.
    hooks.sysop_chat = h.sysop_chat != nullptr ? h.sysop_chat : unset.sysop_chat;
    hooks.node_status = h.node_status != nullptr ? h.node_status : unset.node_status;
    hooks.check_chat_request =
        h.check_chat_request != nullptr ? h.check_chat_request : unset.check_chat_request;
}

const control_hooks& control_hook() { return hooks; }

}  // namespace vextra
