// VN_LOG: one line per notable event, appended whole with one write() so
// that doors on several nodes may share a log file.
#include "platform/platform.h"
#include "platform/posix/posix.h"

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

static int log_open(void)
{
    if (log_fd != -2)
        return log_fd;
    log_fd = -1;
    const char *name = getenv("VN_LOG");
    if (!name || !*name)
        return -1;
    // Non-blocking, so a FIFO nobody reads never holds the door; a log
    // that is not a regular file or a FIFO is refused.
    int fd = posix_retry_open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (posix_retry_fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        posix_close_fd(fd);
        return -1;
    }
    log_fd = fd;
    return fd;
}

// The rest of a line cut short goes after it (a FIFO takes a line whole or
// not at all). A log that says "not now" loses the line: it never holds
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
        int len = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d [%ld] ", t.tm_year + 1900,
                           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(getpid()));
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
