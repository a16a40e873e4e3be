// DOS file calls over the host: names resolved without case, DOS-like handles, DOS error
// codes, deny-none sharing with locks of other programs seen by reads.
#include <vextra/platform/dos.h>

#include <vextra/platform/bios.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/hostline.h>
#include <vextra/platform/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace vextra {

namespace {

// DOS codes beyond the ones in the header that these calls can give.
constexpr uint16_t DOS_TOO_MANY_OPEN = 4;
constexpr uint16_t DOS_INVALID_FUNCTION = 1;
constexpr uint16_t DOS_INVALID_ACCESS = 12;
constexpr uint16_t DOS_NOT_SAME_DEVICE = 17;
constexpr uint16_t DOS_NO_MORE_FILES = 18;
constexpr uint16_t DOS_WRITE_FAULT = 29;
constexpr uint16_t DOS_READ_FAULT = 30;

// Host errno to DOS code. EIO would otherwise read as 5 (access denied) and be retried as
// a lock; DOS calls a failing device a read or write fault.
uint16_t dos_error(int e, bool writing = false) {
    switch (e) {
        case ENOENT: return DOS_FILE_NOT_FOUND;
        case ENOTDIR: return DOS_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EEXIST:
        case ETXTBSY: return DOS_ACCESS_DENIED;
        case EBADF: return DOS_INVALID_HANDLE;
        case EMFILE:
        case ENFILE: return DOS_TOO_MANY_OPEN;
        case EXDEV: return DOS_NOT_SAME_DEVICE;
        case EIO: return writing ? DOS_WRITE_FAULT : DOS_READ_FAULT;
        default: return static_cast<uint16_t>(e);
    }
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string join(const std::string& dir, std::string_view part) {
    if (dir.empty()) return std::string(part);
    std::string r = dir;
    if (r.back() != '/') r += '/';
    r.append(part);
    return r;
}

// The names in a folder, from an open descriptor of it; a read that fails ends the list.
void read_names(int fd, std::vector<std::string>* names) {
    alignas(8) char buf[32768];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            names->emplace_back(e->d_name);
            at += e->d_reclen;
        }
    }
}

int open_folder(const std::string& where) {
    int fd;
    do fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Folders listed for a lookup without case, kept for the run: a folder is listed again when
// its modification time has moved or when this program made, renamed or removed a name
// (anywhere: the cache is dropped). A folder changed in the last two seconds is not kept,
// since a second change within the same tick of the file system's clock would not move it.
struct listing {
    struct timespec mtime;
    std::vector<std::string> names;
};
std::map<std::string, listing> listings;

void forget_listings() { listings.clear(); }

const std::vector<std::string>* folder_names(const std::string& dir) {
    const std::string where = dir.empty() ? "." : dir;
    struct stat st;
    if (::stat(where.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    auto it = listings.find(where);
    if (it != listings.end()) {
        if (it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
            it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
            return &it->second.names;
        listings.erase(it);
    }
    const int fd = open_folder(where);
    if (fd < 0) return nullptr;
    listing l{st.st_mtim, {}};
    read_names(fd, &l.names);
    ::close(fd);
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    static std::vector<std::string> fresh;
    if (now.tv_sec - st.st_mtim.tv_sec < 2) {
        fresh = std::move(l.names);
        return &fresh;
    }
    return &listings.emplace(where, std::move(l)).first->second.names;
}

// The folder's names as they are now, not kept: for a name about to be made there, after
// which the kept listings are dropped anyway.
const std::vector<std::string>* folder_names_now(const std::string& dir) {
    static std::vector<std::string> now;
    now.clear();
    const int fd = open_folder(dir.empty() ? "." : dir);
    if (fd < 0) return nullptr;
    read_names(fd, &now);
    ::close(fd);
    return &now;
}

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

// The entry of dir that is part: exact first, else the first without case (in name order,
// so the choice does not depend on the directory's order), else part as given.
std::string match_part(const std::string& dir, std::string_view part, bool kept_listing,
                       lookup_found* found) {
    std::string exact = join(dir, part);
    if (part == "." || part == "..") return exact;
    if (::lstat(exact.c_str(), &found->entry) == 0) {
        found->folder = true;
        found->entry_known = true;
        return exact;
    }
    const bool kept = kept_listing || listings.count(dir.empty() ? "." : dir) != 0;
    const std::vector<std::string>* names = kept ? folder_names(dir) : folder_names_now(dir);
    if (!names) return exact;
    found->folder = true;
    const std::string* best = nullptr;
    for (const std::string& n : *names)
        if (same_without_case(n, part) && (!best || n < *best)) best = &n;
    found->absent = !best;
    return best ? join(dir, *best) : exact;
}

const char* drive_root(char letter) {
    char var[] = "DOSDRIVE_X";
    var[9] = ascii_upper(letter);
    const char* v = std::getenv(var);
    return (v && *v) ? v : nullptr;
}

std::string host_cwd() {
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return ".";
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

// The path under root of the host's cwd when the cwd lies under root ("" for root itself);
// false otherwise.
bool cwd_under(const char* root, std::string* rest) {
    std::string cwd = host_cwd();
    // The root as the host names it. A root written plainly (no ".", "..", "//") that the
    // cwd begins with is that name already: the cwd has no links or dots in it, so neither
    // has this start of it. Any other root is asked for.
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    const bool plain = !r.empty() && r[0] == '/' && r.find("//") == std::string::npos &&
                       r.find("/./") == std::string::npos && r.find("/../") == std::string::npos &&
                       !r.ends_with("/.") && !r.ends_with("/..");
    const bool begins =
        r == "/" || cwd == r ||
        (cwd.size() > r.size() && cwd.compare(0, r.size(), r) == 0 && cwd[r.size()] == '/');
    if (!plain || !begins) {
        char* real = ::realpath(root, nullptr);
        if (!real) return false;
        r = real;
        std::free(real);
    }
    if (r == "/") {
        *rest = cwd == "/" ? "" : cwd.substr(1);
        return true;
    }
    if (cwd == r) {
        rest->clear();
        return true;
    }
    if (cwd.size() > r.size() && cwd.compare(0, r.size(), r) == 0 && cwd[r.size()] == '/') {
        *rest = cwd.substr(r.size() + 1);
        return true;
    }
    return false;
}

int folder_count(const std::string& rel) {
    int n = 0;
    std::size_t i = 0;
    while (i < rel.size()) {
        std::size_t j = rel.find('/', i);
        if (j == std::string::npos) j = rel.size();
        if (j > i) ++n;
        i = j + 1;
    }
    return n;
}

// Handles: 0-4 the standard devices, files from 5 up.
constexpr int MAX_HANDLES = 255;
constexpr int FIRST_FILE_HANDLE = 5;
int handle_fd[MAX_HANDLES] = {0, 1, 2, -1, -1};
// Whether a file handle is a regular file, found once when it is opened (a descriptor keeps
// its kind); the standard devices are looked at each time, since the host may change them.
enum handle_kind : uint8_t { KIND_UNKNOWN, KIND_REGULAR, KIND_OTHER };
handle_kind handle_kinds[MAX_HANDLES] = {};
// A file handle's position as this program moved it (no other handle shares the descriptor),
// so that the lock checks of reads and writes need not ask the host; -1 when not known. A
// regular file's is always known: its reads and writes say where they go (pread, pwrite), so
// a seek within what the file is known to hold is only this number.
int64_t handle_pos[MAX_HANDLES] = {};
// The furthest a regular file is known to have reached: a seek up to there is one the host
// takes, whatever its file system's largest size.
int64_t handle_reach[MAX_HANDLES] = {};
bool handles_ready = false;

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
known_end end_known;

void forget_end() { end_known.handle = -1; }

void know_end(int16_t h, int64_t size, bool made_new) {
    end_known = {h, size, platform_news(), made_new};
}

// A call on handle h: what is known of another file's end, or from before news, is dropped.
void calling_on(int16_t h) {
    if (end_known.handle != h || end_known.news != platform_news()) forget_end();
}

bool end_known_for(int16_t h) { return end_known.handle == h && end_known.handle >= 0; }

void init_handles() {
    if (handles_ready) return;
    for (int i = FIRST_FILE_HANDLE; i < MAX_HANDLES; ++i) handle_fd[i] = -1;
    handles_ready = true;
}

int fd_of(int16_t h) {
    init_handles();
    if (h < 0 || h >= MAX_HANDLES) return -1;
    return handle_fd[h];
}

uint16_t new_handle(int fd, int16_t* handle, handle_kind kind) {
    init_handles();
    for (int i = FIRST_FILE_HANDLE; i < MAX_HANDLES; ++i) {
        if (handle_fd[i] == -1) {
            handle_fd[i] = fd;
            handle_kinds[i] = kind;
            handle_pos[i] = 0;  // opened or created: at the start
            handle_reach[i] = 0;
            *handle = static_cast<int16_t>(i);
            return DOS_OK;
        }
    }
    ::close(fd);
    return DOS_TOO_MANY_OPEN;
}

// ---------------------------------------------------------------------------
// Character devices: a DOS name whose last part is a device's name, with or without an
// extension, in any folder that exists, is that device and never a file (the folder must
// exist, as "IF EXIST DIR\\NUL" relies on). Host paths ("/...") are always files.

enum class device_kind : uint8_t { none, nul, con, printer, serial };
struct dos_device {
    device_kind kind = device_kind::none;
    uint16_t unit = 0;  // LPT1 or COM1 is 0
};

struct device_name {
    const char* name;
    dos_device dev;
};
// clang-format off
const device_name device_table[] = {
    {"NUL", {device_kind::nul, 0}},      {"CON", {device_kind::con, 0}},
    {"PRN", {device_kind::printer, 0}},  {"AUX", {device_kind::serial, 0}},
    {"LPT1", {device_kind::printer, 0}}, {"LPT2", {device_kind::printer, 1}}, {"LPT3", {device_kind::printer, 2}},
    {"COM1", {device_kind::serial, 0}},  {"COM2", {device_kind::serial, 1}},  {"COM3", {device_kind::serial, 2}},
    {"COM4", {device_kind::serial, 3}},
};
// clang-format on

constexpr int DEVICE_FD = -2;  // handle_fd of a handle that is a device
dos_device handle_dev[MAX_HANDLES];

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
    return &handle_dev[h];
}

uint16_t open_device(const dos_device& dev, int16_t* handle) {
    init_handles();
    for (int i = FIRST_FILE_HANDLE; i < MAX_HANDLES; ++i) {
        if (handle_fd[i] == -1) {
            handle_fd[i] = DEVICE_FD;
            handle_dev[i] = dev;
            *handle = static_cast<int16_t>(i);
            return DOS_OK;
        }
    }
    return DOS_TOO_MANY_OPEN;
}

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

bool is_file_handle(int16_t h) { return h >= FIRST_FILE_HANDLE && h < MAX_HANDLES; }

off_t position(int16_t h, int fd) {
    if (is_file_handle(h) && handle_pos[h] >= 0) return static_cast<off_t>(handle_pos[h]);
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (is_file_handle(h) && pos >= 0) handle_pos[h] = pos;
    return pos;
}

void moved(int16_t h, int64_t pos) {
    if (is_file_handle(h)) handle_pos[h] = pos;
}

bool is_regular(int16_t h, int fd) {
    if (h >= FIRST_FILE_HANDLE && h < MAX_HANDLES && handle_kinds[h] != KIND_UNKNOWN)
        return handle_kinds[h] == KIND_REGULAR;
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::string host_path(std::string_view dos_name, uint16_t* err, lookup how, lookup_found* last);

// The resolved host path, or the DOS error of resolving it.
uint16_t resolve(const char* name, std::string* path, lookup how = lookup::full,
                 lookup_found* last = nullptr) {
    if (!name || !*name) return DOS_FILE_NOT_FOUND;
    uint16_t err = 0;
    *path = host_path(std::string_view(name), &err, how, last);
    if (err) return err;
    if (path->empty()) return DOS_FILE_NOT_FOUND;
    return DOS_OK;
}

// Whether another program holds a lock on the count bytes at the current position that
// conflicts with reading them (type F_RDLCK: a write lock) or writing them (F_WRLCK: any
// lock). Locks are advisory on the host; DOS's are mandatory, and refuse the call.
bool locked_against(int16_t h, int fd, uint16_t count, bool regular, short type) {
    if (count == 0 || !regular) return false;
    off_t pos = position(h, fd);
    if (pos < 0) return false;
    struct flock fl;
    auto ask = [&](int cmd) {
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = pos;
        fl.l_len = count;
        return ::fcntl(fd, cmd, &fl) == 0;
    };
#ifdef F_OFD_GETLK
    if (ask(F_OFD_GETLK)) return fl.l_type != F_UNLCK;
#endif
    if (ask(F_GETLK)) return fl.l_type != F_UNLCK;
    return false;
}

bool is_regular_file_handle(int16_t h) {
    return is_file_handle(h) && handle_kinds[h] == KIND_REGULAR;
}

// A read of a regular file at the handle's position.
uint16_t file_read_at(int16_t h, int fd, void* buf, uint16_t count, uint16_t* got) {
    const int64_t at = handle_pos[h];
    const bool known = end_known_for(h);
    if (count > 0 && known && at >= end_known.size) return DOS_OK;  // at its end: nothing
    if (!(known && end_known.made_new) && locked_against(h, fd, count, true, F_RDLCK))
        return DOS_ACCESS_DENIED;
    std::size_t total = 0;
    auto* p = static_cast<unsigned char*>(buf);
    while (total < count) {
        const ssize_t r = ::pread(fd, p + total, count - total,
                                  static_cast<off_t>(at + static_cast<int64_t>(total)));
        if (r < 0) {
            if (errno == EINTR) continue;
            if (total > 0) break;
            forget_end();
            return dos_error(errno);
        }
        if (r == 0) break;
        const bool whole = static_cast<std::size_t>(r) == count - total;
        total += static_cast<std::size_t>(r);
        if (!whole) break;  // a file gives less only at its end
    }
    const int64_t to = at + static_cast<int64_t>(total);
    handle_pos[h] = to;
    if (to > handle_reach[h]) handle_reach[h] = to;
    // A file gives less than was asked only at its end.
    if (total < count) know_end(h, to, known && end_known.made_new);
    else if (known && to > end_known.size) forget_end();  // it has grown since
    if (got) *got = static_cast<uint16_t>(total);
    return DOS_OK;
}

// A write to a regular file at the handle's position; a count of 0 sets the file's end there.
uint16_t file_write_at(int16_t h, int fd, const void* buf, uint16_t count, uint16_t* written) {
    const int64_t at = handle_pos[h];
    const bool known = end_known_for(h);
    const bool made_new = known && end_known.made_new;
    if (count == 0) {
        if (known && at == end_known.size) return DOS_OK;  // it ends there already
        if (::ftruncate(fd, static_cast<off_t>(at)) != 0) {
            forget_end();
            return dos_error(errno, true);
        }
        know_end(h, at, made_new);
        return DOS_OK;
    }
    if (!made_new && locked_against(h, fd, count, true, F_WRLCK)) return DOS_ACCESS_DENIED;
    std::size_t total = 0;
    auto* p = static_cast<const unsigned char*>(buf);
    while (total < count) {
        const ssize_t r = ::pwrite(fd, p + total, count - total,
                                   static_cast<off_t>(at + static_cast<int64_t>(total)));
        if (r < 0) {
            if (errno == EINTR) continue;
            // A full disk is a short count on DOS, not an error.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || total > 0) break;
            forget_end();
            return dos_error(errno, true);
        }
        if (r == 0) break;
        total += static_cast<std::size_t>(r);
    }
    const int64_t to = at + static_cast<int64_t>(total);
    handle_pos[h] = to;
    if (to > handle_reach[h]) handle_reach[h] = to;
    if (known) know_end(h, to > end_known.size ? to : end_known.size, made_new);
    if (written) *written = static_cast<uint16_t>(total);
    return DOS_OK;
}

// DOS wildcard match without case: '*' any run, '?' one character; "NAME.*" also
// matches NAME without an extension, as on DOS.
bool wild_match(std::string_view pat, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || ascii_upper(pat[p]) == ascii_upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else return false;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    if (p == pat.size()) return true;
    return pat.substr(p) == ".*";
}

}  // namespace

uint8_t dos_major_version() { return 5; }

namespace {

std::string host_path(std::string_view dos_name, uint16_t* err, lookup how, lookup_found* last) {
    if (err) *err = 0;
    std::string base;
    std::string_view rest = dos_name;
    // A mapped drive is a wall: ".." at its root is no way out of it. depth counts the
    // folders below the drive's root; walled is false for the host's own paths.
    bool walled = false;
    int depth = 0;
    // A drive's root must be a folder. The first part's lookup shows it is one when it finds
    // anything there; only when it finds nothing is the root itself asked.
    bool base_unchecked = false;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        char letter = ascii_upper(rest[0]);
        const char* root = drive_root(letter);
        if (!root) {
            if (err) *err = DOS_PATH_NOT_FOUND;
            return std::string();
        }
        rest.remove_prefix(2);
        base = root;
        walled = true;
        // "X:NAME" is relative to the drive's current directory: the host's cwd when that is
        // on the drive, else its root.
        std::string under;
        if (!rest.empty() && rest[0] != '\\' && rest[0] != '/' && cwd_under(root, &under)) {
            base = host_cwd();
            depth = folder_count(under);
        }
        base_unchecked = true;
    } else if (!rest.empty() && rest[0] == '/') {
        base = "/";
    } else if (!rest.empty() && rest[0] == '\\') {
        const char* c = drive_root('C');
        base = c ? c : "/";
        walled = c != nullptr;
        base_unchecked = true;
    } else if (const char* c = drive_root('C')) {
        // A relative name on drive C: (the host's cwd lies on it) stays on the drive.
        std::string under;
        if (cwd_under(c, &under)) {
            walled = true;
            depth = folder_count(under);
        }
    }
    // Relative names keep an empty base: the host resolves them against its cwd.

    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && rest[j] != '\\' && rest[j] != '/') ++j;
        if (j > i) parts.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    if (how == lookup::as_written && parts.empty()) return std::string();
    const bool ask = how != lookup::as_written;
    auto root_fails = [&] {
        if (err) *err = DOS_PATH_NOT_FOUND;
        return join(base, rest);
    };
    std::string path = base;
    // Whether path, the folder the next part is looked up in, is still to be shown to be one.
    bool unchecked = ask && base_unchecked;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // The folder on the way was not a folder: the rest of the name is kept as given.
        auto folder_fails = [&] {
            if (err) *err = DOS_PATH_NOT_FOUND;
            for (std::size_t m = k; m < parts.size(); ++m) path = join(path, parts[m]);
            return path;
        };
        const bool dots = parts[k] == "." || parts[k] == "..";
        if (unchecked && dots) {  // nothing is looked up in the folder for these
            unchecked = false;
            if (!is_dir(path)) return k == 0 ? root_fails() : folder_fails();
        }
        if (walled && parts[k] == "..") {
            if (depth == 0) {
                if (err) *err = DOS_PATH_NOT_FOUND;
                return path;
            }
            --depth;
        } else if (walled && parts[k] != ".") {
            ++depth;
        }
        if (!ask) {
            path = join(path, parts[k]);
            continue;
        }
        lookup_found found;
        const bool last_part = k + 1 == parts.size();
        std::string next =
            match_part(path, parts[k], !(last_part && how == lookup::full_for_create), &found);
        if (unchecked) {
            unchecked = false;
            if (!found.folder && !is_dir(path)) return k == 0 ? root_fails() : folder_fails();
        }
        path = std::move(next);
        if (!last_part) unchecked = true;
        else if (last) *last = found;
    }
    if (unchecked && !is_dir(path)) return root_fails();  // a root with no name after it
    if (path.empty()) path = ".";
    return path;
}

}  // namespace

std::string dos_host_path(std::string_view dos_name, uint16_t* err) {
    forget_end();
    return host_path(dos_name, err, lookup::full, nullptr);
}

uint16_t dos_open(const char* name, uint8_t mode, int16_t* handle) {
    forget_end();
    uint16_t dir_err;
    const dos_device dev = device_of(name, &dir_err);
    if (dev.kind != device_kind::none) return dir_err ? dir_err : open_device(dev, handle);
    int flags;
    switch (mode & 7) {
        case DOS_READ: flags = O_RDONLY; break;
        case DOS_WRITE: flags = O_WRONLY; break;
        case DOS_READ_WRITE: flags = O_RDWR; break;
        default: return DOS_INVALID_ACCESS;
    }
    // Sharing bits ask for deny-none at most: no lock is taken by an open.
    auto open_path = [flags](const std::string& p) {
        int f;
        do f = ::open(p.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        while (f < 0 && errno == EINTR);
        return f;
    };
    // The name as written first: where each of its parts is there as written, the lookup
    // part by part would come to this same path. Only when it is not there is it looked up.
    int fd = -1;
    if (name && *name) {
        uint16_t err = 0;
        const std::string written = host_path(name, &err, lookup::as_written, nullptr);
        if (err == DOS_OK && !written.empty()) fd = open_path(written);
    }
    if (fd < 0) {
        std::string path;
        if (uint16_t e = resolve(name, &path)) return e;
        fd = open_path(path);
        if (fd < 0) return dos_error(errno);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return new_handle(fd, handle, KIND_UNKNOWN);
    if (S_ISDIR(st.st_mode)) {  // DOS opens no directories
        ::close(fd);
        return DOS_ACCESS_DENIED;
    }
    const uint16_t e = new_handle(fd, handle, S_ISREG(st.st_mode) ? KIND_REGULAR : KIND_OTHER);
    // An empty size says nothing: the host's own files (/proc) show 0 and hold text.
    if (e == DOS_OK && S_ISREG(st.st_mode) && st.st_size > 0) {
        handle_reach[*handle] = st.st_size;
        know_end(*handle, st.st_size, false);
    }
    return e;
}

uint16_t dos_create(const char* name, int16_t* handle) {
    forget_end();
    uint16_t dir_err;
    const dos_device dev = device_of(name, &dir_err);
    if (dev.kind != device_kind::none) return dir_err ? dir_err : open_device(dev, handle);
    std::string path;
    lookup_found found;
    if (uint16_t e = resolve(name, &path, lookup::full_for_create, &found)) return e;
    int fd;
    forget_listings();
    if (found.absent) {
        // No such name in any case: made new, it is a regular file that nobody else has yet.
        // One that appeared meanwhile is opened as any existing one is.
        do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            const uint16_t e = new_handle(fd, handle, KIND_REGULAR);
            if (e == DOS_OK) know_end(*handle, 0, true);
            return e;
        }
        if (errno != EEXIST) return dos_error(errno);
    }
    do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return dos_error(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) return new_handle(fd, handle, KIND_UNKNOWN);
    return new_handle(fd, handle, S_ISREG(st.st_mode) ? KIND_REGULAR : KIND_OTHER);
}

uint16_t dos_read(int16_t handle, void* buf, uint16_t count, uint16_t* got) {
    calling_on(handle);
    if (got) *got = 0;
    if (const dos_device* d = device_at(handle))
        return device_read(*d, static_cast<unsigned char*>(buf), count, got);
    int fd = fd_of(handle);
    if (fd < 0) return DOS_INVALID_HANDLE;
    if (handle < FIRST_FILE_HANDLE)
        crt_flush_now();  // the host's own devices: what was shown comes first
    if (is_regular_file_handle(handle)) return file_read_at(handle, fd, buf, count, got);
    const bool regular = is_regular(handle, fd);
    if (locked_against(handle, fd, count, regular, F_RDLCK)) return DOS_ACCESS_DENIED;
    const off_t at = regular ? position(handle, fd) : -1;
    std::size_t total = 0;
    auto* p = static_cast<unsigned char*>(buf);
    while (total < count) {
        ssize_t r = ::read(fd, p + total, count - total);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (total > 0) break;
            moved(handle, -1);
            return dos_error(errno);
        }
        if (r == 0) break;
        const bool whole = static_cast<std::size_t>(r) == count - total;
        total += static_cast<std::size_t>(r);
        // A device gives what it has; a file gives less only at its end.
        if (!regular || !whole) break;
    }
    moved(handle, at >= 0 ? at + static_cast<int64_t>(total) : -1);
    if (got) *got = static_cast<uint16_t>(total);
    return DOS_OK;
}

uint16_t dos_write(int16_t handle, const void* buf, uint16_t count, uint16_t* written) {
    calling_on(handle);
    if (written) *written = 0;
    if (const dos_device* d = device_at(handle))
        return device_write(*d, static_cast<const unsigned char*>(buf), count, written);
    int fd = fd_of(handle);
    if (fd < 0) return DOS_INVALID_HANDLE;
    if (handle < FIRST_FILE_HANDLE) crt_flush_now();
    if (is_regular_file_handle(handle)) return file_write_at(handle, fd, buf, count, written);
    if (count == 0) {
        // A file handle's kind was found when it was opened; the devices are asked.
        bool regular = is_file_handle(handle) && handle_kinds[handle] == KIND_REGULAR;
        if (!is_file_handle(handle) || handle_kinds[handle] == KIND_UNKNOWN) {
            struct stat st;
            if (::fstat(fd, &st) != 0) return dos_error(errno, true);
            regular = S_ISREG(st.st_mode);
        }
        if (!regular) return DOS_OK;
        off_t pos = position(handle, fd);
        if (pos < 0) return dos_error(errno, true);
        if (::ftruncate(fd, pos) != 0) return dos_error(errno, true);
        return DOS_OK;
    }
    const bool regular = is_regular(handle, fd);
    if (locked_against(handle, fd, count, regular, F_WRLCK)) return DOS_ACCESS_DENIED;
    const off_t at = regular ? position(handle, fd) : -1;
    std::size_t total = 0;
    auto* p = static_cast<const unsigned char*>(buf);
    while (total < count) {
        ssize_t r = ::write(fd, p + total, count - total);
        if (r < 0) {
            if (errno == EINTR) continue;
            // A full disk is a short count on DOS, not an error.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || total > 0) break;
            moved(handle, -1);
            return dos_error(errno, true);
        }
        if (r == 0) break;
        total += static_cast<std::size_t>(r);
    }
    moved(handle, at >= 0 ? at + static_cast<int64_t>(total) : -1);
    if (written) *written = static_cast<uint16_t>(total);
    return DOS_OK;
}

uint16_t dos_seek(int16_t handle, int64_t offset, uint8_t method, int64_t* new_pos) {
    calling_on(handle);
    if (device_at(handle)) {  // a device is always at position 0
        if (new_pos) *new_pos = 0;
        return DOS_OK;
    }
    int fd = fd_of(handle);
    if (fd < 0) return DOS_INVALID_HANDLE;
    int whence;
    switch (method) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return DOS_INVALID_FUNCTION;
    }
    if (is_regular_file_handle(handle)) {
        // Where the handle goes is worked out here when the host could only agree: a place
        // from the start to as far as the file is known to have reached, from the end when
        // the end is known. Elsewhere the host is asked, from the start for a move from here
        // (its own position is not kept: reads and writes say where they go).
        int64_t base = 0;
        if (whence == SEEK_CUR) base = handle_pos[handle];
        const bool end_at_hand = whence == SEEK_END && end_known_for(handle);
        if (end_at_hand) base = end_known.size;
        if (whence != SEEK_END || end_at_hand) {
            if (offset > 0 && offset > INT64_MAX - base) return dos_error(EINVAL);
            const int64_t to = base + offset;
            if (to < 0) return dos_error(EINVAL);
            if (to <= handle_reach[handle]) {
                handle_pos[handle] = to;
                if (new_pos) *new_pos = to;
                return DOS_OK;
            }
            offset = to;
            whence = SEEK_SET;
        }
        const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
        if (r < 0) return dos_error(errno);
        handle_pos[handle] = r;
        if (r > handle_reach[handle]) handle_reach[handle] = r;
        if (new_pos) *new_pos = static_cast<int64_t>(r);
        return DOS_OK;
    }
    if (whence == SEEK_CUR && offset == 0 && is_file_handle(handle) && handle_pos[handle] >= 0) {
        if (new_pos) *new_pos = handle_pos[handle];  // where the handle is: nothing to ask
        return DOS_OK;
    }
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    moved(handle, r);
    if (r < 0) return dos_error(errno);
    if (new_pos) *new_pos = static_cast<int64_t>(r);
    return DOS_OK;
}

uint16_t dos_close(int16_t handle) {
    forget_end();
    if (device_at(handle)) {
        handle_fd[handle] = -1;
        handle_dev[handle] = dos_device();
        return DOS_OK;
    }
    int fd = fd_of(handle);
    if (fd < 0) return DOS_INVALID_HANDLE;
    if (handle < FIRST_FILE_HANDLE) return DOS_OK;  // the standard devices stay with the host
    handle_fd[handle] = -1;
    // On Linux the descriptor is gone even when close reports EINTR; never close it twice.
    if (::close(fd) != 0 && errno != EINTR) return dos_error(errno, true);
    return DOS_OK;
}

uint16_t dos_delete(const char* name) {
    forget_end();
    uint16_t dir_err;
    if (device_of(name, &dir_err).kind != device_kind::none)
        return dir_err ? dir_err : uint16_t{DOS_ACCESS_DENIED};
    std::string path;
    if (uint16_t e = resolve(name, &path)) return e;
    if (is_dir(path)) return DOS_ACCESS_DENIED;
    forget_listings();
    if (::unlink(path.c_str()) != 0) return dos_error(errno);
    return DOS_OK;
}

uint16_t dos_rename(const char* from, const char* to) {
    forget_end();
    uint16_t dir_err;
    if (device_of(from, &dir_err).kind != device_kind::none ||
        device_of(to, &dir_err).kind != device_kind::none)
        return DOS_ACCESS_DENIED;
    std::string src, dst;
    if (uint16_t e = resolve(from, &src)) return e;
    if (!exists(src)) return DOS_FILE_NOT_FOUND;
    uint16_t e = 0;
    dst = dos_host_path(to ? std::string_view(to) : std::string_view(), &e);
    if (e) return e;
    if (dst.empty()) return DOS_PATH_NOT_FOUND;
    forget_listings();
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return DOS_OK;
    if (errno != EINVAL && errno != ENOSYS) return dos_error(errno);
#endif
    if (exists(dst)) return DOS_ACCESS_DENIED;
    if (::rename(src.c_str(), dst.c_str()) != 0) return dos_error(errno);
    return DOS_OK;
}

uint16_t dos_replace(const char* from, const char* to) {
    forget_end();
    // What the lookups found of the two names as written serves for the questions below.
    std::string src, dst;
    lookup_found from_found, to_found;
    if (uint16_t e = resolve(from, &src, lookup::full, &from_found)) return e;
    struct stat src_entry;
    if (from_found.entry_known) src_entry = from_found.entry;
    else if (::lstat(src.c_str(), &src_entry) != 0) return DOS_FILE_NOT_FOUND;
    uint16_t e = 0;
    dst = host_path(to ? std::string_view(to) : std::string_view(), &e, lookup::full, &to_found);
    if (e) return e;
    if (dst.empty()) return DOS_PATH_NOT_FOUND;
    struct stat old_st = to_found.entry;
    const bool replacing = to_found.entry_known || ::lstat(dst.c_str(), &old_st) == 0;
    if (replacing) {
        // A link is the sysop's arrangement: renaming over it would cut it.
        if (!S_ISREG(old_st.st_mode)) return DOS_ACCESS_DENIED;
        struct stat new_st = src_entry;
        if (S_ISLNK(src_entry.st_mode) && ::stat(src.c_str(), &new_st) != 0)
            return dos_error(errno);
        // PCBoard may run as another user: the file must stay its, with its mode.
        const bool owner_differs = new_st.st_uid != old_st.st_uid || new_st.st_gid != old_st.st_gid;
        if (owner_differs && ::chown(src.c_str(), old_st.st_uid, old_st.st_gid) != 0)
            return DOS_ACCESS_DENIED;
        if ((owner_differs || (new_st.st_mode & 07777) != (old_st.st_mode & 07777)) &&
            ::chmod(src.c_str(), old_st.st_mode & 07777) != 0)
            return dos_error(errno);
    }
    forget_listings();
    if (::rename(src.c_str(), dst.c_str()) != 0) return dos_error(errno);
    return DOS_OK;
}

uint16_t dos_commit(int16_t handle) {
    calling_on(handle);
    if (device_at(handle)) return DOS_OK;
    int fd = fd_of(handle);
    if (fd < 0) return DOS_INVALID_HANDLE;
    // The disk may take a while: the caller has what was sent meanwhile, the sysop what was shown.
    hostline_flush_all();
    crt_flush_now();
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return dos_error(errno, true);
    return DOS_OK;
}

bool dos_at_known_end(int16_t handle) {
    calling_on(handle);
    return is_regular_file_handle(handle) && end_known_for(handle) &&
           handle_pos[handle] == end_known.size;
}

uint16_t dos_find_first(const char* name, uint8_t attributes) {
    forget_end();
    uint16_t dir_err;
    if (device_of(name, &dir_err).kind != device_kind::none) return dir_err;  // DOS finds a device
    std::string_view n = name ? std::string_view(name) : std::string_view();
    std::size_t cut = n.find_last_of("\\/:");
    std::string_view dir_part =
        cut == std::string_view::npos ? std::string_view() : n.substr(0, cut + 1);
    std::string_view pattern = cut == std::string_view::npos ? n : n.substr(cut + 1);
    if (pattern.empty()) return DOS_PATH_NOT_FOUND;
    std::string dir;
    uint16_t e = 0;
    if (dir_part.empty()) dir = ".";
    else {
        dir = dos_host_path(dir_part, &e);
        if (e) return e;
        if (dir.empty()) dir = ".";
    }
    if (!is_dir(dir)) return DOS_PATH_NOT_FOUND;
    bool wild = pattern.find_first_of("*?") != std::string_view::npos;
    if (pattern == "*.*") pattern = "*";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return dos_error(errno);
    bool found = false;
    while (struct dirent* ent = ::readdir(d)) {
        std::string_view en(ent->d_name);
        if (en == "." || en == "..") continue;
        if (!wild_match(pattern, en)) continue;
        bool hidden = en[0] == '.';  // the host's hidden files
        bool directory = is_dir(join(dir, en));
        // Plain files are always found; directories and hidden entries only when asked for.
        if (directory && !(attributes & 0x10)) continue;
        if (hidden && !(attributes & 0x02)) continue;
        found = true;
        break;
    }
    ::closedir(d);
    if (found) return DOS_OK;
    return wild ? DOS_NO_MORE_FILES : uint16_t{DOS_FILE_NOT_FOUND};
}

uint16_t dos_get_cwd(std::string* dos_dir) {
    forget_end();
    std::string rest;
    const char* c = drive_root('C');
    if (c && cwd_under(c, &rest)) {
        std::string r = "C:\\";
        for (char ch : rest) r += ch == '/' ? '\\' : ch;
        *dos_dir = r;
    } else {
        *dos_dir = host_cwd();
    }
    return DOS_OK;
}

std::string dos_truename(std::string_view name) {
    forget_end();
    // The start the parts hang from: "X:" for a drive, "" for the host's root.
    std::string root;
    std::string_view rest = name;
    std::vector<std::string> parts;
    auto add_parts = [&parts](std::string_view p) {
        std::size_t i = 0;
        while (i <= p.size()) {
            std::size_t j = i;
            while (j < p.size() && p[j] != '\\' && p[j] != '/') ++j;
            const std::string_view part = p.substr(i, j - i);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();  // the root has no parent
            } else if (!part.empty() && part != ".") {
                std::string up(part);
                for (char& c : up) c = ascii_upper(c);
                parts.push_back(up);
            }
            i = j + 1;
        }
    };
    // The current directory of a drive: the host's when it lies on that drive, else its root.
    auto add_cwd_of = [&add_parts](const char* drive_host_root) {
        std::string under;
        if (drive_host_root && cwd_under(drive_host_root, &under)) add_parts(under);
    };

    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        const char letter = ascii_upper(rest[0]);
        root = std::string(1, letter) + ":";
        rest.remove_prefix(2);
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) add_cwd_of(drive_root(letter));
    } else if (!rest.empty() && rest[0] == '/') {
        // A host path: on a mapped drive it is that drive's name for the same file (the
        // drive whose folder holds it most closely, when folders nest).
        const std::string host(rest);
        std::size_t best = 0;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const char* r = drive_root(letter);
            char* real = r ? ::realpath(r, nullptr) : nullptr;
            if (!real) continue;
            std::string top(real);
            std::free(real);
            if (top == "/") top.clear();  // the whole host is this drive
            const bool holds =
                host.size() >= top.size() && host.compare(0, top.size(), top) == 0 &&
                (host.size() == top.size() || host[top.size()] == '/' || host[top.size()] == '\\');
            if (holds && (root.empty() || top.size() > best)) {
                root = std::string(1, letter) + ":";
                best = top.size();
            }
        }
        if (!root.empty()) rest.remove_prefix(best);
    } else if (!rest.empty() && rest[0] == '\\') {
        if (drive_root('C')) root = "C:";
    } else {
        std::string cwd;
        dos_get_cwd(&cwd);
        if (cwd.size() >= 2 && cwd[1] == ':') {
            root = cwd.substr(0, 2);
            add_parts(std::string_view(cwd).substr(2));
        } else {
            add_parts(cwd);
        }
    }
    add_parts(rest);

    std::string out = root.empty() ? "/" : root + "\\";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += root.empty() ? '/' : '\\';
        out += parts[k];
    }
    return out;
}

uint16_t dos_chdir(const char* name) {
    forget_end();
    std::string path;
    uint16_t e = resolve(name, &path);
    if (e) return e == DOS_FILE_NOT_FOUND ? uint16_t{DOS_PATH_NOT_FOUND} : e;
    if (::chdir(path.c_str()) != 0) {
        uint16_t d = dos_error(errno);
        return d == DOS_FILE_NOT_FOUND ? uint16_t{DOS_PATH_NOT_FOUND} : d;
    }
    return DOS_OK;
}

const char* dos_getenv(const char* name) { return std::getenv(name); }

bool dos_same_file(const char* a, const char* b) {
    forget_end();
    std::string pa, pb;
    if (resolve(a, &pa) || resolve(b, &pb)) return false;
    if (pa == pb) return true;
    struct stat sa, sb;
    return ::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

uint16_t dos_lock_file(int16_t handle, bool lock, int wait_ms) {
    forget_end();
    if (device_at(handle)) return DOS_OK;  // nothing on a device for another program to share
    int fd = fd_of(handle);
    if (fd < 0) return DOS_INVALID_HANDLE;
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = lock ? F_WRLCK : F_UNLCK;
        fl.l_whence = SEEK_SET;  // from 0 to the end, however far the file grows
        int r = -1;
#ifdef F_OFD_SETLK
        r = ::fcntl(fd, F_OFD_SETLK, &fl);
        if (r != 0 && errno == EINVAL) r = ::fcntl(fd, F_SETLK, &fl);
#else
        r = ::fcntl(fd, F_SETLK, &fl);
#endif
        if (r == 0) return DOS_OK;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return dos_error(errno);
        // Real time, whatever the door's clock: the holder is another program.
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t waited =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= wait_ms) return DOS_LOCK_VIOLATION;
        hostline_flush_all();  // the caller sees what was sent while the door waits
        crt_flush_now();  // and the sysop what it showed
        struct timespec nap = {0, 5 * 1000 * 1000};
        ::nanosleep(&nap, nullptr);
    }
}
void dos_setenv(const char* name, const char* value) { ::setenv(name, value, 1); }

}  // namespace vextra
