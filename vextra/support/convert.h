// Text, number and clock conversions.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/text.h>

namespace vextra {

using real = double;

// Numbers and text
text<20> real_to_text(real value, int width, int decimals);
real text_to_real(std::string_view s);
// Whether s is wholly a decimal number that text_to_real reads (not its fallback 0); the
// value goes to *out (0 when not).
bool read_real(std::string_view s, real* out);
bool is_real_text(std::string_view s);
int32_t text_to_long(std::string_view s);
int16_t text_to_int(std::string_view s);
uint16_t text_to_word(std::string_view s);
text<8> int_to_text(int16_t v);
text<8> word_to_text(uint16_t v);
text<8> long_to_text(int32_t v);
text<128> insert_commas(std::string_view s);
text<4> word_to_hex(uint16_t v);
text<8> bytes_to_k_text(const uint8_t* mbf8);

// Microsoft Binary Format reals
real mbf4_to_real(const uint8_t* b);
int32_t mbf4_to_long(const uint8_t* b);
text<10> mbf4_to_text(const uint8_t* b);
real mbf8_to_real(const uint8_t* b);
int32_t mbf8_to_long(const uint8_t* b);  // saturates at the 32-bit limits
void real_to_mbf8(real v, uint8_t* out);

// File names
text<50> name_only(std::string_view path);
// The folder part: up to the last '\\', '/' or ':', one separator at its end taken off.
path_t dir_only(std::string_view path);
// dir, a backslash unless it ends with one (or '/'), name, upper-cased; a host path ("/...")
// keeps its spelling and takes a '/'.
path_t join_path(std::string_view dir, std::string_view name);
text<50> concat_path(std::string_view a, std::string_view b, std::string_view c);
// T: a text or a path_t.
template <typename T>
void upcase_text(T& t) {
    unsigned char* ch = t.data();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (ch[i] >= 'a' && ch[i] <= 'z') ch[i] = static_cast<unsigned char>(ch[i] - 32);
}
bool wildcard_match(std::string_view pattern, std::string_view name);
// The same match over the whole pattern and the whole name, for names longer than 8.3.
bool wildcard_match_name(std::string_view pattern, std::string_view name);

// Dates, times and clocks
text<2> two_digits(int n);
text<8> date_text();
text<6> today_yymmdd();
text<8> yymmdd_to_text(std::string_view yymmdd);
text<5> time_text();
int32_t seconds_now();
int32_t millis_now();
int16_t minutes_now();
// Durations: a clock that does not jump when local time does (summer time, a clock set).
int64_t steady_ms();
int32_t steady_seconds();
// Moments (ms since 1970) of a local minute of the day: the most recent one not after now,
// and the first one not before a given moment.
int64_t last_moment_of_minute(int minute);
int64_t next_moment_of_minute(int64_t from, int minute);
void delay_ms(int32_t ms);
void give_up_slice();
// For a loop that looks at whole seconds of clock_steady_ms: waits until the next one begins,
// waking at once for a key, a byte from the line, a change of carrier or a signal.
void give_up_until_next_second();
// For a loop whose checks cannot change before steady_ms reaches deadline but for a key, a
// byte from the line, output moving on, a change of carrier or a signal: sleeps until then,
// waking at once for any of those. no_deadline: only they end the wait.
constexpr int64_t no_deadline = INT64_MAX;
void give_up_until(int64_t deadline);
// The moment of steady_ms at which local time reaches ms_of_day (ms since midnight; midnight
// at most): the deadline of a loop that reads the local clock (millis_now, seconds_now).
int64_t steady_moment_of_local_ms(int64_t ms_of_day);

// Texts
template <typename T>
void trim_right(T& t) {
    while (!t.empty() && t.back() <= ' ') t.pop_back();
}
template <typename T>
void trim_left(T& t) {
    std::size_t i = 0;
    while (i < t.size() && t[i] <= ' ') ++i;
    t.erase(0, i);
}
void replace_text(text<255>& t, std::string_view search, std::string_view replacement);
text<80> pad_to_width(std::string_view s, int width);
int char_pos(unsigned char c, std::string_view s);  // 1-based, 0 when absent
bool bits_set(uint8_t a, uint8_t b);
bool env_on(std::string_view name);

// Saved strings: a heap copy sized to its text (length byte + characters).
struct saved_str {
    unsigned char* p = nullptr;
    bool is_set() const { return p != nullptr; }
    text<255> get() const { return p ? text<255>(p + 1, p[0]) : text<255>(); }
    std::string_view view() const {
        return p ? std::string_view(reinterpret_cast<const char*>(p + 1), p[0])
                 : std::string_view();
    }
};
void savestr(saved_str& ref, std::string_view s);
void release_str(saved_str& ref);
void append_str(saved_str& ref, std::string_view s);
std::size_t heap_largest_free();  // the host's figure for the largest free heap block

}  // namespace vextra
