// Macro expansion: the token table, its order and restarts, the parameter slots, the
// conditional and colour-code tokens, and the control tokens.
#include <algorithm>
#include <random>
#include <vector>

#include <vextra/control/sysop.h>
#include "test_output_fixture.h"

namespace {

using macros_test = output_test;

std::string esc(std::string_view code) { return "\x1b[" + std::string(code) + "m"; }

TEST_F(macros_test, lines_left_as_they_are) {
    EXPECT_EQ(expanded("Hello"), "Hello");
    EXPECT_EQ(expanded("$red$ is no token, nor $ alone @"), "$red$ is no token, nor $ alone @");

    // Lines in braces are for another language's capture and pass untouched.
    door.ansi_graphics = true;
    door.capture_open = true;
    door.pcbsys_image[SYS_LANGUAGE] = 'E';
    EXPECT_EQ(expanded("{$RED$x"), "{$RED$x");
    door.pcbsys_image[SYS_LANGUAGE] = ' ';
    EXPECT_EQ(expanded("{$RED$x"), "{" + esc("0;1;31") + "x");
    door.capture_open = false;
    door.pcbsys_image[SYS_LANGUAGE] = 'E';
    EXPECT_EQ(expanded("{$RED$x"), "{" + esc("0;1;31") + "x");
}

TEST_F(macros_test, colour_names_follow_the_graphics_setting) {
    door.ansi_graphics = true;
    EXPECT_EQ(expanded("$RED$a$RED$b"), esc("0;1;31") + "a" + esc("0;1;31") + "b");
    EXPECT_EQ(expanded("$GRAY$$WHITE$$DEFAULT$"), esc("0") + esc("0;1;37") + esc("0"));
    door.colour_table[0] = "0;1;33;44";
    EXPECT_EQ(expanded("$DEFAULT$"), esc("0;1;33;44"));
    door.ansi_graphics = false;
    EXPECT_EQ(expanded("$RED$a$RED$b"), "ab");
    // Clear screen and clear to end of line go out whatever the graphics.
    EXPECT_EQ(expanded("a$CLREOL$b"), "a\x1b[Kb");
}

TEST_F(macros_test, parameter_slots_and_their_formats) {
    door.par2 = "two";
    door.par3 = "$RED$";  // parameter texts go in last and are not expanded
    door.par4 = "@X1F";
    door.par5 = 65535;
    door.par6 = 999;
    door.par7 = 123456789;
    const uint8_t million[4] = {0x00, 0x24, 0x74, 0x94};
    std::copy(std::begin(million), std::end(million), door.par8);
    door.ansi_graphics = true;
    EXPECT_EQ(expanded("Hi $3$"), "Hi $RED$");
    EXPECT_EQ(expanded("$2$ $4$ $5W$ $6W$ $7L$ $8S$"), "two @X1F 65,535 999 12,345,678 1,000,000");
    door.par7 = -1234;
    EXPECT_EQ(expanded("[$7L$]"), "[-1,234]");
    EXPECT_EQ(expanded("$DISP-x"), "$DISP-x");
}

TEST_F(macros_test, caller_and_board_values) {
    put_field(door.pcbsys_image + SYS_CONNECT_TEXT, 5, "2400");
    put_field(door.pcbsys_image + SYS_PORT_SPEED, 5, "19200");
    put_i16(door.pcbsys_image + SYS_TIME_LEFT, 42);
    put_i16(door.pcbsys_image + SYS_TIME_LIMIT, 60);
    door.first_name = "JOHN";
    door.full_name = "JOHN DOE";
    door.security_level = 20;
    door.current_conf = 0;
    door.system_dir = "C:\\PCB";
    door.scratch_name = "C:\\PCB\\SCRATCH1";
    door.board_cfg.com_port = 2;
    put_field(door.user_rec + USER_CITY, 24, "SPRINGFIELD, IL");
    put_field(door.user_rec + USER_LAST_DATE_ON, 6, "910401");
    put_field(door.user_rec + USER_LAST_TIME_ON, 5, "9:05 ");
    put_field(door.user_rec + USER_EXP_DATE, 6, "000000");
    put_i16(door.user_rec + USER_TIMES_ON, 1234);
    put_i16(door.user_rec + USER_UPLOADS, -3);
    real_to_mbf8(2048.0 * 1024, door.user_rec + USER_DAY_BYTES);
    door.user_rec[USER_CONF_BYTE] = 3;

    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"$C$|@BPS@|$B$", "2400|2400|19200"},
        {"$N$ $@$", "2 @C:\\PCB\\$DOOR.NAM"},
        {"$FIRST$ @FIRST@ $NAME$ @USER@", "JOHN JOHN JOHN DOE JOHN DOE"},
        {"$SCRATCH$", "SCRATCH1"},
        {"@CITY@|", "SPRINGFIELD, IL|"},
        {"@LASTDATEON@ @LASTTIMEON@|", "04-01-91 9:05 |"},
        {"@NUMTIMESON@ @UPFILES@ @SECURITY@", "1,234 -3 20"},
        {"@DAYBYTES@", "2,048k"},
        {"$TIME$ @TIMELEFT@ @TIMELIMIT@", "42 42 60"},
        {"$CONF$ $CONFNUM$", "3 0"},
        {"@NUMCALLS@ $MSGCOUNT$ $LASTMSGNO$ $YES$ $NO$", "-1 0 0 YES NO"},
        {"@SYSDATE@ @SYSTIME@", "12-22-26 10:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(expanded(c.line), c.want) << c.line;
}

TEST_F(macros_test, byte_limit) {
    const struct {
        int16_t limit;
        const char* want;
    } cases[] = {
        {32767, "Unlimited"},
        {1500, "1,500k"},
        {-1, "-1k"},
        {0, "0k"},
    };
    for (const auto& c : cases) {
        put_i16(door.pcbsys_image + SYS_KBYTE_LIMIT, c.limit);
        EXPECT_EQ(expanded("@BYTELIMIT@"), c.want) << c.limit;
    }
    put_i16(door.pcbsys_image + SYS_KBYTE_LIMIT, 32767);
    EXPECT_EQ(expanded("@BYTESLEFT@"), "Unlimited");
    put_i16(door.pcbsys_image + SYS_KBYTE_LIMIT, 1500);
    real_to_mbf8(102400.0, door.user_rec + USER_DAY_BYTES);
    EXPECT_EQ(expanded("@BYTESLEFT@"), "1,400k");
    put_i16(door.pcbsys_image + SYS_KBYTE_LIMIT, 100);
    real_to_mbf8(150000.0, door.user_rec + USER_DAY_BYTES);
    EXPECT_EQ(expanded("@BYTESLEFT@"), "0k");
}

TEST_F(macros_test, minutes_used) {
    put_u16(door.pcbsys_image + SYS_LOGON_MINUTE, static_cast<uint16_t>(minutes_now() - 75));
    EXPECT_EQ(expanded("@TIMEUSED@"), "75");
}

TEST_F(macros_test, unloaded_board_values_stay_in_the_text) {
    EXPECT_EQ(expanded("$SYSOP$ $NODE$ @BOARDNAME@"), "$SYSOP$ $NODE$ @BOARDNAME@");
    savestr(door.board_cfg.sysop_name, "THE SYSOP   ");
    savestr(door.board_cfg.node_text, "3 ");
    savestr(door.board_cfg.board_name, "Kilo Board");
    EXPECT_EQ(expanded("$SYSOP$|$NODE$|@BOARDNAME@"), "THE SYSOP|3|Kilo Board");
}

TEST_F(macros_test, inserted_values_are_scanned_again) {
    door.ansi_graphics = true;
    door.conference.name = "$RED$X";
    EXPECT_EQ(expanded("@INCONF@"), esc("0;1;31") + "X");

    // A value that brings its own token back: ten replacements a call, one call and 19
    // restarts, then the token stays.
    door.play_dir = "$PLAY$a";
    EXPECT_EQ(expanded("$PLAY$"), "$PLAY$" + std::string(200, 'a'));
}

// The name, city and phone numbers are the caller's own text: shown as they were typed,
// never run as macros, and their control characters never obeyed by a screen or a log.
TEST_F(macros_test, text_a_caller_chose_goes_in_as_text) {
    door.ansi_graphics = true;
    const struct {
        const char* line;
        std::string value;  // first name, full name and city alike
        std::string want;
    } cases[] = {
        {"Hi @FIRST@!", "@SYSDATE@", "Hi @SYSDATE@!"},
        {"Hi $NAME$!", "EVIL\x1b[2J", "Hi EVIL.[2J!"},
        {"@USER@ $RED$", "X @SYSDATE@ @X0C", "X @SYSDATE@ @X0C " + esc("0;1;31")},
        {"$NAME$", "$NAME$", "$NAME$"},
        {"$FIRST$|$FIRST$", "$FIRST$a", "$FIRST$a|$FIRST$a"},
        {"@CITY@", std::string("\x07\x0c\r\n\x7f\x9b", 6), ".....\x9b"},
        // Nor does the caller's text join the line's own into a token or a colour code.
        {"$FI@CITY@", "RST$", "$FIRST$"},
        {"@X@CITY@x", "1F", "1Fx"},
        {"$IFMEMBER-@CITY@", "5$", "YES5$"},  // no digits of its own: conference 0
    };
    for (const auto& c : cases) {
        door.first_name = c.value;
        door.full_name = c.value;
        put_field(door.user_rec + USER_CITY, 24, c.value);
        EXPECT_EQ(expanded(c.line), c.want) << c.line;
    }
    // The same goes for the message parameters, which carry file names and other callers'
    // names, and for the phone numbers.
    door.par3 = "@SYSTIME@\x1b[H";
    put_field(door.user_rec + USER_HOME_PHONE, 13, "$YES$\x1bX");
    put_field(door.user_rec + USER_DATA_PHONE, 13, "@BEEP@");
    EXPECT_EQ(expanded("$3$ @HOMEPHONE@ @DATAPHONE@"), "@SYSTIME@.[H $YES$.X @BEEP@");
    EXPECT_EQ(shown(), "");

    // On its way to the screens the text stays as it is, marked, so that the sysop's screen
    // can show its glyphs; the line's own colour is not marked.
    door.full_name = "A\x1b[2J";
    text<255> line = "$RED$@USER@";
    literal_marks literal;
    expand_macros(line, literal);
    EXPECT_EQ(line.str(), esc("0;1;31") + "A\x1b[2J");
    std::string marks;
    for (std::size_t i = 0; i < line.len; ++i) marks += literal.has(i) ? '1' : '0';
    EXPECT_EQ(marks, std::string(9, '0') + std::string(5, '1'));
}

struct known_token {
    std::string token, value;
    bool then_removed = false;  // "$CLREOL$": what ten replacements left is removed as well
    bool text = false;  // the value is the caller's text: never searched again
};

// The expansion as it is described, for a few tokens whose values the test knows: each
// present token in table order is replaced (ten times at most, each search from the start,
// the text cut at 255) and the table begun again, 19 times at most; the parameters last.
// A value that is text is never part of a token found later.
std::string reference_expansion(std::string line, const std::vector<known_token>& in_order,
                                const std::vector<known_token>& parameters) {
    std::string is_text(line.size(), '0');
    auto find = [&](const std::string& token) {
        for (std::size_t at = line.find(token); at != std::string::npos;
             at = line.find(token, at + 1))
            if (is_text.compare(at, token.size(), std::string(token.size(), '0')) == 0) return at;
        return std::string::npos;
    };
    auto replace = [&](const known_token& k, const std::string& value) {
        for (int n = 0; n < 10; ++n) {
            const std::size_t at = find(k.token);
            if (at == std::string::npos) return;
            const std::size_t after = at + k.token.size();
            line = (line.substr(0, at) + value + line.substr(after)).substr(0, 255);
            is_text = (is_text.substr(0, at) + std::string(value.size(), k.text ? '1' : '0') +
                       is_text.substr(after))
                          .substr(0, 255);
        }
    };
    int restarts = 1;
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        const known_token& k = in_order[i];
        if (find(k.token) == std::string::npos) continue;
        replace(k, k.value);
        if (k.then_removed) replace(k, "");
        if (restarts < 20) {
            ++restarts;
            i = static_cast<std::size_t>(-1);
        }
    }
    for (const known_token& k : parameters) replace(k, k.value);
    return line;
}

TEST_F(macros_test, random_lines_expand_as_the_reference_does) {
    door.ansi_graphics = true;
    // Whole tokens and pieces that join into them; no two pieces make a token outside this set.
    const std::vector<std::string> pieces = {
        "$FIRST$", "$NAME$", "@USER@", "$YES$", "$RED$",  "$GREEN$", "$CYAN$", "$CLREOL$", "@BEEP@",
        "$2$",     "$3$",    "$4$",    "$",     "$RE",    "D$",      "$CY",    "AN$",      "$NA",
        "ME$",     "x",      "yz",     " ",     "$PLAY$", "$PL",     "AY$"};
    std::mt19937 rng(20261222);
    auto random_text = [&](std::size_t most) {
        std::string t;
        for (std::size_t n = rng() % (most + 1); n > 0; --n) t += pieces[rng() % pieces.size()];
        return t;
    };
    for (int round = 0; round < 3000; ++round) {
        door.first_name = random_text(3);
        door.full_name = random_text(4);
        door.play_dir = random_text(3);
        door.par2 = random_text(6);
        door.par3 = random_text(4);
        door.par4 = random_text(4);
        const std::vector<known_token> in_order = {
            {"$FIRST$", door.first_name.str(), false, true},
            {"$NAME$", door.full_name.str(), false, true},
            {"@USER@", door.full_name.str(), false, true},
            {"$YES$", "YES"},
            {"$RED$", esc("0;1;31")},
            {"$GREEN$", esc("0;1;32")},
            {"$CYAN$", esc("0;1;36")},
            {"$CLREOL$", "\x1b[K", true},
            {"$PLAY$", door.play_dir.str()},
            {"@BEEP@", ""},
        };
        const std::vector<known_token> parameters = {{"$2$", door.par2.str(), false, true},
                                                     {"$3$", door.par3.str(), false, true},
                                                     {"$4$", door.par4.str(), false, true}};
        const std::string line = text<255>(random_text(round % 4 == 0 ? 60 : 16)).str();
        ASSERT_EQ(expanded(line), reference_expansion(line, in_order, parameters))
            << "line [" << line << "] first [" << door.first_name.str() << "] name ["
            << door.full_name.str() << "] play [" << door.play_dir.str() << "] $2$ ["
            << door.par2.str() << "] $3$ [" << door.par3.str() << "] $4$ [" << door.par4.str()
            << "]";
    }
}

TEST_F(macros_test, expansion_is_cut_at_255) {
    door.par2 = std::string(128, 'a');
    const std::string out = expanded("$2$$2$!");
    EXPECT_EQ(out, std::string(255, 'a'));
}

TEST_F(macros_test, conference_membership) {
    door.highest_conf = 2;
    EXPECT_EQ(expanded("$IFMEMBER-2$ on"), "NO  on");
    EXPECT_EQ(expanded("$IFMEMBER-0$ on"), "YES on");
    // Other occurrences get the first one's answer and keep their digits.
    EXPECT_EQ(expanded("$IFMEMBER-0$,$IFMEMBER-2$"), "YES,YES2$");
}

TEST_F(macros_test, conference_numbers_out_of_range_are_not_joined) {
    door.highest_conf = 0;
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"$IFMEMBER-5$ on the line", "NO  on the line"},
        {"$IFMEMBER-99999$x", "NO x"},  // past 16 bits
        {"$IFMEMBER-65536$x", "NO x"},  // wraps to 0, still past 16 bits
        {"$IFMEMBER-", "YES"},  // no digits read as conference 0
        {"$IFMEMBER-1$ $IFMEMBER-0$", "NO  NO 0$"},
    };
    for (const auto& c : cases) EXPECT_EQ(expanded(c.line), c.want) << c.line;
}

TEST_F(macros_test, colour_codes) {
    door.ansi_graphics = true;
    const struct {
        const char* line;
        std::string want;
    } cases[] = {
        {"@X1Fa", esc("0;1;44") + "a"},
        {"@X07a", esc("0") + "a"},
        {"@X47a", esc("0;41") + "a"},
        {"@X8Ca", esc("0;1;31;5") + "a"},
        {"@X1fa", "a"},
        {"@XZZa", "a"},
        {"ab@X", "ab"},
        {"ab@X1", "ab"},
        {"@X1F@X1F@X0E", esc("0;1;44") + esc("0;1;44") + esc("0;1;33")},
    };
    for (const auto& c : cases) EXPECT_EQ(expanded(c.line), c.want) << c.line;
    door.ansi_graphics = false;
    EXPECT_EQ(expanded("@X1Fa@X07b"), "ab");
}

TEST_F(macros_test, saved_colour_comes_back) {
    door.ansi_graphics = true;
    emit(esc("0;1;33;44"));  // yellow on blue on the local screen
    EXPECT_EQ(expanded("@X00a"), "a");
    emit(esc("0"));
    EXPECT_EQ(expanded("@XFFb"), esc("0;1;33;44") + "b");
}

// '@X00' saves the colour in force where it stands in the line, not the one on the screen
// before the line goes out; '@XFF' with nothing saved gives the board's colour.
TEST_F(macros_test, saved_colour_is_the_one_in_force_at_the_code) {
    door.ansi_graphics = true;
    door.colour_table[0] = "0;1;32";
    const struct {
        const char* line;
        std::string want;
    } cases[] = {
        {"@XFFx", esc("0;1;32") + "x"},  // nothing saved yet
        {"@X0CRed @X00@X1E hi @XFF back",
         esc("0;1;31") + "Red " + esc("0;1;33;44") + " hi " + esc("0;1;31") + " back"},
        {"$CYAN$c@X00@X1Fd@XFFe", esc("0;1;36") + "c" + esc("0;1;44") + "d" + esc("0;1;36") + "e"},
        // Each code acts at its place: the second save replaces the first.
        {"@X0Ca@X00@X0Eb@X00@X1Fc@XFFd@X07@XFFe", esc("0;1;31") + "a" + esc("0;1;33") + "b" +
                                                      esc("0;1;44") + "c" + esc("0;1;33") + "d" +
                                                      esc("0") + esc("0;1;33") + "e"},
    };
    for (const auto& c : cases) {
        emit(esc("0"));
        EXPECT_EQ(expanded(c.line), c.want) << c.line;
    }

    // A redraw of the status rows keeps what was saved.
    emit(esc("0;1;35"));
    EXPECT_EQ(expanded("@X00"), "");
    update_status_line(0);
    emit(esc("0"));
    EXPECT_EQ(expanded("@XFF"), esc("0;1;35"));
}

TEST_F(macros_test, control_tokens_act_and_vanish) {
    door.nonstop_count = 5;
    EXPECT_EQ(expanded("@CLS@x"), "\x1b[2J\x0c\x1b[Hx");
    EXPECT_EQ(door.nonstop_count, 1);
    EXPECT_EQ(expanded("a$NONSTOP$b"), "ab");
    EXPECT_EQ(door.nonstop_count, -30000);
    EXPECT_EQ(expanded("a@MORE@b"), "ab");
    EXPECT_EQ(door.nonstop_count, 24);  // the page length of 23, plus one: a prompt is due
}

TEST_F(macros_test, twelve_beeps_ring_twice) {
    std::string line;
    for (int i = 0; i < 12; ++i) line += "@BEEP@";
    EXPECT_EQ(expanded(line + "x"), "x");
    EXPECT_EQ(shown(), "\x07\x07");
}

TEST_F(macros_test, control_tokens_act_in_table_order_before_the_line_goes) {
    crt_push_keys("\r");
    door.ansi_graphics = false;
    display_mac("@BEEP@Hello@WAIT@");
    const std::string out = shown();
    const std::size_t prompt = out.find("Press (Enter) to continue:");
    const std::size_t bell = out.find('\x07');
    const std::size_t hello = out.find("Hello");
    ASSERT_NE(prompt, std::string::npos);
    ASSERT_NE(bell, std::string::npos);
    ASSERT_NE(hello, std::string::npos);
    EXPECT_LT(prompt, bell);
    EXPECT_LT(bell, hello);
}

}  // namespace
