// Vextra, a framework for PCBoard doors: the one header a door includes.
//
// A door is a program that the BBS starts for the caller on line at one node. Its main
// hands its own entry to the platform, and the entry opens the door, talks to the caller
// and closes the door again:
//
//     #include <vextra/vextra.h>
//     using namespace vextra;
//
//     int hello_main(int argc, char** argv) {
//         startup_init(argc, argv);                 // the command line and the environment
//         open_door();                              // PCBOARD.SYS, the board, the caller, the line
//         display_mac_ln("Hello @FIRST@!");         // to the caller and the sysop's screen
//         close_door(false);                        // files back to the BBS, exit code 0
//     }
//     int main(int argc, char** argv) { return platform_main(hello_main, argc, argv); }
//
// and is built with one line of CMake: vextra_add_door(hello hello.cpp).
// Everything the framework offers is in namespace vextra; examples/ holds two doors that
// show its use, and ARCHITECTURE.md says what lives where.
//
// The headers this one reaches are the ones installed: a header a door needs is included
// here and listed in VEXTRA_HEADERS (cmake/VextraInstall.cmake); scripts/check-install
// checks that the two agree.
#pragma once

// The support library: bounded texts, conversions, checked DOS files, text and record files.
#include <vextra/support/text.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/textfile.h>

// The door's life: the shared door state, start-up, the normal and the fatal way out, and
// the dry run that reads what a run reads and writes nothing.
#include <vextra/state/door_state.h>
#include <vextra/lifecycle/startup.h>
#include <vextra/lifecycle/closing.h>
#include <vextra/failure/failure.h>
#include <vextra/lifecycle/dryrun.h>

// PCBoard's files: PCBOARD.SYS, the USERS record, PCBOARD.DAT and its line reader.
#include <vextra/bbsfiles/pcbsys.h>
#include <vextra/bbsfiles/users.h>
#include <vextra/bbsfiles/readbas.h>

// Display: output with colour and macros, paging and prompts, display and help files,
// the local console.
#include <vextra/display/output.h>
#include <vextra/display/macros.h>
#include <vextra/display/paging.h>
#include <vextra/display/dispfile.h>
#include <vextra/display/console.h>

// The caller's line: the serial port, carrier and hang-up.
#include <vextra/comm/serial.h>
#include <vextra/comm/carrier.h>

// Visit control: keys and lines, time limits and events, the sysop's keys.
#include <vextra/control/input.h>
#include <vextra/control/timelimit.h>
#include <vextra/control/sysop.h>

// Extras: sysop chat, node status and chat requests, file security and passwords.
#include <vextra/extras/chat.h>
#include <vextra/extras/nodes.h>
#include <vextra/extras/security.h>

// The program's end and run-time errors: platform_main runs a door's entry.
#include <vextra/platform/process.h>
