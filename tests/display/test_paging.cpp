// The "More:" prompt, the other standard prompts and the paging counter.
#include <cstring>

#include "tests/control/console_fixture.h"

using namespace vextra;

namespace {

class paging_test : public console_test {
  protected:
    // A full page is on the screen, with the keys of the caller's answer waiting.
    bool more_with(std::string_view keys) {
        type(std::string(keys));
        door.nonstop_count = static_cast<int16_t>(door.user_rec[USER_PAGE_LENGTH] + 1);
        return more_check();
    }
};

TEST_F(paging_test, prompts_only_past_a_page_of_more_than_five_lines) {
    door.user_rec[USER_PAGE_LENGTH] = 23;
    door.nonstop_count = 23;
    EXPECT_FALSE(more_check());
    EXPECT_EQ(shown(), "");
    for (const uint8_t len : {uint8_t{5}, uint8_t{0}}) {
        door.user_rec[USER_PAGE_LENGTH] = len;
        door.nonstop_count = 200;
        EXPECT_FALSE(more_check());
        EXPECT_EQ(shown(), "");
    }
    door.user_rec[USER_PAGE_LENGTH] = 23;
    door.exit_mode_g = true;
    door.nonstop_count = 24;
    EXPECT_FALSE(more_check());
    EXPECT_EQ(shown(), "");
    door.exit_mode_g = false;
    EXPECT_FALSE(more_with("\r"));
    EXPECT_NE(shown().find("More:"), std::string::npos);
}

TEST_F(paging_test, answers_at_more) {
    struct row {
        const char* keys;
        bool stop;
        int16_t count_after;
        const char* pending_after;
    };
    const row rows[] = {
        {"\r", false, 1, "KEEP"},       {"Y\r", false, 1, "KEEP"},
        {"y;q\r", false, 1, "KEEP"},  // "Y" drops what was typed after it
        {"N\r", true, 1000, "KEEP"},    {"NS\r", false, -30000, "KEEP"},
        {"Q\r", true, 1000, "Q"},  // a command stops output and waits as input
        {"d 12\r", true, 1000, "D 12"}, {"X NS\r", true, 1000, "X"},
        {"F\rY\r", false, 1, "KEEP"},  // F asks again
    };
    for (const row& r : rows) {
        door.pending_input = "KEEP";
        door.input_token = "TOKEN";
        EXPECT_EQ(more_with(r.keys), r.stop) << r.keys;
        EXPECT_EQ(door.nonstop_count, r.count_after) << r.keys;
        EXPECT_EQ(door.pending_input.str(), r.pending_after) << r.keys;
        EXPECT_EQ(door.input_token.str(), "TOKEN") << r.keys;
    }
}

TEST_F(paging_test, the_answer_goes_through_the_boards_renames_and_the_time_limit_is_checked) {
    enter_temp_dir();
    write_file("VEXXMORE", "0 Z Y\r\n");
    EXPECT_FALSE(more_with("Z\r")) << "Z is the board's Y";
    shown();

    put_u16(door.pcbsys_image + SYS_TIME_LIMIT, 0);  // the caller's time is up
    for (int off : {SYS_TIME_54, SYS_TIME_76, SYS_TIME_78}) put_i16(door.pcbsys_image + off, 0);
    EXPECT_TRUE(more_with("Y\r"));
    EXPECT_TRUE(door.logging_off);
    const std::string out = shown();
    EXPECT_NE(out.find("Time Limit Exceeded!"), std::string::npos);
    EXPECT_EQ(out.find("More:"), std::string::npos) << "checked before the prompt";
}

TEST_F(paging_test, question_mark_shows_the_help_and_asks_again) {
    enter_temp_dir();
    write_file("VEXMORE", "Y goes on, N stops, NS stops asking.\n");
    door.exit_mode = 'K';
    EXPECT_FALSE(more_with("?\rY\r"));
    const std::string out = shown();
    const std::size_t help = out.find("Y goes on, N stops, NS stops asking.");
    ASSERT_NE(help, std::string::npos);
    EXPECT_NE(out.find("More:", help), std::string::npos);  // asked again after the help
}

TEST_F(paging_test, a_no_answer_stops_every_check_until_input_is_read) {
    EXPECT_TRUE(more_with("N\r"));
    shown();
    EXPECT_TRUE(more_check());
    EXPECT_TRUE(more_check());
    EXPECT_EQ(shown(), "");  // no new prompt
    take_token();
    EXPECT_EQ(door.nonstop_count, 1);
    EXPECT_FALSE(more_check());
}

TEST_F(paging_test, time_left_prefix_unless_started_locally) {
    more_with("\r");
    EXPECT_NE(shown().find(" left) More: (Enter) or (Y)es, (N)o, (NS)non-stop? "),
              std::string::npos);
    door.exit_mode = 'K';
    more_with("\r");
    const std::string out = shown();
    EXPECT_EQ(out.find("left"), std::string::npos);
    EXPECT_NE(out.find("More: (Enter) or (Y)es, (N)o, (NS)non-stop? "), std::string::npos);
}

// A plain caller's prompt line is blanked over exactly the columns it took, prompt and
// echoed answer together, so a long answer never pushes the screen down a line.
TEST_F(paging_test, a_plain_erase_covers_exactly_the_prompt_and_its_answer) {
    const struct {
        unsigned char exit_mode;
        const char* answer;
    } rows[] = {
        {'K', ""}, {'K', "Y"}, {'K', "ABCDEFGHIJKLM"}, {'-', "ABCDEFGHIJKLMNOPQRSTU"}, {'-', "Q"},
    };
    for (const auto& r : rows) {
        door.exit_mode = r.exit_mode;
        newline();
        shown();
        more_with(std::string(r.answer) + "\r");
        const std::string out = shown();
        const std::size_t erase = out.find('\r', out.find("non-stop? "));
        ASSERT_NE(erase, std::string::npos) << out;
        const std::string line = out.substr(0, erase);  // the prompt line as written
        const std::string blanks = out.substr(erase + 1, out.find('\r', erase + 1) - erase - 1);
        EXPECT_EQ(line.substr(line.size() - std::strlen(r.answer)), r.answer);
        EXPECT_EQ(blanks, std::string(line.size(), ' ')) << r.answer;
        EXPECT_LT(blanks.size(), 80u) << r.answer;
        door.pending_input.clear();
        door.nonstop_count = 1;
    }
}

TEST_F(paging_test, the_colour_before_the_prompt_comes_back) {
    door.ansi_graphics = true;
    door.exit_mode = 'K';
    const text<30> before = xcode_colour("@X9C");
    ASSERT_EQ(before.len, 14);
    shown();
    more_with("\r");
    EXPECT_EQ(door.last_colour.str(), before.str());
    const std::string out = shown();
    EXPECT_EQ(out.substr(out.size() - before.len), before.str());
}

TEST_F(paging_test, twenty_unanswered_prompts_log_the_caller_off) {
    std::string keys;
    for (int i = 0; i < 19; ++i) keys += "F\r";
    door.input_error_count = 3;
    EXPECT_TRUE(more_with(keys));
    EXPECT_TRUE(door.logging_off);
    EXPECT_NE(shown().find("Excessive Input Errors!"), std::string::npos);
    EXPECT_EQ(door.input_error_count, 3);  // the prompt's own count is put away again
    EXPECT_TRUE(more_check());
}

TEST_F(paging_test, force_more_prompts_at_the_next_check) {
    door.nonstop_count = 2;
    force_more();
    EXPECT_EQ(door.nonstop_count, 24);
    type("\r");
    more_check();
    EXPECT_NE(shown().find("More:"), std::string::npos);

    door.nonstop_count = 3;
    display_mac_ln("Page@MORE@");
    type("\r");
    more_check();
    EXPECT_NE(shown().find("More:"), std::string::npos);
}

TEST_F(paging_test, ns_suffix_of_a_question_switches_paging_off) {
    type("x ns\r");
    prompt_line("Which?", "");
    EXPECT_EQ(door.pending_input.str(), "X");
    EXPECT_EQ(door.nonstop_count, -30000);

    type("a;ns\r");
    prompt_none("Which?");
    EXPECT_EQ(door.pending_input.str(), "A");
    EXPECT_NE(shown().find("(Enter)=none? "), std::string::npos);

    type("ns\r");  // "NS" alone is an answer
    prompt_line("Which?", "");
    EXPECT_EQ(door.pending_input.str(), "NS");

    type("x ns\r");  // prompt_input puts the count back at 1
    prompt_input("Which?", "");
    EXPECT_EQ(door.pending_input.str(), "X");
    EXPECT_EQ(door.nonstop_count, 1);
}

TEST_F(paging_test, prompt_input_erases_its_line_and_prompt_line_ends_it) {
    door.exit_mode = 'K';
    type("ab\r");
    prompt_input("Go?", "");
    // Without ANSI graphics the line is blanked: CR, blanks over prompt and answer, CR.
    const std::string out = shown();
    const std::string tail = out.substr(out.rfind("ab") + 2);
    EXPECT_EQ(tail.front(), '\r');
    EXPECT_EQ(tail.back(), '\r');
    EXPECT_GE(tail.size(), std::string("Go? ab").size() + 2);

    type("cd\r");
    prompt_line("Go?", "");
    EXPECT_EQ(shown().substr(0), "Go? cd\r\n");
}

TEST_F(paging_test, final_pause_waits_on_a_partly_filled_page) {
    door.exit_mode = 'K';
    struct row {
        uint8_t expert;
        int16_t count;
        bool g;
        bool pauses;
    };
    const row rows[] = {
        {'N', 5, false, true},     {'Y', 5, false, false}, {'N', 1, false, false},
        {'N', 1000, false, false}, {'N', 5, true, false},
    };
    for (const row& r : rows) {
        door.user_rec[USER_EXPERT_MODE] = r.expert;
        door.nonstop_count = r.count;
        door.exit_mode_g = r.g;
        type("\r");
        final_pause();
        const bool asked = shown().find("Press (Enter) to continue:") != std::string::npos;
        EXPECT_EQ(asked, r.pauses) << int(r.expert) << " " << r.count << " " << r.g;
    }
}

TEST_F(paging_test, cursor_placed_by_ansi_resynchronises_the_count) {
    door.exit_mode = 'K';
    goto_xy(1, 10);
    door.cursor_moved = true;
    door.nonstop_count = 3;
    EXPECT_FALSE(more_check());
    EXPECT_EQ(door.nonstop_count, 11);
    goto_xy(1, 23);
    door.nonstop_count = 3;
    more_check();
    EXPECT_EQ(door.nonstop_count, 3);  // the last output row: left alone
}

}  // namespace
