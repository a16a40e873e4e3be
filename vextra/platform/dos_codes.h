// The DOS error codes and open modes that file calls give and take: what a door compares a
// result with, or passes to file_open.
#pragma once
#include <cstdint>

namespace vextra {

// DOS error codes the system knows by number; other host errors pass their own errno.
enum : uint16_t {
    DOS_OK = 0,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_ACCESS_DENIED = 5,
    DOS_INVALID_HANDLE = 6,
    DOS_WRITE_PROTECTED = 19,  // a read-only file system
    DOS_LOCK_VIOLATION = 33,
    DOS_FILE_EXISTS = 80,
};

// Access modes of dos_open (low bits) and the sharing mode deny-none.
enum : uint8_t { DOS_READ = 0, DOS_WRITE = 1, DOS_READ_WRITE = 2, DOS_DENY_NONE = 0x40 };

}  // namespace vextra
