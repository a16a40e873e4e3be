// The ratio door: works out the caller's download allowance and rewrites the counter of
// bytes downloaded today in the USERS record so that PCBoard enforces it.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>
#include <vextra/vextra.h>

// A ratio that is not a number, passed over and reported in the caller log.
struct ratio_mistake {
    bool in_comment = false;  // the caller's second comment; otherwise a table line
    vextra::text<128> report;
};

struct kilomark_vars {
    vextra::text<4> door_version = KILOMARK_VERSION_SHORT;
    vextra::real ratio = -1.0;  // below 0 not listed, 0 no ratio limit
    int16_t day_limit_k = 0;  // 32767 means unlimited
    int8_t display_mode = 0;  // 0..3
    vextra::real allowed_k = 0;
    vextra::real used_k = 0;
    // Where the ratio and the limit came from, for the dry run's report.
    int16_t ratio_line = 0;  // the configuration file's line; 0 none
    bool ratio_from_comment = false;
    int16_t limit_line = 0;  // the security-level file's line; 0 none
    std::vector<ratio_mistake> mistakes;
};
extern kilomark_vars kilomark;

// The pieces of the run, over the door state and the variables above.
void read_ratio_config(std::string_view config_file);
void apply_comment_ratio();
void read_security_file(std::string_view security_file);

// The caller's allowance, worked out from the ratio, the level's daily limit and the USERS
// record's counters (in bytes). It shows and stores nothing.
struct allowance_figures {
    bool limited = false;  // a daily limit below 32767: the counter is rewritten
    vextra::real allowed_k = 0;  // kilobytes the caller may still download
    vextra::real used_k = 0;  // kilobytes counted as downloaded today
    vextra::real day_bytes = 0;  // the counter of bytes downloaded today, as it is to be written
};
allowance_figures work_out_allowance(vextra::real ratio, int16_t day_limit_k,
                                     vextra::real day_bytes, vextra::real up_bytes,
                                     vextra::real dl_bytes);
// The lines the caller is shown, in macro source form: the banner, then in display modes 1
// to 3 an empty cyan line and the ratio line where the mode has one. Without colour the
// door's own colour codes are left out (the text as a caller without ANSI reads it).
std::vector<vextra::text<255>> banner_lines(const kilomark_vars& k, std::string_view door_name,
                                            std::string_view board_name, bool colour = true);
// The allowance line of display modes 2 and 3, shown after the counter is stored.
std::optional<vextra::text<255>> allowance_line(const kilomark_vars& k, const allowance_figures& a,
                                                bool colour = true);

// Shows the banner and result lines and stores the new day_bytes; returns the lines as
// displayed (macro source form), in order.
std::vector<vextra::text<255>> show_allowance();
// Everything between open_door and close_door; returns the lines shown.
std::vector<vextra::text<255>> kilomark_run();
// The program: start-up, the run, close; or, with --check first, the dry run.
int kilomark_main(int argc, char** argv);
// The dry run of the command line that follows --check (argv[0] the program): what the run
// would read, read the same way, and what it would do, on standard output; nothing written.
// 0 when all is well, 1 after every problem found.
int kilomark_check(int argc, char** argv);
