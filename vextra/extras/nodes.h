// The node status file: the node list and chat requests from other nodes.
#pragma once
namespace vextra {

void node_status();
void check_chat_request();

}  // namespace vextra
