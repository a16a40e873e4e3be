// PCBOARD.SYS: the caller on line, read at start-up and written back at close.
#pragma once
namespace vextra {

// The shortest PCBOARD.SYS that PCBoard writes; a shorter one is cut and ends the door.
inline constexpr unsigned PCBSYS_SHORTEST = 128;

void load_pcbsys();
void check_pcbsys();
void save_pcbsys();  // prepare_pcbsys(false), then place_pcbsys
void logoff_pcbsys();  // the caller part blanked, then written as save_pcbsys writes it
// save_pcbsys in two halves, so that close_door writes USERS between them: the new file
// written beside the old one under a name of the run's own and onto the disk (a full disk
// then ends the door before USERS is touched; logoff: the caller part blanked first), then
// renamed over the old one (or, where the folder took no new file, written in place).
void prepare_pcbsys(bool logoff);
void place_pcbsys();

}  // namespace vextra
