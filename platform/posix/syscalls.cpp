// The system calls the POSIX layer makes, in one table a test may replace
// to make any of them fail; and the retries of those a signal can cut short.
#include "platform/posix/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The variadic ones take a fixed argument here.
static int sys_open(const char *path, int flags, mode_t mode)
{
    return open(path, flags, mode);
}

static int sys_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

static int sys_fcntl(int fd, int command, int arg)
{
    return fcntl(fd, command, arg);
}

const posix_syscalls posix_sys_system = {
    .read = read,
    .write = write,
    .writev = writev,
    .pread = pread,
    .pwrite = pwrite,
    .poll = poll,
    .open = sys_open,
    .fstat = fstat,
    .close = close,
    .tcgetattr = tcgetattr,
    .tcsetattr = tcsetattr,
    .tcflush = tcflush,
    .ioctl = sys_ioctl,
    .mkstemp = mkstemp,
    .fsync = fsync,
    .rename = rename,
    .unlink = unlink,
    .fcntl = sys_fcntl,
    .ftruncate = ftruncate,
    .dup2 = dup2,
    .shutdown = shutdown,
    .dup = dup,
    .socket = socket,
    .bind = bind,
    .listen = listen,
    .accept4 = accept4,
    .connect = connect,
    .send = send,
    .recv = recv,
    .getsockopt = getsockopt,
    .getpeername = getpeername,
    .linkat = linkat,
    .unlinkat = unlinkat,
    .flock = flock,
};

posix_syscalls posix_sys = posix_sys_system;

// `call` made again while it fails with EINTR.
template <typename Call> static int again(Call call)
{
    int result;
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
    return again([&] { return posix_sys.flock(fd, operation); });
}

int posix_retry_mkstemp(char *name)
{
    char kept[4096];
    size_t len = strlen(name);
    if (len >= sizeof kept)
        return posix_sys.mkstemp(name);
    memcpy(kept, name, len + 1);
    int fd;
    while ((fd = posix_sys.mkstemp(name)) == -1 && errno == EINTR)
        memcpy(name, kept, len + 1);
    return fd;
}

int posix_close_fd(int fd)
{
    return posix_sys.close(fd) == 0 || errno == EINTR ? 0 : -1;
}
