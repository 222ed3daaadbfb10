// Giving the time slice away: block in poll() on the lines, the console,
// the socket for vn-attach and the signal pipe until input, a signal or the
// kernel's next deadline.
#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"

#include <errno.h>

// What stirred in one poll().
struct stirred {
    int wake, line, console, attach;
};

static stirred look(const struct pollfd *fds, int n, int console, int attach_from)
{
    stirred s = {0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        if (!fds[i].revents)
            continue;
        if (fds[i].fd == posix_wake_fd())
            s.wake = 1;
        else if (fds[i].fd == console)
            s.console = 1;
        else if (i >= attach_from)
            s.attach = 1;
        else
            s.line = 1;
    }
    return s;
}

static void wait_for_something(uint32_t deadline)
{
    for (;;) {
        if (posix_line_ready() || posix_console_ready() || posix_hangup)
            return;
        int64_t ms = posix_wait_ms(deadline);
        if (ms <= 0)
            return;
        if (ms > VN_WAIT_CAP_MS)
            ms = VN_WAIT_CAP_MS;
        // Without the wake-up pipe a hang-up signal that comes just before
        // poll() is seen only when it returns.
        if (posix_wake_fd() < 0 && ms > VN_WAIT_UNWOKEN_MS)
            ms = VN_WAIT_UNWOKEN_MS;
        int escape_ms = posix_console_timeout_ms();
        if (escape_ms >= 0 && escape_ms < ms)
            ms = escape_ms;
        int hello_ms = posix_attach_timeout_ms();
        if (hello_ms >= 0 && hello_ms < ms)
            ms = hello_ms;

        struct pollfd fds[VN_WAIT_FDS];
        int n = 0;
        if (posix_wake_fd() >= 0)
            fds[n++] = {posix_wake_fd(), POLLIN, 0};
        int console = posix_console_in();
        if (console >= 0)
            fds[n++] = {console, POLLIN, 0};
        n += posix_line_poll_fds(fds + n, VN_WAIT_FDS - n);
        int attach_from = n;
        n += posix_attach_poll_fds(fds + n, VN_WAIT_FDS - n);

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
            // enough to count as typed, or a connection to say hello.
            posix_console_pump();
            posix_attach_service();
            continue;
        }
        stirred s = look(fds, n, console, attach_from);
        if (s.wake) {
            posix_wake_drain();
            return;
        }
        if (s.line)
            return;  // the caller sent something or went away
        if (s.attach) {
            // A listing, an attach, keys or a resize from vn-attach, or room
            // for the frames that wait.
            posix_attach_service();
            posix_attach_draw();
        }
        // Return for a whole key, wait on for the rest of a sequence.
        if (s.console)
            posix_console_pump();
        if (posix_console_ready())
            return;
        if (s.console && posix_console_in() < 0)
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

// The page's beeps: whatever is typed waits, but vn-attach is answered and
// drawn on meanwhile, so the sysop hears them.
void plat_sleep(uint32_t deadline)
{
    posix_signals_install();
    posix_signals_report();
    posix_lines_push();
    plat_console_flush();
    int64_t ms;
    while (!posix_hangup && (ms = posix_wait_ms(deadline)) > 0) {
        struct pollfd fds[VN_WAIT_FDS];
        int n = 0;
        fds[n++] = {posix_wake_fd(), POLLIN, 0};
        n += posix_attach_poll_fds(fds + n, VN_WAIT_FDS - n);
        if (ms > VN_WAIT_CAP_MS)
            ms = VN_WAIT_CAP_MS;
        if (posix_wake_fd() < 0 && ms > VN_WAIT_UNWOKEN_MS)
            ms = VN_WAIT_UNWOKEN_MS;
        int hello_ms = posix_attach_timeout_ms();
        if (hello_ms >= 0 && hello_ms < ms)
            ms = hello_ms;
        int ready = posix_sys.poll(fds, n, static_cast<int>(ms));
        if (ready < 0) {
            if (errno != EINTR)
                posix_log_errno("sleep: poll");
            continue;
        }
        if (ready == 0) {
            posix_attach_service();
            continue;
        }
        if (fds[0].revents)
            posix_wake_drain();
        if (n > 1) {
            posix_attach_service();
            posix_attach_draw();
        }
    }
}

int plat_hung_up(void)
{
    return posix_hangup;
}
