// The door state: the one shared record of the run. Every subsystem reads and writes it
// directly; PCBoard's binary files are held here as raw byte images.
#pragma once
#include <cstdint>

#include <vextra/platform/crt.h>
#include <vextra/support/convert.h>
#include <vextra/support/text.h>
#include <vextra/version.h>

// PCBOARD.SYS image offsets.
namespace vextra {

// clang-format off
enum : int {
    SYS_DISPLAY_FLAG = 0, SYS_PRINTER_FLAG = 2, SYS_PAGE_BELL_FLAG = 4, SYS_ALARM_FLAG = 6,
    SYS_SYSOP_NEXT = 8, SYS_ERROR_CORRECTED = 9, SYS_GRAPHICS_MODE = 11, SYS_PORT_SPEED = 13,
    SYS_CONNECT_TEXT = 18, SYS_USER_REC_NO = 23, SYS_FIRST_NAME = 25, SYS_LOGON_MINUTE = 52,
    SYS_TIME_54 = 54, SYS_LOGON_TIME = 56, SYS_TIME_LIMIT = 61, SYS_KBYTE_LIMIT = 63,
    SYS_CONFERENCE = 65, SYS_TIME_76 = 76, SYS_TIME_78 = 78, SYS_LANGUAGE = 80,
    SYS_FULL_NAME = 84, SYS_TIME_LEFT = 109, SYS_CONF_WORD = 142,
    PCBSYS_IMAGE_SIZE = 144, PCBSYS_TAIL_SIZE = 1000,
};
// clang-format on

// USERS record offsets.
// clang-format off
enum : int {
    USER_CITY = 25, USER_PASSWORD = 49, USER_DATA_PHONE = 61, USER_HOME_PHONE = 74,
    USER_LAST_DATE_ON = 87, USER_LAST_TIME_ON = 93, USER_EXPERT_MODE = 98, USER_SECURITY = 107,
    USER_TIMES_ON = 108, USER_PAGE_LENGTH = 110, USER_UPLOADS = 111, USER_DOWNLOADS = 113,
    USER_DAY_BYTES = 115, USER_COMMENT1 = 123, USER_COMMENT2 = 153, USER_DAY_MINUTES = 183,
    USER_EXP_DATE = 185, USER_EXP_SECURITY = 191, USER_LAST_CONF = 192, USER_DL_BYTES = 208,
    USER_UP_BYTES = 216, USER_CONF_BYTE = 393, USER_WORK_NUMBER = 394, USER_KBYTES_CREDIT = 396,
    USER_LAST_CONF_WORD = 398, USER_REC_SIZE = 400,
};
// clang-format on

// The settings of PCBOARD.DAT that the framework keeps.
struct board_config {
    saved_str sysop_name;
    bool local_graphics = false;
    saved_str users_path;
    saved_str caller_log_path;
    saved_str security_file_path;
    saved_str disp_list_path;
    saved_str node_status_path;
    saved_str logoff_file;
    int16_t com_port = 0;  // 0 none, 1..8 COM1..COM8
    saved_str off_hook_command;
    bool ignore_cts = false;
    bool off_hook_after_logoff = false;
    bool allow_all_chars = false;
    bool exit_after_call = false;
    bool subscription_mode = false;
    int16_t keyboard_timeout = 0;  // minutes
    bool multi_node = false;
    saved_str node_text;
    int16_t chat_poll_seconds = 0;
    saved_str board_name;
    text<4> archive_ext;
    saved_str sysop_key_texts[10];
    text<10> colour_text;
    text<4> intensity_text;
    bool event_active = false;
    text<7> event_time;
    int16_t event_buffer = 0;
    bool event_no_cut = false;
    int16_t printer_port = 0;
    bool strip_parity = false;
};

// The current conference's record; nothing in this door loads it.
struct conference_record {
    text<60> name;
    uint16_t conf_bonus_level = 0;
};

// Every default here is a constant: the state of program load is worked out when the program
// is built (door_state.cpp).
struct door_state {
    // Identity
    text<20> door_name = "Vexgate";  // a door sets its own: the status rows and reports show it
    text<4> framework_version = VEXTRA_VERSION_SHORT;
    text<37> framework_date;

    // Run parameters and names
    path_t config_file;
    path_t system_dir;
    unsigned char exit_mode = '-';
    bool exit_mode_g = false;
    bool local_run = false;  // LOCAL on the command line: the sysop at the console, USERS record 1
    bool drop_files_allowed = false;  // the door may be started with DOOR32.SYS or DOOR.SYS
    bool drop_file_run = false;  // it was: no PCBoard files are read or written
    bool dry_run = false;  // everything is read as in a run and nothing written (dry_run_begin)
    bool page_length_from_screen = false;  // the drop file gave none: the caller's screen does
    path_t start_dir;
    path_t play_dir;
    path_t door_bat_path, door_nam_path, pcbsys_path;
    path_t dsz_log_path, comspec_path, extuser_name, confinfo_name;
    text<128> pcb_env;
    text<50> door_res_path, scratch_name, mail_name, text_name;
    path_t capture_name;
    bool debug_env = false;
    bool capture_open = false;

    // The caller, as open_door found them
    bool local_mode = true;  // no caller's line: output to the sysop's screen alone
    bool serial_via_bios = true;
    bool ansi_graphics = false;  // the caller takes ANSI colour
    text<8> connect_speed;
    text<20> first_name;
    text<30> full_name;
    text<4> language;
    int16_t security_level = 0;
    int16_t current_conf = 0;
    int16_t highest_conf = 0;
    conference_record conference;

    // Images of PCBoard's files: the framework's own. It reads them at start-up and writes them
    // back byte for byte at the end; a door reads fields at the offsets above and changes only
    // a field it keeps itself (the ratio door its counter of bytes downloaded today), never the
    // lengths, the tail or the write-back switches.
    uint8_t pcbsys_image[PCBSYS_IMAGE_SIZE] = {};
    uint8_t pcbsys_tail[PCBSYS_TAIL_SIZE] = {};
    uint16_t pcbsys_len = PCBSYS_IMAGE_SIZE;
    uint16_t pcbsys_tail_len = 0;
    bool pcbsys_write_back = true;
    uint8_t user_rec[USER_REC_SIZE] = {};
    bool user_write_back = true;
    board_config board_cfg;

    // Run state
    // The visit is ending (hang-up, time limit, time-out, the sysop): a door stops and closes.
    bool logging_off = false;
    bool event_ran = false;
    // The framework's own: the paging counter (paged output and its prompts keep it) and the
    // logoff's mark (-77 once its lines are written: a carrier loss is then recorded silently).
    int16_t list_index = -99;
    int16_t nonstop_count = 0;  // >= 1000 stopped, -30000 non-stop
    int32_t start_time = 0;  // seconds since midnight at program load

    // Message parameters shown by "$2$" .. "$8S$"
    text<128> par2;
    path_t par3, par4;  // often a file's name: the host's are never cut
    uint16_t par5 = 0, par6 = 0;
    int32_t par7 = 0;
    uint8_t par8[4] = {};  // MBF single
    int32_t last_msg_no = 0;

    // Output routing and colour
    text<255> current_line;
    text<255> type_ahead;
    text<30> last_colour;
    text<12> colour_table[9] = {"0",      "0;1;31", "0;1;32", "0;1;33", "0;1;34",
                                "0;1;35", "0;1;36", "0;1;37", "0"};
    uint8_t saved_attr = 0;
    bool attr_saved = false;  // '@X00' has saved a colour for '@XFF'
    bool print_output = false;
    bool no_caller_log_told = false;  // the framework's own: the sysop knows nothing is logged
    // The framework's own: PCBOARD.DAT or a drop file has said where the caller log is (or that
    // there is none); before that a line has nowhere to go and nothing is said about it.
    bool caller_log_known = false;
    bool caller_log_given_up = false;  // the framework's own: not written again this run
    bool caller_log_full_told = false;  // the framework's own: the sysop knows the disk is full

    // Local console
    bool direct_video = true;
    uint8_t output_rows = 23;
    bool cursor_moved = false;

    // Input
    // The caller's last answer to a prompt, upper-cased, less the words taken from it.
    text<255> pending_input;
    text<255> input_token;  // the word take_token cut from it
    int16_t token_value = 0;  // and its number
    int16_t input_error_count = 0;
    bool input_file_active = false;
    bool key_from_line = false;
    bool chat_active = false;
    unsigned char activity_code = ' ';
    uint8_t prompt_selector = 0;
};

extern door_state door;

constexpr uint8_t no_key = CRT_NO_KEY;

// A flag text of PCBOARD.SYS: "-1" on, " 0" off.
inline bool sys_flag_on(int offset) { return door.pcbsys_image[offset] == '-'; }
inline void sys_flag_set(int offset, bool on) {
    door.pcbsys_image[offset] = on ? '-' : ' ';
    door.pcbsys_image[offset + 1] = on ? '1' : '0';
}

}  // namespace vextra
