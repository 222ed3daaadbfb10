// Files as DOS showed them: DOS-form paths, names matched without regard to
// case, DOS-packed stamps, and drop files replaced whole by a rename.
// Self-contained: the kit's unit tests link this file beside a fake of the
// rest of the platform.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { PATH_ROOM = PATH_MAX };

static void log_failure(const char *what, const char *path, const char *to);

// Backslashes become slashes; ".\" is then simply "./".
static int map_path(const char *dos_path, char *out, size_t room)
{
    size_t n = strlen(dos_path);
    if (n == 0 || n >= room)
        return 0;
    for (size_t i = 0; i <= n; i++)
        out[i] = dos_path[i] == '\\' ? '/' : dos_path[i];
    return 1;
}

// Splits a mapped path into its directory (for opendir) and last name.
static const char *last_name(const char *path, char *dir, size_t room)
{
    const char *slash = strrchr(path, '/');
    if (!slash) {
        snprintf(dir, room, ".");
        return path;
    }
    size_t len = static_cast<size_t>(slash - path);
    if (len == 0)
        len = 1;  // "/NAME" lives in "/"
    if (len >= room)
        len = room - 1;
    memcpy(dir, path, len);
    dir[len] = '\0';
    return slash + 1;
}

// The name on disk for `path`: itself when it exists, else the first in
// byte order of the names that differ from it only in case. Returns 0 when
// there is none (`out` then holds the mapped path as given).
static int resolve(const char *dos_path, char *out, size_t room)
{
    out[0] = '\0';
    if (!map_path(dos_path, out, room))
        return 0;
    struct stat st;
    if (stat(out, &st) == 0)
        return 1;
    char dir[PATH_ROOM];
    const char *name = last_name(out, dir, sizeof dir);
    if (!*name)
        return 0;
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    char best[NAME_MAX + 1] = "";
    while (struct dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name) == 0 && (!best[0] || strcmp(e->d_name, best) < 0))
            snprintf(best, sizeof best, "%s", e->d_name);
    }
    closedir(d);
    if (!best[0])
        return 0;
    size_t prefix = static_cast<size_t>(name - out);
    if (prefix + strlen(best) >= room)
        return 0;
    strcpy(out + prefix, best);
    return 1;
}

int plat_file_stamp(const char *dos_path, uint16_t *dos_date, uint16_t *dos_time)
{
    char path[PATH_ROOM];
    struct stat st;
    if (!resolve(dos_path, path, sizeof path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    struct tm t;
    if (!localtime_r(&st.st_mtime, &t))
        return 0;
    int year = t.tm_year + 1900 - 1980;
    if (year < 0)
        year = 0;  // DOS dates start in 1980
    if (year > 127)
        year = 127;
    *dos_date = static_cast<uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *dos_time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return 1;
}

// open() flags for an fopen() mode; -1 for a mode fopen() would refuse.
// Truncation is left to the caller, for after the file is known regular.
static int open_flags(const char *mode, int *truncate)
{
    int flags;
    *truncate = 0;
    switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT; *truncate = 1; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: return -1;
    }
    int plus = strchr(mode + 1, '+') != nullptr;
    flags |= plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (strchr(mode + 1, 'x'))
        flags |= O_EXCL;
    return flags;
}

static const char *kind_of(mode_t mode)
{
    return S_ISFIFO(mode) ? "a FIFO" : S_ISCHR(mode) ? "a character device" : S_ISBLK(mode) ? "a block device"
           : S_ISDIR(mode) ? "a directory" : S_ISSOCK(mode) ? "a socket" : "not a regular file";
}

static FILE *refuse(const char *path, mode_t mode, int fd)
{
    char text[PATH_ROOM + 64];
    snprintf(text, sizeof text, "%s is %s: taken as missing", path, kind_of(mode));
    plat_log(text);
    if (fd >= 0)
        close(fd);
    return nullptr;
}

// Opened without blocking (a FIFO would wait for a writer in open() for
// ever) and taken only when it is a regular file: a FIFO, a device or a
// directory counts as missing, and the log says what it was.
FILE *plat_open(const char *dos_path, const char *mode)
{
    char path[PATH_ROOM];
    if (!dos_path || !mode)
        return nullptr;
    resolve(dos_path, path, sizeof path);  // a mode that creates takes the name as given
    int truncate;
    int flags = open_flags(mode, &truncate);
    if (!*path || flags < 0)
        return nullptr;
    // Looked at first, as open() of a FIFO or a socket fails in ways that
    // do not say so; looked at again once open, as the name may change.
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(path, st.st_mode, -1);
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != ENOENT)
            log_failure("open", path, nullptr);
        return nullptr;
    }
    if (fstat(fd, &st) != 0) {
        log_failure("fstat", path, nullptr);
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
        return refuse(path, st.st_mode, fd);
    int fl = fcntl(fd, F_GETFL);
    if ((fl != -1 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) || (truncate && ftruncate(fd, 0) != 0)) {
        log_failure("preparing", path, nullptr);
        close(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, mode);
    if (!fp)
        close(fd);
    return fp;
}

// ---- replacing a file whole ------------------------------------------------

// The unit tests run these services on the fake machine, which has its own
// plat_log: so the line is made here rather than by the POSIX log's helpers.
static void log_failure(const char *what, const char *path, const char *to)
{
    int err = errno;
    char text[2 * PATH_ROOM + 96];
    snprintf(text, sizeof text, "%s %s%s%s failed: %s (errno %d)", what, path, to ? " to " : "", to ? to : "",
             strerror(err), err);
    plat_log(text);
    errno = err;
}

// One replace at a time: the temporary file and the file it will become.
static struct {
    FILE *fp;
    char temp[PATH_ROOM];
    char target[PATH_ROOM];
    char dir[PATH_ROOM];
} replacing;

FILE *plat_replace_begin(const char *dos_path)
{
    if (replacing.fp || !dos_path)
        return nullptr;
    char *target = replacing.target;
    resolve(dos_path, target, sizeof replacing.target);
    if (!*target)
        return nullptr;
    const char *name = last_name(target, replacing.dir, sizeof replacing.dir);
    if (!*name)
        return nullptr;
    int len = snprintf(replacing.temp, sizeof replacing.temp, "%.*s.%s.XXXXXX",
                       static_cast<int>(name - target), target, name);
    if (len < 0 || static_cast<size_t>(len) >= sizeof replacing.temp)
        return nullptr;
    int fd = mkstemp(replacing.temp);
    if (fd < 0) {
        log_failure("mkstemp", replacing.temp, nullptr);
        return nullptr;
    }
    // The new file keeps the old one's permissions (mkstemp makes 0600).
    struct stat st;
    if (stat(target, &st) == 0) {
        // Run as root, the door leaves the BBS's file the BBS's own; as
        // anyone else this fails, and the file is the door user's anyway.
        int ignored = fchown(fd, st.st_uid, st.st_gid);
        (void)ignored;
        fchmod(fd, st.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    replacing.fp = fdopen(fd, "wb");
    if (!replacing.fp) {
        close(fd);
        unlink(replacing.temp);
        return nullptr;
    }
    return replacing.fp;
}

static void sync_dir(const char *dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int plat_replace_commit(FILE *fp)
{
    if (!fp || fp != replacing.fp)
        return 0;
    replacing.fp = nullptr;
    int ok = fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    if (!ok)
        log_failure("flushing", replacing.temp, nullptr);
    ok = fclose(fp) == 0 && ok;
    if (ok && rename(replacing.temp, replacing.target) != 0) {
        log_failure("rename", replacing.temp, replacing.target);
        ok = 0;
    }
    if (!ok) {
        unlink(replacing.temp);
        return 0;
    }
    sync_dir(replacing.dir);
    return 1;
}

void plat_replace_abort(FILE *fp)
{
    if (!fp || fp != replacing.fp)
        return;
    replacing.fp = nullptr;
    fclose(fp);
    unlink(replacing.temp);
}

// ---- the current directory ---------------------------------------------

int plat_getcwd(char *buf, size_t size)
{
    return buf && size && getcwd(buf, size) ? 1 : 0;
}

void plat_chdir(const char *path)
{
    char mapped[PATH_ROOM];
    if (!path || !map_path(path, mapped, sizeof mapped))
        return;
    int ignored = chdir(mapped);  // a directory that is gone: stay where we are
    (void)ignored;
}
