// DOS reads, writes, seeks and locks on handles: regular files by position (pread, pwrite)
// with other programs' locks seen as DOS's mandatory ones, devices and the host's own
// streams as they come.
#include <vextra/platform/dos.h>
#include <vextra/platform/dos_impl.h>

#include <vextra/platform/crt.h>
#include <vextra/platform/hostline.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vextra {

using namespace dos_detail;

namespace {

off_t position(int16_t h, int fd) {
    if (is_file_handle(h) && handles[h].pos >= 0) return static_cast<off_t>(handles[h].pos);
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (is_file_handle(h) && pos >= 0) handles[h].pos = pos;
    return pos;
}

void moved(int16_t h, int64_t pos) {
    if (is_file_handle(h)) handles[h].pos = pos;
}

bool is_regular(int16_t h, int fd) {
    if (h >= FIRST_FILE_HANDLE && h < MAX_HANDLES && handles[h].kind != KIND_UNKNOWN)
        return handles[h].kind == KIND_REGULAR;
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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

// A read of a regular file at the handle's position.
uint16_t file_read_at(int16_t h, int fd, void* buf, uint16_t count, uint16_t* got) {
    const int64_t at = handles[h].pos;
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
    handles[h].pos = to;
    if (to > handles[h].reach) handles[h].reach = to;
    // A file gives less than was asked only at its end.
    if (total < count) know_end(h, to, known && end_known.made_new);
    else if (known && to > end_known.size) forget_end();  // it has grown since
    if (got) *got = static_cast<uint16_t>(total);
    return DOS_OK;
}

// A write to a regular file at the handle's position; a count of 0 sets the file's end there.
uint16_t file_write_at(int16_t h, int fd, const void* buf, uint16_t count, uint16_t* written) {
    const int64_t at = handles[h].pos;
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
    handles[h].pos = to;
    if (to > handles[h].reach) handles[h].reach = to;
    if (known) know_end(h, to > end_known.size ? to : end_known.size, made_new);
    if (written) *written = static_cast<uint16_t>(total);
    return DOS_OK;
}

}  // namespace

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
        bool regular = is_file_handle(handle) && handles[handle].kind == KIND_REGULAR;
        if (!is_file_handle(handle) || handles[handle].kind == KIND_UNKNOWN) {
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
        if (whence == SEEK_CUR) base = handles[handle].pos;
        const bool end_at_hand = whence == SEEK_END && end_known_for(handle);
        if (end_at_hand) base = end_known.size;
        if (whence != SEEK_END || end_at_hand) {
            if (offset > 0 && offset > INT64_MAX - base) return dos_error(EINVAL);
            const int64_t to = base + offset;
            if (to < 0) return dos_error(EINVAL);
            if (to <= handles[handle].reach) {
                handles[handle].pos = to;
                if (new_pos) *new_pos = to;
                return DOS_OK;
            }
            offset = to;
            whence = SEEK_SET;
        }
        const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
        if (r < 0) return dos_error(errno);
        handles[handle].pos = r;
        if (r > handles[handle].reach) handles[handle].reach = r;
        if (new_pos) *new_pos = static_cast<int64_t>(r);
        return DOS_OK;
    }
    if (whence == SEEK_CUR && offset == 0 && is_file_handle(handle) && handles[handle].pos >= 0) {
        if (new_pos) *new_pos = handles[handle].pos;  // where the handle is: nothing to ask
        return DOS_OK;
    }
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    moved(handle, r);
    if (r < 0) return dos_error(errno);
    if (new_pos) *new_pos = static_cast<int64_t>(r);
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
           handles[handle].pos == end_known.size;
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

bool dos_handle_unlinked(int16_t handle) {
    forget_end();
    const int fd = fd_of(handle);
    if (fd < 0 || device_at(handle)) return false;
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

}  // namespace vextra
