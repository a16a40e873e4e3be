// Start-up: the module initialisations of program load, then open_door, which fills the
// door state from the command line and PCBoard's files and opens the caller's line.
#include <vextra/lifecycle/startup.h>

#include <cstring>
#include <string>
#include <vector>

#include <vextra/bbsfiles/dropfile.h>
#include <vextra/bbsfiles/pcbsys.h>
#include <vextra/bbsfiles/readbas.h>
#include <vextra/bbsfiles/users.h>
#include <vextra/comm/carrier.h>
#include <vextra/comm/serial.h>
#include <vextra/comm/serial_impl.h>
#include <vextra/control/hooks.h>
#include <vextra/control/input.h>
#include <vextra/control/input_impl.h>
#include <vextra/control/sysop.h>
#include <vextra/control/timelimit.h>
#include <vextra/display/console.h>
#include <vextra/display/hooks.h>
#include <vextra/display/macros.h>
#include <vextra/display/output.h>
#include <vextra/extras/chat.h>
#include <vextra/extras/nodes.h>
#include <vextra/extras/security.h>
#include <vextra/state/door_state.h>
#include <vextra/state/door_state_impl.h>
#include <vextra/failure/failure.h>
#include <vextra/lifecycle/dryrun.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/hostline.h>
#include <vextra/platform/process.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/textfile.h>

namespace vextra {

namespace {

std::vector<std::string> params;  // params[0] is the program; kept whole, as the host gave them

text<128> env_text(const char* name) {
    const char* v = dos_getenv(name);
    return text<128>(std::string_view(v ? v : ""));
}

// A name from the environment: the host's, so never cut.
path_t env_path(const char* name) {
    const char* v = dos_getenv(name);
    return path_t(std::string_view(v ? v : ""));
}

path_t current_dir() {
    std::string d;
    if (dos_get_cwd(&d) != 0) d.clear();
    return path_t(d);
}

std::string_view param_view(std::size_t i) {
    return i < params.size() ? std::string_view(params[i]) : std::string_view();
}

}  // namespace

int param_count() { return params.empty() ? 0 : static_cast<int>(params.size()) - 1; }

text<255> param_str(int i) {
    if (i < 0 || i >= static_cast<int>(params.size())) return text<255>();
    return text<255>(params[static_cast<std::size_t>(i)]);
}

bool answer_info_option(int argc, char** argv, std::string_view help, std::string_view version) {
    if (argc != 2 || argv[1] == nullptr) return false;
    const std::string_view arg = argv[1];
    if (arg == "--help") host_write_stdout(help);
    else if (arg == "--version") host_write_stdout(version);
    else return false;
    return true;
}

void connect_rooms() {
    set_support_hooks({
        .standard_output = console_message,
        .capture_message = message_to_capture,
        .dosmem_refused = com_release,
    });
    set_carrier_hooks({
        .caller_lost =
            [](std::string_view notice) {
                newline();
                log_show(notice, true);
            },
        .local_text = local_write,
    });
    set_display_hooks({
        .input_line = input_line,
        .take_token = take_token,
        .push_back_token = push_back_token,
        .xlat = xlat,
        .count_input_error = count_input_error,
        .check_time_limit = check_time_limit,
        .show_time_left = show_time_left,
        .minutes_used = minutes_used,
        .k_left_today = k_left_today,
        .sysop_key = sysop_key,
        .update_status_line = update_status_line,
        .status_line_follow = status_line_follow,
        .capture_write = capture_write,
        .check_file_security = check_file_security,
    });
    set_control_hooks({
        .sysop_chat = sysop_chat,
        .node_status = node_status,
        .check_chat_request = check_chat_request,
    });
}

namespace {

// The configuration file as the look at its first line found it, when that one read held
// all of it: the door's own reading of the file takes these bytes, once.
struct held_config {
    bool held = false;
    path_t name;
    uint16_t len = 0;
    unsigned char bytes[128] = {};
};
held_config config_held;

}  // namespace

void startup_init(int argc, char** argv) {
    connect_rooms();
    config_held.held = false;
    reset_door_state();
    params.clear();
    for (int i = 0; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");

    local_console_init();

    // Diagnostic lines go to the local console (and standard error without a local screen),
    // never straight to descriptor 1, which may be the caller's line or the mirrored screen.
    set_message_sink(nullptr);
    const char* dbg = dos_getenv("VEXDEBUG");
    door.debug_env = dbg != nullptr && std::strcmp(dbg, "ON") == 0;

    dosfile_init(door.debug_env);

    door.framework_date = "3.40 of 04-01-91";
    door.start_time = seconds_now();
    door.config_file = param_view(1);
    const std::string_view dir = param_view(2);
    door.system_dir = dir.size() == 3 ? dir.substr(0, 2) : dir;
    const text<255> mode = param_str(3);
    if (!mode.empty()) door.exit_mode = mode[0];
    door.exit_mode_g = mode.len == 2 && mode[1] == 'G';
    savestr(door.board_cfg.caller_log_path, "");

    door.door_bat_path = join_path(door.system_dir, "$DOOR.BAT");
    door.door_nam_path = join_path(door.system_dir, "$DOOR.NAM");
    door.pcbsys_path = join_path(door.system_dir, "PCBOARD.SYS");
    const path_t dsz = env_path("DSZLOG");
    door.dsz_log_path = dsz.empty() ? join_path(door.system_dir, "$DOOR.LOG") : dsz;
    door.comspec_path = env_path("COMSPEC");
    const path_t ext = env_path("EXTUSER");
    door.extuser_name = ext.empty() ? path_t("EXTUSER") : ext;
    const path_t conf = env_path("CONFINFO");
    door.confinfo_name = conf.empty() ? path_t("CONFINFO") : conf;
    door.pcb_env = env_text("PCB");
    upcase_text(door.pcb_env);

    door.capture_open = false;
    serial_rings_clear();
    line_keys_reset();
}

namespace {

// The caller of a LOCAL run, before PCBOARD.DAT and USERS record 1 are read.
void set_local_caller() {
    door.exit_mode = 'K';
    door.start_dir = current_dir();
    door.connect_speed = "Local";
    door.full_name = "SYSOP";
    door.first_name = "SYSOP";
    uint8_t* img = door.pcbsys_image;
    put_field(img + SYS_LOGON_TIME, 5, time_text());
    put_field(img + SYS_ALARM_FLAG, 2, "-1");
    put_u16(img + SYS_USER_REC_NO, 1);
    put_u16(img + SYS_LOGON_MINUTE, static_cast<uint16_t>(minutes_now()));
    put_u16(img + SYS_TIME_LIMIT, 120);
    put_i16(img + SYS_TIME_54, 0);
    put_i16(img + SYS_TIME_76, 0);
    put_i16(img + SYS_TIME_78, 0);
    img[SYS_CONFERENCE] = 0;
    img[SYS_GRAPHICS_MODE] = 'N';
    door.ansi_graphics = false;
}

void apply_local_graphics() {
    if (door.board_cfg.local_graphics) {
        door.ansi_graphics = true;
        door.pcbsys_image[SYS_GRAPHICS_MODE] = 'Y';
    }
}

// A door that takes no drop file is told so, before anything of it is read.
void refuse_drop_file(std::string_view drop_file) {
    // The file's own name says enough, and a long host path must not crowd out the rest.
    const std::size_t slash = drop_file.find_last_of("\\/");
    door.par3 = slash == std::string_view::npos ? drop_file : drop_file.substr(slash + 1);
    error_exit("$3$ is another host's drop file; this door needs PCBOARD.SYS, PCBOARD.DAT, USERS");
}

// A setting that names no usable line is the sysop's to mend, not a caller who hung up.
void fail_on_unusable_line() {
    com_line_fault fault;
    if (!com_line_failed(&fault)) return;
    door.par3 = fault.setting;
    door.par4 = fault.reason;
    door.par5 = static_cast<uint16_t>(fault.com);
    error_exit("COM$5W$: cannot open $3$: $4$");
}

// The caller's line, opened as every run opens it; the dry run opens it through here too.
void open_caller_line() {
    com_open();
    fail_on_unusable_line();
}

path_t capture_file_name() {
    const path_t cap = env_path("CAPFILE");
    if (!cap.empty()) return cap;
    text<50> n = "DEBUG";
    if (door.board_cfg.multi_node) n += door.board_cfg.node_text.view();
    n += ".OUT";
    return path_t(n);
}

}  // namespace

void apply_local_defaults() {
    set_local_caller();
    load_board_cfg();
    load_user();
    apply_local_graphics();
}

uint16_t reset_config_file(text_file& f) {
    if (config_held.held && f.name == config_held.name) {
        config_held.held = false;
        text_reset_held(f, config_held.bytes, config_held.len);
        return 0;
    }
    return text_reset(f);
}

void read_config_first_line() {
    config_held.held = false;
    door.start_dir = current_dir();
    door.serial_via_bios = true;
    if (door.config_file == "NONE") return;
    text_file f;
    text_assign(f, door.config_file);
    if (text_reset(f) != 0) cant_open_error(10000);
    text<255> line;
    text_readln(f, line);
    upcase_text(line);
    if (!door.local_mode && (line.front() == 'I' || line.front() == 'H'))
        door.serial_via_bios = false;
    if (text_holds_whole_file(f) && f.end <= sizeof config_held.bytes) {
        config_held.name = f.name;
        config_held.len = f.end;
        std::memcpy(config_held.bytes, f.buf, f.end);
        config_held.held = true;
    }
    text_close(f);
}

void open_door() {
    door.door_name = "Vextra";

    set_break_checking(false);
    set_break_handler(ignore_break);
    install_runtime_error_exit();
    restore_critical_error_handler();

    if (param_count() < 2) {
        console_message(
            "\r\nUsage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]\r\n"
            "Example: vextra vextra.cnf c:\\pcb2 LOCAL\r\n");
        fatal_error(" Invalid command parameters");
    }

    door.local_run = param_str(param_count()) == "LOCAL";

    const text<255> drop_file = param_str(2);
    if (!door.local_run && is_drop_file_name(drop_file.view())) {
        if (!door.drop_files_allowed) refuse_drop_file(drop_file.view());
        load_drop_file(drop_file.view());
        read_config_first_line();
    } else if (!door.local_run) {
        check_pcbsys();
        load_board_cfg();
        read_config_first_line();
        load_user();
    } else {
        apply_local_defaults();
    }

    white_on_black();
    open_caller_line();
    check_carrier();
    status_line_start();

    door.play_dir = door.start_dir;

    // No work directory and no name prefixes in this door: the names are the bare forms.
    door.door_res_path = join_path("", "$DOOR.RES");
    const text<8> work_no = word_to_text(door.user_rec[USER_WORK_NUMBER]);
    door.scratch_name = concat_path("", work_no, door.board_cfg.archive_ext);
    door.mail_name = concat_path("", work_no, door.board_cfg.archive_ext);
    door.text_name = concat_path("", work_no, ".TXT");
    door.capture_name = capture_file_name();

    door.capture_open = door.debug_env;
    if (door.capture_open) open_capture();

    door.pending_input.clear();
    door.input_token.clear();
    door.prompt_selector = 0;

    if (door.capture_open) {
        text<128> line = date_text();
        line += " ";
        line += time_text();
        line += " (";
        line += door.connect_speed;
        line += ") ";
        text<255> name = "@USER@";  // the caller's text: its control characters as dots
        expand_macros(name);
        line += name;
        capture_write(line);
        capture_write("\r\n");
    }

    check_event(true);
}

namespace {

// The caller's line as a run opens it: opened, its carrier looked at, closed again. A line
// that waits for a caller (listen:) or calls the board (connect:) is left alone.
std::string dry_run_line() {
    if (door.local_mode) return "none: the caller is at the console";
    const int16_t port = door.board_cfg.com_port;
    std::string name = "COM" + std::to_string(port);
    std::string setting;
    if (port >= 1 && port <= 8) {
        const char* env = dos_getenv(name.c_str());
        setting = env && *env ? env : "/dev/ttyS" + std::to_string(port - 1);
        if (setting.rfind("listen:", 0) == 0 || setting.rfind("connect:", 0) == 0) {
            return name + " = " + setting + ": not opened by a dry run (" +
                   (setting[0] == 'l' ? "it waits for a caller" : "it calls the board") + ")";
        }
    }
    const std::string subject =
        port >= 1 && port <= 8 ? name + " = " + setting : std::string("the caller's line");
    bool carrier = false;
    const bool opened = dry_run_step(
        subject,
        [&carrier] {
            open_caller_line();
            carrier = com_carrier();
        },
        false);
    com_close();
    hostline_close_all();
    if (!opened) return subject + ": not opened (see the problems below)";
    if (carrier) return subject + ": opened and closed, carrier present";
    if (port < 1 || port > 8)
        dry_run_problem_note(subject,
                             "Line 52 of PCBOARD.DAT names no port from COM1 to COM8, and the "
                             "caller is not local: the run would find no carrier and log the "
                             "caller off",
                             false);
    else dry_run_problem_note(subject, "No carrier: the run would log the caller off", false);
    return subject + ": no carrier";
}

}  // namespace

const dry_run_reading& dry_run_open_door() {
    static dry_run_reading r;
    r = dry_run_reading();
    door.door_name = "Vextra";
    r.command_line = param_count() >= 2;
    if (!r.command_line) {
        dry_run_problem_note("the command line", " Invalid command parameters", false);
        return r;
    }
    door.local_run = param_str(param_count()) == "LOCAL";
    const path_t dat = join_path(door.system_dir, "PCBOARD.DAT");
    const text<255> drop_file = param_str(2);
    r.drop_file = !door.local_run && is_drop_file_name(drop_file.view());
    if (r.drop_file) {
        r.pcbsys = dry_run_step(drop_file.view(), [&drop_file] {
            if (!door.drop_files_allowed) refuse_drop_file(drop_file.view());
            load_drop_file(drop_file.view());
        });
        r.user = r.pcbsys;
        r.config = dry_run_step(door.config_file.view(), read_config_first_line);
    } else if (!door.local_run) {
        r.pcbsys = dry_run_step(door.pcbsys_path.view(), check_pcbsys);
        r.board = dry_run_step(dat.view(), load_board_cfg);
        r.config = dry_run_step(door.config_file.view(), read_config_first_line);
        // The record number is PCBOARD.SYS's, the file PCBOARD.DAT's.
        if (r.pcbsys && r.board) r.user = dry_run_step(door.board_cfg.users_path.view(), load_user);
    } else {
        set_local_caller();
        r.board = dry_run_step(dat.view(), load_board_cfg);
        if (r.board) r.user = dry_run_step(door.board_cfg.users_path.view(), load_user);
        apply_local_graphics();
    }
    if (r.board) {
        const std::string_view log = door.board_cfg.caller_log_path.view();
        const std::string_view refused = log.empty() ? std::string_view() : caller_log_refused(log);
        if (!refused.empty()) {
            text<255> what = "Caller log not written: ";
            what += log;
            what += refused;
            dry_run_problem_note(log, what);
        }
    }
    // The line is PCBOARD.DAT's port for PCBOARD.SYS's caller: without them a run goes no
    // further, and there is no line to look at.
    if (r.drop_file ? r.pcbsys : door.local_run || (r.pcbsys && r.board)) r.line = dry_run_line();
    else r.line = "not looked at: the run ends before it";
    door.capture_name = capture_file_name();
    return r;
}

}  // namespace vextra
