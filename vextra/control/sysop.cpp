// The sysop's side of the call: the function and cursor keys of the local keyboard, and
// the two status rows below the output window, written straight on the local screen.
#include <vextra/control/sysop.h>
#include <vextra/control/sysop_impl.h>

#include <cstdint>

#include <vextra/comm/carrier.h>
#include <vextra/comm/serial.h>
#include <vextra/control/hooks.h>
#include <vextra/control/input.h>
#include <vextra/control/timelimit.h>
#include <vextra/display/console.h>
#include <vextra/display/dispfile.h>
#include <vextra/display/output.h>
#include <vextra/display/paging.h>
#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/platform/shell.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/textfile.h>

namespace vextra {

namespace {

bool status_shown = false;
uint8_t status_page = 0;
uint16_t conf_map_offset = 0;
// The door's name when the rows were last drawn: a door names itself after start-up.
text<20> drawn_door_name;

void toggle_flag(int offset) { sys_flag_set(offset, !sys_flag_on(offset)); }

void toggle_next(unsigned char c) {
    door.pcbsys_image[SYS_SYSOP_NEXT] = door.pcbsys_image[SYS_SYSOP_NEXT] == c ? ' ' : c;
}

// Status text stops at column 79: a character in the last column of the bottom row would
// scroll the whole screen.
// A field of a status row; it may hold the caller's name or city, which never act.
void put(std::string_view s) {
    const int room = 80 - where_x();
    if (room <= 0) return;
    local_glyphs(s.substr(0, static_cast<std::size_t>(room)));
}

std::string_view user_field(int offset, std::size_t n) {
    return field_view(door.user_rec + offset, n);
}

// Blanks up to column c, or back to it when the cursor is already past it.
void blanks_to(int c) {
    const int row = where_y();
    if (where_x() > c) {
        goto_xy(c, row);
        return;
    }
    while (where_x() < c) {
        const int before = where_x();
        put(" ");
        if (where_x() <= before) break;  // the window edge: never loop on a cursor that stays
    }
}

void line_end() { local_text("\r\n"); }

// The caller's joined conferences: only the main conference while nothing loads membership.
bool conference_joined(int n) { return n == 0; }

void draw_help_page() {
    put("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   ");
    put("\x18\x19");
    put("=+/-5min  v");
    put(door.framework_version);
    blanks_to(79);  // nothing of the page before may show through
    goto_xy(1, door.output_rows + 2);
    put("  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat ");
}

void draw_page_start() {
    if (door.board_cfg.multi_node) {
        white_on_black();
        put(door.board_cfg.node_text.view());
        put(" ");
        black_on_grey();
    } else {
        put(" ");
    }
}

void draw_caller_page() {
    text<80> row = "(";
    row += door.connect_speed;
    if (sys_flag_on(SYS_ERROR_CORRECTED)) row += "E";
    row += ") ";
    row += door.full_name;
    row += " - ";
    row += user_field(USER_CITY, 24);
    put(row);
    blanks_to(67 - static_cast<int>(door.door_name.len));
    put(door.door_name);
    put(" ");
    put(field_view(door.pcbsys_image + SYS_LOGON_TIME, 5));
    blink_on_grey();
    put(field_view(door.pcbsys_image + SYS_SYSOP_NEXT, 1));
    black_on_grey();
    put(time_text());
    put(" ");
    line_end();

    text<128> r2;
    if (door.security_level > 0) {
        r2 = " (";
        r2 += yymmdd_to_text(user_field(USER_LAST_DATE_ON, 6));
        r2 += ")  #On=";
        r2 += int_to_text(get_i16(door.user_rec + USER_TIMES_ON));
        r2 += "  Sec";
        r2 += int_to_text(door.current_conf);
        r2 += "=";
        r2 += int_to_text(door.security_level);
        r2 += "  Up=";
        r2 += int_to_text(get_i16(door.user_rec + USER_UPLOADS));
        r2 += "/";
        r2 += bytes_to_k_text(door.user_rec + USER_UP_BYTES);
        r2 += "  Dn=";
        r2 += int_to_text(get_i16(door.user_rec + USER_DOWNLOADS));
        r2 += "/";
        r2 += bytes_to_k_text(door.user_rec + USER_DL_BYTES);
    }
    r2 += "  (";
    if (sys_flag_on(SYS_PRINTER_FLAG)) r2 += "P";
    if (sys_flag_on(SYS_PAGE_BELL_FLAG)) r2 += "B";
    if (sys_flag_on(SYS_ALARM_FLAG)) r2 += "A";
    r2 += ")";
    if (door.print_output) r2 += "P";
    if (door.capture_open) r2 += "F";
    put(r2);
    blanks_to(66);
    put(byte_view(door.activity_code));
    put(" (Home)=Help ");
}

void draw_details_page() {
    text<80> r1 = " ";
    r1 += user_field(USER_DATA_PHONE, 13);
    r1 += " /  ";
    r1 += user_field(USER_HOME_PHONE, 13);
    r1 += "  E/D: ";
    r1 += user_field(USER_EXP_DATE, 6);
    r1 += "  P/W: ";
    r1 += "************";  // the password itself never reaches the screen
    put(r1);
    blanks_to(79);
    line_end();
    text<80> r2 = "  C1: ";
    r2 += user_field(USER_COMMENT1, 30);
    r2 += "   C2: ";
    r2 += user_field(USER_COMMENT2, 30);
    put(r2);
    blanks_to(79);
}

void draw_conference_page(uint8_t previous_page) {
    const int highest = door.highest_conf;
    if (previous_page == 2 && conf_map_offset + 70 < highest)
        conf_map_offset = static_cast<uint16_t>(conf_map_offset + 70);
    else conf_map_offset = 0;

    // Characters are counted from 1, as in the ruler's own description.
    text<76> ruler = "      M.........1.........2.........3.........4.........5.........6.........";
    auto at = [&](int pos) -> unsigned char& { return ruler.ch[pos - 1]; };
    at(6) = ' ';
    for (int i = 0; i < 70; ++i) {
        const int n = i + conf_map_offset;
        if (n == 0) {
            at(i + 7) = 'M';
        } else if (n > highest) {
            at(i + 7) = ' ';
        } else if (n % 10 == 0) {
            at(i + 7) = static_cast<unsigned char>('0' + (n / 10) % 10);
            if ((n / 100) % 10 != 0) at(i + 6) = static_cast<unsigned char>('0' + (n / 100) % 10);
        } else {
            at(i + 7) = '.';
        }
    }
    put(ruler);
    blanks_to(79);
    line_end();

    text<80> areas = " Areas: ";
    for (int i = 0; i < 70; ++i) {
        const int n = i + conf_map_offset;
        areas += (n <= highest && conference_joined(n)) ? static_cast<char>('0' + i % 10) : ' ';
    }
    put(areas);
    blanks_to(79);
}

void show_memory_line() {
    text<80> line = "[A";
    line += text<12>(std::to_string(largest_dosmem()));
    // No program overlays here: their buffer, retry, trap and load figures are all 0.
    line += "/B0/R0/T0/L0";
    line += "]";
    line += text<12>(std::to_string(stack_offset()));
    line += "/";
    line += text<24>(std::to_string(heap_largest_free()));
    line += "\r\n";
    local_text(line);
}

}  // namespace

void sysop_key(uint8_t scan_code) {
    count_input_error(0);
    switch (scan_code) {
        case 0x3C: lock_out_caller(); break;
        case 0x3D: toggle_flag(SYS_PRINTER_FLAG); break;
        case 0x3E: toggle_flag(SYS_PAGE_BELL_FLAG); break;
        case 0x3F: sysop_shell(); break;
        case 0x41: toggle_flag(SYS_ALARM_FLAG); break;
        case 0x42:
            log_show("Automatic Disconnect Completed!", false);
            show_file("VEXDUMP");
            door.logging_off = true;
            break;
        case 0x43: toggle_flag(SYS_DISPLAY_FLAG); break;
        case 0x44:
            control_hook().sysop_chat();
            force_redisplay();
            break;
        case 0x48: add_time_credit(300); break;
        case 0x50:
            add_time_credit(get_i16(door.pcbsys_image + SYS_TIME_LEFT) < 5 ? -60 : -300);
            break;
        case 0x30: show_memory_line(); break;
        case 0x21:
            if (door.capture_open) close_capture();
            else open_capture();
            break;
        case 0x17: input_from_file(); break;
        case 0x32:
            control_hook().node_status();
            force_redisplay();
            break;
        case 0x31: toggle_next('N'); break;
        case 0x2D: toggle_next('X'); break;
        case 0x19:
            door.print_output = !door.print_output;
            if (door.print_output) {  // no colour codes for the printer, nor for the caller after it
                door.ansi_graphics = false;
                door.pcbsys_image[SYS_GRAPHICS_MODE] = 'N';
            }
            break;
        default:
            if (scan_code >= 0x54 && scan_code <= 0x5D) {
                // A key with no text types nothing: an Enter alone would answer a prompt.
                text<128> keys = door.board_cfg.sysop_key_texts[scan_code - 0x54].view();
                if (!keys.empty()) {
                    keys += "\r";
                    door.type_ahead = keys;
                }
            }
            break;
    }
    uint8_t page = 0;
    if (scan_code == 0x47) page = 1;
    else if (scan_code == 0x49) page = 2;
    else if (scan_code == 0x51) page = 3;
    update_status_line(page);
}

void lock_out_caller() {
    if (door.local_mode) return;
    door.user_rec[USER_SECURITY] = 0;
    log_show("Automatic Lock-Out completed!", true);
    door.logging_off = true;
}

void sysop_shell() {
    full_window();
    local_clrscr();
    newline();
    newline();
    log_show("Sysop exited to DOS at @SYSTIME@", true);
    com_drain();
    text<80> note = "\r\nType EXIT to return to ";
    note += door.door_name;
    note += "\r\n";
    local_text(note);
    local_flush();

    // Without COMSPEC the host's own shell stands in for the command interpreter.
    text<255> shell(door.comspec_path.view());
    if (shell.empty()) {
        const char* host_shell = dos_getenv("SHELL");
        shell = (host_shell && *host_shell) ? host_shell : "/bin/sh";
    }
    const bool ran = run_shell(shell.c_str()) >= 0;

    if (dos_chdir(door.start_dir.c_str()) != 0) {
        door.par3 = door.start_dir;
        error_exit("Can't return to directory: $3$");
    }
    local_clrscr();
    door.nonstop_count = 1;
    newline();
    newline();
    log_show("Sysop back from DOS at @SYSTIME@", true);
    if (!ran) {  // the sysop finds why nothing happened in the caller log
        text<128> note2 = "Can't run ";
        note2 += shell;
        log_show(note2, false);
    }
    newline();
    force_redisplay();
}

void input_from_file() {
    if (door.input_file_active) {
        door.input_file_active = false;
        text_close(input_file);
        return;
    }
    newline();
    // The file's text becomes keys that are echoed to the caller, so the name is the
    // sysop's to give: the caller's keys are left on the line until the answer is in.
    const bool outer = local_keys_only;
    local_keys_only = true;
    prompt_input("Input from what file:", "(Enter)=none? ");
    local_keys_only = outer;
    if (!door.pending_input.empty()) {
        const text<64> name = door.pending_input;
        if (dos_exists(name)) {
            text_assign(input_file, name);
            door.input_file_active = text_reset(input_file) == 0;
        }
    }
    door.pending_input.clear();
}

void update_status_line(uint8_t page) {
    status_shown = true;
    drawn_door_name = door.door_name;
    // Its own copy of the colour: the one saved by '@X00' must outlive a redraw.
    const uint8_t attr = crt_attr();
    check_carrier();

    int x = where_x();
    int y = where_y();
    if (y > door.output_rows) y = door.output_rows;
    full_window();
    goto_xy(1, door.output_rows + 1);
    black_on_grey();

    const uint8_t previous_page = status_page;
    if (!sys_flag_on(SYS_DISPLAY_FLAG)) {
        // With the local display off the sysop's screen stays blank.
        white_on_black();
        local_clrscr();
        hide_cursor();
        x = 1;
        y = 1;
    } else if (page == 1) {
        draw_help_page();
    } else {
        draw_page_start();
        if (page == 2) draw_conference_page(previous_page);
        else if (page == 3) draw_details_page();
        else draw_caller_page();
    }

    output_window(door.output_rows);
    goto_xy(x, y);
    status_page = page;
    crt_set_attr(attr);
}

void sysop_reset() {
    status_shown = false;
    status_page = 0;
    conf_map_offset = 0;
    drawn_door_name.clear();
}

void status_line_follow() {
    if (!status_shown) return;
    // A resized screen has its rows drawn again on its new last rows; the conference page
    // would move on to its next conferences, so the caller page stands in for it.
    if (local_screen_follow_size()) update_status_line(status_page == 2 ? 0 : status_page);
    else if (status_page == 0 && door.door_name != drawn_door_name) update_status_line(0);
}

void status_line_start() {
    if (where_y() > door.output_rows) local_text("\r\n\r\n");
    output_window(door.output_rows);
    goto_xy(1, door.output_rows);
    update_status_line(0);
}

void status_line_remove() {
    full_window();
    goto_xy(1, door.output_rows + 2);
    local_clreol();
    goto_xy(1, door.output_rows + 1);
    local_clreol();
    goto_xy(1, door.output_rows);
    status_shown = false;
}

}  // namespace vextra
