// PCBOARD.SYS: the first 144 bytes are worked on in place, the rest is carried unchanged.
#include <vextra/bbsfiles/pcbsys.h>

#include <cstring>

#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>

namespace vextra {

void load_pcbsys() {
    const int16_t h = open_or_fail(door.pcbsys_path, 0, 9990);
    std::memset(door.pcbsys_image, 0, PCBSYS_IMAGE_SIZE);
    int32_t got = file_read(h, door.pcbsys_image, PCBSYS_IMAGE_SIZE);
    door.pcbsys_len = static_cast<uint16_t>(got < 0 ? 0 : got);
    got = file_read(h, door.pcbsys_tail, PCBSYS_TAIL_SIZE);
    door.pcbsys_tail_len = static_cast<uint16_t>(got < 0 ? 0 : got);
    file_close(h);
}

void check_pcbsys() {
    load_pcbsys();
    const uint8_t* img = door.pcbsys_image;
    const std::string_view rec_no = field_view(img + SYS_USER_REC_NO, 2);
    if (img[SYS_FULL_NAME] <= ' ' || rec_no == "  " || rec_no == "-1") {
        const unsigned char m = door.exit_mode;
        if (m == '-' || m == 'N' || m == 'R') file_delete(door.door_bat_path);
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

void write_pcbsys_in_place() {
    const int16_t h = file_create(door.pcbsys_path);
    if (h == -1) cant_open_error(112);
    write_or_fail(h, door.pcbsys_image, door.pcbsys_len);
    write_or_fail(h, door.pcbsys_tail, door.pcbsys_tail_len);
    file_close(h);
}

}  // namespace

void save_pcbsys() {
    if (!door.pcbsys_write_back) return;
    put_u16(door.pcbsys_image + SYS_CONF_WORD, door.user_rec[USER_LAST_CONF]);
    // The new file is written beside the old one and renamed over it once it is whole, so
    // that a door killed or failing half way leaves PCBoard the old file, never a cut one.
    // Where the folder takes no new file it is written in place.
    const auto temp = join_path(door.system_dir, PCBSYS_TEMP_NAME);
    const int16_t h = file_create_quiet(temp);
    if (h == -1) {
        write_pcbsys_in_place();
        return;
    }
    if (!write_checked(h, door.pcbsys_image, door.pcbsys_len) ||
        !write_checked(h, door.pcbsys_tail, door.pcbsys_tail_len) || !commit_checked(h)) {
        file_close(h);
        file_delete(temp);
        write_failure_exit();
    }
    file_close(h);
    if (!file_replace(temp, door.pcbsys_path)) {
        file_delete(temp);
        write_pcbsys_in_place();
    }
}

void logoff_pcbsys() {
    std::memset(door.pcbsys_image + 9, ' ', 119);
    save_pcbsys();
}

}  // namespace vextra
