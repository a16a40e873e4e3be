// The smallest door that stays on line: it greets the caller, waits at one prompt and
// returns the caller to the BBS. While it waits, the framework does the rest of a door's
// work: the sysop's function keys and status rows, chat, time limits, carrier loss.
//
// Run it as the BBS would, with the door's configuration file and PCBoard's directory
// (line 1 of the configuration file is the serial method, I for the UART driver; PROMPT.CFG
// beside this file is a sample):
//
//     vextra-prompt-door C:\PROMPT.CFG C:\PCB [LOCAL]
#include <vextra/vextra.h>

using namespace vextra;

namespace {

int prompt_door_main(int argc, char** argv) {
    // --help and --version are answered at once, before anything is read or written.
    if (answer_info_option(argc, argv,
                           "Usage: vextra-prompt-door CONFIG_FILE SYSTEM_DIR [LOCAL]\n"
                           "A door that greets the caller and waits at one prompt, an example "
                           "door on Vextra.\n",
                           "Prompt door 1.0 (Vextra " VEXTRA_VERSION ")\n"))
        return 0;
    // The module initialisations of program load: the command line, VEXDEBUG and the
    // other environment settings, the door state's defaults.
    startup_init(argc, argv);
    // This door needs nothing of PCBoard's own: it may also be started by a host that
    // writes DOOR32.SYS or DOOR.SYS, given as the second parameter in place of PCBoard's
    // directory (the caller, the time left, the graphics and the line come from it).
    door.drop_files_allowed = true;
    // PCBOARD.SYS, PCBOARD.DAT, the caller's USERS record, the caller's line and the
    // sysop's status rows; any failure ends the door through the fatal way out.
    open_door();
    // Macros such as @FIRST@ are expanded in every line shown.
    display_mac_ln("Hello @FIRST@, please hold the line.");
    // The standard prompt: the answer lands in door.pending_input. A caller who hangs up
    // or runs out of time ends the wait too (door.logging_off is then set).
    prompt_input("Press (Enter) when the sysop is done:", "");
    // Back to the BBS: the USERS record and PCBOARD.SYS are written back (a caller being
    // logged off is logged off first), and the program ends with exit code 0.
    close_door(false);
}

}  // namespace

// platform_main runs the door on the PC the platform provides and turns run-time errors
// into the fatal way out.
int main(int argc, char** argv) { return platform_main(prompt_door_main, argc, argv); }
