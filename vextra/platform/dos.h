// The DOS under the door, provided by the host: files and names, the environment, the
// current directory. DOS memory is in platform/dosmem.h, the clock in platform/clock.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vextra/platform/dos_codes.h>

namespace vextra {

uint8_t dos_major_version();  // 3 or higher: sharing modes are available

// Resolves a DOS name to a host path: "\" or "/" between parts, drive letters through
// DOSDRIVE_X, "/..." a host path, each part matched exactly first and then without case.
// A part that does not exist keeps the name as given. err: 0, or 3 for an unmapped drive
// or a missing directory on the way.
std::string dos_host_path(std::string_view dos_name, uint16_t* err = nullptr);

// File calls: each returns 0 or a DOS error code. Handles are small integers like DOS's
// (0, 1, 2 are taken, files get 5 and up), each backed by a host descriptor.
uint16_t dos_open(const char* name, uint8_t mode, int16_t* handle);
uint16_t dos_create(const char* name, int16_t* handle);  // new or truncated, normal attribute
// A file that is not there yet (DOS 3's create new file): DOS_FILE_EXISTS when it is.
uint16_t dos_create_new(const char* name, int16_t* handle);
// Opens the file as it is, or creates it when it is missing (DOS 4's extended open with
// "open if it exists, create if not"), in one step: a file another program has just made
// is opened as it is, never truncated. *created says which it was.
uint16_t dos_open_or_create(const char* name, uint8_t mode, int16_t* handle, bool* created);
uint16_t dos_read(int16_t handle, void* buf, uint16_t count, uint16_t* got);
uint16_t dos_write(int16_t handle, const void* buf, uint16_t count,
                   uint16_t* written);  // count 0 sets the end of file
uint16_t dos_seek(int16_t handle, int64_t offset, uint8_t method,
                  int64_t* new_pos);  // 0 start, 1 current, 2 end
uint16_t dos_close(int16_t handle);
uint16_t dos_delete(const char* name);
uint16_t dos_rename(const char* from, const char* to);  // fails with 5 when the target exists
// Gives from the name to, replacing an existing to in one step (a reader finds the old
// file or the new one, never a mix). The new file takes the old one's permissions; when it
// could not also take its owner, nothing is renamed and the result is 5.
uint16_t dos_replace(const char* from, const char* to);
uint16_t dos_commit(int16_t handle);  // the file's data onto the disk (DOS 3.3 function 68h)
// Whether the handle is at the end of its regular file as the program knows that end now,
// without asking the host (false when only the host could say).
bool dos_at_known_end(int16_t handle);
uint16_t dos_find_first(const char* name,
                        uint8_t attributes);  // 0 when an entry is found, else 2/3/18
// A search through a folder's entries (find first and next with their DTA): each call that
// gives 0 fills in the next entry; 18 when there are no more.
struct dos_find {
    std::string name;  // the entry's own name
    uint8_t attributes = 0;  // 10h a directory
    uint16_t time = 0, date = 0;  // of the last write, packed as DOS packs them, local time
    uint32_t size = 0;  // bytes (4 GB and more show as FFFFFFFFh)
    std::vector<std::string> pending;  // the search's own: the entries still to give
    std::string folder;
};
uint16_t dos_find_first(const char* name, uint8_t attributes, dos_find* found);
uint16_t dos_find_next(dos_find* found);
uint16_t dos_get_cwd(
    std::string* dos_dir);  // current directory of the current drive, as a DOS name
uint16_t dos_chdir(const char* name);
// Whether two names are one file (the same host file, or the same name where none exists).
bool dos_same_file(const char* a, const char* b);
// Locks (or unlocks) the whole file, however far it grows, against other programs: 0, or
// 33 when another program still holds a lock on it after wait_ms of real time. A close
// gives the lock up.
uint16_t dos_lock_file(int16_t handle, bool lock, int wait_ms = 0);
// Whether the file open on the handle has lost its last name (another program deleted it):
// what is written there then reaches no one.
bool dos_handle_unlinked(int16_t handle);
// The canonical form of a name, as DOS's TRUENAME gives it: the drive ("X:\\"; a host path
// on a mapped drive as that drive), the current directory for a relative name, "." and ".."
// resolved, "\\" or "/" between parts, upper case. A name on no drive is a host path
// ("/..."). Nothing is looked up: the file need not exist.
std::string dos_truename(std::string_view name);

// The environment (the host's).
const char* dos_getenv(const char* name);  // nullptr when unset
void dos_setenv(const char* name, const char* value);  // for this program and what it starts

}  // namespace vextra
