// The process: standard output, the sysop's command interpreter on the
// local terminal, and the exit that gives the terminals back.
#include "platform/platform.h"
#include "platform/posix/loop/loop.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int posix_write_all(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = posix_sys.write(fd, p, len);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the open file non-blocking (a line on the same tty).
            struct pollfd pfd = {fd, POLLOUT, 0};
            int ready = posix_sys.poll(&pfd, 1, VN_WRITE_ALL_WAIT_MS);
            if (ready == 0)
                errno = ETIMEDOUT;
            if (ready == 0 || (ready < 0 && errno != EINTR && errno != EAGAIN))
                return 0;
        } else {
            if (n == 0)
                errno = EIO;  // takes nothing and says no more
            return 0;
        }
    }
    return 1;
}

// The descriptors open when the process began, before the door opened
// any of its own (the wake-up pipe, the log, the socket for vn-attach):
// only one of those can be a line the BBS passed. A number past the table
// is taken as given, as the door's own take the lowest free numbers.
static uint8_t given_fds[VN_GIVEN_FDS / 8];
static int given_noted = 0;

static void note_given(int fd)
{
    if (fd >= 0 && fd < VN_GIVEN_FDS)
        given_fds[fd / 8] = static_cast<uint8_t>(given_fds[fd / 8] | 1u << (fd % 8));
}

// The list of the process's descriptors where there is one; else every
// number up to the limit asked. Neither goes through the call table: a
// test's failing call must not make the BBS's line look like the door's.
static void note_given_now(void)
{
    memset(given_fds, 0, sizeof given_fds);
    if (DIR *d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (struct dirent *e = readdir(d)) {
            char *end = nullptr;
            long fd = strtol(e->d_name, &end, 10);
            if (end != e->d_name && !*end && fd != own && fd >= 0 && fd < VN_GIVEN_FDS)
                note_given(static_cast<int>(fd));
        }
        closedir(d);
        return;
    }
    struct rlimit lim;
    long top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < VN_GIVEN_FDS ? static_cast<long>(lim.rlim_cur)
                                                                                  : VN_GIVEN_FDS;
    for (int fd = 0; fd < top; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            note_given(fd);
}

void posix_fds_note_given(void)
{
    if (given_noted)
        return;
    given_noted = 1;
    note_given_now();
}

void posix_fds_note_given_again(void)
{
    given_noted = 1;
    note_given_now();
}

int posix_fd_given(int fd)
{
    if (fd < 0)
        return 0;
    if (!given_noted || fd >= VN_GIVEN_FDS)
        return 1;
    return (given_fds[fd / 8] >> (fd % 8)) & 1;
}

// Which standard descriptors were closed when the door started, for the log.
static int std_fds_closed = 0;

void posix_std_fds_open(void)
{
    // First of all: what the BBS passed, before /dev/null or anything else
    // of the door's takes a number.
    posix_fds_note_given();
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one; no close-on-exec, as a
        // child's standard descriptors they stay.
        int null_fd = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null_fd < 0)
            null_fd = open("/", O_RDONLY);  // no /dev: at least the number is taken
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
        std_fds_closed |= 1 << fd;
    }
}

void plat_process_init(void)
{
    posix_std_fds_open();
    posix_signals_install();
    static const char *const names[] = {"input", "output", "error"};
    for (int fd = 0; fd <= 2; fd++)
        if (std_fds_closed & (1 << fd))
            posix_log("standard %s was closed; /dev/null in its place", names[fd]);
    std_fds_closed = 0;
}

void plat_stdout(const char *text)
{
    if (text && !posix_write_all(1, text, strlen(text)))
        posix_log_errno("standard output: write");
}

void plat_stderr(const char *text)
{
    struct stat out, err;
    if (!text)
        return;
    if (posix_retry_fstat(2, &err) != 0) {
        posix_log_errno("standard error: fstat");
        return;
    }
    if (posix_retry_fstat(1, &out) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino)
        return;  // the same terminal or file: it has the text already
    if (!posix_write_all(2, text, strlen(text)))
        posix_log_errno("standard error: write");
}

// COMSPEC, else SHELL, else /bin/sh: a BBS may start the door with an
// environment of its own making that has neither (ENiGMA's env:).
const char *plat_shell(void)
{
    const char *shell = getenv("COMSPEC");
    if (!shell || !*shell)
        shell = getenv("SHELL");
    if (shell && *shell)
        return shell;
    static const char fallback[] = "/bin/sh";
    if (access(fallback, X_OK) == 0) {
        posix_log("shell: neither COMSPEC nor SHELL is set: %s", fallback);
        return fallback;
    }
    posix_log_errno("shell: neither COMSPEC nor SHELL is set, and %s cannot be run", fallback);
    return nullptr;
}

static int runs_directly(const char *command)
{
    struct stat st;
    return stat(command, &st) == 0 && S_ISREG(st.st_mode) && access(command, X_OK) == 0;
}

// What the door does with SIGINT and SIGQUIT while the command runs, and
// what they did before (the child gets that back).
struct shell_signals {
    struct sigaction interrupt, quit;
};

// In the child: the console on 0, 1 and 2, signals as a new program
// expects them, then the interpreter itself or a command line for sh. What
// stops it goes back through `report` as the errno and the step; an exec
// that succeeds closes it.
[[noreturn]] static void exec_child(const char *command, int in, int out, int report, const shell_signals *before)
{
    int step = 0;  // 0 dup2, 1 exec
    if (posix_retry_dup2(in, 0) >= 0 && posix_retry_dup2(out, 1) >= 0 && posix_retry_dup2(out, 2) >= 0) {
        signal(SIGPIPE, SIG_DFL);
        sigaction(SIGINT, &before->interrupt, nullptr);  // a handler becomes the default at exec
        sigaction(SIGQUIT, &before->quit, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (runs_directly(command))
            posix_execl(command, command, static_cast<char *>(nullptr));
        else
            posix_execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        step = 1;
    }
    int why[2] = {errno, step};
    if (report >= 0) {
        ssize_t ignored = posix_sys.write(report, why, sizeof why);
        (void)ignored;
    }
    _exit(127);
}

// A pipe that an exec closes, for the child to say why it did not get
// there; -1 in both when there is none (the shell then runs untold).
static void report_pipe(int fds[2])
{
    if (posix_sys.pipe(fds) != 0) {
        posix_log_errno("shell: pipe");
        fds[0] = fds[1] = -1;
        return;
    }
    for (int i = 0; i < 2; i++)
        if (posix_retry_fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            posix_log_errno("shell: fcntl FD_CLOEXEC");
            posix_close_fd(fds[0]);
            posix_close_fd(fds[1]);
            fds[0] = fds[1] = -1;
            return;
        }
}

// What the child said before its exec; 1 when it got there.
static int child_started(int report, const char *command)
{
    if (report < 0)
        return 1;
    int why[2];
    ssize_t n;
    while ((n = posix_sys.read(report, why, sizeof why)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        posix_log_errno("shell: read of what its start said");
    if (posix_close_fd(report) != 0)
        posix_log_errno("shell: close");
    if (n != static_cast<ssize_t>(sizeof why))
        return 1;
    errno = why[0];
    posix_log_errno("shell: %s %s", why[1] ? "exec of" : "dup2 for", command);
    return 0;
}

struct shell_child {
    pid_t pid;
    int ended;
};

static int shell_ended(void *arg)
{
    shell_child *c = static_cast<shell_child *>(arg);
    int status;
    pid_t r;
    while (!c->ended && (r = posix_waitpid(c->pid, &status, WNOHANG)) != 0) {
        if (r == c->pid || errno != EINTR)
            c->ended = 1;
    }
    return c->ended;
}

// Waits in the event loop for the shell to end: 1 when it has. A hang-up
// signal or the caller's going ends the wait first (0): the BBS wants its
// node back, and the call ends now; the shell is the sysop's, so nothing
// is sent to it, and it goes on with the terminal as it has it.
static int wait_for_shell(pid_t pid)
{
    shell_child c = {pid, 0};
    // A caller gone before the wait began (the shell may print before the
    // door gets here) ends it as much as one who goes during it.
    posix_loop_wait w = {-1, POSIX_LOOP_SHELL | POSIX_LOOP_GONE, shell_ended, &c};
    int why;
    while ((why = posix_loop_run(&w)) == POSIX_LOOP_FAILED) {
    }
    if (why == POSIX_LOOP_DONE)
        return 1;
    posix_log("shell: the call ends while the sysop's shell (pid %ld) runs (%s); the shell goes on",
              static_cast<long>(pid), why == POSIX_LOOP_HANGUP ? "hung up by signal" : "the caller is gone");
    return 0;
}

int plat_spawn(const char *command)
{
    if (!command || !*command) {
        posix_log("shell: no command to run");
        return 0;
    }
    int in = posix_console_in(), out = posix_console_out();
    if (in < 0 || out < 0) {
        posix_log("shell: %s, on vn-attach's terminal", command);
        int ran = posix_attach_spawn(command);
        if (!ran)
            posix_log("shell: %s not run: no terminal of the sysop's (none of the door's, no vn-attach "
                      "attached) or a command too long for vn-attach",
                      command);
        return ran;
    }
    posix_log("shell: %s, on the door's terminal", command);
    plat_console_flush();
    posix_console_cooked();
    // As system() does: the sysop's Ctrl-C or Ctrl-\ in the shell is for
    // the command (which shares the door's process group), not the door.
    shell_signals before;
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &before.interrupt);
    sigaction(SIGQUIT, &ignore, &before.quit);
    int report[2];
    report_pipe(report);
    posix_signals_child(1);
    pid_t pid = posix_sys.fork();
    if (pid == 0)
        exec_child(command, in, out, report[1], &before);  // the exec closes the read end
    if (report[1] >= 0 && posix_close_fd(report[1]) != 0)
        posix_log_errno("shell: close");
    int started = pid > 0;
    if (!started) {
        posix_log_errno("shell: fork");
        if (report[0] >= 0)
            posix_close_fd(report[0]);
    } else {
        started = child_started(report[0], command);
        if (!wait_for_shell(pid)) {
            posix_signals_child(0);
            sigaction(SIGINT, &before.interrupt, nullptr);
            sigaction(SIGQUIT, &before.quit, nullptr);
            posix_console_leave();
            return started;
        }
    }
    posix_signals_child(0);
    sigaction(SIGINT, &before.interrupt, nullptr);
    sigaction(SIGQUIT, &before.quit, nullptr);
    posix_console_raw();
    return started;
}

[[noreturn]] void plat_exit(int code)
{
    posix_signals_report();
    posix_lines_close();
    posix_attach_end(code & 0xFF);
    posix_console_close();
    exit(code & 0xFF);
}
