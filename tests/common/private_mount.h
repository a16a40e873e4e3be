// Mounts of a test's own: a folder made read-only where it is (a bind mount), or a small
// file system put over it that a test can fill. They are made in a mount namespace of the
// test process's own, which the programs it runs share and nothing else sees, and taken
// away again when the object goes. Where the test may not mount (no privilege, no
// namespaces), why() says so and the test skips.
#pragma once
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fixture {

class private_mount {
  public:
    enum kind { read_only, small_tmpfs };
    // small_tmpfs: a tmpfs of size bytes over dir, hiding what dir held.
    private_mount(const std::string& dir, kind k, std::size_t size = 0) : dir_(dir) {
        static bool own_namespace = false;
        if (!own_namespace) {
            if (::unshare(CLONE_NEWNS) != 0) {
                fail("unshare(CLONE_NEWNS)");
                return;
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                fail("making / private");
                return;
            }
            own_namespace = true;
        }
        if (k == read_only) {
            if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                fail("bind mount");
                return;
            }
            mounted_ = true;
            if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
                fail("read-only remount");
                return;
            }
        } else {
            const std::string opts = "size=" + std::to_string(size);
            if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
                fail("tmpfs mount");
                return;
            }
            mounted_ = true;
        }
    }
    ~private_mount() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    private_mount(const private_mount&) = delete;
    private_mount& operator=(const private_mount&) = delete;

    // Empty when the mount is in place, else why it is not.
    const std::string& why() const { return why_; }

  private:
    void fail(const char* what) { why_ = std::string(what) + ": " + std::strerror(errno); }
    std::string dir_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace fixture
