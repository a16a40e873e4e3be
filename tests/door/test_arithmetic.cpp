// The ratio door's arithmetic on its own: the allowance from the ratio, the daily limit and
// the record's counters, nothing shown and nothing stored; and the lines without colour.
#include <gtest/gtest.h>

#include <string>

#include "door/kilomark.h"

using namespace vextra;

namespace {

// Checks the allowance figures against a table of worked cases, then the text lines against each
// other. Each row's inputs go straight into work_out_allowance, and the figures that come back
// must equal the row's last fields. The second test passes the same function's result to
// allowance_line and compares coloured with plain output over modes 0 to 3, three ratios and three
// limits.
struct arithmetic_case {
    const char* what;
    // Below 0 means not listed and 0 opens the whole limit. Above 0 the credit is ratio * up_bytes
    // - dl_bytes: 2.5 * 102400 - 51200 = 204800 bytes, or 200 kilobytes.
    real ratio;
    // In kilobytes, while the counters are in bytes.
    int16_t limit_k;
    real day_bytes, up_bytes, dl_bytes;
    bool limited;
    // Under a limit, used_k is the limit less allowed_k but not below 0; a positive ratio stores
    // it as bytes: 1000 - 200 = 800, so 819200.
    real allowed_k, used_k, day_bytes_after;
};

// clang-format off
const arithmetic_case cases[] = {
    {"not listed: the limit less today's downloads, counter kept", -1, 1000, 51200, 0, 0, true, 950, 50, 51200},
    {"not listed and over the limit: counter lowered to the limit", -1, 1000, 2048000, 0, 0, true, 0, 1000, 1024000},
    {"a negative ratio is not listed", -2.5, 1000, 51200, 99999, 0, true, 950, 50, 51200},
    {"ratio 0: the whole limit open again", 0, 1000, 51200, 0, 0, true, 1000, 0, 0},
    {"positive ratio within the limit", 2.5, 1000, 0, 102400, 51200, true, 200, 800, 819200},
    {"a credit above the limit counts nothing used", 3, 1000, 0, 1024000, 0, true, 3000, 0, 0},
    {"credit used up: nothing left, the limit used", 2, 1000, 0, 10240, 40960, true, 0, 1000, 1024000},
    {"the counter read before is not part of a ratio's sum", 2, 1000, 5000000, 10240, 0, true, 20, 980, 1003520},
    {"limit 0 (level not in the security file) with a credit", 2, 0, 0, 10240, 0, true, 20, 0, 0},
    {"a limit read as negative: nothing used, counter 0", -1, -25536, 1024, 0, 0, true, 0, 0, 0},
    {"a negative limit with a credit", 2, -25536, 0, 10240, 0, true, 20, 0, 0},
    {"32766 is a limit", -1, 32766, 0, 0, 0, true, 32766, 0, 0},
    {"32767 is unlimited: counter kept", -1, 32767, 51200, 0, 0, false, 0, 0, 51200},
    {"12.5 kilobytes kept unrounded", -1, 20, 7680, 0, 0, true, 12.5, 7.5, 7680},
    {"no rounding to whole bytes", 0.5, 1000, 0, 3, 0, true, 1.5 / 1024, 1000 - 1.5 / 1024, 1023998.5},
};
// clang-format on

TEST(Arithmetic, AllowanceFromRatioLimitAndCounters) {
    for (const arithmetic_case& c : cases) {
        SCOPED_TRACE(c.what);
        const allowance_figures a =
            work_out_allowance(c.ratio, c.limit_k, c.day_bytes, c.up_bytes, c.dl_bytes);
        EXPECT_EQ(a.limited, c.limited);
        // Exact comparison holds because the expected fractions are exact in binary, such as 12.5
        // or 1.5 / 1024.
        EXPECT_EQ(a.allowed_k, c.allowed_k);
        EXPECT_EQ(a.used_k, c.used_k);
        EXPECT_EQ(a.day_bytes, c.day_bytes_after);
    }
}

// The door's colour codes only (the board's name may hold codes of its own).
std::string without_colour(std::string s) {
    // Any other code stays in the text, so a coloured line that used one would fail the
    // comparison.
    for (const std::string code : {"$MAGENTA$", "$CYAN$", "$WHITE$"})
        for (std::size_t at; (at = s.find(code)) != std::string::npos;) s.erase(at, code.size());
    return s;
}

// Without colour every line reads as the caller's does with the colour codes taken out.
TEST(Arithmetic, LinesWithoutColourAreTheLinesLessTheirColourCodes) {
    const real ratios[] = {-1, 0, 2.25};
    const int16_t limits[] = {0, 1000, 32767};
    for (int8_t mode = 0; mode <= 3; ++mode)
        for (const real ratio : ratios)
            for (const int16_t limit : limits) {
                kilomark_vars k;
                k.display_mode = mode;
                k.ratio = ratio;
                k.day_limit_k = limit;
                // With ratio 2.25 and limit 1000 this gives 2.25 * 409600 / 1024 = 900 kilobytes
                // allowed and 100 used.
                const allowance_figures a = work_out_allowance(ratio, limit, 1024, 409600, 0);
                const auto coloured = banner_lines(k, "Kilomark", "The $CYAN$ Board");
                const auto plain = banner_lines(k, "Kilomark", "The $CYAN$ Board", false);
                ASSERT_EQ(plain.size(), coloured.size());
                EXPECT_EQ(plain[0].str(), "Kilomark v3.5 - The $CYAN$ Board");
                for (std::size_t i = 1; i < plain.size(); ++i) {
                    EXPECT_EQ(plain[i].str(), without_colour(coloured[i].str()));
                }
                const auto line = allowance_line(k, a);
                const auto plain_line = allowance_line(k, a, false);
                // Fatal on a mismatch, since plain_line is dereferenced below whenever line has a
                // value.
                ASSERT_EQ(plain_line.has_value(), line.has_value());
                ASSERT_EQ(line.has_value(), mode >= 2);
                if (line) {
                    EXPECT_EQ(plain_line->str(), without_colour(line->str()));
                }
            }
}

}  // namespace
