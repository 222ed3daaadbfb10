// The system calls the POSIX layer makes, in one table a test may replace
// to make any of them fail; and the retries of those a signal can cut short.
#include "platform/posix/posix.h"

#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Each call as a function of its own: the variadic ones (open, fcntl,
// ioctl) then take fixed arguments, and a call the C library makes a
// macro or an inline wrapper still has an address.
#define POSIX_SYSCALL(type, name, parameters, arguments) \
    static type sys_##name parameters \
    { \
        return ::name arguments; \
    }
#include "platform/posix/syscalls.def"
#undef POSIX_SYSCALL

const posix_syscalls posix_sys_system = {
#define POSIX_SYSCALL(type, name, parameters, arguments) .name = sys_##name,
#include "platform/posix/syscalls.def"
#undef POSIX_SYSCALL
};

// A writable copy of the table above. The retries below read their entry from it at each attempt,
// so a replaced one counts from the next call on.
posix_syscalls posix_sys = posix_sys_system;

// `call` made again while it fails with EINTR.
template <typename Call> static int again(Call call)
{
    int result;
    // errno is looked at only after -1, since a call that succeeds may leave an old EINTR there.
    // Nothing bounds the tries: an entry that fails with EINTR every time never lets this return.
    while ((result = call()) == -1 && errno == EINTR) {
    }
    return result;
}

int posix_retry_open(const char *path, int flags, mode_t mode)
{
    return again([&] { return posix_sys.open(path, flags, mode); });
}

int posix_retry_fstat(int fd, struct stat *st)
{
    return again([&] { return posix_sys.fstat(fd, st); });
}

int posix_retry_tcgetattr(int fd, struct termios *t)
{
    return again([&] { return posix_sys.tcgetattr(fd, t); });
}

int posix_retry_tcsetattr(int fd, int when, const struct termios *t)
{
    return again([&] { return posix_sys.tcsetattr(fd, when, t); });
}

int posix_retry_tcflush(int fd, int queue)
{
    return again([&] { return posix_sys.tcflush(fd, queue); });
}

int posix_retry_ioctl(int fd, unsigned long request, void *arg)
{
    return again([&] { return posix_sys.ioctl(fd, request, arg); });
}

int posix_retry_fsync(int fd)
{
    return again([&] { return posix_sys.fsync(fd); });
}

int posix_retry_fcntl(int fd, int command, int arg)
{
    return again([&] { return posix_sys.fcntl(fd, command, arg); });
}

int posix_retry_ftruncate(int fd, off_t length)
{
    return again([&] { return posix_sys.ftruncate(fd, length); });
}

int posix_retry_dup2(int from, int to)
{
    return again([&] { return posix_sys.dup2(from, to); });
}

int posix_retry_flock(int fd, int operation)
{
    // Without LOCK_NB a signal does not end the wait for the lock; it starts over.
    return again([&] { return posix_sys.flock(fd, operation); });
}

int posix_retry_mkstemp(char *name)
{
    char kept[4096];
    size_t len = strlen(name);
    // A name of 4095 characters and its NUL just fit. A longer one gets a single try, and its
    // EINTR goes to the caller.
    if (len >= sizeof kept)
        return posix_sys.mkstemp(name);
    memcpy(kept, name, len + 1);
    int fd;
    // mkstemp writes over the XXXXXX in `name`, and a failed try may leave them changed; the next
    // would then fail with EINVAL, so the template is put back first.
    while ((fd = posix_sys.mkstemp(name)) == -1 && errno == EINTR)
        memcpy(name, kept, len + 1);
    return fd;
}

int posix_close_fd(int fd)
{
    // EINTR counts as closed and is not retried: Linux has freed the number by then, and a second
    // close could hit a descriptor that has since taken it.
    return posix_sys.close(fd) == 0 || errno == EINTR ? 0 : -1;
}

// ---- the calls that tell of their failure -----------------------------------

// A failed call's line in VN_LOG: "<call> of <what> failed: <why> (errno N)".
// plat_log, not posix_log: the kit's unit tests link this file without the
// layer's log.
static void tell(const char *call, const char *what)
{
    int err = errno;
    char text[PATH_MAX + 128];
    snprintf(text, sizeof text, "%s%s%s failed: %s (errno %d)", call, what ? " of " : "", what ? what : "",
             strerror(err), err);
    plat_log(text);
    errno = err;
}

static int absent(void)
{
    return errno == ENOENT || errno == ENOTDIR;
}

int posix_stat(const char *path, struct stat *st)
{
    int r = posix_sys.stat(path, st);
    if (r != 0 && !absent())
        tell("stat", path);
    return r;
}

int posix_lstat(const char *path, struct stat *st)
{
    int r = posix_sys.lstat(path, st);
    if (r != 0 && !absent())
        tell("lstat", path);
    return r;
}

int posix_fstatat(int dir, const char *name, struct stat *st, int flags)
{
    int r = posix_sys.fstatat(dir, name, st, flags);
    if (r != 0 && !absent())
        tell("fstatat", name);
    return r;
}

int posix_fchmod(int fd, mode_t mode)
{
    int r = posix_sys.fchmod(fd, mode);
    if (r != 0)
        tell("fchmod", nullptr);
    return r;
}

DIR *posix_opendir(const char *path)
{
    DIR *d = posix_sys.opendir(path);
    if (!d && !absent())
        tell("opendir", path);
    return d;
}

struct dirent *posix_readdir(DIR *dir)
{
    int saved = errno;
    errno = 0;
    struct dirent *e = posix_sys.readdir(dir);
    if (!e && errno != 0) {
        tell("readdir", "a directory (the rest of its names unread)");
        return nullptr;
    }
    errno = saved;  // the end of the directory leaves errno as it was
    return e;
}

int posix_rmdir(const char *path)
{
    int r = posix_sys.rmdir(path);
    if (r != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
        tell("rmdir", path);
    return r;
}

char *posix_getcwd(char *buf, size_t size)
{
    char *r = posix_sys.getcwd(buf, size);
    if (!r)
        tell("getcwd", "the current directory");
    return r;
}

int posix_chdir(const char *path)
{
    int r = posix_sys.chdir(path);
    if (r != 0)
        tell("chdir", path);
    return r;
}

pid_t posix_waitpid(pid_t pid, int *status, int options)
{
    pid_t r = posix_sys.waitpid(pid, status, options);
    if (r < 0 && errno != EINTR) {
        char what[40];
        snprintf(what, sizeof what, "pid %ld", static_cast<long>(pid));
        tell("waitpid", what);
    }
    return r;
}

int posix_execl(const char *path, const char *arg, ...)
{
    enum { MOST = 8 };
    char *argv[MOST + 1];
    int n = 0;
    va_list args;
    va_start(args, arg);
    for (const char *a = arg; a; a = va_arg(args, const char *)) {
        if (n == MOST) {
            va_end(args);
            errno = E2BIG;
            return -1;
        }
        argv[n++] = const_cast<char *>(a);
    }
    va_end(args);
    argv[n] = nullptr;
    return posix_sys.execv(path, argv);
}
