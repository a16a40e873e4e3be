// PCBOARD.SYS: the caller on line, read at start-up and written back at close.
#pragma once
namespace vextra {

void load_pcbsys();
void check_pcbsys();
void save_pcbsys();
void logoff_pcbsys();

}  // namespace vextra
