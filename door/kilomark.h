// The ratio door: works out the caller's download allowance and rewrites the counter of
// bytes downloaded today in the USERS record so that PCBoard enforces it.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>
#include <vextra/vextra.h>

struct kilomark_vars {
    vextra::text<4> door_version = "3.5";
    vextra::real ratio = -1.0;  // below 0 not listed, 0 no ratio limit
    int16_t day_limit_k = 0;  // 32767 means unlimited
    int8_t display_mode = 0;  // 0..3
    vextra::real allowed_k = 0;
    vextra::real used_k = 0;
};
extern kilomark_vars kilomark;

// The pieces of the run, over the door state and the variables above.
void read_ratio_config(std::string_view config_file);
void apply_comment_ratio();
void read_security_file(std::string_view security_file);
// Shows the banner and result lines and stores the new day_bytes; returns the lines as
// displayed (macro source form), in order.
std::vector<vextra::text<255>> show_allowance();
// Everything between open_door and close_door; returns the lines shown.
std::vector<vextra::text<255>> kilomark_run();
// The program: start-up, the run, close.
int kilomark_main(int argc, char** argv);
