#include "door/kilomark.h"
#include <vextra/vextra.h>

int main(int argc, char** argv) { return vextra::platform_main(kilomark_main, argc, argv); }
