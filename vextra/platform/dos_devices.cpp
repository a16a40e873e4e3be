// The DOS character devices: NUL, CON (the local console, a line at a time), PRN and LPTn
// (INT 17h), AUX and COMn (INT 14h).
#include <vextra/platform/dos.h>
#include <vextra/platform/dos_impl.h>

#include <vextra/platform/bios.h>
#include <vextra/platform/crt.h>

#include <string>
#include <string_view>

namespace vextra::dos_detail {

namespace {

// Character devices: a DOS name whose last part is a device's name, with or without an
// extension, in any folder that exists, is that device and never a file (the folder must
// exist, as "IF EXIST DIR\\NUL" relies on). Host paths ("/...") are always files.

struct device_name {
    char name[5];
    dos_device dev;
};
// clang-format off
constexpr device_name device_table[] = {
    {"NUL", {device_kind::nul, 0}},      {"CON", {device_kind::con, 0}},
    {"PRN", {device_kind::printer, 0}},  {"AUX", {device_kind::serial, 0}},
    {"LPT1", {device_kind::printer, 0}}, {"LPT2", {device_kind::printer, 1}}, {"LPT3", {device_kind::printer, 2}},
    {"COM1", {device_kind::serial, 0}},  {"COM2", {device_kind::serial, 1}},  {"COM3", {device_kind::serial, 2}},
    {"COM4", {device_kind::serial, 3}},
};
// clang-format on

// The console's keys typed as a line (DOS reads CON a line at a time), not yet read.
std::string console_line;

void console_echo(std::string_view s) {
    crt_stdout_raw(s);
    crt_write(s);
    crt_flush();
}

void read_console_line() {
    std::string line;
    for (;;) {
        const uint8_t k = crt_readkey();
        if (k == CRT_NO_KEY || k == 26) {  // the end of the input, or Ctrl-Z
            if (k == 26) line += '\x1a';
            console_line = line;
            return;
        }
        if (k == 0) {
            crt_readkey();  // an extended key is no text
        } else if (k == '\r') {
            console_echo("\r\n");
            console_line = line + "\r\n";
            return;
        } else if (k == 8) {
            if (!line.empty()) {
                line.pop_back();
                console_echo("\b \b");
            }
        } else {
            line += static_cast<char>(k);
            console_echo(std::string_view(line).substr(line.size() - 1));
        }
    }
}

}  // namespace

// The device a name means (kind none for a file); *dir_err is the error of its folder.
dos_device device_of(const char* name, uint16_t* dir_err) {
    *dir_err = DOS_OK;
    const std::string_view n = name ? std::string_view(name) : std::string_view();
    if (n.empty() || n[0] == '/') return {};
    const std::size_t cut = n.find_last_of("\\/:");
    std::string_view last = cut == std::string_view::npos ? n : n.substr(cut + 1);
    last = last.substr(0, last.find('.'));
    for (const device_name& d : device_table) {
        if (!same_without_case(last, d.name)) continue;
        if (cut != std::string_view::npos) {
            const std::string dir = dos_host_path(n.substr(0, cut + 1), dir_err);
            if (*dir_err == DOS_OK && !is_dir(dir.empty() ? "." : dir))
                *dir_err = DOS_PATH_NOT_FOUND;
        }
        return d.dev;
    }
    return {};
}

dos_device* device_at(int16_t h) {
    if (fd_of(h) != DEVICE_FD) return nullptr;
    return &handles[h].dev;
}

uint16_t open_device(const dos_device& dev, int16_t* handle) {
    const int16_t i = free_handle();
    if (i < 0) return DOS_TOO_MANY_OPEN;
    handles[i].set_fd(DEVICE_FD);
    handles[i].dev = dev;
    *handle = i;
    return DOS_OK;
}

void close_device(int16_t h) {
    handles[h].set_fd(-1);
    handles[h].dev = dos_device();
}

uint16_t device_read(const dos_device& d, unsigned char* p, uint16_t count, uint16_t* got) {
    uint16_t n = 0;
    switch (d.kind) {
        case device_kind::con:
            if (console_line.empty() && count > 0) read_console_line();
            while (n < count && n < console_line.size()) {
                p[n] = static_cast<unsigned char>(console_line[n]);
                ++n;
            }
            console_line.erase(0, n);
            break;
        case device_kind::serial:
            // INT 14h, a byte at a time, until the line has nothing more within its time-out.
            while (n < count) {
                const uint16_t ax = bios_serial(2, 0, d.unit);
                if (ax & 0x8000) break;
                p[n++] = static_cast<unsigned char>(ax & 0xFF);
            }
            break;
        default:  // NUL and the printers give nothing to read
            break;
    }
    if (got) *got = n;
    return DOS_OK;
}

uint16_t device_write(const dos_device& d, const unsigned char* p, uint16_t count,
                      uint16_t* written) {
    uint16_t n = 0;
    switch (d.kind) {
        case device_kind::nul: n = count; break;
        case device_kind::con:
            console_echo(std::string_view(reinterpret_cast<const char*>(p), count));
            n = count;
            break;
        case device_kind::printer:
            while (n < count && !(bios_printer(0, p[n], d.unit) & 0x01)) ++n;
            break;
        case device_kind::serial:
            while (n < count && !(bios_serial(1, p[n], d.unit) & 0x8000)) ++n;
            break;
        case device_kind::none: break;
    }
    if (written) *written = n;
    // A device that takes nothing has timed out: DOS's write fault.
    return count > 0 && n == 0 ? DOS_WRITE_FAULT : uint16_t{DOS_OK};
}

}  // namespace vextra::dos_detail
