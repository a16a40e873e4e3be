// Failure reporting: the one fatal way out, the record operations that end the door when
// PCBoard's files are short or missing, the capture file and the end-of-program procedure.
#include <vextra/failure/failure.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include <vextra/comm/serial.h>
#include <vextra/display/console.h>
#include <vextra/display/macros.h>
#include <vextra/display/output.h>
#include <vextra/state/door_state.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/dosfile_last_call.h>
#include <vextra/support/textfile.h>

namespace vextra {

namespace {

bool in_fatal = false;
fatal_gatherer_t fatal_gatherer = nullptr;
text_file capture_file;
// The last checked write was refused all through its retries: another program's lock.
bool write_refused_by_lock = false;
// A file half way to its place (a temporary PCBOARD.SYS) that the fatal way out removes.
path_t fatal_discard;
exit_proc_t previous_exit_proc = nullptr;

struct fatal_scope {
    fatal_scope() { in_fatal = true; }
    ~fatal_scope() { in_fatal = false; }
};

// Console messages: the local screen, and standard error as well when the caller's line
// is standard input/output and there is no local screen to read them on.
void stderr_write(std::string_view s) { host_write_stderr(s); }

void console_write(std::string_view s) {
    local_write(s);
    local_flush();
    if (crt_headless()) stderr_write(s);
}

// When, on which node, for whom and in which door. Before PCBOARD.DAT has named the node
// there is no node to show, and the token must not stand for one.
text<255> fatal_header() {
    text<255> header = "@SYSDATE@ @SYSTIME@ (";
    if (door.board_cfg.node_text.is_set()) header += "$NODE$";
    header += ") @USER@ in ";
    header += door.door_name;
    header += " ";
    header += door.framework_date;
    expand_macros(header);
    return header;
}

}  // namespace

void console_message(std::string_view s) { console_write(s); }

void discard_on_fatal(std::string_view name) { fatal_discard = path_t(name); }

void set_fatal_gatherer(fatal_gatherer_t gatherer) { fatal_gatherer = gatherer; }

[[noreturn]] void fatal_error(std::string_view message) {
    if (fatal_gatherer) {
        text<255> msg = message;
        expand_macros(msg);
        fatal_gatherer(msg);
        throw fatal_gathered{};
    }
    // A failure while reporting a failure ends the program at once.
    if (in_fatal) program_end(99);
    fatal_scope scope;
    if (!fatal_discard.empty()) {
        file_delete(fatal_discard);
        fatal_discard.clear();
    }

    text<255> msg = message;
    expand_macros(msg);
    text<255> header = fatal_header();

    text_file err;
    text_assign(err, "$door.err");
    if (text_append(err) == 0) {
        text_writeln(err, header);
        text_write(err, " ");
        text_writeln(err, msg);
        text_close(err);
    }

    newline();
    console_write(header + "\r\n");
    // The message as given: log_show expands it itself, and once is all (a file's or a
    // caller's name in it is text, never read for macros a second time).
    log_show(message, true);
    // Without a local screen the sysop still reads what failed.
    if (crt_headless()) stderr_write(msg + "\r\n");
    console_write("\r\n");
    if (!door.local_mode) display_ln("Fatal Error!  Returning to system...");
    com_close();
    close_capture();
    sysop_pause();
    program_end(99);
}

void sysop_pause() {
    // The pause is for a sysop reading the screen; with no screen, or no keyboard to end it
    // (standard input at its end, as under a BBS that runs doors from a script), it only
    // holds the node.
    if (crt_headless() || !local_keyboard_present()) return;
    console_write("(15 second delay) Press (Enter): \a\a");
    // Fifteen seconds unless a key is ready; the key wakes the wait.
    const int64_t end = steady_ms() + 15000;
    while (!local_key_ready() && steady_ms() < end) give_up_until(end);
}

[[noreturn]] void error_exit(std::string_view message) {
    text<128> m = message;
    if (!fatal_gatherer) console_write("\a\a\r\n");
    text<255> full = "Error: ";
    full += m;
    fatal_error(full);
}

// The file a code stands for, for a name that was never given: a PCBOARD.DAT that is empty,
// short or has a blank line where the path belongs.
namespace {
std::string_view unnamed_file(uint16_t code) {
    switch (code) {
        case 9998:
        case 9999: return "(no name: USERS file, line 29 of PCBOARD.DAT)";
        case 10002: return "(no name: security-level file, line 32 of PCBOARD.DAT)";
        case 701: return "(no name: file-security list, line 33 of PCBOARD.DAT)";
        default: return "(no name)";
    }
}
}  // namespace

[[noreturn]] void cant_open_error(uint16_t code) {
    door.par3 = current_file_name;
    if (door.par3.empty()) door.par3 = unnamed_file(code);
    door.par5 = code;
    error_exit("[$5W$] Can't open: $3$");
}

void set_file_param(int16_t handle) {
    if (handle >= 2 && handle <= 10) current_file_name = handle_names[handle];
    door.par4 = current_file_name;
}

int16_t open_or_fail(std::string_view name, uint8_t mode, uint16_t code) {
    const path_t n = name;
    const int16_t h = file_open(n, mode);
    if (h == -1) cant_open_error(code);
    return h;
}

[[noreturn]] void locked_exit(int16_t handle) {
    set_file_param(handle);
    error_exit("$4$ is locked by another program");
}

void read_or_fail(int16_t handle, void* buf, uint16_t count) {
    door.par7 = static_cast<int32_t>(last_seek_pos);
    const int32_t got = file_read(handle, buf, count);
    if (got != count) {
        // Refused all through the retries: another program's lock, not a short file.
        if (got < 0 && last_dos_error == DOS_ACCESS_DENIED) locked_exit(handle);
        set_file_param(handle);
        door.par5 = count;
        door.par6 = got < 0 ? 65535 : static_cast<uint16_t>(got);
        error_exit("READ FAILURE, FN=$4$ B=$5W$ N=$6W$ P=$7L$");
    }
}

void write_or_fail(int16_t handle, const void* buf, uint16_t count) {
    if (!write_checked(handle, buf, count)) write_failure_exit();
}

[[noreturn]] void write_failure_exit() {
    if (write_refused_by_lock) error_exit("$4$ is locked by another program");
    error_exit("WRITE FAILURE, FN=$4$ AX=$5W$ CX=$6W$");
}

bool commit_checked(int16_t handle) {
    write_refused_by_lock = false;
    if (file_commit(handle)) return true;
    set_file_param(handle);
    door.par5 = 65535;
    door.par6 = 0;
    return false;
}

bool write_checked(int16_t handle, const void* buf, uint16_t count) {
    int64_t before = -1;
    dos_seek(handle, 0, 1, &before);
    file_write(handle, buf, count);
    write_refused_by_lock =
        write_failed && last_written == 65535 && last_dos_error == DOS_ACCESS_DENIED;
    if (write_failed) {
        uint16_t written = 65535;
        int64_t after = -1;
        if (last_call_code == 0 && before >= 0 && dos_seek(handle, 0, 1, &after) == 0)
            written = static_cast<uint16_t>(after - before);
        set_file_param(handle);
        door.par5 = written;
        door.par6 = count;
        return false;
    }
    return true;
}

void read_record(std::string_view name, uint16_t record, void* buf, uint16_t size) {
    const int16_t h = open_or_fail(name, 0, 9999);
    file_seek(h, 0, 2);
    // A file of more than 65535 records must not wrap to a small count; capped at 65535 it
    // still serves every record a 16-bit number can name, and index 65535 (record number 0
    // of the caller files) is never taken for a record.
    int64_t records = last_seek_pos < 0 || size == 0 ? 0 : last_seek_pos / size;
    if (records > 65535) records = 65535;
    if (record >= records) {
        set_file_param(h);
        door.par5 = record;
        door.par6 = static_cast<uint16_t>(records);
        file_close(h);
        error_exit("ATTEMPTED READ BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    }
    file_seek_record(h, record, size, 0);
    read_or_fail(h, buf, size);
    file_close(h);
}

void write_record(std::string_view name, uint16_t record, const void* buf, uint16_t size) {
    const int16_t h = open_or_fail(name, 2, 9998);
    write_record_at(h, record, buf, size);
    file_close(h);
}

void write_record_at(int16_t handle, uint16_t record, const void* buf, uint16_t size) {
    file_seek(handle, 0, 2);
    const int64_t end = last_seek_pos;
    const int64_t records = end < 0 || size == 0 ? 0 : end / size;
    if (record > records) {
        set_file_param(handle);
        door.par5 = record;
        door.par6 = static_cast<uint16_t>(records);
        error_exit("ATTEMPTED WRITE BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    }
    file_seek_record(handle, record, size, 0);
    const int64_t at = last_seek_pos;
    // The record's bytes as they are now, to be put back should the write be cut short: the
    // record is then the old one whole, never part new and part old.
    std::vector<unsigned char> old(size);
    uint16_t old_len = 0;
    if (at >= 0 && at < end) {
        int64_t pos = -1;
        if (dos_read(handle, old.data(), size, &old_len) != DOS_OK) old_len = 0;
        dos_seek(handle, at, 0, &pos);
    }
    if (write_checked(handle, buf, size)) return;
    const uint16_t written = door.par5;  // 65535: the call failed and wrote nothing
    if (at >= 0 && written != 65535 && written > 0) {
        int64_t pos = -1;
        uint16_t n = 0;
        dos_seek(handle, at, 0, &pos);
        // Only what was read can go back; a write of nothing would cut the file off here.
        const uint16_t back = written < old_len ? written : old_len;
        if (back > 0) dos_write(handle, old.data(), back, &n);
        if (at + written > end && dos_seek(handle, end, 0, &pos) == DOS_OK)
            dos_write(handle, old.data(), 0, &n);  // what it added to the file taken off again
    }
    write_failure_exit();
}

void open_capture() {
    text_assign(capture_file, door.capture_name);
    door.capture_open = text_append(capture_file) == 0;
    door.debug_env = door.capture_open;
    dosfile_set_debug(door.debug_env);
}

void close_capture() {
    if (!door.capture_open) return;
    text_close(capture_file);
    door.capture_open = false;
    door.debug_env = false;
    dosfile_set_debug(false);
}

bool message_to_capture(std::string_view s) {
    if (!door.capture_open) return false;
    capture_write(s);
    return true;
}

void capture_write(std::string_view s) {
    if (door.capture_open && capture_file.mode == text_mode::writing) text_write(capture_file, s);
}

void install_runtime_error_exit() {
    // Once at the head of the chain is enough; twice would make it its own predecessor.
    if (get_exit_proc() == runtime_error_exit) return;
    previous_exit_proc = get_exit_proc();
    set_exit_proc(runtime_error_exit);
}

void runtime_error_exit() {
    set_exit_proc(previous_exit_proc);
    if (!runtime_error_pending()) return;
    text<128> m = "Runtime error: ";
    m += int_to_text(static_cast<int16_t>(runtime_error_number()));
    m += " PC=";
    const uint32_t addr = runtime_error_address();
    m += word_to_hex(static_cast<uint16_t>(addr >> 16));
    m += ":";
    m += word_to_hex(static_cast<uint16_t>(addr & 0xFFFF));
    clear_runtime_error_address();
    fatal_error(m);
}

void ignore_break() {}

}  // namespace vextra
