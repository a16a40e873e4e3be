// Conversions: numbers and texts, MBF reals, file names, wildcards, dates, clocks, texts,
// saved strings.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <vextra/platform/clock.h>
#include <vextra/platform/wait.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include "support_fixture.h"
#include "tests/common/wait_hook.h"

using namespace vextra;

namespace {

struct real_case {
    double v;
    int width, decimals;
    const char* want;
};

TEST(RealToText, RoundsHalfAwayFromZeroOnTwelveDecimalDigits) {
    // clang-format off
    const real_case cases[] = {
        {2.54, 0, 1, "2.5"},       {1023.6, 0, 0, "1024"},  {-0.5, 0, 1, "-0.5"},
        {2.25, 0, 1, "2.3"},       {12.5, 0, 0, "13"},      {-0.25, 0, 1, "-0.3"},
        {2.675, 0, 2, "2.68"},     {0.05, 0, 1, "0.1"},     {9.96, 0, 1, "10.0"},
        {99.5, 0, 0, "100"},       {0.4, 0, 0, "0"},        {0, 0, 0, "0"},
        {0, 0, 2, "0.00"},         {-7, 0, 0, "-7"},        {1.0 / 3, 0, 11, "0.33333333333"},
        {1.0 / 3, 0, 15, "0.33333333333"},                  {123456789012345.0, 0, 0, "123456789012000"},
        {3.5, 6, 1, "   3.5"},     {123.45, 2, 1, "123.5"}, {1e25, 0, 0, "10000000000000000000"},
        {2.0, 0, 1, "2.0"},        {1048576, 0, 0, "1048576"},
    };
    // clang-format on
    for (const real_case& c : cases)
        EXPECT_EQ(real_to_text(c.v, c.width, c.decimals), c.want)
            << c.v << " " << c.width << " " << c.decimals;
}

TEST(TextToReal, AcceptsOnlyAWholeDecimalNumber) {
    // clang-format off
    const std::pair<const char*, double> cases[] = {
        {" 2.5", 2.5}, {"2.5 ", 0},   {"1e3", 1000}, {".5", 0.5},  {"5.", 5},      {"", 0},
        {"abc", 0},    {"-1", -1},    {"+3", 3},     {".", 0},     {"1e", 0},      {"1e+2", 100},
        {"\t1", 0},    {"1e39", 0},   {"-2.5e-1", -0.25},          {"1,5", 0},     {"--1", 0},
        {"0x10", 0},   {"inf", 0},    {"nan", 0},  {"1e-40", 0},  {"-2e-39", 0},  {"3e-39", 3e-39},
    };
    // clang-format on
    for (const auto& [s, want] : cases) EXPECT_DOUBLE_EQ(text_to_real(s), want) << '"' << s << '"';
    // Only the first 128 characters count: a bad character after them is not seen.
    EXPECT_DOUBLE_EQ(text_to_real(std::string(128, '1').substr(0, 127) + "2x"),
                     text_to_real(std::string(127, '1') + "2"));
}

TEST(TextToInteger, CollectsDigitsAndWrapsToSixteenBits) {
    // clang-format off
    const std::pair<const char*, int32_t> cases[] = {
        {"2147483647", 2147483647}, {"2147483648", 0}, {"1,234", 1234}, {"-5", 5},
        {"", 0}, {"12ab34", 1234}, {"abc", 0}, {"0000000000042", 42}, {"99999999999", 0},
    };
    // clang-format on
    for (const auto& [s, want] : cases) EXPECT_EQ(text_to_long(s), want) << s;
    EXPECT_EQ(text_to_int("40000"), -25536);
    EXPECT_EQ(text_to_int("-12"), 12);
    EXPECT_EQ(text_to_word("70000"), 4464);
    EXPECT_EQ(text_to_long(std::string(128, 'x') + "7"), 0);
}

TEST(NumberToText, PlainDecimalCutToEight) {
    EXPECT_EQ(int_to_text(-32768), "-32768");
    EXPECT_EQ(int_to_text(0), "0");
    EXPECT_EQ(word_to_text(65535), "65535");
    EXPECT_EQ(long_to_text(123456789), "12345678");
    EXPECT_EQ(long_to_text(-2147483647 - 1), "-2147483");
    EXPECT_EQ(word_to_hex(0x0A3F), "0A3F");
    EXPECT_EQ(word_to_hex(0), "0000");
    EXPECT_EQ(word_to_hex(0xFFFF), "FFFF");
}

TEST(InsertCommas, GroupsDigitsKeepingSignAndSuffix) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"1000", "1,000"}, {"999", "999"}, {"12345k", "12,345k"}, {"1234567", "1,234,567"},
        {"1234k", "1,234k"}, {"-1234", "-1,234"}, {"123", "123"}, {"-123", "-123"},
        {"-123456k", "-123,456k"}, {"", ""}, {"k", "k"},
    };
    // clang-format on
    for (const auto& [s, want] : cases) EXPECT_EQ(insert_commas(s), want) << s;
}

std::vector<uint8_t> mbf8_of(double v) {
    std::vector<uint8_t> b(8);
    real_to_mbf8(v, b.data());
    return b;
}

TEST(Mbf, DoubleLayoutAndConversions) {
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0x00, 0x81};
    const uint8_t minus_one[8] = {0, 0, 0, 0, 0, 0, 0x80, 0x81};
    const uint8_t zero_exp[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(mbf8_to_real(one), 1.0);
    EXPECT_EQ(mbf8_to_real(minus_one), -1.0);
    EXPECT_EQ(mbf8_to_real(zero_exp), 0.0);
    EXPECT_EQ(mbf8_of(1.0), std::vector<uint8_t>(one, one + 8));
    EXPECT_EQ(mbf8_of(0.0), std::vector<uint8_t>(8, 0));
    // Bytes 0 and 1 are below the 39 bits the system keeps: ignored, so the value truncates.
    const uint8_t low_bits[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0x81};
    EXPECT_EQ(mbf8_to_real(low_bits), 1.0);
    for (double v : {3.0, 1234567.0, -0.1, 1e10, 65536.0, 2.5e-20}) {
        std::vector<uint8_t> b = mbf8_of(v);
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[1], 0);
        EXPECT_NEAR(mbf8_to_real(b.data()), v, std::abs(v) * 1e-11) << v;
    }
    EXPECT_EQ(mbf8_to_long(mbf8_of(-1234.9).data()), -1234);
    EXPECT_EQ(mbf8_to_long(mbf8_of(2147483647.0).data()), 2147483647);
    // Counters past the 32-bit range saturate rather than wrap.
    EXPECT_EQ(mbf8_to_long(mbf8_of(5e9).data()), 2147483647);
    EXPECT_EQ(mbf8_to_long(mbf8_of(-5e9).data()), -2147483647 - 1);
}

// Patterns worked out by hand from the format, not by the code: the value is 0.1fff...b times
// 2 to the power (last byte - 128); the byte before the exponent holds the sign in its top bit
// and the fraction's first seven bits below it, then the fraction runs on, most significant
// first, towards byte 0. 10 is 0.101b x 2^4: exponent 84h, fraction 01b, so 20h before it.
TEST(Mbf, HandWorkedPatterns) {
    struct {
        double value;
        uint8_t b[8];
    } doubles[] = {
        {0.5, {0, 0, 0, 0, 0, 0, 0x00, 0x80}},
        {10, {0, 0, 0, 0, 0, 0, 0x20, 0x84}},
        {2.5, {0, 0, 0, 0, 0, 0, 0x20, 0x82}},
        {-3.75, {0, 0, 0, 0, 0, 0, 0xF0, 0x82}},
        {0.15625, {0, 0, 0, 0, 0, 0, 0x20, 0x7E}},  // 0.101b x 2^-2
        {1e6, {0, 0, 0, 0, 0, 0x24, 0x74, 0x94}},  // F4240h
        {123456789, {0, 0, 0, 0xA0, 0xA2, 0x79, 0x6B, 0x9B}},  // 75BCD15h, 27 bits
        {8589934593.0, {0, 0, 0x40, 0, 0, 0, 0, 0xA2}},  // 2^33 + 1: the 33rd fraction bit
    };
    for (const auto& c : doubles) {
        EXPECT_EQ(mbf8_to_real(c.b), c.value) << c.value;
        EXPECT_EQ(mbf8_of(c.value), std::vector<uint8_t>(c.b, c.b + 8)) << c.value;
    }
    struct {
        double value;
        uint8_t b[4];
    } singles[] = {
        {0.5, {0, 0, 0x00, 0x80}},
        {10, {0, 0, 0x20, 0x84}},
        {2.5, {0, 0, 0x20, 0x82}},
        {-3.75, {0, 0, 0xF0, 0x82}},
        {1e6, {0, 0x24, 0x74, 0x94}},
        {8388609, {0x01, 0, 0, 0x98}},  // 2^23 + 1: the last of the 23 fraction bits
    };
    for (const auto& c : singles) EXPECT_EQ(mbf4_to_real(c.b), c.value) << c.value;
}

TEST(Mbf, SingleLayoutAndConversions) {
    const uint8_t eight[4] = {0, 0, 0, 0x84};
    const uint8_t minus_half[4] = {0, 0, 0x80, 0x80};
    const uint8_t two_pow_32[4] = {0, 0, 0, 0xA1};
    const uint8_t minus_two_pow_31[4] = {0, 0, 0x80, 0xA0};
    const uint8_t one_and_half_k[4] = {0, 0, 0x40, 0x8B};  // 1536
    const uint8_t zero[4] = {0x12, 0x34, 0x56, 0};
    EXPECT_EQ(mbf4_to_real(eight), 8.0);
    EXPECT_EQ(mbf4_to_real(minus_half), -0.5);
    EXPECT_EQ(mbf4_to_real(zero), 0.0);
    EXPECT_EQ(mbf4_to_long(eight), 8);
    EXPECT_EQ(mbf4_to_long(minus_half), 0);
    EXPECT_EQ(mbf4_to_long(two_pow_32), 0);
    EXPECT_EQ(mbf4_to_long(minus_two_pow_31), 0);
    EXPECT_EQ(mbf4_to_text(one_and_half_k), "1536");
    EXPECT_EQ(mbf4_to_text(minus_half), "-1");
}

TEST(BytesToK, DividesTheFullCounter) {
    EXPECT_EQ(bytes_to_k_text(mbf8_of(2048).data()), "2k");
    EXPECT_EQ(bytes_to_k_text(mbf8_of(1023).data()), "0k");
    EXPECT_EQ(bytes_to_k_text(mbf8_of(0).data()), "0k");
    EXPECT_EQ(bytes_to_k_text(mbf8_of(5000000000.0).data()), "4882812k");
    EXPECT_EQ(bytes_to_k_text(mbf8_of(-4096).data()), "-4k");
}

TEST(FileNames, NameDirJoinConcat) {
    // clang-format off
    const std::pair<const char*, const char*> names[] = {
        {"C:\\PCB\\NEWS", "NEWS"}, {"PCB\\NEWS", "PCB\\NEWS"}, {"D:", ""},
        {"C:\\PCB\\GEN\\NEWS.TXT", "NEWS.TXT"}, {"\\GEN/NEWS.TXT", "NEWS.TXT"},
        {"GEN\\NEWS.TXT", "GEN\\NEWS.TXT"}, {"ab", "ab"}, {"/srv/pcb/users", "users"},
        {"./x/y", "./x/y"}, {"", ""},
    };
    // clang-format on
    for (const auto& [p, want] : names) EXPECT_EQ(name_only(p), want) << p;
    EXPECT_EQ(dir_only("C:\\PCB\\USERS"), "C:\\PCB");
    EXPECT_EQ(dir_only("C:\\USERS"), "C:");
    EXPECT_EQ(dir_only("C:USERS"), "C:");
    EXPECT_EQ(dir_only("USERS"), "");
    // A host path's folder, whole however long, so that a file joined to it lands beside the
    // one it was taken from.
    const std::string deep = "/srv/bbs/" + std::string(60, 'n') + "/node1";
    // clang-format off
    const std::pair<std::string, std::string> folders[] = {
        {"/srv/bbs/node1/WALL.CFG", "/srv/bbs/node1"}, {"/WALL.CFG", "/"},
        {"C:/PCB/WALL.CFG", "C:/PCB"}, {"\\USERS", ""}, {deep + "/WALL.CFG", deep},
    };
    // clang-format on
    for (const auto& [p, want] : folders) EXPECT_EQ(dir_only(p), want) << p;
    EXPECT_EQ(join_path(dir_only("/srv/bbs/node1/WALL.CFG"), "wall.dat"),
              "/srv/bbs/node1/WALL.DAT");
    EXPECT_EQ(join_path(dir_only("/WALL.CFG"), "wall.dat"), "/WALL.DAT");
    EXPECT_EQ(join_path(dir_only(deep + "/WALL.CFG"), "wall.dat"), deep + "/WALL.DAT");
    EXPECT_EQ(join_path("C:/PCB/", "users"), "C:/PCB/USERS");
    EXPECT_EQ(join_path("C:\\PCB\\", "users"), "C:\\PCB\\USERS");
    EXPECT_EQ(join_path("c:\\pcb", "users"), "C:\\PCB\\USERS");
    EXPECT_EQ(join_path("", "users"), "\\USERS");
    // A host path is the host's spelling: its case and slashes stay, only the name is built.
    EXPECT_EQ(join_path("/srv/BBS/Node1", "pcboard.dat"), "/srv/BBS/Node1/PCBOARD.DAT");
    EXPECT_EQ(join_path("/srv/bbs/", "users"), "/srv/bbs/USERS");
    EXPECT_EQ(join_path("/srv/bbs\\", "users"), "/srv/bbs\\USERS");
    EXPECT_EQ(concat_path("c:\\", "pcb\\", "x.dat"), "C:\\PCB\\X.DAT");
    EXPECT_EQ(concat_path(std::string(40, 'a'), std::string(20, 'b'), "c").size(), 50u);
    text<20> t(
        "aZ{\x81"
        "b");
    upcase_text(t);
    EXPECT_EQ(t,
              "AZ{\x81"
              "B");
}

TEST(Wildcard, MatchesAsTheDirectorySearchDoes) {
    struct c {
        const char* pat;
        const char* name;
        bool want;
    };
    // clang-format off
    const c cases[] = {
        {"*.ZIP", "file.zip", true}, {"*.zip", "file.zip", false}, {"FILE.?", "FILE.", false},
        {"*.", "README", true},      {"*.", "README.TXT", false},  {"A*", "A", false},
        {"*.*", "anything", true},   {"*.", "ABCDEFGHI.TXT", true}, {"F?LE.*", "file.txt", true},
        {"FILE.TXT", "file.txt", true}, {"FILE.TXT", "file.txtx", false}, {"*X*", "ABXCD", true},
        {"*X*", "ABCD", false},      {"A?C", "ABC", true},         {"A?C", "AC", false},
        {"", "", true},              {"", "A", false},             {"*", "", false},
        {"*.TXT", "A.TXT.TXT", true},
    };
    // clang-format on
    for (const c& x : cases)
        EXPECT_EQ(wildcard_match(x.pat, x.name), x.want) << x.pat << " ~ " << x.name;
}

// The match read literally: each '*' tries every run in turn (exponential in the stars, so
// only for short patterns).
bool literal_match(std::string_view pat, std::size_t i, std::string_view nm, std::size_t j) {
    if (j >= nm.size()) return false;
    if (i >= pat.size()) return nm[j] == ' ';
    if (pat[i] == nm[j]) return literal_match(pat, i + 1, nm, j + 1);
    if (nm[j] == ' ') return false;
    if (pat[i] == '?') return literal_match(pat, i + 1, nm, j + 1);
    if (pat[i] != '*') return false;
    if (i + 1 == pat.size()) return true;
    for (std::size_t k = j; k + 1 < nm.size(); ++k)
        if (literal_match(pat, i + 1, nm, k)) return true;
    return false;
}

std::vector<std::string> every_text(std::string_view alphabet, std::size_t longest) {
    std::vector<std::string> all{""};
    for (std::size_t from = 0; from < all.size(); ++from)
        if (all[from].size() < longest)
            for (char c : alphabet) all.push_back(all[from] + c);
    return all;
}

TEST(Wildcard, AgreesWithTheLiteralReadingOnEveryShortPatternAndName) {
    const auto patterns = every_text("A*?. ", 5);
    const auto names = every_text("AB*. ", 4);
    for (const std::string& p : patterns) {
        if (p == "*.*" || p == "*.") continue;  // answered before the match (the table above)
        for (const std::string& n : names) {
            std::string nm = n;
            if (nm.empty() || nm.back() != ' ') nm += ' ';
            ASSERT_EQ(wildcard_match_name(p, n), literal_match(p, 0, nm, 0))
                << '"' << p << "\" ~ \"" << n << '"';
        }
    }
}

TEST(Wildcard, APatternOfManyStarsAgainstALongNameEndsAtOnce) {
    // A damaged file-security list: each '*' tried run by run never ends on these.
    const std::string stars(60, '*');
    const std::string name(127, 'A');
    EXPECT_FALSE(wildcard_match_name(stars + "X", name));
    EXPECT_TRUE(wildcard_match_name(stars + "X", name + "X"));
    EXPECT_TRUE(wildcard_match_name(stars + "A?", name));
    EXPECT_FALSE(wildcard_match(std::string(12, '*') + "X", "ABCDEFGH.TXT"));
}

class Clocks : public ::testing::Test {
  protected:
    void TearDown() override { clock_use_host(); }
};

TEST_F(Clocks, DateAndTimeTexts) {
    clock_set_fixed(2026, 3, 4, 13, 5, 9, 42);
    EXPECT_EQ(two_digits(2026 - 1900), "26");
    EXPECT_EQ(two_digits(7), "07");
    EXPECT_EQ(date_text(), "03-04-26");
    EXPECT_EQ(today_yymmdd(), "260304");
    EXPECT_EQ(yymmdd_to_text("260304"), "03-04-26");
    EXPECT_EQ(time_text(), "13:05");
    EXPECT_EQ(seconds_now(), 13 * 3600 + 5 * 60 + 9);
    EXPECT_EQ(millis_now(), 13 * 3600000 + 5 * 60000 + 9000 + 420);
    EXPECT_EQ(minutes_now(), 13 * 60 + 5);
}

TEST_F(Clocks, DelayEndsAtTheFirstStepAfterItsTimeOrAtMidnight) {
    clock_set_fixed(2026, 3, 4, 12, 0, 0);
    int64_t t0 = clock_now_ms();
    delay_ms(0);
    EXPECT_GT(clock_now_ms(), t0);  // a slice was given up even for nothing
    EXPECT_LE(clock_now_ms() - t0, 60);
    t0 = clock_now_ms();
    delay_ms(1000);
    EXPECT_GT(clock_now_ms() - t0, 1000);
    EXPECT_LE(clock_now_ms() - t0, 1060);
    // A wait across midnight ends as the clock passes it.
    clock_set_fixed(2026, 3, 4, 23, 59, 59);
    delay_ms(60000);
    EXPECT_LT(seconds_now(), 2);
}

// On the host clock a timed wait sleeps through to its end: nothing it looks at changes
// before, so the waiting point does not wake a slice at a time.
TEST_F(Clocks, TimedWaitsSleepToTheirEndOnTheHostClock) {
    clock_use_host();
    platform_add_wait_source(test_wait::wait_fill, test_wait::wait_done);
    int waits = 0;
    test_wait::wait_hook() = [&] { ++waits; };
    struct {
        const char* name;
        void (*wait)();
    } cases[] = {
        {"delay_ms", [] { delay_ms(300); }},
        {"tick_delay", [] { tick_delay(300); }},
    };
    for (const auto& c : cases) {
        waits = 0;
        c.wait();
        EXPECT_LE(waits, 2) << c.name;
    }
    test_wait::wait_hook() = nullptr;
}

TEST(Texts, TrimReplacePadAndFriends) {
    text<30> t(" \t a b \x01\x1F ");
    trim_right(t);
    EXPECT_EQ(t, " \t a b");
    trim_left(t);
    EXPECT_EQ(t, "a b");
    text<255> r("A");
    replace_text(r, "A", "AA");
    EXPECT_EQ(r, std::string(11, 'A'));
    r = "one two one";
    replace_text(r, "one", "1");
    EXPECT_EQ(r, "1 two 1");
    r = "abc";
    replace_text(r, "", "x");
    EXPECT_EQ(r, "abc");
    r = std::string(250, '.') + "@";
    replace_text(r, "@", "0123456789");
    EXPECT_EQ(r.size(), 255u);
    EXPECT_EQ(pad_to_width("ABC", 5), "ABC  ");
    EXPECT_EQ(pad_to_width("ABC", 2), "AB");
    EXPECT_EQ(pad_to_width("ABC", 100).size(), 80u);
    EXPECT_EQ(pad_to_width("ABC", 0), "");
    EXPECT_EQ(pad_to_width("ABC", -3), "");
    EXPECT_EQ(char_pos('b', "abcb"), 2);
    EXPECT_EQ(char_pos('z', "abc"), 0);
    EXPECT_EQ(char_pos('a', ""), 0);
    EXPECT_TRUE(bits_set(0x12, 0x02));
    EXPECT_FALSE(bits_set(0x12, 0x01));
}

// Inserting and replacing as a string would, then cut at the capacity; a view of the text
// itself may be what is inserted, searched for or put in.
TEST(Texts, InsertAndReplaceCutAtCapacityAndMayTakeViewsOfTheTextItself) {
    // clang-format off
    const struct { const char* text; std::size_t at; const char* what; const char* want; } inserts[] = {
        {"abcdef", 0, "XY", "XYabcd"}, {"abcdef", 3, "XY", "abcXYd"}, {"abcdef", 5, "XYZ", "abcdeX"},
        {"abc", 9, "XY", "abcXY"},     {"abc", 1, "", "abc"},          {"", 0, "XYZWVUT", "XYZWVU"},
    };
    // clang-format on
    for (const auto& c : inserts) {
        text<6> t(c.text);
        t.insert(c.at, c.what);
        EXPECT_EQ(t, c.want) << c.text << " + " << c.what << " at " << c.at;
    }
    text<8> self("abcd");
    self.insert(2, self.view());
    EXPECT_EQ(self, "ababcdcd");

    text<255> r("one $X$ two $X$");
    replace_text(r, r.view().substr(4, 3), r.view().substr(0, 3));  // views of r itself
    EXPECT_EQ(r, "one one two one");
    // Each search starts again from the front, so an occurrence that the replacement
    // completes with the text before it is found too: "a" + "$X$" is "a$X$" again.
    r = "aa$X$";
    replace_text(r, "a$X$", "$X$");
    EXPECT_EQ(r, "$X$");
    r = "xx$X$X$";
    replace_text(r, "$X$", "");
    EXPECT_EQ(r, "xxX$");
    r = std::string(200, '.') + "@@" + std::string(40, '-');
    replace_text(r, "@", std::string(30, '+'));
    EXPECT_EQ(r, std::string(200, '.') + std::string(55, '+'));
}

TEST(Texts, EnvOnIsExactlyOnAfterUpperCasing) {
    const std::pair<const char*, bool> cases[] = {{"on", true},   {"ON", true},   {"On", true},
                                                  {"ON ", false}, {"ONE", false}, {"", false},
                                                  {"yes", false}};
    for (const auto& [v, want] : cases) {
        ::setenv("H2_TEST_FLAG", v, 1);
        EXPECT_EQ(env_on("H2_TEST_FLAG"), want) << v;
    }
    ::unsetenv("H2_TEST_FLAG");
    EXPECT_FALSE(env_on("H2_TEST_FLAG"));
}

TEST(SavedStrings, SizedCopiesReplacedAndAppended) {
    captured_messages().clear();
    set_message_sink(capture_sink);
    saved_str s;
    EXPECT_FALSE(s.is_set());
    EXPECT_EQ(s.get(), "");
    savestr(s, "C:\\PCB\\USERS");
    ASSERT_TRUE(s.is_set());
    EXPECT_EQ(s.p[0], 12);
    EXPECT_EQ(s.view(), "C:\\PCB\\USERS");
    savestr(s, s.view());  // saving its own text again keeps it
    EXPECT_EQ(s.view(), "C:\\PCB\\USERS");
    append_str(s, "1");
    EXPECT_EQ(s.view(), "C:\\PCB\\USERS1");
    savestr(s, std::string(300, 'x'));
    EXPECT_EQ(s.get().size(), 255u);
    append_str(s, "more");
    EXPECT_EQ(s.get().size(), 255u);
    saved_str e;
    append_str(e, "tail");
    EXPECT_EQ(e.view(), "tail");
    savestr(e, "");
    EXPECT_TRUE(e.is_set());
    EXPECT_EQ(e.view(), "");
    release_str(s);
    release_str(e);
    release_str(e);
    EXPECT_FALSE(s.is_set());
    EXPECT_GT(heap_largest_free(), 1000u);
    EXPECT_EQ(captured_messages(), "");  // the heap was not short
    set_message_sink(nullptr);
}

int warn_fd = -1;
void warn_to_pipe(std::string_view s) { (void)!::write(warn_fd, s.data(), s.size()); }

TEST(SavedStrings, ShortHeapIsReportedOnTheMessageChannel) {
    // In a child whose address space may not grow any more, the host has no heap to give.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        warn_fd = fds[1];
        set_message_sink(warn_to_pipe);
        struct rlimit rl {};
        ::getrlimit(RLIMIT_AS, &rl);
        rl.rlim_cur = 4096;
        ::setrlimit(RLIMIT_AS, &rl);
        saved_str s;
        try {
            savestr(s, "abc");
        } catch (...) {}
        // A text near 255 characters is named whole, with its closing bracket.
        try {
            savestr(s, std::string(250, 'y'));
        } catch (...) {}
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(got, "out of heap, savestr: [abc]\r\nout of heap, savestr: [" +
                       std::string(250, 'y') + "]\r\n");
}

TEST(MessageChannel, StandardOutputUntilASinkTakesIt) {
    set_message_sink(nullptr);
    testing::internal::CaptureStdout();
    message_line("line one");
    message_write("part");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "line one\r\npart");
    captured_messages().clear();
    set_message_sink(capture_sink);
    message_line("to the sink");
    set_message_sink(nullptr);
    EXPECT_EQ(captured_messages(), "to the sink\r\n");
}

}  // namespace

// A host path keeps up to host_path_max characters whatever it is made from, also from a view
// of itself, and a copy or a move keeps what it held.
TEST(PathText, KeepsItsFirstHostPathMaxCharactersAndViewsOfItself) {
    const std::string full(host_path_max, 'a');
    path_t p(full + "bc");
    EXPECT_EQ(p.size(), host_path_max);
    EXPECT_TRUE(p.full());
    p.truncate(host_path_max - 2);
    p += "xyz";
    EXPECT_EQ(p.view().substr(host_path_max - 3), "axy");
    p.pad(host_path_max + 10, '.');
    EXPECT_EQ(p.size(), host_path_max);

    path_t q("/srv/bbs/");
    q += q.view();  // a view of the path itself, moved by the growth
    EXPECT_EQ(q, "/srv/bbs//srv/bbs/");
    q.insert(4, q.view().substr(0, 5));
    EXPECT_EQ(q, "/srv/srv//bbs//srv/bbs/");
    q = q.view().substr(5);
    EXPECT_EQ(q, "srv//bbs//srv/bbs/");
    q.erase(3, 5);
    EXPECT_EQ(q, "srv//srv/bbs/");
    EXPECT_EQ(std::string(q.c_str()), "srv//srv/bbs/");

    path_t copy = q, moved = std::move(q);
    EXPECT_EQ(copy, "srv//srv/bbs/");
    EXPECT_EQ(moved, "srv//srv/bbs/");
    path_t empty;
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty.front(), 0);
    EXPECT_EQ(empty.back(), 0);
}
