// Text, number and clock conversions.
#include <vextra/support/convert.h>

#include <vextra/platform/process.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <vextra/platform/clock.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/wait.h>
#include <vextra/support/dosfile.h>

namespace vextra {

namespace {

// The largest magnitude of the system's 6-byte real.
constexpr double real_max = 1.7014118346046923e38;
// Its smallest magnitude other than 0 (exponent byte 1): 2^-128.
constexpr double real_min = 2.938735877055719e-39;

std::string_view first_n(std::string_view s, std::size_t n) {
    return s.substr(0, n < s.size() ? n : s.size());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------------------
// Numbers and text

text<20> real_to_text(real value, int width, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 11) decimals = 11;
    if (!std::isfinite(value)) value = 0;
    bool negative = std::signbit(value) && value != 0;
    double mag = std::fabs(value);

    // The value's 12 leading decimal digits: digit k stands for 10^(exp10 - k).
    int digits[12] = {};
    int exp10 = 0;
    if (mag != 0) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.11e", mag);
        digits[0] = buf[0] - '0';
        for (int k = 1; k < 12; ++k) digits[k] = buf[k + 1] - '0';
        exp10 = std::atoi(buf + 14);
    }

    // Digits shown, by power of ten from hi down to -decimals; one spare place on top
    // takes a carry out of the rounding.
    int hi = (exp10 > 0 ? exp10 : 0) + 1;
    int lo = -decimals;
    std::string shown(static_cast<std::size_t>(hi - lo + 1), 0);  // index = hi - power
    auto at = [&](int power) -> char& { return shown[static_cast<std::size_t>(hi - power)]; };
    if (mag != 0) {
        for (int k = 0; k < 12; ++k) {
            int power = exp10 - k;
            if (power >= lo && power <= hi) at(power) = static_cast<char>(digits[k]);
        }
        // Half away from zero at the last shown digit.
        int k = exp10 - (lo - 1);
        if (k >= 0 && k < 12 && digits[k] >= 5) {
            int power = lo;
            while (true) {
                if (++at(power) < 10) break;
                at(power) = 0;
                ++power;
            }
        }
    }

    std::string out;
    if (negative) out += '-';
    int p = hi;
    while (p > 0 && at(p) == 0) --p;  // leading zeros of the whole part
    for (; p >= 0; --p) out += static_cast<char>('0' + at(p));
    if (decimals > 0) {
        out += '.';
        for (p = -1; p >= lo; --p) out += static_cast<char>('0' + at(p));
    }
    if (static_cast<int>(out.size()) < width)
        out.insert(0, static_cast<std::size_t>(width) - out.size(), ' ');
    return text<20>(out);
}

real text_to_real(std::string_view s) {
    real v = 0;
    return read_real(s, &v) ? v : 0;
}

bool is_real_text(std::string_view s) {
    real v = 0;
    return read_real(s, &v);
}

bool read_real(std::string_view s, real* out) {
    *out = 0;
    s = first_n(s, 128);
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string_view t = s.substr(i);
    // The whole rest must be a decimal number; only then is it handed to strtod.
    std::size_t j = 0, n = t.size();
    if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
    std::size_t int_digits = 0, frac_digits = 0;
    while (j < n && is_digit(t[j])) {
        ++j;
        ++int_digits;
    }
    if (j < n && t[j] == '.') {
        ++j;
        while (j < n && is_digit(t[j])) {
            ++j;
            ++frac_digits;
        }
    }
    if (int_digits + frac_digits == 0) return false;
    if (j < n && (t[j] == 'e' || t[j] == 'E')) {
        ++j;
        if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < n && is_digit(t[j])) {
            ++j;
            ++exp_digits;
        }
        if (exp_digits == 0) return false;
    }
    if (j != n) return false;
    std::string z(t);
    double v = std::strtod(z.c_str(), nullptr);
    if (!std::isfinite(v) || std::fabs(v) > real_max) return false;
    // Below the smallest magnitude is still a number: it reads 0.
    *out = std::fabs(v) < real_min ? 0 : v;
    return true;
}

int32_t text_to_long(std::string_view s) {
    s = first_n(s, 128);
    int64_t v = 0;
    bool any = false;
    for (char c : s) {
        if (!is_digit(c)) continue;
        any = true;
        v = v * 10 + (c - '0');
        if (v > 2147483647) return 0;
    }
    return any ? static_cast<int32_t>(v) : 0;
}

int16_t text_to_int(std::string_view s) {
    return static_cast<int16_t>(static_cast<uint16_t>(text_to_long(s) & 0xFFFF));
}

uint16_t text_to_word(std::string_view s) {
    return static_cast<uint16_t>(text_to_long(s) & 0xFFFF);
}

text<8> int_to_text(int16_t v) { return text<8>(std::to_string(v)); }

text<8> word_to_text(uint16_t v) { return text<8>(std::to_string(v)); }

text<8> long_to_text(int32_t v) { return text<8>(std::to_string(v)); }

text<128> insert_commas(std::string_view s) {
    text<128> t(s);
    int end = t.len;
    if (end > 0 && t.ch[end - 1] == 'k') --end;
    int start = (t.len > 0 && t.ch[0] == '-') ? 1 : 0;
    int p = end;
    while (p - start > 3) {
        p -= 3;
        t.insert(static_cast<std::size_t>(p), ",");
    }
    return t;
}

text<4> word_to_hex(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
    return text<4>(buf);
}

text<8> bytes_to_k_text(const uint8_t* mbf8) {
    // The full counter is divided, so a counter past the 32-bit range still shows its
    // true kilobytes.
    double v = std::trunc(mbf8_to_real(mbf8));
    int64_t bytes;
    if (v >= 9.2e18) bytes = INT64_MAX;
    else if (v <= -9.2e18) bytes = INT64_MIN;
    else bytes = static_cast<int64_t>(v);
    text<8> t(std::to_string(bytes / 1024));
    t += "k";
    return t;
}

// ---------------------------------------------------------------------------
// Microsoft Binary Format reals

// The reals are taken apart and put together by their bits: a real's sign, exponent and
// fraction map onto a double's exactly (1.f times 2 to the power exponent byte - 129), with
// the double's exponent bias of 1023 and its 52 fraction bits.
namespace {

constexpr uint64_t double_bits(bool negative, int exponent, uint64_t fraction52) {
    return (negative ? uint64_t(1) << 63 : 0) | (static_cast<uint64_t>(exponent + 1023) << 52) |
           fraction52;
}

}  // namespace

real mbf4_to_real(const uint8_t* b) {
    if (b[3] == 0) return 0;
    uint64_t f =
        (static_cast<uint64_t>(b[2] & 0x7F) << 16) | (static_cast<uint64_t>(b[1]) << 8) | b[0];
    return std::bit_cast<double>(double_bits(b[2] & 0x80, b[3] - 129, f << 29));
}

int32_t mbf4_to_long(const uint8_t* b) {
    double v = std::trunc(mbf4_to_real(b));
    if (v < -2147483646.0 || v > 2147483647.0) return 0;
    return static_cast<int32_t>(v);
}

text<10> mbf4_to_text(const uint8_t* b) { return text<10>(real_to_text(mbf4_to_real(b), 0, 0)); }

real mbf8_to_real(const uint8_t* b) {
    if (b[7] == 0) return 0;
    uint64_t f = (static_cast<uint64_t>(b[6] & 0x7F) << 32) | (static_cast<uint64_t>(b[5]) << 24) |
                 (static_cast<uint64_t>(b[4]) << 16) | (static_cast<uint64_t>(b[3]) << 8) | b[2];
    return std::bit_cast<double>(double_bits(b[6] & 0x80, b[7] - 129, f << 13));
}

int32_t mbf8_to_long(const uint8_t* b) {
    double v = std::trunc(mbf8_to_real(b));
    if (v > 2147483647.0) return INT32_MAX;
    if (v < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void real_to_mbf8(real v, uint8_t* out) {
    for (int i = 0; i < 8; ++i) out[i] = 0;
    if (v == 0 || !std::isfinite(v)) return;
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0) return;  // below the double's normal range: far too small
    // v is 0.1f times 2^x, f the double's 52 fraction bits; the real keeps the first 39 of
    // them, rounded to nearest (a half away from zero).
    int x = biased - 1022;
    uint64_t f = ((bits & ((uint64_t(1) << 52) - 1)) + (uint64_t(1) << 12)) >> 13;
    if (f >> 39) {
        f = 0;
        ++x;
    }
    int e = x + 128;
    if (e < 1) return;  // too small: 0
    if (e > 255) {
        e = 255;
        f = (uint64_t(1) << 39) - 1;
    }
    out[2] = static_cast<uint8_t>(f);
    out[3] = static_cast<uint8_t>(f >> 8);
    out[4] = static_cast<uint8_t>(f >> 16);
    out[5] = static_cast<uint8_t>(f >> 24);
    out[6] = static_cast<uint8_t>(((f >> 32) & 0x7F) | (negative ? 0x80 : 0));
    out[7] = static_cast<uint8_t>(e);
}

// ---------------------------------------------------------------------------
// File names

text<50> name_only(std::string_view path) {
    text<50> copy(path);
    for (std::size_t i = 0; i < copy.len; ++i)
        if (copy.ch[i] == '/') copy.ch[i] = '\\';
    bool absolute = copy.len <= 2 || (copy.len >= 2 && copy.ch[1] == ':') || copy.front() == '\\';
    if (absolute && copy.len > 0 && copy.ch[0] >= 'A') {
        std::size_t cut = 0;
        for (std::size_t i = 0; i < copy.len; ++i)
            if (copy.ch[i] == '\\' || copy.ch[i] == ':') cut = i + 1;
        return copy.substr(cut);
    }
    return text<50>(path);
}

// '/' parts names as '\\' does: a door's own file beside a configuration file named by a host
// path must land in that file's folder, not at the root. The host's root stays "/".
path_t dir_only(std::string_view path) {
    path_t p(path);
    std::size_t keep = 0;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i] == '\\' || p[i] == '/' || p[i] == ':') keep = i + 1;
    p.truncate(keep);
    if (!p.empty() && (p.back() == '\\' || (p.back() == '/' && p.size() > 1))) p.pop_back();
    return p;
}

// A host path ("/...") is spelt as the host spells it: its case and its slashes are kept, so
// that every report names the file as it is on the host. The name joined to it is upper-cased
// as every name the system builds.
path_t join_path(std::string_view dir, std::string_view name) {
    if (!dir.empty() && dir.front() == '/') {
        path_t r(dir);
        if (r.back() != '/' && r.back() != '\\') r += "/";
        path_t n(name);
        upcase_text(n);
        r += n;
        return r;
    }
    path_t r(dir);
    if (r.empty() || (r.back() != '\\' && r.back() != '/')) r += "\\";
    r += name;
    upcase_text(r);
    return r;
}

text<50> concat_path(std::string_view a, std::string_view b, std::string_view c) {
    text<50> r(a);
    r += text<50>(b);
    r += text<50>(c);
    upcase_text(r);
    return r;
}

namespace {

// Whether the pattern matches the name, which ends with its end blank. Read from the front: a
// pattern character equal to the name's advances both; a blank of the name matches only a blank;
// '?' takes any other character; '*' takes any run of the name's characters short of its last, and
// as the pattern's last character matches whatever is left; the pattern ends where the name has a
// blank. Worked from the pattern's end one row at a time (row i holds, for each place j in the
// name, whether pat[i..] matches from there), so that a pattern full of '*' costs the pattern's
// length times the name's and never more: trying each run of each '*' in turn doubles with every
// '*' and held a door on a damaged file-security list.
bool match_from(std::string_view pat, std::string_view nm) {
    const std::size_t n = nm.size();
    if (n == 0) return false;
    constexpr std::size_t small = 32;
    unsigned char fixed[2 * (small + 1)];
    std::vector<unsigned char> grown;
    unsigned char* rows = fixed;
    if (n > small) {
        grown.resize(2 * (n + 1));
        rows = grown.data();
    }
    unsigned char* next = rows;  // row i + 1
    unsigned char* cur = rows + n + 1;  // row i
    // Past the pattern's end: a match where the name has a blank. Past the name's end: none.
    for (std::size_t j = 0; j < n; ++j) next[j] = nm[j] == ' ';
    next[n] = 0;
    for (std::size_t i = pat.size(); i-- > 0;) {
        const char c = pat[i];
        const bool last = i + 1 == pat.size();
        cur[n] = 0;
        bool rest_from_here = false;  // row i + 1 matches somewhere in [j, n - 2]
        for (std::size_t j = n; j-- > 0;) {
            if (j + 1 < n) rest_from_here = rest_from_here || next[j];
            const char ch = nm[j];
            bool m;
            if (c == ch) m = next[j + 1];
            else if (ch == ' ') m = false;
            else if (c == '?') m = next[j + 1];
            else if (c == '*') m = last || rest_from_here;
            else m = false;
            cur[j] = m;
        }
        std::swap(next, cur);
    }
    return next[0];
}

bool star_dot_match(std::string_view name) {
    std::size_t dot = name.find('.');
    return dot == std::string_view::npos || dot + 1 >= 10;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*") return true;
    if (pattern == "*." && star_dot_match(name)) return true;
    text<13> pat(pattern);
    text<13> nm(first_n(name, 12));
    if (nm.len == 0 || nm.back() != ' ') nm += " ";
    upcase_text(nm);
    return match_from(pat.view(), nm.view());
}

bool wildcard_match_name(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*") return true;
    if (pattern == "*." && star_dot_match(name)) return true;
    std::string nm(name);
    if (nm.empty() || nm.back() != ' ') nm += ' ';
    for (char& c : nm)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return match_from(pattern, nm);
}

// ---------------------------------------------------------------------------
// Dates, times and clocks

text<2> two_digits(int n) {
    if (n < 0) n = -n;
    char buf[3] = {static_cast<char>('0' + (n / 10) % 10), static_cast<char>('0' + n % 10), 0};
    return text<2>(buf);
}

text<8> date_text() {
    // Each field reads the calendar on its own, as the original did.
    text<8> t = two_digits(dos_get_date().month);
    t += "-";
    t += two_digits(dos_get_date().day);
    t += "-";
    t += two_digits(dos_get_date().year % 100);
    return t;
}

text<6> today_yymmdd() {
    dos_date d = dos_get_date();
    text<6> t = two_digits(d.year % 100);
    t += two_digits(d.month);
    t += two_digits(d.day);
    return t;
}

text<8> yymmdd_to_text(std::string_view yymmdd) {
    // A short text is taken as blank-filled to 6 characters.
    std::string s(first_n(yymmdd, 6));
    s.resize(6, ' ');
    std::string r = s.substr(2, 2) + "-" + s.substr(4, 2) + "-" + s.substr(0, 2);
    return text<8>(r);
}

text<5> time_text() {
    dos_time t = dos_get_time();
    text<5> r = two_digits(t.hour);
    r += ":";
    r += two_digits(t.minute);
    return r;
}

int32_t seconds_now() {
    dos_time t = dos_get_time();
    return static_cast<int32_t>(t.hour) * 3600 + t.minute * 60 + t.second;
}

int32_t millis_now() {
    dos_time t = dos_get_time();
    return static_cast<int32_t>(t.hour) * 3600000 + static_cast<int32_t>(t.minute) * 60000 +
           t.second * 1000 + t.hundredths * 10;
}

int16_t minutes_now() {
    dos_time t = dos_get_time();
    return static_cast<int16_t>(t.hour * 60 + t.minute);
}

int64_t steady_ms() { return clock_steady_ms(); }

int32_t steady_seconds() { return static_cast<int32_t>(clock_steady_ms() / 1000); }

// Local minutes repeat and skip when summer time begins or ends: the moment is searched
// minute by minute, at most a day and the largest jump away.
constexpr int minute_search_steps = 1440 + 180;

int64_t last_moment_of_minute(int minute) {
    const int64_t now = clock_real_ms();
    int64_t t = now - ((now % 60000) + 60000) % 60000;
    for (int i = 0; i < minute_search_steps; ++i, t -= 60000)
        if (clock_local_minute_at(t) == minute) return t;
    const int now_minute = clock_local_minute_at(now);
    return now - (((now_minute - minute) % 1440 + 1440) % 1440) * 60000LL;
}

int64_t next_moment_of_minute(int64_t from, int minute) {
    int64_t t = from - ((from % 60000) + 60000) % 60000;
    if (t < from) t += 60000;
    for (int i = 0; i < minute_search_steps; ++i, t += 60000)
        if (clock_local_minute_at(t) == minute) return t;
    const int from_minute = clock_local_minute_at(from);
    return from + (((minute - from_minute) % 1440 + 1440) % 1440) * 60000LL;
}

int64_t steady_moment_of_local_ms(int64_t ms_of_day) { return clock_steady_at_local(ms_of_day); }

void delay_ms(int32_t ms) {
    int32_t start = millis_now();
    int64_t end = static_cast<int64_t>(start) + ms;
    // The reading first passes end at the clock's next step (a hundredth) after it; nothing
    // else ends the wait, but midnight.
    const int64_t passed = (end / 10 + 1) * 10;
    while (true) {
        give_up_until(steady_moment_of_local_ms(passed));
        int32_t now = millis_now();
        if (now > end || now < start) break;
    }
}

namespace {
enum class multitasker { not_detected, desqview, doubledos, none };
multitasker multitasker_kind = multitasker::not_detected;
}  // namespace

void give_up_slice() {
    // The host has neither DESQview nor DoubleDOS: the host's scheduler takes the rest of
    // the slice while the platform waits about one BIOS tick (and wakes at once for input).
    if (multitasker_kind == multitasker::not_detected) multitasker_kind = multitasker::none;
    platform_wait(55);
}

void give_up_until_next_second() {
    if (multitasker_kind == multitasker::not_detected) multitasker_kind = multitasker::none;
    platform_wait_next_second();
}

void give_up_until(int64_t deadline) {
    if (multitasker_kind == multitasker::not_detected) multitasker_kind = multitasker::none;
    platform_wait_until(deadline);
}

// ---------------------------------------------------------------------------
// Texts

void replace_text(text<255>& t, std::string_view search, std::string_view replacement) {
    // Copies, as either may be a view of t: the search of up to 128 characters, and a
    // replacement as long as the line (a host's file name in a message stays whole).
    char s[128];
    const std::size_t s_len = first_n(search, sizeof s).size();
    if (s_len == 0) return;
    std::memcpy(s, search.data(), s_len);
    char r[255];
    const std::size_t r_len = first_n(replacement, sizeof r).size();
    if (r_len) std::memcpy(r, replacement.data(), r_len);

    constexpr std::size_t cap = 255;
    // Each search is for the first occurrence in the whole text; the text before the last
    // one found is unchanged and held none, so only one that reaches into the replacement
    // can begin before it.
    std::size_t from = 0;
    for (int n = 0; n < 10; ++n) {
        const std::size_t at = t.find(std::string_view(s, s_len), from);
        if (at == text<255>::npos) return;
        from = at >= s_len - 1 ? at - (s_len - 1) : 0;
        // The text before, the replacement and the text after, cut at the line's width.
        const std::size_t after = at + s_len;
        const std::size_t put = r_len < cap - at ? r_len : cap - at;
        const std::size_t tail = t.len - after;
        const std::size_t keep = tail < cap - at - put ? tail : cap - at - put;
        std::memmove(t.ch + at + put, t.ch + after, keep);
        std::memcpy(t.ch + at, r, put);
        t.len = static_cast<uint16_t>(at + put + keep);
        t.ch[t.len] = 0;
    }
}

text<80> pad_to_width(std::string_view s, int width) {
    if (width <= 0) return text<80>();
    if (width > 80) width = 80;
    text<80> t(first_n(s, static_cast<std::size_t>(width)));
    t.pad(static_cast<std::size_t>(width));
    return t;
}

int char_pos(unsigned char c, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) == c) return static_cast<int>(i + 1);
    return 0;
}

bool bits_set(uint8_t a, uint8_t b) { return (a & b) != 0; }

bool env_on(std::string_view name) {
    text<20> n(name);
    const char* v = dos_getenv(n.c_str());
    if (!v) return false;
    text<20> t(v);
    upcase_text(t);
    return t == "ON";
}

// ---------------------------------------------------------------------------
// Saved strings

std::size_t heap_largest_free() { return host_heap_free(); }

void savestr(saved_str& ref, std::string_view s) {
    text<255> t(s);  // copied first: s may be the old saved text itself
    release_str(ref);
    if (heap_largest_free() < static_cast<std::size_t>(t.len) + 100) {
        // The whole text is named, however long: the line is not a bounded text.
        std::string line = "out of heap, savestr: [";
        line += t.view();
        line += "]";
        message_line(line);
    }
    // std::bad_alloc here is the heap-overflow run-time error.
    unsigned char* p = new unsigned char[t.len + 1u];
    p[0] = static_cast<unsigned char>(t.len);
    std::memcpy(p + 1, t.ch, t.len);
    ref.p = p;
}

void release_str(saved_str& ref) {
    delete[] ref.p;
    ref.p = nullptr;
}

void append_str(saved_str& ref, std::string_view s) {
    text<255> t = ref.get();
    t += text<128>(s);
    savestr(ref, t);
}

}  // namespace vextra
