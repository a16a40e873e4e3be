// Another program (a child process) that holds POSIX locks on regions of a file until let
// go, as another node's door or the BBS itself would: for the tests of locked files, from
// the platform's calls to whole runs of the door.
#pragma once
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

namespace fixture {

struct locks_elsewhere {
    struct region {
        short type;  // F_RDLCK or F_WRLCK
        off_t start, len;  // len 0: to the end, however far the file grows
    };
    pid_t child = -1;
    int ready[2] = {-1, -1}, go[2] = {-1, -1};

    // True once the child holds every region.
    bool take(const std::string& path, std::initializer_list<region> regions) {
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return false;
        child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            ::close(go[1]);  // the child ends when the test lets go or is gone
            int fd = ::open(path.c_str(), O_RDWR);
            char c = 'L';
            for (const region& r : regions) {
                struct flock fl {};
                fl.l_type = r.type;
                fl.l_whence = SEEK_SET;
                fl.l_start = r.start;
                fl.l_len = r.len;
                if (::fcntl(fd, F_SETLK, &fl) != 0) c = 'E';
            }
            if (::write(ready[1], &c, 1) != 1) ::_exit(2);
            if (::read(go[0], &c, 1) < 0) ::_exit(2);
            ::_exit(0);
        }
        char c = 0;
        return ::read(ready[0], &c, 1) == 1 && c == 'L';
    }

    // Lets the child go; its exit status.
    int release() {
        if (child <= 0) return -1;
        int status = 0;
        if (::write(go[1], "g", 1) != 1) return -1;
        ::waitpid(child, &status, 0);
        child = -1;
        return WEXITSTATUS(status);
    }

    ~locks_elsewhere() {
        release();
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            if (fd >= 0) ::close(fd);
    }
};

}  // namespace fixture
