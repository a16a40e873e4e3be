// DOS handles over host descriptors: the handle table, and the calls that make and end
// handles or change names (open, create, close, delete, rename, replace).
#include <vextra/platform/dos.h>
#include <vextra/platform/dos_impl.h>
#include <vextra/platform/sparse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace vextra {

namespace dos_detail {

SPARSE_BEGIN
SPARSE constinit dos_handle handles[MAX_HANDLES] = {};
SPARSE_END
known_end end_known;

namespace {

bool handles_ready = false;

// Handles 0-2 are the host's standard descriptors, set at the first look at the table.
void init_handles() {
    if (handles_ready) return;
    for (int i = 0; i < 3; ++i) handles[i].set_fd(i);
    handles_ready = true;
}

}  // namespace

int fd_of(int16_t h) {
    init_handles();
    if (h < 0 || h >= MAX_HANDLES) return -1;
    return handles[h].fd();
}

int16_t free_handle() {
    init_handles();
    for (int i = FIRST_FILE_HANDLE; i < MAX_HANDLES; ++i)
        if (handles[i].fd() == -1) return static_cast<int16_t>(i);
    return -1;
}

uint16_t new_handle(int fd, int16_t* handle, handle_kind kind) {
    const int16_t i = free_handle();
    if (i < 0) {
        ::close(fd);
        return DOS_TOO_MANY_OPEN;
    }
    handles[i].set_fd(fd);
    handles[i].kind = kind;
    handles[i].pos = 0;  // opened or created: at the start
    handles[i].reach = 0;
    *handle = i;
    return DOS_OK;
}

}  // namespace dos_detail

using namespace dos_detail;

namespace {

// The host's access for a DOS open mode (its low three bits); -1 for an access DOS does not
// have. Sharing bits ask for deny-none at most: no lock is taken by an open.
int access_flags(uint8_t mode) {
    switch (mode & 7) {
        case DOS_READ: return O_RDONLY;
        case DOS_WRITE: return O_WRONLY;
        case DOS_READ_WRITE: return O_RDWR;
        default: return -1;
    }
}

int open_retried(const std::string& path, int flags, mode_t perm = 0) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, perm);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A handle for a descriptor opened on a name that was there. DOS opens no directories. A
// regular file's size is known from here on, as far as its seeks and reads may rely on it.
uint16_t handle_for_opened(int fd, int16_t* handle) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return new_handle(fd, handle, KIND_UNKNOWN);
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return DOS_ACCESS_DENIED;
    }
    const uint16_t e = new_handle(fd, handle, S_ISREG(st.st_mode) ? KIND_REGULAR : KIND_OTHER);
    // An empty size says nothing: the host's own files (/proc) show 0 and hold text.
    if (e == DOS_OK && S_ISREG(st.st_mode) && st.st_size > 0) {
        handles[*handle].reach = st.st_size;
        know_end(*handle, st.st_size, false);
    }
    return e;
}

}  // namespace

uint16_t dos_open(const char* name, uint8_t mode, int16_t* handle) {
    forget_end();
    uint16_t dir_err;
    const dos_device dev = device_of(name, &dir_err);
    if (dev.kind != device_kind::none) return dir_err ? dir_err : open_device(dev, handle);
    const int flags = access_flags(mode);
    if (flags < 0) return DOS_INVALID_ACCESS;
    // The name as written first: where each of its parts is there as written, the lookup
    // part by part would come to this same path. Only when it is not there is it looked up.
    int fd = -1;
    if (name && *name) {
        uint16_t err = 0;
        const std::string written = host_path(name, &err, lookup::as_written, nullptr);
        if (err == DOS_OK && !written.empty()) fd = open_retried(written, flags);
    }
    if (fd < 0) {
        std::string path;
        if (uint16_t e = resolve(name, &path)) return e;
        fd = open_retried(path, flags);
        if (fd < 0) return dos_error(errno);
    }
    return handle_for_opened(fd, handle);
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
        fd = open_retried(path, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            const uint16_t e = new_handle(fd, handle, KIND_REGULAR);
            if (e == DOS_OK) know_end(*handle, 0, true);
            return e;
        }
        if (errno != EEXIST) return dos_error(errno);
    }
    fd = open_retried(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return dos_error(errno);
    return handle_for_opened(fd, handle);
}

uint16_t dos_create_new(const char* name, int16_t* handle) {
    forget_end();
    uint16_t dir_err;
    if (device_of(name, &dir_err).kind != device_kind::none)
        return dir_err ? dir_err : uint16_t{DOS_FILE_EXISTS};
    std::string path;
    lookup_found found;
    if (uint16_t e = resolve(name, &path, lookup::full_for_create, &found)) return e;
    // The name in another case is the same file to DOS.
    if (!found.absent && (found.entry_known || exists(path))) return DOS_FILE_EXISTS;
    forget_listings();
    const int fd = open_retried(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return errno == EEXIST ? uint16_t{DOS_FILE_EXISTS} : dos_error(errno);
    const uint16_t e = new_handle(fd, handle, KIND_REGULAR);
    if (e == DOS_OK) know_end(*handle, 0, true);
    return e;
}

uint16_t dos_open_or_create(const char* name, uint8_t mode, int16_t* handle, bool* created) {
    forget_end();
    *created = false;
    uint16_t dir_err;
    const dos_device dev = device_of(name, &dir_err);
    if (dev.kind != device_kind::none) return dir_err ? dir_err : open_device(dev, handle);
    const int flags = access_flags(mode);
    if (flags < 0) return DOS_INVALID_ACCESS;
    // An open of the file that is there, or an exclusive create of one that is not: never a
    // create that could truncate. Each can lose a race with another program that makes or
    // removes the name meanwhile; the other then wins on the next round.
    for (int round = 0; round < 16; ++round) {
        std::string path;
        lookup_found found;
        if (uint16_t e = resolve(name, &path, lookup::full_for_create, &found)) return e;
        if (!found.absent) {
            const int fd = open_retried(path, flags);
            if (fd >= 0) return handle_for_opened(fd, handle);
            if (errno != ENOENT) return dos_error(errno);
        }
        forget_listings();
        const int fd = open_retried(path, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            *created = true;
            return new_handle(fd, handle, KIND_REGULAR);
        }
        if (errno != EEXIST) return dos_error(errno);
    }
    return DOS_ACCESS_DENIED;
}

uint16_t dos_close(int16_t handle) {
    forget_end();
    if (device_at(handle)) {
        close_device(handle);
        return DOS_OK;
    }
    int fd = fd_of(handle);
    if (fd < 0) return DOS_INVALID_HANDLE;
    if (handle < FIRST_FILE_HANDLE) return DOS_OK;  // the standard devices stay with the host
    handles[handle].set_fd(-1);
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

}  // namespace vextra
