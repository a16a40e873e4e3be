// The node status file, as the node list and the chat-request check read it.
#include <vextra/extras/nodes.h>
#include <vextra/extras/nodes_impl.h>
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_door();
    vextra::nodes_reset();
    vextra::door.local_mode = true;
    vextra::door.board_cfg.keyboard_timeout = 1;
    vextra::savestr(vextra::door.board_cfg.node_status_path, "C:\\NODES");
    vextra::savestr(vextra::door.board_cfg.node_text,
                    size ? std::string(1, static_cast<char>('1' + data[0] % 9)) : "1");
    fuzz::write("NODES", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::run([] {
        vextra::node_status();
        vextra::check_chat_request();
    });
    return 0;
}
