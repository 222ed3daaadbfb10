// VN_LOG: one line per notable event, appended whole with one write() so
// that doors on several nodes may share a log file.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { LOG_LINE_MAX = 512 };

static int log_fd = -2;  // -2 not opened yet, -1 none
// Why the log is not used went to standard error; the writer thread may
// find the failure too.
static std::atomic<int> told_stderr;

// Said once on standard error, as a log that cannot be used cannot say it.
static void tell_stderr(const char *name, const char *why, int err)
{
    if (told_stderr.exchange(1))
        return;
    char text[LOG_LINE_MAX];
    int len = err ? snprintf(text, sizeof text, "VN_LOG %s is not used: %s: %s\n", name, why, strerror(err))
                  : snprintf(text, sizeof text, "VN_LOG %s is not used: %s\n", name, why);
    if (len > 0)
        (void)!posix_sys.write(2, text,
                               static_cast<size_t>(len) < sizeof text ? static_cast<size_t>(len) : sizeof text - 1);
}

// A log may be named in a directory others can write, so a link there
// must not lead the door's lines into a file of someone else's: the log
// is a regular file, reached without following a link, owned by the
// door's user or by root.
static int log_open(void)
{
    if (log_fd != -2)
        return log_fd;
    posix_fds_note_given();  // the log is no descriptor the BBS passed
    log_fd = -1;
    const char *name = getenv("VN_LOG");
    if (!name || !*name)
        return -1;
    int fd = posix_retry_open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                              0644);
    if (fd < 0) {
        int err = errno;
        tell_stderr(name, err == ELOOP ? "it is a symbolic link" : "it cannot be opened", err == ELOOP ? 0 : err);
        return -1;
    }
    struct stat st;
    const char *why = nullptr;
    int err = 0;
    if (posix_retry_fstat(fd, &st) != 0) {
        why = "it cannot be looked at";
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if (st.st_uid != geteuid() && st.st_uid != 0) {
        why = "it belongs to another user";
    }
    if (why) {
        posix_close_fd(fd);
        tell_stderr(name, why, err);
        return -1;
    }
    log_fd = fd;
    return fd;
}

// The rest of a line cut short goes after it. A log that fails (a full
// disk) loses the line, and standard error says so once: it never holds
// the door.
static void write_line(int fd, const char *line, size_t len)
{
    while (len > 0) {
        ssize_t n = posix_sys.write(fd, line, len);
        if (n > 0) {
            line += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN)
                tell_stderr(getenv("VN_LOG") ? getenv("VN_LOG") : "", "writing to it failed", errno);
            return;
        }
    }
}

void plat_log(const char *text)
{
    int saved = errno;
    int fd = log_open();
    if (fd >= 0 && text) {
        char line[LOG_LINE_MAX];
        struct timespec now;
        struct tm t;
        clock_gettime(CLOCK_REALTIME, &now);
        localtime_r(&now.tv_sec, &t);
        int len = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d [%ld] ", t.tm_year + 1900, t.tm_mon + 1,
                           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(getpid()));
        if (len < 0)
            len = 0;
        // A control code in a path or a name would garble the sysop's view
        // of the log: each is shown as '?'.
        for (const char *p = text; *p && len < LOG_LINE_MAX - 1; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            line[len++] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        }
        line[len++] = '\n';
        write_line(fd, line, static_cast<size_t>(len));
    }
    errno = saved;
}

static void log_va(int with_errno, const char *format, va_list args)
{
    int err = errno;
    char text[LOG_LINE_MAX - 64];
    int len = vsnprintf(text, sizeof text, format, args);
    if (with_errno && len >= 0 && static_cast<size_t>(len) < sizeof text)
        snprintf(text + len, sizeof text - static_cast<size_t>(len), ": %s (errno %d)", strerror(err), err);
    plat_log(text);
    errno = err;
}

void posix_log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    log_va(0, format, args);
    va_end(args);
}

void posix_log_errno(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    log_va(1, format, args);
    va_end(args);
}
