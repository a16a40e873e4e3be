// DOOR32.SYS (11 lines: comm type, handle, baud, host, record, real name, alias, security,
// minutes left, emulation, node) and DOOR.SYS (52 lines, of which the port, the speed, the
// node, the name, the location, the security, the minutes left, the graphics, the page
// length and the sysop's name are used) as the caller on line.
#include <vextra/bbsfiles/dropfile.h>

#include <cstdint>

#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/dos.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/textfile.h>

namespace vextra {

namespace {

text<255> last_part(std::string_view name) {
    const std::size_t at = name.find_last_of("\\/");
    text<255> t = at == std::string_view::npos ? name : name.substr(at + 1);
    upcase_text(t);
    return t;
}

template <std::size_t N>
void trim(text<N>& t) {
    while (t.len && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    std::size_t i = 0;
    while (i < t.len && (t.ch[i] == ' ' || t.ch[i] == '\t')) ++i;
    t.erase(0, i);
}

// The caller as the door state holds it; the line on COMn, unless the sysop named one.
struct drop_caller {
    bool remote = false;
    int com = 0;  // the COMn whose line it is
    text<20> line_name;  // fd:N, or empty for COMn's own default
    text<8> speed;
    text<30> name;
    text<24> location;
    int32_t security = 0;
    int32_t minutes_left = 0;
    bool ansi = false;
    text<8> node;
    int32_t page_length = -1;
    text<60> board_name;
    text<60> sysop_name;
};

void apply(const drop_caller& c) {
    uint8_t* img = door.pcbsys_image;
    uint8_t* u = door.user_rec;
    door.local_mode = !c.remote;
    door.connect_speed = c.remote ? c.speed : text<8>("Local");
    put_field(img + SYS_CONNECT_TEXT, 5, door.connect_speed);
    if (c.remote) put_field(img + SYS_PORT_SPEED, 5, c.speed);
    door.full_name = c.name;
    const std::size_t blank = c.name.find(' ');
    door.first_name = blank == text<30>::npos ? c.name : c.name.substr(0, blank);
    put_field(img + SYS_FIRST_NAME, 15, door.first_name);
    put_field(img + SYS_FULL_NAME, 25, door.full_name);

    // The call starts now, with the minutes the host says are left.
    put_field(img + SYS_LOGON_TIME, 5, time_text());
    put_u16(img + SYS_LOGON_MINUTE, static_cast<uint16_t>(minutes_now()));
    const int32_t left = c.minutes_left < 0 ? 0 : c.minutes_left > 1440 ? 1440 : c.minutes_left;
    put_u16(img + SYS_TIME_LIMIT, static_cast<uint16_t>(left));
    put_i16(img + SYS_TIME_LEFT, static_cast<int16_t>(left));
    put_i16(img + SYS_TIME_54, 0);
    put_i16(img + SYS_TIME_76, 0);
    put_i16(img + SYS_TIME_78, 0);
    put_u16(img + SYS_USER_REC_NO, 0);
    img[SYS_CONFERENCE] = 0;
    door.ansi_graphics = c.ansi;
    img[SYS_GRAPHICS_MODE] = c.ansi ? 'Y' : 'N';

    const int32_t level = c.security < 0 ? 0 : c.security > 255 ? 255 : c.security;
    door.security_level = static_cast<int16_t>(level);
    u[USER_SECURITY] = static_cast<uint8_t>(level);
    put_field(u, 25, door.full_name);
    put_field(u + USER_CITY, 24, c.location);
    if (c.page_length >= 0 && c.page_length <= 255)
        u[USER_PAGE_LENGTH] = static_cast<uint8_t>(c.page_length);
    else door.page_length_from_screen = true;

    // What the board's configuration would give: the node, and the BBS's and the sysop's
    // names where the drop file has them; empty where it has not, never the token itself.
    savestr(door.board_cfg.node_text, c.node.view());
    savestr(door.board_cfg.board_name, c.board_name.view());
    savestr(door.board_cfg.sysop_name, c.sysop_name.view());
    if (c.remote) {
        door.board_cfg.com_port = static_cast<int16_t>(c.com);
        char var[5] = {'C', 'O', 'M', static_cast<char>('0' + c.com), 0};
        const char* named = dos_getenv(var);
        if ((named == nullptr || *named == '\0') && !c.line_name.empty())
            dos_setenv(var, c.line_name.c_str());
        named = dos_getenv(var);
        if (named != nullptr && std::string_view(named) == "stdio") crt_set_headless(true);
    }
    door.user_write_back = false;
    door.pcbsys_write_back = false;
    door.drop_file_run = true;
    door.caller_log_known = true;
}

int32_t number(const text<255>& t) { return text_to_long(t); }

void read_door32(text_file& f, drop_caller& c) {
    text<255> line[11];
    for (auto& l : line) {
        if (text_eof(f)) break;
        text_readln(f, l);
        trim(l);
    }
    const int32_t comm_type = number(line[0]);
    c.remote = comm_type == 1 || comm_type == 2;
    c.com = 1;
    if (c.remote) {
        text<20> fd = "fd:";
        fd += line[1].view();
        c.line_name = fd;
    }
    c.speed = line[2];
    c.board_name = line[3];  // the BBS software's name: the nearest to a board name it has
    c.name = line[5].empty() ? line[6] : line[5];
    c.security = number(line[7]);
    c.minutes_left = number(line[8]);
    c.ansi = number(line[9]) >= 1;
    c.node = line[10];
}

void read_door_sys(text_file& f, drop_caller& c) {
    text<255> line[35];
    for (auto& l : line) {
        if (text_eof(f)) break;
        text_readln(f, l);
        trim(l);
    }
    // "COM0:" is a caller at the console; "COMn:" the line of COMn.
    text<255> port = line[0];
    upcase_text(port);
    if (port.starts_with("COM") && port.len >= 4 && port[3] >= '1' && port[3] <= '8') {
        c.remote = true;
        c.com = port[3] - '0';
    }
    c.speed = line[1];
    c.node = line[3];
    c.name = line[9];
    c.location = line[10];
    c.security = number(line[14]);
    c.minutes_left = number(line[18]);
    text<255> graphics = line[19];
    upcase_text(graphics);
    c.ansi = graphics == "GR";
    if (!line[20].empty()) c.page_length = number(line[20]);
    c.sysop_name = line[34];
}

}  // namespace

bool is_drop_file_name(std::string_view name) {
    const text<255> n = last_part(name);
    return n == "DOOR32.SYS" || n == "DOOR.SYS";
}

void load_drop_file(std::string_view name) {
    text_file f;
    text_assign(f, name);
    if (text_reset(f) != 0) cant_open_error(10003);
    drop_caller c;
    if (last_part(name) == "DOOR32.SYS") read_door32(f, c);
    else read_door_sys(f, c);
    text_close(f);
    apply(c);
}

}  // namespace vextra
