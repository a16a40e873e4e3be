// The platform's one waiting point: one poll() over every descriptor the sources offer.
#include <vextra/platform/wait.h>

#include <malloc.h>

#include <ctime>

#include <vextra/platform/clock.h>
#include <vextra/platform/hostline.h>
#include <vextra/platform/process_impl.h>
#include <vextra/platform/signals.h>

namespace vextra {

namespace {

// The first long sleep (a prompt waiting for the caller) comes after start-up has read the
// board's files: the heap it used and freed goes back to the host then, once, so a node that
// waits keeps only the pages it still holds. Later sleeps cost no system call for it.
void give_back_heap_once() {
    static bool given = false;
    if (given) return;
    given = true;
    ::malloc_trim(0);
}

struct source {
    wait_fill_fn fill;
    wait_done_fn done;
};
constexpr int MAX_SOURCES = 16;
constexpr int MAX_FDS = 64;
source sources[MAX_SOURCES];
int source_count = 0;
int64_t wake_within_ns = -1;  // the soonest a source wants to look again; -1 none
uint32_t news = 0;

}  // namespace

void platform_add_wait_source(wait_fill_fn fill, wait_done_fn done) {
    for (int i = 0; i < source_count; ++i)
        if (sources[i].fill == fill && sources[i].done == done) return;
    if (source_count < MAX_SOURCES) sources[source_count++] = {fill, done};
}

uint32_t platform_news() { return news; }
void platform_note_news() { ++news; }

void platform_wake_within_ns(int64_t ns) {
    if (ns < 0) ns = 0;
    if (wake_within_ns < 0 || ns < wake_within_ns) wake_within_ns = ns;
}

namespace {

// How long a wait may last: the time asked for, or up to a moment of clock_steady_ms.
enum class wait_end { after_ms, next_second, deadline };

void wait_for(int64_t ms, wait_end end, int64_t deadline) {
    if (ms < 0) ms = 0;
    ++news;
    // The program waits: what its lines gathered goes to the host first. When some went,
    // the wait only looks: the caller's loop sees at once that its transmitter has emptied.
    const bool sent = hostline_flush_all();
    struct pollfd fds[MAX_FDS];
    // A copy, so a source that registers another from its callback does not upset the walk.
    source list[MAX_SOURCES];
    int sources_now = source_count;
    for (int i = 0; i < sources_now; ++i) list[i] = sources[i];
    int first[MAX_SOURCES], count[MAX_SOURCES];
    int n = 0;
    wake_within_ns = -1;
    for (int i = 0; i < sources_now; ++i) {
        first[i] = n;
        // One place stays for the signals' wake pipe.
        int got = list[i].fill ? list[i].fill(fds + n, MAX_FDS - 1 - n) : 0;
        if (got < 0) got = 0;
        if (got > MAX_FDS - 1 - n) got = MAX_FDS - 1 - n;
        count[i] = got;
        n += got;
    }
    for (int i = 0; i < n; ++i) fds[i].revents = 0;

    // A fixed clock never sleeps: it looks once and moves by the time that was asked for,
    // so every waiting loop makes progress at once; waiting for the next second or for a
    // deadline, it moves a tick at most, so that a test's sources (which may set the clock)
    // see each tick go by. The moment is read after the sources have filled, for that reason.
    bool fixed = clock_is_fixed();
    if (end != wait_end::after_ms) {
        const int64_t now = clock_steady_ms();
        if (end == wait_end::next_second) {
            ms = 1000 - ((now % 1000) + 1000) % 1000;
        } else {
            // However far away: what can change before then wakes the wait (a source that
            // must look at something poll cannot watch asks for its own moment).
            ms = deadline > now ? deadline - now : 1;
            if (ms > INT32_MAX) ms = INT32_MAX;
        }
        if (fixed && ms > 55) ms = 55;
    }
    int64_t wait_ns = fixed || sent ? 0 : ms * 1000000;
    if (wake_within_ns >= 0 && wake_within_ns < wait_ns) wait_ns = wake_within_ns;
    struct timespec ts {
        static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)
    };
    // A signal that came since the caller last looked has put a byte in the wake pipe: the
    // wait ends at once, as it does for one that comes while it sleeps.
    const int wake_fd = signals_wake_fd();
    int watched = n;
    if (wake_fd >= 0) fds[watched++] = {wake_fd, POLLIN, 0};
    if (wait_ns >= 1000000000) give_back_heap_once();
    int r = ::ppoll(watched ? fds : nullptr, static_cast<nfds_t>(watched), &ts, nullptr);
    if (watched > n && fds[n].revents) signals_wake_drain();
    if (r < 0) {
        // Interrupted by a signal (a break, a hang-up): the wait ends early; nothing is ready.
        for (int i = 0; i < n; ++i) fds[i].revents = 0;
    }
    if (fixed) clock_advance_ms(ms);
    for (int i = 0; i < sources_now; ++i)
        if (list[i].done) list[i].done(fds + first[i], count[i]);
    deliver_pending_break();
}

}  // namespace

void platform_wait(int ms) { wait_for(ms, wait_end::after_ms, 0); }

void platform_wait_next_second() { wait_for(0, wait_end::next_second, 0); }

void platform_wait_until(int64_t deadline) { wait_for(0, wait_end::deadline, deadline); }

}  // namespace vextra
