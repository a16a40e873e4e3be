// Carrier loss, hang-up and the modem's off-hook dialogue.
#pragma once
#include "support/text.h"
namespace vextra {

void check_carrier();
void hang_up();
void modem_off_hook();
text<255> read_modem_line();

}  // namespace vextra
