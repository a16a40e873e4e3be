// The normal way out: the caller goes back to PCBoard, or is logged off on its behalf;
// the USERS record and PCBOARD.SYS are written back and the program ends with code 0.
#include <vextra/lifecycle/closing.h>

#include <cstring>

#include <vextra/bbsfiles/pcbsys.h>
#include <vextra/bbsfiles/users.h>
#include <vextra/comm/carrier.h>
#include <vextra/comm/serial.h>
#include <vextra/control/sysop.h>
#include <vextra/control/timelimit.h>
#include <vextra/display/dispfile.h>
#include <vextra/display/output.h>
#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/textfile.h>

namespace vextra {

namespace {

constexpr char star_line[] = "**************************************************************";

// A name in PCBoard's directory for the event move: the directory is the host's, and the
// name must not lose its end.
path_t system_file(std::string_view name) { return join_path(door.system_dir, name); }

}  // namespace

[[noreturn]] void close_door(bool show_signoff) {
    if (show_signoff) {
        newline();
        text<255> signoff = "$GRAY$<Vextra v";
        signoff += door.framework_version;
        signoff += ">$WHITE$";
        display_mac_ln(signoff);
        newline();
    }
    if (!door.local_run) {
        if (door.logging_off) {
            log_off_caller();
            hang_up();
            if (door.event_ran || door.board_cfg.off_hook_after_logoff) modem_off_hook();
        } else if (show_signoff) {
            display_ln("Returning to system.  Please wait...");
        }
    }
    // PCBOARD.SYS is made ready before USERS is written and put in place after it, so that a
    // disk that takes neither leaves PCBoard both old files.
    if (!door.local_run) prepare_pcbsys(door.logging_off);
    save_user();
    if (door.local_run) status_line_remove();
    else place_pcbsys();
    com_close();
    close_capture();
    program_end(0);
}

void log_off_caller() {
    uint8_t* u = door.user_rec;
    const uint8_t* img = door.pcbsys_image;
    const bool quick = door.pending_input.front() == 'Q';

    const text<6> today = today_yymmdd();
    if (field_view(u + USER_LAST_DATE_ON, 6) != today.view()) {
        put_field(u + USER_LAST_DATE_ON, 6, today);
        put_u16(u + USER_DAY_MINUTES, 0);
    }
    std::memcpy(u + USER_LAST_TIME_ON, img + SYS_LOGON_TIME, 5);

    // The minutes really elapsed, across midnight and a change of summer time alike.
    const int32_t shown = minutes_used() + 1;
    // After midnight only the minutes of the new day count towards it.
    const int32_t today_part = call_crossed_midnight() ? minutes_now() + 1 : shown;
    const int32_t day = get_u16(u + USER_DAY_MINUTES) + today_part - get_i16(img + SYS_TIME_78);
    put_u16(u + USER_DAY_MINUTES, static_cast<uint16_t>(day));

    door.nonstop_count = -10000;
    if (!quick) display_file(door.board_cfg.logoff_file.view(), 2);
    show_minutes_used(static_cast<int16_t>(shown));

    // Another host's drop file: the board's event and exit files are PCBoard's, not its.
    if (door.drop_file_run) {
        door.list_index = -77;
        return;
    }
    if (check_event(false)) {
        log_show("Scheduled Event ran at @SYSTIME@", false);
        log_line(star_line);
        move_file(system_file("EVENT.SYS"), system_file("EVENT.BAT"));
        door.event_ran = true;
    }
    if (door.pcbsys_image[SYS_SYSOP_NEXT] == 'X') {
        // Right behind the directory, as PCBoard looks for it; a host path with its own slash.
        path_t endpcb = door.system_dir;
        if (endpcb.front() == '/') endpcb = join_path(door.system_dir, "ENDPCB");
        else endpcb += "\\ENDPCB";
        make_empty_file(endpcb);
    }
    if (door.board_cfg.exit_after_call && door.pcbsys_image[SYS_SYSOP_NEXT] == ' ')
        door.pcbsys_image[SYS_SYSOP_NEXT] = 'X';
    door.list_index = -77;
}

void show_minutes_used(int16_t minutes) {
    newline();
    door.par5 = static_cast<uint16_t>(minutes);
    log_show("Minutes Used: $5W$", true);
    newline();
    default_colour();
    text<255> line = "@SYSDATE@ (@SYSTIME@) ";
    if (door.board_cfg.multi_node) line += "($NODE$)";
    line += " $NAME$ Off ";
    line += door.exit_mode == 'G' ? "Automatically" : "Abnormally";
    log_line(line);
    log_line(star_line);
}

void move_file(std::string_view source, std::string_view target) {
    const path_t src = source;
    const path_t tgt = target;
    if (dos_rename(src.c_str(), tgt.c_str()) == 0) {
        // Rewriting the first byte gives the moved file the present date and time.
        const int16_t h = file_open(tgt, DOS_READ_WRITE);
        if (h != -1) {
            uint8_t b = 0;
            if (file_read(h, &b, 1) == 1) {
                file_seek(h, 0, 0);
                file_write(h, &b, 1);
            }
            file_close(h);
        }
        return;
    }
    if (copy_file(src, tgt)) file_delete(src);
}

bool copy_file(std::string_view source, std::string_view target) {
    const path_t src = source;
    const path_t tgt = target;
    const int16_t in = file_open(src, DOS_READ);
    if (in == -1) return false;
    const int16_t out = file_create(tgt);
    if (out == -1) {
        file_close(in);
        return false;
    }
    const int32_t largest = largest_dosmem();
    if (largest <= 2048) {
        file_close(in);
        file_close(out);
        log_show("Can't allocate COPY_FILE buffer!", true);
        return false;
    }
    int32_t size = 32768;
    if (largest - 2048 < size) size = largest - 2048;
    uint8_t* buf = nullptr;
    dos_getmem(buf, static_cast<uint16_t>(size));
    int32_t got = 0, written = 0;
    bool read_failed = false;
    do {
        got = file_read(in, buf, static_cast<uint16_t>(size));
        if (got < 0) {
            read_failed = true;
            break;
        }
        file_write(out, buf, static_cast<uint16_t>(got));
        written = write_failed ? -1 : got;
    } while (written == size);
    release_dosmem(buf);
    file_close(in);
    file_close(out);
    if (read_failed || written != got) {
        // A copy that is not whole is not kept; the source stays where it was.
        file_delete(tgt);
        if (!read_failed) {
            text<128> note = "Sorry, no disk space for ";
            note += tgt;
            log_show(note, true);
        }
        return false;
    }
    return true;
}

}  // namespace vextra
