// Giving the time slice away: block in poll() on the lines, the console and
// the signal pipe until input, a signal or the kernel's next deadline.
#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"

#include <errno.h>

static void wait_for_something(uint32_t deadline)
{
    for (;;) {
        if (posix_line_ready() || posix_console_ready())
            return;
        int64_t ms = posix_wait_ms(deadline);
        if (ms <= 0)
            return;
        if (ms > VN_WAIT_CAP_MS)
            ms = VN_WAIT_CAP_MS;
        int escape_ms = posix_console_timeout_ms();
        if (escape_ms >= 0 && escape_ms < ms)
            ms = escape_ms;

        struct pollfd fds[VN_WAIT_FDS];
        int n = 0;
        if (posix_wake_fd() >= 0)
            fds[n++] = {posix_wake_fd(), POLLIN, 0};
        int console = posix_console_in();
        if (console >= 0)
            fds[n++] = {console, POLLIN, 0};
        n += posix_line_poll_fds(fds + n, VN_WAIT_FDS - n);

        int ready = posix_sys.poll(fds, n, static_cast<int>(ms));
        if (ready < 0) {
            // EINTR: a signal, so the kit looks at the line again; anything
            // else, the kit's next wait asks again.
            if (errno != EINTR)
                posix_log_errno("wait: poll");
            return;
        }
        if (ready == 0) {
            // Time is up, or a held-back escape sequence has waited long
            // enough to count as typed.
            posix_console_pump();
            continue;
        }
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == posix_wake_fd()) {
                posix_wake_drain();
                return;
            }
            if (fds[i].fd != console)
                return;  // the caller sent something or went away
        }
        // Only the console: return for a whole key, wait on for the rest
        // of a sequence.
        posix_console_pump();
        if (posix_console_ready())
            return;
        if (posix_console_in() < 0)
            return;
    }
}

void plat_wait(uint32_t deadline)
{
    posix_signals_install();
    posix_signals_report();
    posix_lines_push();
    plat_console_flush();
    wait_for_something(deadline);
    posix_lines_look_again();
    posix_console_look_again();
}

void plat_sleep(uint32_t deadline)
{
    posix_signals_install();
    posix_signals_report();
    posix_lines_push();
    plat_console_flush();
    int64_t ms;
    while (!posix_hangup && (ms = posix_wait_ms(deadline)) > 0) {
        struct pollfd wake = {posix_wake_fd(), POLLIN, 0};
        if (ms > VN_WAIT_CAP_MS)
            ms = VN_WAIT_CAP_MS;
        int ready = posix_sys.poll(&wake, 1, static_cast<int>(ms));
        if (ready > 0)
            posix_wake_drain();
        else if (ready < 0 && errno != EINTR)
            posix_log_errno("sleep: poll");
    }
}

int plat_hung_up(void)
{
    return posix_hangup;
}
