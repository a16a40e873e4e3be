#pragma once
namespace vextra {

void sysop_chat();

}  // namespace vextra
