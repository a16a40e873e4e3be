// PCBOARD.SYS: the first 144 bytes are worked on in place, the rest is carried unchanged.
#include <vextra/bbsfiles/pcbsys.h>

#include <cstring>

#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/support/convert.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/dos.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/dosfile_last_call.h>

namespace vextra {

void load_pcbsys() {
    const int16_t h = open_or_fail(door.pcbsys_path, 0, 9990);
    std::memset(door.pcbsys_image, 0, PCBSYS_IMAGE_SIZE);
    // A read refused all through its retries is another program's lock: said as such, not
    // taken for an empty file.
    int32_t got = file_read(h, door.pcbsys_image, PCBSYS_IMAGE_SIZE);
    if (got < 0 && last_dos_error == DOS_ACCESS_DENIED) locked_exit(h);
    door.pcbsys_len = static_cast<uint16_t>(got < 0 ? 0 : got);
    got = file_read(h, door.pcbsys_tail, PCBSYS_TAIL_SIZE);
    if (got < 0 && last_dos_error == DOS_ACCESS_DENIED) locked_exit(h);
    door.pcbsys_tail_len = static_cast<uint16_t>(got < 0 ? 0 : got);
    file_close(h);
}

void check_pcbsys() {
    load_pcbsys();
    // Every layout PCBoard writes has 128 bytes at least: a shorter file is cut, and what it
    // holds of a caller cannot be trusted (a name cut to its first letter, say).
    if (door.pcbsys_len < PCBSYS_SHORTEST) {
        door.par3 = door.pcbsys_path;
        door.par5 = door.pcbsys_len;
        error_exit("PCBOARD.SYS is $5W$ bytes, shorter than 128: $3$");
    }
    const uint8_t* img = door.pcbsys_image;
    const std::string_view rec_no = field_view(img + SYS_USER_REC_NO, 2);
    if (img[SYS_FULL_NAME] <= ' ' || rec_no == "  " || rec_no == "-1") {
        const unsigned char m = door.exit_mode;
        if ((m == '-' || m == 'N' || m == 'R') && !door.dry_run) file_delete(door.door_bat_path);
        door.par6 = get_u16(img + SYS_USER_REC_NO);
        fatal_error("Not Logged In or Invalid User Number in PCBOARD.SYS! U=$6W$");
    }
    door.local_mode = img[SYS_CONNECT_TEXT] == 'L';
    text<8> speed = text<8>(field_view(img + SYS_CONNECT_TEXT, 5));
    trim_right(speed);
    door.connect_speed = speed;
    door.ansi_graphics = img[SYS_GRAPHICS_MODE] == 'Y';
    text<20> first = text<20>(field_view(img + SYS_FIRST_NAME, 15));
    trim_right(first);
    door.first_name = first;
    text<4> lang = text<4>(field_view(img + SYS_LANGUAGE, 4));
    trim_right(lang);
    door.language = lang;
}

namespace {

// The new file is written beside the old one under a name of this run's own, onto the disk,
// and renamed over the old one once it is whole: a door killed or failing half way leaves
// PCBoard the old file, never a cut one, and another instance on the same node never
// renames a file this one is still writing.
path_t prepared;  // the temporary file written and not yet in place; empty when none
bool logoff_pending = false;  // what is prepared has the caller part blanked

// Bytes 9 to 127: the connection, the caller's names, record number and times, so that
// PCBoard finds no caller logged in; the sysop's switches and sysop_next (bytes 0 to 8) and
// bytes 128 to 143 keep their values.
void blank_caller_part(uint8_t* image) { std::memset(image + 9, ' ', 119); }

bool is_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The temporary files of this door's runs: PCBSYnnn.TMP (nnn three hexadecimal digits), and
// PCBOARD.TMP of earlier ones.
bool is_own_temp(std::string_view n) {
    if (n.size() > 12) return false;
    text<12> up = text<12>(n);
    upcase_text(up);
    if (up.view() == "PCBOARD.TMP") return true;
    return up.len == 12 && up.view().substr(0, 5) == "PCBSY" && is_hex(up.ch[5]) &&
           is_hex(up.ch[6]) && is_hex(up.ch[7]) && up.view().substr(8) == ".TMP";
}

// A run holds its own for moments; one removed too early would cost that run only its rename
// (it then writes PCBOARD.SYS in place).
constexpr int64_t leftover_age_minutes = 10;

// A run killed between its temporary file's creation and its rename leaves the file behind:
// harmless, and removed here by a later run once it is old (a run holds its own for moments).
void remove_old_leftovers() {
    const dos_date d = dos_get_date();
    const dos_time t = dos_get_time();
    const int64_t now = days_from_civil(d.year, d.month, d.day) * 1440 + t.hour * 60 + t.minute;
    dos_find found;
    const path_t pattern = join_path(door.system_dir, "PCB*.TMP");
    for (uint16_t e = dos_find_first(pattern.c_str(), 0, &found); e == DOS_OK;
         e = dos_find_next(&found)) {
        if (!is_own_temp(found.name)) continue;
        const int64_t then =
            days_from_civil(1980 + (found.date >> 9), (found.date >> 5) & 15, found.date & 31) *
                1440 +
            (found.time >> 11) * 60 + ((found.time >> 5) & 63);
        // Old, and not dated after now (a clock set back would make every file look old).
        if (now - then >= leftover_age_minutes) file_delete(join_path(door.system_dir, found.name));
    }
}

// A new file of a name no other run has: PCBSYnnn.TMP in PCBoard's directory, 4096 names
// to choose from (runs killed half way leave theirs behind for a while); -1 when the folder
// takes no new file.
int16_t create_own_temp(path_t* name) {
    const uint32_t start = static_cast<uint32_t>(clock_real_ms() ^ (clock_steady_ms() >> 4));
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint32_t n = (start + i) & 0xFFF;
        const char digits[] = "0123456789ABCDEF";
        char part[] = "PCBSYnnn.TMP";
        part[5] = digits[n >> 8];
        part[6] = digits[(n >> 4) & 15];
        part[7] = digits[n & 15];
        *name = join_path(door.system_dir, part);
        const int16_t h = file_create_new(*name);
        if (h != -1) return h;
        if (last_call_code != DOS_FILE_EXISTS) return -1;
    }
    return -1;
}

// Where the folder takes no new file, PCBOARD.SYS is written in place, as one record at its
// start, its end then set after it: a write cut short puts the old bytes back.
void write_pcbsys_in_place() {
    int16_t h = file_open(door.pcbsys_path, DOS_READ_WRITE);
    if (h == -1) h = file_create(door.pcbsys_path);
    if (h == -1) cant_open_error(112);
    unsigned char whole[PCBSYS_IMAGE_SIZE + PCBSYS_TAIL_SIZE];
    std::memcpy(whole, door.pcbsys_image, door.pcbsys_len);
    std::memcpy(whole + door.pcbsys_len, door.pcbsys_tail, door.pcbsys_tail_len);
    const uint16_t n = static_cast<uint16_t>(door.pcbsys_len + door.pcbsys_tail_len);
    write_record_at(h, 0, whole, n);
    file_seek(h, n, 0);
    write_or_fail(h, whole, 0);
    file_close(h);
}

}  // namespace

void prepare_pcbsys(bool logoff) {
    logoff_pending = logoff;
    if (!door.pcbsys_write_back) return;
    put_u16(door.pcbsys_image + SYS_CONF_WORD, door.user_rec[USER_LAST_CONF]);
    remove_old_leftovers();
    path_t temp;
    const int16_t h = create_own_temp(&temp);
    if (h == -1) return;
    discard_on_fatal(temp);
    // The record number the caller part holds still serves USERS until the file is placed.
    uint8_t image[PCBSYS_IMAGE_SIZE];
    std::memcpy(image, door.pcbsys_image, PCBSYS_IMAGE_SIZE);
    if (logoff) blank_caller_part(image);
    if (!write_checked(h, image, door.pcbsys_len) ||
        !write_checked(h, door.pcbsys_tail, door.pcbsys_tail_len) || !commit_checked(h)) {
        file_close(h);
        file_delete(temp);
        discard_on_fatal("");
        write_failure_exit();
    }
    file_close(h);
    prepared = temp;
}

void place_pcbsys() {
    if (logoff_pending) blank_caller_part(door.pcbsys_image);
    logoff_pending = false;
    if (!door.pcbsys_write_back) return;
    const path_t temp = prepared;
    prepared.clear();
    discard_on_fatal("");
    if (!temp.empty() && file_replace(temp, door.pcbsys_path)) return;
    if (!temp.empty()) file_delete(temp);
    write_pcbsys_in_place();
}

void save_pcbsys() {
    prepare_pcbsys(false);
    place_pcbsys();
}

void logoff_pcbsys() {
    prepare_pcbsys(true);
    place_pcbsys();
}

}  // namespace vextra
