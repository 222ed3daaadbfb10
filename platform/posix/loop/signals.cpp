// Signals: termination and interrupt end the call, a hang-up drops the
// caller's carrier, a resize redraws, and every other signal that would end
// the process gives the terminals and the line's descriptor flags back
// first.
#include "platform/posix/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

volatile sig_atomic_t posix_hangup = 0;
volatile sig_atomic_t posix_line_dropped = 0;
volatile sig_atomic_t posix_line_drops = 0;
volatile sig_atomic_t posix_resized = 0;

static int wake_pipe[2] = {-1, -1};
// A handler cannot log: what failed there is told later.
static volatile sig_atomic_t wake_error = 0;
// A wake-up once lost may be lost again: waits are then cut into short
// slices, as without the pipe.
static volatile sig_atomic_t wake_lost = 0;
static int installed = 0;

// Faults raised by an instruction: a handler found here (a sanitizer's) is
// chained to, as the fault recurs on return.
static const int fault_signals[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};

// The rest whose default action ends the process (the real-time signals
// too, added at install). Taken over only while they have that default: a
// handler of someone else's (a profiler's SIGPROF) is left alone.
// clang-format off
static const int ending_signals[] = {
    SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, SIGVTALRM, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
// clang-format on

static struct sigaction fatal_previous[NSIG];

void posix_wake(void)
{
    int saved = errno;
    if (wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t n;
        while ((n = posix_sys.write(wake_pipe[1], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n < 0 && errno != EAGAIN) {  // a full pipe wakes anyway
            wake_error = errno;
            wake_lost = 1;
        }
    }
    errno = saved;
}

// SIGTERM, SIGINT: the call ends.
static void on_end(int)
{
    posix_hangup = 1;
    posix_wake();
}

// SIGHUP: the caller is gone, as a modem's carrier drops; the kit ends the
// call on it while it watches the carrier, and a door that watches it
// itself sees it drop.
static void on_hangup(int)
{
    posix_line_dropped = 1;
    posix_line_drops = posix_line_drops + 1;
    posix_wake();
}

static void on_child(int)
{
    posix_wake();
}

static struct sigaction child_before;

void posix_signals_child(int on)
{
    if (!on) {
        sigaction(SIGCHLD, &child_before, nullptr);
        return;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_child;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, &child_before);
}

static void on_resize(int)
{
    posix_resized = 1;
    posix_wake();
}

static bool is_fault(int sig)
{
    for (int s : fault_signals)
        if (s == sig)
            return true;
    return false;
}

// Async-signal-safe throughout: the terminals and descriptors first, then
// the signal again with what it did before (the default: the end).
static void on_fatal(int sig, siginfo_t *info, void *)
{
    posix_replace_remove_in_signal();
    posix_console_restore_in_signal();
    posix_lines_restore_in_signal();
    posix_attach_remove_in_signal();
    if (sig > 0 && sig < NSIG)
        sigaction(sig, &fatal_previous[sig], nullptr);
    // A fault raised by an instruction recurs on return and reaches the
    // previous handler (the default, or a sanitizer's) as the original.
    bool from_kernel = info && info->si_code > 0;
    if (!(is_fault(sig) && from_kernel))
        raise(sig);  // blocked here, so delivered as the handler returns
}

void posix_catch_signal(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

static void install_fatal_handler(int sig, bool only_over_default)
{
    struct sigaction old;
    if (sig <= 0 || sig >= NSIG || sigaction(sig, nullptr, &old) != 0)
        return;
    if (old.sa_handler == SIG_IGN)
        return;  // an ignored signal stays ignored
    if (only_over_default && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL))
        return;
    fatal_previous[sig] = old;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sigaction(sig, &sa, nullptr);
}

static void install_fatal_handlers(void)
{
    for (int sig : fault_signals)
        install_fatal_handler(sig, false);
    for (int sig : ending_signals)
        install_fatal_handler(sig, true);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        install_fatal_handler(sig, true);
#endif
}

void posix_signals_install(void)
{
    if (installed)
        return;
    installed = 1;
    // Before the pipe: its ends must not become standard input and output.
    posix_std_fds_open();
    // Without a wake-up pipe (a blocking one could hold a handler), a wait
    // ends on the signal's EINTR alone.
    if (posix_sys.pipe(wake_pipe) != 0) {
        posix_log_errno("signals: no wake-up pipe");
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    for (int fd : wake_pipe) {
        int flags = fd < 0 ? 0 : posix_retry_fcntl(fd, F_GETFL, 0);
        if (fd >= 0 && (flags == -1 || posix_retry_fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
                        posix_retry_fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)) {
            posix_log_errno("signals: fcntl of the wake-up pipe, none used");
            posix_close_fd(wake_pipe[0]);
            posix_close_fd(wake_pipe[1]);
            wake_pipe[0] = wake_pipe[1] = -1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    posix_catch_signal(SIGHUP, on_hangup);
    posix_catch_signal(SIGTERM, on_end);
    // An interrupt ends the call as termination does (whatever the carrier
    // watch), unless the BBS started the door with it ignored (in the
    // background, say).
    struct sigaction old_int;
    if (sigaction(SIGINT, nullptr, &old_int) == 0 && old_int.sa_handler != SIG_IGN)
        posix_catch_signal(SIGINT, on_end);
    posix_catch_signal(SIGWINCH, on_resize);
    install_fatal_handlers();
}

int posix_wake_fd(void)
{
    return wake_pipe[0];
}

int posix_wake_sure(void)
{
    return wake_pipe[0] >= 0 && !wake_lost;
}

void posix_signals_report(void)
{
    if (int err = wake_error) {
        wake_error = 0;
        errno = err;
        posix_log_errno("signals: a wake-up did not reach the pipe");
    }
}

void posix_wake_drain(void)
{
    char buf[64];
    if (wake_pipe[0] < 0)
        return;
    for (;;) {
        ssize_t n = posix_sys.read(wake_pipe[0], buf, sizeof buf);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            posix_log_errno("signals: read of the wake-up pipe");
        return;
    }
}
