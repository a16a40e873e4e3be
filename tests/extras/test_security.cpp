// File security: the list's entries by directory and pattern, levels, passwords.
#include <vextra/extras/security.h>

#include <vextra/platform/dos.h>
#include <vextra/support/dosfile.h>
#include "tests/control/console_fixture.h"

using namespace vextra;

namespace {

constexpr const char* security_list =
    "# directory, pattern, level, password\r\n"
    "C:\\PCB\\GEN\\,SECRET*.TXT,50,free\r\n"
    "C:\\PCB\\GEN,*.*,20,Swordfish\r\n"
    ",PRIVATE.TXT,10,NOTIME\r\n"
    "C:\\PCB\\GEN\\SUB,,90,\r\n";

class security_test : public console_test {
  protected:
    void SetUp() override {
        console_test::SetUp();
        enter_temp_dir();
        write_file("FSEC.LST", security_list);
        write_file("CALLER", "");
        savestr(door.board_cfg.caller_log_path, "CALLER");
        door.user_rec[USER_EXPERT_MODE] = 'Y';  // no pause after a refusal
    }
    bool may_have(const char* file, int16_t level, const std::string& keys = "") {
        door.security_level = level;
        type(keys);
        return check_file_security(file, "FSEC.LST");
    }
    std::string caller_log() {
        std::ifstream in(temp_dir / "CALLER", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(security_test, entries_decide_by_directory_pattern_and_level) {
    struct row {
        const char* file;
        int16_t level;
        bool allowed;
        const char* refused_as;  // the name in the refusal, or nullptr for none
    };
    const row rows[] = {
        {"C:\\PCB\\GEN\\SECRETS.TXT", 50, true, nullptr},  // FREE: no password
        {"C:\\PCB\\GEN\\SECRETS.TXT", 40, false, "SECRET*.TXT"},
        {"c:\\pcb\\gen\\secrets.txt", 40, false, "SECRET*.TXT"},  // DOS names in any case
        {"D:\\ELSEWHERE\\PRIVATE.TXT", 5, false, "PRIVATE.TXT"},  // no directory: any directory
        {"D:\\ELSEWHERE\\PRIVATE.TXT", 10, true, nullptr},  // NOTIME: no password
        {"C:\\PCB\\GEN\\SUB\\ANY.TXT", 89, false, "ANY.TXT"},  // a directory without a pattern:
        {"C:\\PCB\\GEN\\SUB\\ANY.TXT", 90, true, nullptr},  //   every file in it
        {"C:\\OTHER\\FILE.TXT", 0, true, nullptr},  // no entry at all
    };
    for (const row& r : rows) {
        shown();
        EXPECT_EQ(may_have(r.file, r.level), r.allowed) << r.file << " " << r.level;
        const std::string out = shown();
        if (r.refused_as) {
            EXPECT_NE(
                out.find(std::string("Insufficient Download Security for (") + r.refused_as + ")"),
                std::string::npos)
                << out;
        } else {
            EXPECT_EQ(out, "") << r.file;
        }
    }
    EXPECT_NE(caller_log().find("      Insufficient Download Security for (SECRET*.TXT)"),
              std::string::npos);
}

// Other spellings of the same folder, and names longer than 8.3, meet the same entries.
TEST_F(security_test, spellings_of_a_folder_and_long_names_are_covered) {
    ::setenv("DOSDRIVE_C", temp_dir.c_str(), 1);
    write_file("SPELL.LST",
               "C:\\PCB\\GEN,SECRET*.TXT,50,\r\nC:\\PCB\\GEN,*.ZIP,50,\r\nC:\\,ROOT.TXT,50,\r\n");
    std::filesystem::create_directories(temp_dir / "PCB");
    ASSERT_EQ(dos_chdir("C:\\PCB"), 0);
    door.security_level = 40;
    const struct {
        std::string file;
        bool allowed;
    } rows[] = {
        {"C:\\PCB\\GEN\\SECRETS.TXT", false},
        {"C:\\PCB\\GEN\\..\\GEN\\SECRETS.TXT", false},
        {"\\PCB\\GEN\\SECRETS.TXT", false},
        {"C:\\PCB\\GEN/SECRETS.TXT", false},
        {"c:/pcb/./gen/secrets.txt", false},
        {"GEN\\SECRETS.TXT", false},  // relative to C:\PCB
        {(temp_dir / "PCB/GEN/SECRETS.TXT").string(), false},  // the host's name for it
        {"C:\\PCB\\GEN\\SECRETSARCHIVE2024.TXT", false},
        {"C:\\PCB\\GEN\\LONGARCHIVENAME.ZIP", false},
        {"C:\\ROOT.TXT", false},
        {"C:\\PCB\\..\\ROOT.TXT", false},
        {"C:\\PCB\\GEN\\README.TXT", true},
        {"C:\\PCB\\OTHER\\SECRETS.TXT", true},
        {"C:\\PCB\\GEN\\SECRETSARCHIVE2024.TXT.BAK", true},
        {"C:\\PCB\\GEN\\SUB\\LONGARCHIVENAME.ZIP", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(check_file_security(r.file, "C:\\SPELL.LST"), r.allowed) << r.file;
        shown();
    }
    ::unsetenv("DOSDRIVE_C");
}

TEST_F(security_test, any_file_entry_asks_for_its_password_in_any_case) {
    EXPECT_TRUE(may_have("C:\\PCB\\GEN\\NOTES.TXT", 20, "sWordFish\r"));
    const std::string out = shown();
    EXPECT_NE(out.find("Enter password for (NOTES.TXT) access: "), std::string::npos);
    EXPECT_EQ(out.find("sWordFish"), std::string::npos);  // typed without echo
    EXPECT_TRUE(all_typed());
    EXPECT_FALSE(may_have("C:\\PCB\\GEN\\NOTES.TXT", 19));  // the level comes first
}

TEST_F(security_test, a_wrong_password_is_refused_without_showing_either_word) {
    EXPECT_FALSE(may_have("C:\\PCB\\GEN\\NOTES.TXT", 99, "guess\r"));
    const std::string out = shown();
    EXPECT_NE(out.find("Incorrect password () for (NOTES.TXT)"), std::string::npos);
    const std::string log = caller_log();
    EXPECT_NE(log.find("Incorrect password () for (NOTES.TXT)"), std::string::npos);
    for (const char* secret : {"guess", "GUESS", "Swordfish", "SWORDFISH"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(security_test, an_empty_answer_refuses_without_a_message) {
    EXPECT_FALSE(may_have("C:\\PCB\\GEN\\NOTES.TXT", 99, "\r"));
    const std::string out = shown();
    EXPECT_EQ(out.find("Incorrect"), std::string::npos);
    EXPECT_EQ(caller_log(), "");
}

TEST_F(security_test, a_caller_gone_at_the_prompt_is_refused) {
    door.logging_off = true;
    EXPECT_FALSE(may_have("C:\\PCB\\GEN\\NOTES.TXT", 99));
    EXPECT_EQ(caller_log(), "");
}

TEST_F(security_test, a_list_that_cannot_be_opened_ends_the_door) {
    door.security_level = 99;
    try {
        check_file_security("C:\\PCB\\GEN\\NOTES.TXT", "NOSUCH.LST");
        FAIL() << "the door went on";
    } catch (const program_ended& e) {
        EXPECT_EQ(e.code, 99);
    }
    EXPECT_NE(caller_log().find("701"), std::string::npos);
}

}  // namespace
