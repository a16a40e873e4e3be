// What control/ asks of the room above it: the sysop's keys and the wait for a key start
// extras' features (sysop chat, the node list, chat requests between nodes). connect_rooms
// (lifecycle/startup.h) sets them; one left unset does nothing.
#pragma once

namespace vextra {

struct control_hooks {
    // extras/chat.h
    void (*sysop_chat)();
    // extras/nodes.h
    void (*node_status)();
    void (*check_chat_request)();
};

void set_control_hooks(const control_hooks& hooks);
const control_hooks& control_hook();

}  // namespace vextra
