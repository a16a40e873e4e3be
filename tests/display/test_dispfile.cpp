// Display files: the caller's variant, "@X" codes, long lines, control lines, help topics,
// paging inside a file, Ctrl-K and the logoff text.
#include <vextra/display/dispfile.h>
#include <vextra/display/paging.h>

#include <vextra/support/dosfile.h>
#include "tests/control/console_fixture.h"

using namespace vextra;

namespace {

std::string* message_capture = nullptr;
void capture_message(std::string_view s) {
    if (message_capture) message_capture->append(s);
}

class dispfile_test : public console_test {
  protected:
    void SetUp() override {
        console_test::SetUp();
        enter_temp_dir();
        door.nonstop_count = 1;
    }
    void TearDown() override {
        set_message_sink(nullptr);
        message_capture = nullptr;
        console_test::TearDown();
    }
    // What the file shows, without the default colour sent before it.
    std::string show(const std::string& name, uint8_t mode = 1) {
        shown();
        display_file(name, mode);
        std::string s = shown();
        const std::string reset = door.ansi_graphics ? "\x1b[0m" : "";
        if (s.rfind(reset, 0) == 0) s.erase(0, reset.size());
        return s;
    }
};

TEST_F(dispfile_test, variants_are_tried_by_graphics_language_and_level_in_order) {
    door.security_level = 10;
    door.ansi_graphics = true;
    door.language = ".SPA";
    dosfile_set_debug(true);
    std::string probes;
    message_capture = &probes;
    set_message_sink(capture_message);
    display_file("VEXMORE", 1);
    set_message_sink(nullptr);
    EXPECT_EQ(probes,
              "dos_exists(010MOREG.SPA)? -> FALSE\r\n"
              "dos_exists(VEXMOREG.SPA)? -> FALSE\r\n"
              "dos_exists(010MOREG)? -> FALSE\r\n"
              "dos_exists(VEXMOREG)? -> FALSE\r\n"
              "dos_exists(010MORE.SPA)? -> FALSE\r\n"
              "dos_exists(VEXMORE.SPA)? -> FALSE\r\n"
              "dos_exists(010MORE)? -> FALSE\r\n"
              "dos_exists(VEXMORE)? -> FALSE\r\n");
    EXPECT_EQ(shown(), "");  // a missing file shows nothing
}

TEST_F(dispfile_test, the_sysops_status_rows_are_drawn_again_after_a_file) {
    write_file("NEWS", "A screenful of news\n");
    status_line_remove();
    display_file("NEWS", 1);
    EXPECT_NE(status_row(1), std::string(80, ' '));
}

TEST_F(dispfile_test, the_page_check_runs_before_the_name_is_looked_at) {
    // A due "More:" pause comes even when there is no file name to show.
    door.user_rec[USER_PAGE_LENGTH] = 6;
    force_more();
    type("N\r");
    const std::string got = show("");
    EXPECT_NE(got.find("More:"), std::string::npos) << got;
    EXPECT_GE(door.nonstop_count, 1000);
    EXPECT_TRUE(all_typed());
}

TEST_F(dispfile_test, the_first_candidate_present_is_shown) {
    door.security_level = 10;
    door.language = ".SPA";
    for (const char* f : {"VEXMOREG", "010MORE", "VEXMORE.SPA", "VEXMORE", "010MORE.SPA"})
        write_file(f, std::string(f) + "\n");
    EXPECT_EQ(show("VEXMORE"), "010MORE.SPA\r\n");  // no graphics: the G files are never tried
    door.ansi_graphics = true;
    EXPECT_EQ(show("VEXMORE"), "VEXMOREG\r\n");
    door.security_level = 120;
    EXPECT_EQ(show("VEXMORE"), "VEXMOREG\r\n");

    // A third character that is a digit, or a name too short, has no level variant.
    write_file("010", "level\n");
    write_file("BL1", "plain\n");
    write_file("010BL1", "wrong\n");
    door.ansi_graphics = false;
    door.language.clear();
    door.security_level = 10;
    EXPECT_EQ(show("BL1"), "plain\r\n");
    write_file("AB1CD", "ab1\n");
    write_file("010CD", "wrong\n");
    EXPECT_EQ(show("AB1CD"), "ab1\r\n");
}

TEST_F(dispfile_test, x_codes_become_colours_with_graphics_and_vanish_without) {
    write_file("COLOURS", "@X1EYellow on blue@X07 plain @X0C\n$NOMACS$\n@X4Fstill@X00\n");
    door.ansi_graphics = true;
    EXPECT_EQ(
        show("COLOURS"),
        "\x1b[0;1;33;44mYellow on blue\x1b[0m plain \x1b[0;1;31m\r\n\r\n\x1b[0;1;41mstill\r\n");
    door.ansi_graphics = false;
    EXPECT_EQ(show("COLOURS"), "Yellow on blue plain \r\n\r\nstill\r\n");
}

TEST_F(dispfile_test, a_saved_colour_is_the_one_in_force_where_the_code_stands) {
    door.ansi_graphics = true;
    write_file("SAVED", "@X0CRed @X00@X1E hi @XFF back\n@X1Fnext @XFF line\n");
    EXPECT_EQ(show("SAVED"),
              "\x1b[0;1;31mRed \x1b[0;1;33;44m hi \x1b[0;1;31m back\r\n"
              "\x1b[0;1;44mnext \x1b[0;1;31m line\r\n");
}

TEST_F(dispfile_test, a_long_line_goes_out_in_pieces_without_line_ends) {
    // 450 characters, no line end: pieces of 201, 201 and 48; each piece is expanded alone,
    // so a token inside the second one is expanded.
    std::string body(450, 'a');
    body.replace(250, 7, "@FIRST@");
    door.first_name = "John";
    write_file("LONG", body);
    const std::string got = show("LONG");
    std::string want = body;
    want.replace(250, 7, "John");
    EXPECT_EQ(got, want);
    EXPECT_EQ(door.nonstop_count, 1);  // no line ended

    // A token across the boundary of two pieces is not expanded.
    std::string split(300, 'b');
    split.replace(197, 7, "@FIRST@");
    split += "\n";
    write_file("SPLIT", split);
    EXPECT_EQ(show("SPLIT"), split.substr(0, 300) + "\r\n");
}

TEST_F(dispfile_test, a_colour_code_at_the_end_of_a_piece_keeps_its_colour) {
    door.ansi_graphics = true;
    // 199 characters, then a code whose "@X" are the 200th and 201st: the piece ends there.
    write_file("CUT", std::string(199, 'a') + "@X1EZ\n");
    EXPECT_EQ(show("CUT"), std::string(199, 'a') + "\x1b[0;1;33;44mZ\r\n");
}

TEST_F(dispfile_test, nomacs_switches_macros_off_and_on) {
    door.ansi_graphics = true;
    write_file("NOMACS", "$RED$a\n$NOMACS$\n$RED$b\n$NOMACS$\n$RED$c\n");
    EXPECT_EQ(show("NOMACS"), "\x1b[0;1;31ma\r\n\r\n$RED$b\r\n\r\n\x1b[0;1;31mc\r\n");
}

// A caller's name in a file is text: it is never a control line, a help topic or a prompt,
// and its escape is shown, not obeyed.
TEST_F(dispfile_test, a_callers_name_in_a_file_is_shown_as_text) {
    door.ansi_graphics = true;
    for (const char* name : {"$NOMACS$", "$HELPFILE$", "~~", "~", ":KEYS"}) {
        door.first_name = name;
        write_file("NAMED", "@FIRST@\n$RED$after\n");
        EXPECT_EQ(show("NAMED", 4), std::string(name) + "\r\n\x1b[0;1;31mafter\r\n") << name;
    }
    door.first_name = "A\x1b[1;33mB";
    write_file("NAMED", "@FIRST@ C\n");
    EXPECT_EQ(show("NAMED"), "A\u2190[1;33mB C\r\n");  // the escape as its glyph
}

TEST_F(dispfile_test, carriage_returns_are_ignored_and_ctrl_z_ends_the_file) {
    write_file("DOS", "one\r\ntwo\r\nlast\x1agarbage\n");
    EXPECT_EQ(show("DOS"), "one\r\ntwo\r\nlast");
}

TEST_F(dispfile_test, logoff_text_turns_a_leading_semicolon_into_a_blank) {
    write_file("LOGOFF", ";comment\nThanks @FIRST@!\n");
    door.first_name = "Mary";
    EXPECT_EQ(show("LOGOFF", 2), " comment\r\nThanks Mary!\r\n");
    EXPECT_EQ(show("LOGOFF", 1), ";comment\r\nThanks Mary!\r\n");

    // It is shown while the caller is being logged off, when other output has stopped.
    door.logging_off = true;
    door.nonstop_count = -10000;
    EXPECT_EQ(show("LOGOFF", 2), " comment\r\nThanks Mary!\r\n");
    EXPECT_EQ(show("LOGOFF", 1), "");
}

TEST_F(dispfile_test, no_at_more_ends_the_file_and_keeps_paged_output_stopped) {
    door.user_rec[USER_PAGE_LENGTH] = 6;
    std::string body;
    for (int i = 1; i <= 12; ++i) body += "Line" + std::to_string(i) + "\n";
    write_file("PAGES", body);
    write_file("OTHER", "other\n");
    type("N\r");
    const std::string got = show("PAGES");
    EXPECT_NE(got.find("Line6\r\n"), std::string::npos);
    EXPECT_NE(got.find("More:"), std::string::npos);
    EXPECT_EQ(got.find("Line7"), std::string::npos);
    EXPECT_GE(door.nonstop_count, 1000);
    EXPECT_EQ(show("OTHER"), "");  // stopped until the next input is read
}

TEST_F(dispfile_test, the_colour_comes_back_after_a_more_prompt) {
    door.ansi_graphics = true;
    door.exit_mode = 'K';
    door.user_rec[USER_PAGE_LENGTH] = 6;
    const std::string yellow = "\x1b[0;1;33;44m", red = "\x1b[0;1;31m";
    // The prompt comes before line 7 is shown: the colour is the one lines 1-6 left, not
    // the red that line 7 brings with it.
    std::string body = "@X1E";
    for (int i = 1; i <= 6; ++i) body += "Line" + std::to_string(i) + "\n";
    body += "Line7 @X0Cred\nLine8\n";
    write_file("PAGES", body);
    type("\r");
    const std::string got = show("PAGES");
    const std::size_t prompt = got.find("More:");
    ASSERT_NE(prompt, std::string::npos) << got;
    const std::string after = got.substr(prompt);
    EXPECT_NE(after.find(yellow + "Line7 " + red + "red\r\nLine8"), std::string::npos) << after;
}

TEST_F(dispfile_test, ctrl_k_ends_the_file_and_output_goes_on_after_it) {
    std::string body;
    for (int i = 1; i <= 40; ++i) body += "Line" + std::to_string(i) + "\n";
    write_file("LONGFILE", body);
    write_file("AFTER", "after\n");
    // The sysop goes on at the first "More:" and types ahead; output routing files one
    // typed key at each piece of output, so the Ctrl-K at the end acts a few lines later.
    bool pressed = false;
    console_test_support::wait_hook() = [&] {
        if (!pressed) crt_push_keys("\r" + std::string(12, 'x') + "\x0b");
        pressed = true;
    };
    const std::string got = show("LONGFILE");
    EXPECT_NE(got.find("Line23\r\n"), std::string::npos);
    const std::size_t cancelled = got.find("^K");
    ASSERT_NE(cancelled, std::string::npos);
    EXPECT_LT(got.find("Line24"), cancelled);
    EXPECT_EQ(got.find("Line40"), std::string::npos);
    EXPECT_EQ(door.nonstop_count, 1);
    EXPECT_EQ(show("AFTER"), "after\r\n");
}

TEST_F(dispfile_test, too_little_dos_memory_is_reported_and_nothing_shown) {
    write_file("SMALL", "text\n");
    // Take the whole pool in blocks until nothing is left.
    std::vector<void*> blocks;
    for (int32_t left = largest_dosmem(); left > 0; left = largest_dosmem())
        blocks.push_back(dos_getmem(static_cast<uint16_t>(std::min<int32_t>(left, 65520))));
    const std::string got = show("SMALL");
    for (void* p : blocks) release_dosmem_ptr(p);
    EXPECT_NE(got.find("Can't allocate DISPLAY_FILE buffer!"), std::string::npos);
    EXPECT_EQ(got.find("text"), std::string::npos);
}

// A help file: general text and a topic prompt, then topics.
constexpr const char* help_file =
    "$HELPFILE$\n"
    "General help.\n"
    "~\n"
    ":KEYS\n"
    "Keys help.\n"
    "~~\n"
    ":MORE\n"
    "More help.\n"
    "~\n"
    ":MORE NS\n"
    "Non-stop help.\n"
    "~\n";

TEST_F(dispfile_test, help_topic_asked_for_is_found_by_its_prefix) {
    write_file("HELPME", help_file);
    door.pending_input = "KEYS";
    type("\r\r");  // Enter at the end of the topic, then no new topic
    const std::string got = show("HELPME", 4);
    const std::size_t keys = got.find("Keys help.");
    const std::size_t general = got.find("General help.");
    ASSERT_NE(keys, std::string::npos);
    ASSERT_NE(general, std::string::npos);
    EXPECT_LT(keys, general);  // "~~" goes back to the start after Enter
    EXPECT_NE(got.find("Press (Enter) to continue:"), std::string::npos);
    EXPECT_NE(got.find("Topic:"), std::string::npos);
    EXPECT_EQ(got.find("More help."), std::string::npos);
    EXPECT_EQ(got.find(":KEYS"), std::string::npos);  // topic lines are never shown
    EXPECT_EQ(got.find("Sorry"), std::string::npos);
}

TEST_F(dispfile_test, missing_help_topic_says_sorry_and_shows_the_whole_file) {
    write_file("HELPME", help_file);
    door.pending_input = "NOPE";
    // At the general prompt the caller asks for MORE, then for its subtopic NS, then stops.
    type("more\rns\r\r");
    const std::string got = show("HELPME", 4);
    const std::size_t sorry = got.find("Sorry, help topic not available.\r\n");
    ASSERT_EQ(sorry, 0u);
    const std::size_t general = got.find("General help.");
    const std::size_t more = got.find("More help.");
    const std::size_t subtopic = got.find("[MORE] Subtopic:");
    const std::size_t ns = got.find("Non-stop help.");
    ASSERT_NE(general, std::string::npos);
    ASSERT_NE(more, std::string::npos);
    ASSERT_NE(subtopic, std::string::npos);
    ASSERT_NE(ns, std::string::npos);
    EXPECT_LT(general, more);
    EXPECT_LT(more, subtopic);
    EXPECT_LT(subtopic, ns);
    EXPECT_NE(got.find("[MORE NS] Subtopic:"), std::string::npos);
    EXPECT_EQ(got.find("Keys help."), std::string::npos);
    EXPECT_TRUE(all_typed());
}

TEST_F(dispfile_test, a_last_line_without_a_line_end_still_goes_back_to_the_start) {
    // "~~" as the file's very last bytes: after Enter the help starts over, as with a line end.
    write_file("HELPME", "$HELPFILE$\nGeneral help.\n~\n:KEYS\nKeys help.\n~~");
    door.pending_input = "KEYS";
    type("\r\r");
    const std::string got = show("HELPME", 4);
    const std::size_t keys = got.find("Keys help.");
    ASSERT_NE(keys, std::string::npos) << got;
    EXPECT_NE(got.find("General help.", keys), std::string::npos) << got;
    EXPECT_NE(got.find("Topic:", keys), std::string::npos) << got;
    EXPECT_TRUE(all_typed());
}

TEST_F(dispfile_test, a_last_line_that_only_starts_the_same_pass_again_ends_the_file) {
    // A file without a line end whose last line is "~~": each pass would be the one before.
    // With the caller there it asks for Enter once; with the caller being logged off it ends
    // at once (every wait answers at once then, and no page check ever runs).
    for (const char* body : {"~~", "~~ back to the start"}) {
        SCOPED_TRACE(body);
        write_file("LOOPHELP", body);
        door.logging_off = false;
        type("\r");
        const std::string got = show("LOOPHELP", 4);
        EXPECT_NE(got.find("Press (Enter) to continue:"), std::string::npos) << got;
        EXPECT_TRUE(all_typed());
        door.logging_off = true;
        show("LOOPHELP", 4);
    }
    // A topic prompt as the last line, nobody answering: the keyboard time-out logs the
    // caller off, and then no answer can move the help on.
    door.board_cfg.keyboard_timeout = 1;
    for (const char* body : {"~", "Intro\n~", ":A\nA help\n~"}) {
        SCOPED_TRACE(body);
        write_file("LOOPHELP", body);
        door.logging_off = false;
        show("LOOPHELP", 4);
        EXPECT_TRUE(door.logging_off);
        door.pending_input = "NOSUCH";
        show("LOOPHELP", 4);
    }
}

// A help file that sends the reading back to the start with nothing asked in between can
// only show the same pass again: it ends there, wherever the "~~" stands, however many
// times the caller presses Enter.
TEST_F(dispfile_test, a_help_file_that_would_only_repeat_itself_ends) {
    const struct {
        const char* body;
        uint8_t mode;
        std::size_t presses;  // "Press (Enter) to continue:" shown
    } cases[] = {
        {"$HELPFILE$\n~~\n", 4, 1},
        // A display file that becomes a help file: the second pass begins in help mode.
        {"$HELPFILE$\n~~\n", 1, 2},
        // The first section has no "~" to ask for a topic: it runs on into the next ones.
        {"General help.\n:KEYS\nKeys help.\n~~\n:MORE\nMore help.\n~\n", 4, 1},
        // Macros switched off and on by turns: two passes, then the first again.
        {"$HELPFILE$\n$NOMACS$\n~~\n", 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        write_file("TRAP", c.body);
        door.nonstop_count = 1;
        type(std::string(20, '\r'));
        const std::string got = show("TRAP", c.mode);
        std::size_t presses = 0;
        for (std::size_t at = got.find("Press (Enter)"); at != std::string::npos;
             at = got.find("Press (Enter)", at + 1))
            ++presses;
        EXPECT_EQ(presses, c.presses) << got;
        while (local_key_ready()) local_read_key();  // the Enters left over
    }
    // An answer at the topic prompt starts the count again: the caller may go round and
    // round as long as they ask.
    write_file("TRAP", help_file);
    type("keys\r\rkeys\r\r\r");
    const std::string got = show("TRAP", 4);
    EXPECT_NE(got.find("Keys help."), got.rfind("Keys help.")) << got;
    EXPECT_TRUE(all_typed());
}

TEST_F(dispfile_test, help_file_marker_in_a_display_file_makes_it_a_help_file) {
    write_file("TOPICS", "Intro\n$HELPFILE$\nShown\n:HIDDEN\n~\nNot reached\n");
    type("\r");
    const std::string got = show("TOPICS");
    EXPECT_EQ(got.rfind("Intro\r\n\r\nShown\r\n\r\n", 0), 0u);
    EXPECT_NE(got.find("Topic:"), std::string::npos);
    EXPECT_EQ(got.find("HIDDEN"), std::string::npos);
    EXPECT_EQ(got.find("Not reached"), std::string::npos);
}

TEST_F(dispfile_test, display_requests_pass_the_file_security_list) {
    savestr(door.board_cfg.disp_list_path, "FSEC.LST");
    write_file("FSEC.LST", ",SYSOP*,100,\r\n");
    write_file("NEWS", "news\n");
    write_file("SYSOPNWS", "for the sysop\n");
    door.user_rec[USER_EXPERT_MODE] = 'Y';
    shown();
    disp_request("NEWS");
    EXPECT_NE(shown().find("news\r\n"), std::string::npos);
    disp_request("GONE");
    EXPECT_NE(shown().find("Rejected DISP request: GONE"), std::string::npos);
    disp_request("SYSOPNWS");
    const std::string refused = shown();
    EXPECT_NE(refused.find("Insufficient Download Security for (SYSOP*)"), std::string::npos)
        << refused;
    EXPECT_NE(refused.find("Rejected DISP request: SYSOPNWS"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("for the sysop"), std::string::npos);
}

TEST_F(dispfile_test, every_topic_of_the_more_help_is_there) {
    std::filesystem::copy_file(std::filesystem::path(KILOMARK_SOURCE_DIR) / "demo" / "VEXMORE",
                               temp_dir / "VEXMORE");
    for (const char* topic : {"KEYS", "NONSTOP", "CANCEL"}) {
        door.nonstop_count = 1;
        door.pending_input = topic;
        type("\r\r");  // Enter after the topic, nothing at the topic prompt
        const std::string got = show("VEXMORE", 4);
        EXPECT_EQ(got.find("Sorry"), std::string::npos) << topic;
        EXPECT_NE(got.find("Help for the More: prompt"), std::string::npos) << topic;
        EXPECT_EQ(got.find("@X"), std::string::npos) << topic;
        EXPECT_EQ(got.find('$'), std::string::npos) << topic;
        EXPECT_TRUE(all_typed()) << topic;
    }
}

}  // namespace
