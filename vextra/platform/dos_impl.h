// Between the DOS calls' own files: names, drives and the current directory (dos_names.cpp),
// the handle table and the calls that make and end handles (dos_handles.cpp), reads, writes,
// seeks and locks (dos_io.cpp), and the character devices (dos_devices.cpp).
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <vextra/platform/dos.h>
#include <vextra/platform/wait.h>

namespace vextra::dos_detail {

// DOS codes beyond the ones in the public header that these calls can give.
constexpr uint16_t DOS_TOO_MANY_OPEN = 4;
constexpr uint16_t DOS_INVALID_FUNCTION = 1;
constexpr uint16_t DOS_INVALID_ACCESS = 12;
constexpr uint16_t DOS_NOT_SAME_DEVICE = 17;
constexpr uint16_t DOS_NO_MORE_FILES = 18;
constexpr uint16_t DOS_WRITE_FAULT = 29;
constexpr uint16_t DOS_READ_FAULT = 30;

// Host errno to DOS code.
uint16_t dos_error(int e, bool writing = false);

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool same_without_case(std::string_view a, std::string_view b);
bool is_dir(const std::string& p);
bool exists(const std::string& p);
std::string join(const std::string& dir, std::string_view part);

// ---------------------------------------------------------------------------
// Names (dos_names.cpp)

// What a lookup learnt on its way: whether the folder it looked in is one (a name found in
// it, or its names read), and the last part's own entry when it was found as written.
struct lookup_found {
    bool folder = false;
    bool entry_known = false;
    bool absent = false;  // the folder's names were read and none is this one, in any case
    struct stat entry {};
};

// How a name is looked up: part by part on the host, as dos_host_path says; the same with
// the last part's folder read as it is now (for a name about to be made there); or as
// written, with nothing asked of the host: a first try, which the full lookup follows when
// it fails. As written, a name with no part after its start gives nothing.
enum class lookup : uint8_t { full, full_for_create, as_written };

std::string host_path(std::string_view dos_name, uint16_t* err, lookup how, lookup_found* last);
// The resolved host path, or the DOS error of resolving it.
uint16_t resolve(const char* name, std::string* path, lookup how = lookup::full,
                 lookup_found* last = nullptr);
// This program made, renamed or removed a name: the folders listed for lookups are listed
// again when next asked.
void forget_listings();

// ---------------------------------------------------------------------------
// Handles (dos_handles.cpp)

// Handles: 0-4 the standard devices, files from 5 up.
constexpr int MAX_HANDLES = 255;
constexpr int FIRST_FILE_HANDLE = 5;
constexpr int DEVICE_FD = -2;  // the descriptor of a handle that is a device
// Whether a file handle is a regular file, found once when it is opened (a descriptor keeps
// its kind); the standard devices are looked at each time, since the host may change them.
enum handle_kind : uint8_t { KIND_UNKNOWN, KIND_REGULAR, KIND_OTHER };

enum class device_kind : uint8_t { none, nul, con, printer, serial };
struct dos_device {
    device_kind kind = device_kind::none;
    uint16_t unit = 0;  // LPT1 or COM1 is 0
};

// One handle. All zeros is a handle that is not open, so the table is written by no code at
// load and costs a node only the entries its handles reach (see fd_of for the standard ones).
struct dos_handle {
    // A file handle's position as this program moved it (no other handle shares the
    // descriptor), so that the lock checks of reads and writes need not ask the host; -1 when
    // not known. A regular file's is always known: its reads and writes say where they go
    // (pread, pwrite), so a seek within what the file is known to hold is only this number.
    int64_t pos;
    // The furthest a regular file is known to have reached: a seek up to there is one the
    // host takes, whatever its file system's largest size.
    int64_t reach;
    int fd_code;  // the host descriptor plus one: 0 not open, DEVICE_FD + 1 a device
    handle_kind kind;
    dos_device dev;  // a device handle's device

    int fd() const { return fd_code - 1; }
    void set_fd(int fd) { fd_code = fd + 1; }
};
extern dos_handle handles[MAX_HANDLES];

// What the program knows of one regular file's end without asking: the size the handle's
// open found, the end a short read met, the end its own writes made. It holds only as long
// as the program does nothing else: the next DOS call on another handle or on no handle, a
// wait, a key or a program run drops it (another program's change can then have become
// known to this one, and a read must see it). Within that, a read at the end gives nothing
// and a write of nothing there cuts nothing, as asking the host at that same moment would.
// A file this program has just made new has no other program's locks to look for.
struct known_end {
    int16_t handle = -1;
    int64_t size = 0;
    uint32_t news = 0;
    bool made_new = false;
};
extern known_end end_known;

inline void forget_end() { end_known.handle = -1; }

inline void know_end(int16_t h, int64_t size, bool made_new) {
    end_known = {h, size, platform_news(), made_new};
}

// A call on handle h: what is known of another file's end, or from before news, is dropped.
inline void calling_on(int16_t h) {
    if (end_known.handle != h || end_known.news != platform_news()) forget_end();
}

inline bool end_known_for(int16_t h) { return end_known.handle == h && end_known.handle >= 0; }

int fd_of(int16_t h);  // -1 for a handle that is not open
uint16_t new_handle(int fd, int16_t* handle, handle_kind kind);
// The first free file handle, or -1.
int16_t free_handle();

inline bool is_file_handle(int16_t h) { return h >= FIRST_FILE_HANDLE && h < MAX_HANDLES; }

inline bool is_regular_file_handle(int16_t h) {
    return is_file_handle(h) && handles[h].kind == KIND_REGULAR;
}

// ---------------------------------------------------------------------------
// Character devices (dos_devices.cpp)

// The device a name means (kind none for a file); *dir_err is the error of its folder.
dos_device device_of(const char* name, uint16_t* dir_err);
dos_device* device_at(int16_t h);  // nullptr when the handle is no device
uint16_t open_device(const dos_device& dev, int16_t* handle);
void close_device(int16_t h);
uint16_t device_read(const dos_device& d, unsigned char* p, uint16_t count, uint16_t* got);
uint16_t device_write(const dos_device& d, const unsigned char* p, uint16_t count,
                      uint16_t* written);

}  // namespace vextra::dos_detail
