#include <vextra/platform/signals.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <initializer_list>

namespace vextra {

namespace {

volatile sig_atomic_t breaks_waiting = 0;
volatile sig_atomic_t hangup_seen = 0;
volatile sig_atomic_t winch_seen = 0;
int wake_pipe[2] = {-1, -1};
void (*volatile fatal_restore)() = nullptr;

struct sigaction held_int {
}, held_quit{};
// Whether SIGINT is counted as a break as this program last set it. Only the platform sets
// signals (nothing above it speaks to the host), so this stays true until it holds SIGINT
// for a child.
bool int_counted = false;

void arrived() {
    if (wake_pipe[1] < 0) return;
    const int saved = errno;
    const char byte = 0;
    const ssize_t ignored = ::write(wake_pipe[1], &byte, 1);  // a full pipe wakes the wait too
    (void)ignored;
    errno = saved;
}
void on_sigint(int) {
    if (breaks_waiting < 1000) breaks_waiting = breaks_waiting + 1;
    arrived();
}
void on_sighup(int) {
    hangup_seen = 1;
    arrived();
}
void on_winch(int) {
    winch_seen = 1;
    arrived();
}

void on_fatal(int sig) {
    if (void (*restore)() = fatal_restore) restore();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void set(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

// Set and look in one call; what someone else had set is put back (rare).
void set_if_default(int sig, void (*handler)(int)) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(sig, &sa, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) ::sigaction(sig, &old, nullptr);
}

bool take(volatile sig_atomic_t& flag) {
    if (!flag) return false;
    flag = 0;
    return true;
}

}  // namespace

void signals_install() {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    set(SIGPIPE, SIG_IGN);
    set(SIGXFSZ, SIG_IGN);
    set(SIGINT, on_sigint);
    int_counted = true;
    set(SIGHUP, on_sighup);
}

void signals_install_break() {
    if (int_counted) return;
    set(SIGINT, on_sigint);
    int_counted = true;
}

void signals_catch_fatal(void (*restore)()) {
    fatal_restore = restore;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGQUIT})
        set_if_default(sig, on_fatal);
}

void signals_catch_winch() { set_if_default(SIGWINCH, on_winch); }

bool signals_take_break() {
    if (breaks_waiting <= 0) return false;
    breaks_waiting = breaks_waiting - 1;
    return true;
}

bool signals_take_hangup() { return take(hangup_seen); }

int signals_wake_fd() { return wake_pipe[0]; }

void signals_wake_drain() {
    char bytes[64];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], bytes, sizeof bytes) > 0) {}
}
bool signals_take_winch() { return take(winch_seen); }

void signals_hold_for_child() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    int_counted = false;
    ::sigaction(SIGINT, &ignore, &held_int);
    ::sigaction(SIGQUIT, &ignore, &held_quit);
}

void signals_release_after_child() {
    ::sigaction(SIGINT, &held_int, nullptr);
    ::sigaction(SIGQUIT, &held_quit, nullptr);
}

void signals_defaults_in_child() {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGCHLD, SIGWINCH, SIGTSTP})
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace vextra
