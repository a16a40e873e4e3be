// Start-up: the module initialisations at program load and open_door.
#pragma once
#include <string_view>
#include <vextra/support/text.h>
#include <vextra/support/textfile.h>

// The module initialisations, in their order, as at program load (argv as given).
namespace vextra {

// First in a door's entry: the command line, the environment settings and the door state's
// defaults. Shows nothing.
void startup_init(int argc, char** argv);
// Gives the rooms below their hooks into the rooms above (support/dosfile.h, comm/carrier.h,
// display/hooks.h, control/hooks.h): the one place where a lower room learns what it calls
// upwards.
// startup_init does it first; in-process tests and benchmarks call it themselves.
void connect_rooms();
// The command line as the door sees it (1-based, as ParamStr; 0 is the program).
int param_count();
text<255> param_str(int i);

// `--help` or `--version` as the only parameter: prints the text on standard output and
// returns true, before anything of the door is set up (no screen, no files written). Any
// other command line returns false and goes through the usage rule of open_door.
bool answer_info_option(int argc, char** argv, std::string_view help, std::string_view version);

// Starts the visit: the usage check, PCBOARD.SYS (or a drop file, when the door allows
// them), PCBOARD.DAT, the caller's USERS record, the caller's line, the sysop's status rows.
// Anything missing or damaged ends the door through the fatal way out; it never returns an
// error. Shows nothing to the caller.
void open_door();
void apply_local_defaults();
void read_config_first_line();
// Opens the configuration file f is bound to (text_assign) for reading, as text_reset does.
// When the look at its first line read the whole file in one piece, those bytes are what is
// read, once, and no file is opened: one run of the door reads one configuration.
uint16_t reset_config_file(text_file& f);

}  // namespace vextra
