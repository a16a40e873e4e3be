// A dry run: everything a run of the door reads is read the same way (PCBOARD.SYS,
// PCBOARD.DAT, the configuration file, the caller's USERS record, the door's own files), DOS
// names through the drive mappings, and the caller's line is opened and closed; nothing is
// written (no USERS, PCBOARD.SYS, caller log, "$door.err" or capture file), nothing is shown
// to a caller and nothing waits. Every problem is gathered, with its file, instead of ending
// the door; then the door says on standard output what its run would do. A door's dry run:
//
//     dry_run_begin(argc, argv);                    // in place of startup_init
//     const dry_run_reading& r = dry_run_open_door();  // what open_door reads, and the line
//     dry_run_step(name, [] { ...the door's own reading... });
//     dry_run_print_reading(r);                     // the files, the caller, the line
//     ...what the door would do...
//     dry_run_print_writes(r);                      // the host paths of the files it would write
//     return dry_run_end();                         // the problems; 0 when there are none, else 1
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <vextra/support/text.h>

namespace vextra {

// What dry_run_open_door read, each piece whole.
struct dry_run_reading {
    bool command_line = false;  // two parameters or more
    bool drop_file = false;  // the second names another host's drop file (DOOR32.SYS, DOOR.SYS)
    bool pcbsys = false;  // PCBOARD.SYS, or the drop file of a drop-file run
    bool board = false;  // PCBOARD.DAT (a drop-file run has none)
    bool config = false;  // the configuration file's first line
    bool user = false;  // the caller's USERS record, and so the caller's level
    std::string line;  // what became of the caller's line, as the report says it
};

struct dry_run_problem {
    path_t subject;  // the file as the run names it (a DOS name or a host path), or the line
    bool is_file = true;  // subject names a file, shown with where it is on the host
    text<255> what;  // the report the run would give
};

// The module initialisations of startup_init, with the fatal way out, the caller log and
// the message channel gathered from here on, and no local screen (the report is the output).
void dry_run_begin(int argc, char** argv);
// Runs one piece of the run's reading. A fatal failure (or a run-time error) inside it is
// noted against subject (the file the piece reads; empty: the file the failure names) and
// ends the piece; false then.
bool dry_run_step(std::string_view subject, const std::function<void()>& step, bool is_file = true);
void dry_run_problem_note(std::string_view subject, std::string_view what, bool is_file = true);
const std::vector<dry_run_problem>& dry_run_problems();
// The reading half of open_door, in its order: PCBOARD.SYS, PCBOARD.DAT, the configuration
// file's first line and the caller's USERS record (a LOCAL run: PCBOARD.DAT and record 1; a
// drop-file run: the drop file), each read even when one before it failed where it does not
// need that one; then the caller's line opened, its carrier looked at, and closed.
const dry_run_reading& dry_run_open_door();

// Report lines: "  label  value", the value as it is given.
void dry_run_print(std::string_view label, std::string_view value);
void dry_run_print_heading(std::string_view heading);
// Text of the PC character set (a board's or a caller's) as the sysop's terminal shows it.
std::string dry_run_text(std::string_view cp437);
// A DOS name and where it is on the host: "C:\USERS = /srv/pcb/USERS".
std::string dry_run_file(std::string_view dos_name);
// A real written whole, with every decimal it has (1023998.5, 524288).
std::string dry_run_number(double value);

// A file of the door's own that its run reads, listed with the others; read: it read whole.
void dry_run_door_file(std::string_view label, std::string_view name, bool read);
// The command line, each file read (the door's own after the board's), the caller, the
// caller's level and the line.
void dry_run_print_reading(const dry_run_reading& r);
// The files the run would write, with their host paths, and the lines its caller log would get.
void dry_run_print_writes(const dry_run_reading& r);
// The problems found, each with its file; the gathering ends. 0 when there were none, else 1.
int dry_run_end();

}  // namespace vextra
