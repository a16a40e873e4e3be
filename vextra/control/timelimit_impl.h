// Time limits' own state, put back for tests, and what the key wait asks of them. Not
// installed.
#pragma once
#include <cstdint>

namespace vextra {

// The moment of steady_ms at which check_time_limit ends the visit unless something changes
// first (a key, the sysop's time keys, chat): the minutes used reach the call's limit with its
// additions. no_deadline while no time limit runs (exit mode, chat, a visit ending already).
int64_t time_limit_moment();

void timelimit_reset();  // the call's clock, the last warning and the guards as at program load

}  // namespace vextra
