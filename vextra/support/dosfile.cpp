// Checked DOS file operations, DOS memory blocks, tick delays and the message channel.
#include <vextra/support/dosfile.h>

#include <string>

#include <vextra/platform/clock.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/dosmem.h>
#include <vextra/platform/process.h>
#include <vextra/platform/wait.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile_last_call.h>

namespace vextra {

path_t current_file_name;
path_t handle_names[11];
uint16_t last_dos_error = 0;
bool write_failed = false;
uint16_t last_written = 0;
int64_t last_seek_pos = 0;
int16_t retry_count = 5;
int32_t report_wait_ms = 3000;
uint16_t last_call_code = 0;

namespace {

constexpr char op_names[][6] = {"OPEN",  "CREAT", "CLOSE", "TIMES", "READ",
                                "WRITE", "RSEEK", "LSEEK", "LOCK",  "UNLCK"};
enum { OP_OPEN = 0, OP_CREAT = 1, OP_READ = 4, OP_WRITE = 5, OP_RSEEK = 6, OP_LSEEK = 7 };

bool debug_exists = false;  // the door's debug setting, given at initialisation

message_sink_t message_sink = nullptr;
support_hooks hooks{};

// The program's standard output: the local console once start-up has attached it, so a
// diagnostic line lands on the sysop's screen (and never on a caller who is on stdio).
void write_stdout(std::string_view s) {
    if (hooks.standard_output) hooks.standard_output(s);
    else host_write_stdout(s);
}

void remember_handle(int16_t h) {
    if (h >= 2 && h <= 10) handle_names[h] = current_file_name;
}

// A 16-bit decimal as the run-time library's Val reads it; false when invalid.
bool parse_int16(const char* s, int16_t* out) {
    if (!s || !*s) return false;
    const char* p = s;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (!*p) return false;
    long v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 32768) return false;
    }
    if (neg) v = -v;
    if (v > 32767 || v < -32768) return false;
    *out = static_cast<int16_t>(v);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The message channel

void message_write(std::string_view s) {
    if (message_sink) message_sink(s);
    else if (!hooks.capture_message || !hooks.capture_message(s)) write_stdout(s);
}

void message_line(std::string_view line) {
    message_write(line);
    message_write("\r\n");
}

void set_message_sink(message_sink_t sink) { message_sink = sink; }
void set_support_hooks(const support_hooks& h) { hooks = h; }

// ---------------------------------------------------------------------------
// Names, reports, retries

void dosfile_init(bool debug_env) {
    dosfile_set_debug(debug_env);
    int16_t v = 0;
    if (!parse_int16(dos_getenv("RETRY_COUNT"), &v) || v == 0) v = 5;
    retry_count = v;
}

void dosfile_set_debug(bool debug_env) { debug_exists = debug_env; }

void set_file_name(std::string_view name) {
    path_t n(name);
    trim_right(n);
    current_file_name = n;
}

void report_dos_error(int op_index, uint16_t result, int32_t* call_result) {
    last_dos_error = result;
    if (result == 0) return;
    std::string line = " DOS error [";
    switch (result) {
        case DOS_FILE_NOT_FOUND: line += "FILE NOT FOUND"; break;
        case DOS_PATH_NOT_FOUND: line += "DIR NOT FOUND"; break;
        case DOS_ACCESS_DENIED: line += "ACCESS DENIED"; break;
        case DOS_WRITE_PROTECTED: line += "READ-ONLY FILE SYSTEM"; break;
        default: line += std::to_string(result); break;
    }
    line += "] on file [";
    line += current_file_name.view();
    line += "] during [";
    line += (op_index >= 0 && op_index < 10) ? op_names[op_index] : "?";
    line += "]";
    message_line(line);
    if (call_result) *call_result = -1;
    last_call_code = 65535;
    if (report_wait_ms > 0) tick_delay(report_wait_ms);
}

// ---------------------------------------------------------------------------
// File calls

int16_t file_open(std::string_view name, uint8_t mode) {
    if (retry_count < 1) return -1;
    for (int attempt = 1; attempt <= retry_count; ++attempt) {
        uint8_t access = mode;
        if (dos_major_version() >= 3) access = static_cast<uint8_t>(access + DOS_DENY_NONE);
        set_file_name(name);
        if (current_file_name.empty()) {
            last_call_code = DOS_PATH_NOT_FOUND;
            return -1;
        }
        int16_t h = -1;
        uint16_t err = dos_open(current_file_name.c_str(), access, &h);
        if (err == DOS_OK) {
            last_call_code = 0;
            remember_handle(h);
            return h;
        }
        if (err == DOS_FILE_NOT_FOUND) {
            last_call_code = err;
            return -1;
        }
        int32_t result = err;
        report_dos_error(OP_OPEN, err, &result);
        // A missing folder or a read-only file system stays as it is however long one waits.
        if (err == DOS_PATH_NOT_FOUND || err == DOS_WRITE_PROTECTED) return -1;
    }
    return -1;
}

int16_t file_create(std::string_view name) {
    set_file_name(name);
    if (current_file_name.empty()) {
        last_call_code = DOS_PATH_NOT_FOUND;
        return -1;
    }
    int16_t h = -1;
    uint16_t err = dos_create(current_file_name.c_str(), &h);
    int32_t result = h;
    last_call_code = err;
    report_dos_error(OP_CREAT, err, &result);
    if (err != DOS_OK) return -1;
    remember_handle(h);
    return h;
}

namespace {

// A create through one of DOS's create calls, without a report: the outcome is left in
// last_call_code for the caller to act on.
int16_t create_unreported(std::string_view name, uint16_t (*dos_call)(const char*, int16_t*)) {
    set_file_name(name);
    if (current_file_name.empty()) return -1;
    int16_t h = -1;
    last_call_code = dos_call(current_file_name.c_str(), &h);
    if (last_call_code != DOS_OK) return -1;
    remember_handle(h);
    return h;
}

}  // namespace

int16_t file_create_quiet(std::string_view name) { return create_unreported(name, dos_create); }

int16_t file_create_new(std::string_view name) { return create_unreported(name, dos_create_new); }

int16_t file_open_or_create(std::string_view name, uint8_t mode, bool* created) {
    *created = false;
    set_file_name(name);
    if (current_file_name.empty()) {
        last_call_code = DOS_PATH_NOT_FOUND;
        return -1;
    }
    uint8_t access = mode;
    if (dos_major_version() >= 3) access = static_cast<uint8_t>(access + DOS_DENY_NONE);
    int16_t h = -1;
    const uint16_t err = dos_open_or_create(current_file_name.c_str(), access, &h, created);
    int32_t result = h;
    last_call_code = err;
    report_dos_error(OP_CREAT, err, &result);
    if (err != DOS_OK) return -1;
    remember_handle(h);
    return h;
}

bool file_commit(int16_t handle) {
    const uint16_t err = dos_commit(handle);
    last_call_code = err;
    int32_t result = 0;
    report_dos_error(OP_WRITE, err, &result);
    return err == DOS_OK;
}

bool file_replace(std::string_view from, std::string_view to) {
    set_file_name(to);
    const path_t target = current_file_name;
    set_file_name(from);
    last_call_code = dos_replace(current_file_name.c_str(), target.c_str());
    return last_call_code == DOS_OK;
}

int32_t file_read(int16_t handle, void* buf, uint16_t count) {
    // No attempts allowed is no read at all, not a read of nothing.
    for (int attempt = 1; attempt <= retry_count; ++attempt) {
        uint16_t got = 0;
        uint16_t err = dos_read(handle, buf, count, &got);
        int32_t result = got;
        last_call_code = err;
        report_dos_error(OP_READ, err, &result);
        if (err == DOS_OK) return got;
        if (err != DOS_ACCESS_DENIED) return -1;
    }
    return -1;
}

void file_write(int16_t handle, const void* buf, uint16_t count) {
    uint16_t written = 0;
    uint16_t err = DOS_OK;
    // Another program's lock is waited out as a read waits it out.
    const int attempts = retry_count < 1 ? 1 : retry_count;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        written = 0;
        err = dos_write(handle, buf, count, &written);
        int32_t result = written;
        last_call_code = err;
        report_dos_error(OP_WRITE, err, &result);
        if (err != DOS_ACCESS_DENIED) break;
    }
    last_written = err == DOS_OK ? written : 65535;
    // A failed call has written nothing, whatever the count asked for.
    write_failed = err != DOS_OK || written != count;
}

void file_seek(int16_t handle, int64_t offset, uint8_t method) {
    int64_t pos = -1;
    uint16_t err = dos_seek(handle, offset, method, &pos);
    int32_t result = 0;
    last_call_code = err;
    report_dos_error(OP_LSEEK, err, &result);
    last_seek_pos = err == DOS_OK ? pos : -1;
}

void file_seek_record(int16_t handle, uint16_t record, uint16_t size, uint8_t method) {
    int64_t offset = static_cast<int64_t>(static_cast<uint32_t>(record) * size);
    int64_t pos = -1;
    uint16_t err = dos_seek(handle, offset, method, &pos);
    int32_t result = 0;
    last_call_code = err;
    report_dos_error(OP_RSEEK, err, &result);
    last_seek_pos = err == DOS_OK ? pos : -1;
}

void file_close(int16_t handle) { dos_close(handle); }

void file_delete(std::string_view name) {
    set_file_name(name);
    if (current_file_name.empty()) return;
    dos_delete(current_file_name.c_str());
}

bool dos_exists(std::string_view name) {
    set_file_name(name);
    if (current_file_name.empty()) return false;
    bool found = dos_find_first(current_file_name.c_str(), 0x3F) == DOS_OK;
    if (debug_exists) {
        std::string line = "dos_exists(";
        line += current_file_name.view();
        line += ")? -> ";
        line += found ? "TRUE" : "FALSE";
        message_line(line);
    }
    return found;
}

void seek_text_end(int16_t handle) {
    file_seek(handle, 0, 2);
    int64_t size = last_seek_pos;
    if (size <= 0) return;  // empty, or the seek failed and was reported
    // The last 128-byte block, by its full position: a caller log may be far past 16 MB.
    int64_t block = ((size - 1) / 128) * 128;
    file_seek(handle, block, 0);
    unsigned char buf[128];
    int32_t got = file_read(handle, buf, sizeof buf);
    if (got < 0) {
        // Nothing was read, so nothing is known of a Ctrl-Z: append at the end.
        file_seek(handle, size, 0);
        return;
    }
    int64_t pos = block;
    for (int32_t i = 0; i < got && buf[i] != 26; ++i) ++pos;
    file_seek(handle, pos, 0);
}

// ---------------------------------------------------------------------------
// DOS memory

void* dos_getmem(uint16_t size) {
    // Paragraphs counted in 32 bits: 65521 bytes and more must not wrap to a tiny block.
    uint16_t paras = static_cast<uint16_t>((static_cast<uint32_t>(size) + 15) / 16);
    uint16_t largest = 0;
    void* p = dos_alloc(paras, &largest);
    if (!p) {
        if (hooks.dosmem_refused) hooks.dosmem_refused();
        std::string msg = "\r\ndos_getmem: Can't allocate ";
        msg += std::to_string(size);
        msg += " bytes.\r\nLargest available block is ";
        msg += std::to_string(static_cast<uint32_t>(largest) * 16);
        msg += " bytes.\r\n";
        write_stdout(msg);
        program_end(99);
    }
    std::memset(p, 0, size);
    return p;
}

void release_dosmem_ptr(void* p) {
    if (p) dos_free(p);
}

int32_t largest_dosmem() {
    uint16_t largest = 0;
    void* p = dos_alloc(65535, &largest);
    if (p) {
        // A pool of a megabyte or more: the request fitted, so at least that much is free.
        dos_free(p);
        largest = 65535;
    }
    return static_cast<int32_t>(largest) * 16;
}

// ---------------------------------------------------------------------------
// Tick delays

namespace {
uint16_t tick_reading(uint32_t ticks) { return static_cast<uint16_t>((ticks & 0xFFFF) * 55u); }
}  // namespace

uint16_t tick_ms() { return tick_reading(bios_ticks()); }

void tick_delay(int32_t ms) {
    uint16_t start = tick_ms();
    int64_t end = static_cast<int64_t>(start) + ms;
    while (true) {
        // The reading steps by 55 a tick: sleep until the tick that takes it past end, or
        // round past 65535, whichever comes first; the readings decide as before.
        const uint32_t tick = bios_ticks();
        const int64_t reading = tick_reading(tick);
        int64_t ticks = end >= reading ? (end - reading) / 55 + 1 : 1;
        const int64_t to_wrap = (65536 - reading + 54) / 55;
        if (to_wrap < ticks) ticks = to_wrap;
        platform_wait_until(clock_steady_at_tick(tick + static_cast<uint32_t>(ticks)));
        uint16_t now = tick_ms();
        if (now > end || now < start) break;
    }
}

}  // namespace vextra
