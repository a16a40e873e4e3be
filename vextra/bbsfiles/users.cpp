// The USERS file: the caller's 400-byte record, kept as bytes and worked on in place.
#include <vextra/bbsfiles/users.h>

#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/platform/clock.h>
#include <vextra/support/convert.h>

namespace vextra {

// Two-digit years: 00-79 are 2000-2079, 80-99 are 1980-1999. "000000" never expires; a
// date that is not six digits (six blanks) compares character by character with today.
bool subscription_expired(std::string_view exp_date) {
    if (exp_date == "000000") return false;
    const dos_date today = dos_get_date();
    bool digits = exp_date.size() == 6;
    for (char c : exp_date) digits = digits && c >= '0' && c <= '9';
    // Six blanks count as expired, since a blank sorts before every digit.
    if (!digits) return exp_date < today_yymmdd().view();
    const int yy = (exp_date[0] - '0') * 10 + (exp_date[1] - '0');
    const int year = yy < 80 ? 2000 + yy : 1900 + yy;
    const int month = (exp_date[2] - '0') * 10 + (exp_date[3] - '0');
    const int day = (exp_date[4] - '0') * 10 + (exp_date[5] - '0');
    // With the full year in front, dates compare as plain numbers across the century: 991231
    // becomes 19991231, before 20000101. On the end date itself the subscription still runs.
    return year * 10000 + month * 100 + day < today.year * 10000 + today.month * 100 + today.day;
}

// Valid only while the image holds the caller part: once place_pcbsys has blanked it for a logoff,
// two blanks would read as record 8224 (0x2020).
uint16_t user_rec_no() { return get_u16(door.pcbsys_image + SYS_USER_REC_NO); }

// Record numbers count from 1; record 0 becomes index 65535, beyond any file.
void read_user(uint16_t record_no, uint8_t* rec) {
    read_record(door.board_cfg.users_path.view(), static_cast<uint16_t>(record_no - 1), rec,
                USER_REC_SIZE);
}

void write_user(uint16_t record_no, const uint8_t* rec) {
    write_record(door.board_cfg.users_path.view(), static_cast<uint16_t>(record_no - 1), rec,
                 USER_REC_SIZE);
}

// Needs check_pcbsys and load_board_cfg done: they supply the record number, the path of USERS and
// the subscription switch.
void load_user() {
    uint8_t* u = door.user_rec;
    read_user(user_rec_no(), u);

    if (door.board_cfg.subscription_mode && subscription_expired(field_view(u + USER_EXP_DATE, 6)))
        door.security_level = u[USER_EXP_SECURITY];
    else door.security_level = u[USER_SECURITY];

    // The byte holds conferences 0 to 254; 255 sends the reader to the word, which can hold 300,
    // say. A number out of range falls back to 0.
    int16_t conf = u[USER_LAST_CONF];
    if (conf == 255) conf = get_i16(u + USER_LAST_CONF_WORD);
    if (conf < 0 || conf > door.highest_conf) conf = 0;
    door.current_conf = conf;
    // This bonus is part of security_level until save_user takes it off again.
    if (door.current_conf != 0)
        door.security_level =
            static_cast<int16_t>(door.security_level + door.conference.conf_bonus_level);

    if (!door.local_run) {
        text<30> name = text<30>(field_view(door.pcbsys_image + SYS_FULL_NAME, 25));
        trim_right(name);
        door.full_name = name;
    }
}

void save_user() {
    if (!door.user_write_back) return;
    // Undoes the bonus of load_user: 20 with a bonus of 10 became 30 and is 20 again. Setting
    // current_conf to 0 afterwards keeps a second call from subtracting twice.
    if (door.current_conf != 0)
        door.security_level =
            static_cast<int16_t>(door.security_level - door.conference.conf_bonus_level);
    door.current_conf = 0;
    write_user(user_rec_no(), door.user_rec);
}

}  // namespace vextra
