// PCBOARD.SYS: the caller on line, read at start-up and written back at close.
#pragma once
namespace vextra {

// PCBOARD.SYS is written under this name in the same folder, then renamed over the old one.
inline constexpr const char* PCBSYS_TEMP_NAME = "PCBOARD.TMP";

void load_pcbsys();
void check_pcbsys();
void save_pcbsys();
void logoff_pcbsys();

}  // namespace vextra
