// The event loop (loop.h): one poll() over every source's descriptors with
// the soonest of every deadline, then each source served with what poll()
// found for it, whatever ends the wait.
#include "platform/posix/loop/loop.h"

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"

#include <errno.h>

namespace {

// What the sources found in the last poll, for the wait's ends.
struct found {
    int woken;    // the wake-up pipe stirred
    int stirred;  // a line's descriptor stirred
};

found seen;

// The next time the socket for vn-attach gets a turn from the output path.
int64_t attach_turn_at;

// What plat_quiet found last: nothing new for `port` at `tick` until
// `until` (monotonic ns), the soonest moment a look could find news that no
// flag tells of. Every whole pass of the kernel ends it (posix_loop_turn),
// and so does every wait.
struct calm_spell {
    int64_t until;
    uint32_t tick;
    int port;
};
calm_spell calm;

int64_t none(int)
{
    return -1;
}

int64_t in_ms(int ms)
{
    return ms < 0 ? -1 : posix_now_ns() + int64_t{ms} * 1000000;
}

int any_stirred(const struct pollfd *fds, int n)
{
    for (int i = 0; i < n; i++)
        if (fds[i].revents)
            return 1;
    return 0;
}

// ---- the wake-up pipe: signals, the writers, a line found gone ------------------

int wake_watch(struct pollfd *fds, int room, int)
{
    if (posix_wake_fd() < 0 || room < 1)
        return 0;
    fds[0] = {posix_wake_fd(), POLLIN, 0};
    return 1;
}

void wake_serve(const struct pollfd *fds, int n, int, int64_t)
{
    if (any_stirred(fds, n)) {
        posix_wake_drain();
        seen.woken = 1;
    }
    posix_signals_report();
}

// ---- the local console: its keys, a partial sequence's timeout -------------------

int console_watch(struct pollfd *fds, int room, int ends)
{
    int fd = posix_console_in();
    if ((ends & POSIX_LOOP_SHELL) || fd < 0 || room < 1)
        return 0;
    fds[0] = {fd, POLLIN, 0};
    return 1;
}

int64_t console_due(int ends)
{
    return ends & POSIX_LOOP_SHELL ? -1 : in_ms(posix_console_timeout_ms());
}

void console_serve(const struct pollfd *fds, int n, int ends, int64_t now)
{
    if (ends & POSIX_LOOP_SHELL)
        return;
    int64_t due = console_due(ends);
    if (any_stirred(fds, n) || (due >= 0 && due <= now))
        posix_console_pump();
}

// ---- the caller's lines ------------------------------------------------------------

int lines_watch(struct pollfd *fds, int room, int ends)
{
    if (!(ends & (POSIX_LOOP_LINE | POSIX_LOOP_SHELL)))
        return 0;  // the bytes wait in the OS until the kit reads
    return posix_line_poll_fds(fds, room);
}

// A lead byte held for its continuation becomes a key at its time.
int64_t lines_due(int ends)
{
    return ends & POSIX_LOOP_LINE ? posix_lines_held_until() : -1;
}

void lines_serve(const struct pollfd *fds, int n, int ends, int64_t now)
{
    int64_t due = lines_due(ends);
    if (!any_stirred(fds, n) && due >= 0 && due <= now) {
        seen.stirred = 1;  // the look the kit makes next gives it up
        posix_lines_look_again();
        return;
    }
    if (!any_stirred(fds, n))
        return;
    if (ends & POSIX_LOOP_SHELL) {
        posix_lines_drop_input();
        return;
    }
    seen.stirred = 1;
    posix_lines_look_again();
}

// ---- the socket for vn-attach ----------------------------------------------------

int attach_watch(struct pollfd *fds, int room, int)
{
    posix_attach_watch();  // what the pass before changed, before the wait
    return posix_attach_poll_fds(fds, room);
}

int64_t attach_due(int)
{
    return in_ms(posix_attach_timeout_ms());
}

void attach_serve(const struct pollfd *fds, int n, int ends, int64_t now)
{
    int64_t due = attach_due(ends);
    if (!any_stirred(fds, n) && !(due >= 0 && due <= now))
        return;
    posix_attach_service();
    posix_attach_draw();
    attach_turn_at = now + VN_CONSOLE_UPDATE_GAP_NS;
}

struct source {
    // Adds the descriptors to watch in this wait; how many.
    int (*watch)(struct pollfd *fds, int room, int ends);
    // Its own next deadline (monotonic ns); -1 none.
    int64_t (*due)(int ends);
    // Acts on what poll() found among its descriptors, or on its deadline.
    void (*serve)(const struct pollfd *fds, int n, int ends, int64_t now);
};

const source sources[] = {
    {wake_watch, none, wake_serve},
    {console_watch, console_due, console_serve},
    {lines_watch, lines_due, lines_serve},
    {attach_watch, attach_due, attach_serve},
};
const int SOURCES = static_cast<int>(sizeof sources / sizeof sources[0]);

// The hang-ups by SIGHUP some wait that ends on a wake-up has been told of.
sig_atomic_t drops_told;

// What ends the wait without a poll, or 0.
int ready_now(const posix_loop_wait *w)
{
    if (posix_hangup)
        return POSIX_LOOP_HANGUP;
    // Its wake-up may have been taken by a wait that does not end on one
    // (the sysop's shell's): the next that does ends on it all the same,
    // and the kit's pass after it sees the carrier gone.
    if ((w->ends & POSIX_LOOP_WAKE) && posix_line_drops != drops_told) {
        drops_told = posix_line_drops;
        return POSIX_LOOP_WOKEN;
    }
    if ((w->ends & POSIX_LOOP_GONE) && posix_lines_gone())
        return POSIX_LOOP_LEFT;
    if ((w->ends & POSIX_LOOP_LINE) && posix_lines_news())
        return POSIX_LOOP_NEWS;
    if ((w->ends & POSIX_LOOP_KEY) && posix_console_ready())
        return POSIX_LOOP_KEYED;
    if (w->done && w->done(w->arg))
        return POSIX_LOOP_DONE;
    return 0;
}

// Milliseconds poll() may block: up to the soonest deadline, rounded up.
int timeout_ms(const posix_loop_wait *w, int64_t now)
{
    int64_t soonest = w->until_ns;
    for (const source &s : sources) {
        int64_t due = s.due(w->ends);
        if (due >= 0 && (soonest < 0 || due < soonest))
            soonest = due;
    }
    int64_t cap = posix_wake_sure() ? VN_WAIT_CAP_MS : VN_WAIT_UNWOKEN_MS;
    if (soonest < 0)
        return static_cast<int>(cap);
    int64_t ms = (soonest - now + 999999) / 1000000;
    return static_cast<int>(ms < 0 ? 0 : ms > cap ? cap : ms);
}

}  // namespace

int64_t posix_loop_until(uint32_t deadline)
{
    int64_t now = posix_now_ns();
    return now + posix_ms_until(static_cast<uint64_t>(now), deadline) * 1000000;
}

int posix_loop_run(const posix_loop_wait *w)
{
    calm.until = 0;
    posix_signals_install();
    for (;;) {
        posix_lines_prepare();
        int ready = ready_now(w);
        int64_t now = posix_now_ns();
        int ms = ready || (w->until_ns >= 0 && now >= w->until_ns) ? 0 : timeout_ms(w, now);

        struct pollfd fds[VN_WAIT_FDS];
        int from[SOURCES + 1];
        int n = 0;
        for (int i = 0; i < SOURCES; i++) {
            from[i] = n;
            n += sources[i].watch(fds + n, VN_WAIT_FDS - n, w->ends);
        }
        from[SOURCES] = n;
        seen = found{};
        int polled = posix_sys.poll(fds, static_cast<nfds_t>(n), ms);
        if (polled < 0) {
            if (errno == EINTR)
                continue;  // a signal: its flag is looked at first
            posix_log_errno("loop: poll");
            return ready ? ready : POSIX_LOOP_FAILED;
        }
        now = posix_now_ns();
        for (int i = 0; i < SOURCES; i++)
            sources[i].serve(fds + from[i], from[i + 1] - from[i], w->ends, now);
        if (ready || (ready = ready_now(w)) != 0)
            return ready;
        if ((w->ends & POSIX_LOOP_LINE) && seen.stirred)
            return POSIX_LOOP_NEWS;
        if ((w->ends & POSIX_LOOP_WAKE) && seen.woken)
            return POSIX_LOOP_WOKEN;
        if (w->until_ns >= 0 && now >= w->until_ns)
            return POSIX_LOOP_TIME;
    }
}

void posix_loop_turn(void)
{
    calm.until = 0;
    if (!posix_attach_listening())
        return;
    int64_t now = posix_now_ns();
    if (now < attach_turn_at)
        return;
    attach_turn_at = now + VN_CONSOLE_UPDATE_GAP_NS;
    // Its deadline has come: served whether or not a descriptor stirred
    // (every call there is non-blocking), so listings are answered and an
    // attached console is drawn on while the kit sends.
    posix_attach_service();
    posix_attach_draw();
}

// The first look after a whole pass asks every source; what it finds
// stands until the first of their own deadlines (the tick's end, the next
// drawing, the line's and the keyboard's next look), so most looks cost a
// reading of the clock (callgrind: 44 instructions a look against 125).
namespace {

// plat_quiet's look at every source, when the calm spell has ended.
__attribute__((noinline)) int look_for_news(int port, uint32_t tick, int64_t now)
{
    calm.until = 0;
    int64_t tick_end;
    if (posix_ticks_at(now, &tick_end) != tick)
        return 0;
    int64_t until = posix_console_draw_due();
    if (posix_attach_listening() && attach_turn_at < until)
        until = attach_turn_at;
    if (now >= until || plat_key_waiting())
        return 0;
    int64_t look = posix_console_look_due();
    if (look < until)
        until = look;
    if (port >= 0) {
        look = posix_line_quiet(port, now);
        if (look <= now)
            return 0;
        if (look < until)
            until = look;
    }
    calm = {until < tick_end ? until : tick_end, tick, port};
    return 1;
}

}  // namespace

int plat_quiet(int port, uint32_t tick)
{
    if (posix_hangup)
        return 0;
    // The look apart, so that the reading of the clock and the compare,
    // which is all most calls do, need no registers saved.
    int64_t now = posix_now_ns();
    if (now < calm.until && tick == calm.tick && port == calm.port)
        return 1;
    return look_for_news(port, tick, now);
}
