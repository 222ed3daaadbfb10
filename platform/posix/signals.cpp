// Signals: hang-up and termination end the call through its carrier,
// a resize redraws, a fatal signal gives the terminals back first.
#include "platform/posix/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

volatile sig_atomic_t posix_hangup = 0;
volatile sig_atomic_t posix_resized = 0;

static int wake_pipe[2] = {-1, -1};
// A handler cannot log: what failed there is told later.
static volatile sig_atomic_t wake_error = 0;
static int installed = 0;

static const int fatal_signals[] = {SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};
enum { FATAL_COUNT = sizeof fatal_signals / sizeof fatal_signals[0] };
static struct sigaction fatal_previous[FATAL_COUNT];

void posix_wake(void)
{
    int saved = errno;
    if (wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t n;
        while ((n = posix_sys.write(wake_pipe[1], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n < 0 && errno != EAGAIN)  // a full pipe wakes anyway
            wake_error = errno;
    }
    errno = saved;
}

static void on_hangup(int)
{
    posix_hangup = 1;
    posix_wake();
}

static void on_resize(int)
{
    posix_resized = 1;
    posix_wake();
}

static int fatal_index(int sig)
{
    for (int i = 0; i < FATAL_COUNT; i++)
        if (fatal_signals[i] == sig)
            return i;
    return -1;
}

static void on_fatal(int sig, siginfo_t *info, void *)
{
    posix_replace_remove_in_signal();
    posix_console_restore_in_signal();
    posix_lines_restore_in_signal();
    posix_attach_remove_in_signal();
    int i = fatal_index(sig);
    if (i >= 0)
        sigaction(sig, &fatal_previous[i], nullptr);
    // A fault raised by an instruction recurs on return and reaches the
    // previous handler (the default, or a sanitizer's) as the original.
    bool from_kernel = info && info->si_code > 0;
    bool synchronous = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (!(synchronous && from_kernel))
        raise(sig);
}

static void install_flag_handler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

static void install_fatal_handlers(void)
{
    for (int i = 0; i < FATAL_COUNT; i++) {
        struct sigaction old;
        if (sigaction(fatal_signals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // an ignored signal stays ignored
        fatal_previous[i] = old;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_fatal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;
        sigaction(fatal_signals[i], &sa, nullptr);
    }
}

void posix_signals_install(void)
{
    if (installed)
        return;
    installed = 1;
    // Without a wake-up pipe (a blocking one could hold a handler), a wait
    // ends on the signal's EINTR alone.
    if (pipe(wake_pipe) != 0) {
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
    install_flag_handler(SIGHUP, on_hangup);
    install_flag_handler(SIGTERM, on_hangup);
    install_flag_handler(SIGWINCH, on_resize);
    install_fatal_handlers();
}

int posix_wake_fd(void)
{
    return wake_pipe[0];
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
    while (posix_sys.read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}
