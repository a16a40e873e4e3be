// Start-up: the module initialisations at program load and open_door.
#pragma once
#include <string_view>
#include "support/text.h"

// The module initialisations, in their order, as at program load (argv as given).
namespace vextra {

void startup_init(int argc, char** argv);
// The command line as the door sees it (1-based, as ParamStr; 0 is the program).
int param_count();
text<255> param_str(int i);

void open_door();
void apply_local_defaults();
void read_config_first_line();

}  // namespace vextra
