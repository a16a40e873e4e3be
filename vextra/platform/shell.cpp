// The sysop's shell: the terminal is handed to a command interpreter and taken back after.
#include <vextra/platform/shell.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vextra/platform/crt.h>
#include <vextra/platform/hostline.h>
#include <vextra/platform/signals.h>
#include <vextra/platform/wait.h>

namespace vextra {

int run_shell(const char* comspec) {
    // With the caller on standard input/output the host's terminal is the caller's line;
    // a shell there would be the caller's, not the sysop's.
    if (crt_headless()) return -1;

    std::string program = comspec != nullptr ? comspec : "";
    if (program.empty()) {
        const char* sh = std::getenv("SHELL");
        program = sh != nullptr && *sh != '\0' ? sh : "/bin/sh";
    }

    // The child reports a failed exec through this pipe; it closes unread on success.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;

    crt_suspend();
    hostline_flush_all();  // the caller sees what was sent before the program runs
    signals_hold_for_child();

    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        signals_defaults_in_child();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execvp(argv[0], argv);
        int err = errno;
        ssize_t w = ::write(report[1], &err, sizeof err);
        (void)w;
        ::_exit(127);
    }
    ::close(report[1]);

    int result = -1;
    if (pid > 0) {
        int child_err = 0;
        ssize_t got;
        do {
            got = ::read(report[0], &child_err, sizeof child_err);
        } while (got < 0 && errno == EINTR);
        int status = 0;
        pid_t w;
        do {
            w = ::waitpid(pid, &status, 0);
        } while (w < 0 && errno == EINTR);
        if (got <= 0 && w == pid)
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(report[0]);

    platform_note_news();  // the program may have changed any file
    signals_release_after_child();
    crt_resume();
    return result;
}

}  // namespace vextra
