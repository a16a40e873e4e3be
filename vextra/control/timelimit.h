// Time limits, events and the download allowance left today.
#pragma once
#include <cstdint>
namespace vextra {

int16_t minutes_used();
// Whether the call began before the last local midnight.
bool call_crossed_midnight();
int16_t minutes_left();
int16_t minutes_to_event();
bool check_event(bool initial);
void check_time_limit();
void add_time_credit(int32_t seconds);
void show_time_left(bool full);
void check_disconnect_warning();
void disconnect_warning(int16_t minutes);
uint16_t k_left_today();

}  // namespace vextra
