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
#pragma once

// The support library: bounded texts, conversions, checked DOS files, text and record files.
#include "support/text.h"
#include "support/convert.h"
#include "support/dosfile.h"
#include "support/textfile.h"

// The door's life: the shared door state, start-up, the normal and the fatal way out.
#include "lifecycle/door_state.h"
#include "lifecycle/startup.h"
#include "lifecycle/closing.h"
#include "lifecycle/failure.h"

// PCBoard's files: PCBOARD.SYS, the USERS record, PCBOARD.DAT and its line reader.
#include "bbsfiles/pcbsys.h"
#include "bbsfiles/users.h"
#include "bbsfiles/readbas.h"

// Display: output with colour and macros, paging and prompts, display and help files,
// the local console.
#include "display/output.h"
#include "display/macros.h"
#include "display/paging.h"
#include "display/dispfile.h"
#include "display/console.h"

// The caller's line: the serial port, carrier and hang-up.
#include "comm/serial.h"
#include "comm/carrier.h"

// Visit control: keys and lines, time limits and events, the sysop's keys.
#include "control/input.h"
#include "control/timelimit.h"
#include "control/sysop.h"

// Extras: sysop chat, node status and chat requests, file security and passwords.
#include "extras/chat.h"
#include "extras/nodes.h"
#include "extras/security.h"

// The program's end and run-time errors: platform_main runs a door's entry.
#include "platform/process.h"
