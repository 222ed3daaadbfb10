// Files as DOS showed them: DOS-form paths, names matched without regard to
// case, DOS-packed stamps, and drop files replaced whole by a rename.
// Self-contained: the kit's unit tests link this file beside a fake of the
// rest of the platform.
#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { PATH_ROOM = PATH_MAX };

static void log_failure(const char *what, const char *path, const char *to);
// The errno of the first call that failed in the replace under way.
static int replace_errno = 0;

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

// A mapped path as the machine knows it: a relative one after the current
// directory, without its leading "./" steps, and one slash wherever the
// kit's joins made two ("node1/" and a name). Only for what the sysop reads.
static void show_path(const char *path, char *out, size_t room)
{
    int saved = errno;
    char whole[2 * PATH_ROOM];
    const char *rest = path;
    if (rest[0] != '/' && posix_getcwd(whole, PATH_ROOM)) {
        while (rest[0] == '.' && rest[1] == '/') {
            rest += 2;
            while (rest[0] == '/')
                rest++;
        }
        if (strcmp(rest, ".") == 0)
            rest = "";
        size_t len = strlen(whole);
        snprintf(whole + len, sizeof whole - len, "%s%s", *rest ? "/" : "", rest);
    } else {
        snprintf(whole, sizeof whole, "%s", path);
    }
    size_t n = 0;
    for (const char *p = whole; *p && n + 1 < room; p++)
        if (!(p[0] == '/' && p[1] == '/'))
            out[n++] = *p;
    if (room > 0)
        out[n] = '\0';
    errno = saved;
}

// Whether a name that differs only in case wins over the best so far:
// the newer file, and of equally new ones the exact name, then byte order.
static int better_name(const char *candidate, const struct timespec &mtime, const char *best,
                       const struct timespec &best_mtime, const char *exact)
{
    if (!best[0])
        return 1;
    if (mtime.tv_sec != best_mtime.tv_sec)
        return mtime.tv_sec > best_mtime.tv_sec;
    if (mtime.tv_nsec != best_mtime.tv_nsec)
        return mtime.tv_nsec > best_mtime.tv_nsec;
    if ((strcmp(candidate, exact) == 0) != (strcmp(best, exact) == 0))
        return strcmp(candidate, exact) == 0;
    return strcmp(candidate, best) < 0;
}

// The name on disk for `path`: of the names that differ from it only in
// case (itself among them), the newest, as a BBS that wrote DOOR.SYS once
// and door.sys now means the new one. Returns 0 when there is none (`out`
// then holds the mapped path as given).
static int resolve(const char *dos_path, char *out, size_t room)
{
    out[0] = '\0';
    if (!map_path(dos_path, out, room))
        return 0;
    struct stat st;
    int exists = posix_stat(out, &st) == 0;
    char dir[PATH_ROOM];
    const char *name = last_name(out, dir, sizeof dir);
    if (!*name)
        return exists;
    DIR *d = posix_opendir(dir);
    if (!d)
        return exists;
    char best[NAME_MAX + 1] = "";
    struct timespec best_mtime = {0, 0};
    while (struct dirent *e = posix_readdir(d)) {
        if (strcasecmp(e->d_name, name) != 0)
            continue;
        char full[PATH_ROOM];
        struct stat est;
        if (snprintf(full, sizeof full, "%s/%s", dir, e->d_name) >= static_cast<int>(sizeof full) ||
            posix_stat(full, &est) != 0)
            continue;
        if (better_name(e->d_name, est.st_mtim, best, best_mtime, name)) {
            snprintf(best, sizeof best, "%s", e->d_name);
            best_mtime = est.st_mtim;
        }
    }
    closedir(d);
    if (!best[0])
        return exists;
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
    if (!resolve(dos_path, path, sizeof path) || posix_stat(path, &st) != 0 || !S_ISREG(st.st_mode))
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

// The unit tests run these services on the fake machine, which has its own
// plat_log: so the line is made here rather than by the POSIX log's helpers.
static void log_failure(const char *what, const char *path, const char *to)
{
    int err = errno;
    char text[2 * PATH_ROOM + 96], shown[PATH_ROOM], shown_to[PATH_ROOM] = "";
    show_path(path, shown, sizeof shown);
    if (to)
        show_path(to, shown_to, sizeof shown_to);
    snprintf(text, sizeof text, "%s %s%s%s failed: %s (errno %d)", what, shown, to ? " to " : "", shown_to,
             strerror(err), err);
    plat_log(text);
    if (!replace_errno)
        replace_errno = err;
    errno = err;
}

// open() flags for an fopen() mode; -1 for a mode fopen() would refuse.
// Truncation is left to the caller, for after the file is known regular.
static int open_flags(const char *mode, int *truncate)
{
    int flags;
    *truncate = 0;
    switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w':
        flags = O_CREAT;
        *truncate = 1;
        break;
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
    return S_ISFIFO(mode)   ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISDIR(mode)  ? "a directory"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

static FILE *refuse(const char *path, mode_t mode, int fd)
{
    char text[PATH_ROOM + 64], shown[PATH_ROOM];
    show_path(path, shown, sizeof shown);
    snprintf(text, sizeof text, "%s is %s: taken as missing", shown, kind_of(mode));
    plat_log(text);
    if (fd >= 0)
        posix_close_fd(fd);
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
    if (posix_stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(path, st.st_mode, -1);
    int fd = posix_retry_open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != ENOENT)
            log_failure("open", path, nullptr);
        return nullptr;
    }
    if (posix_retry_fstat(fd, &st) != 0) {
        log_failure("fstat", path, nullptr);
        posix_close_fd(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
        return refuse(path, st.st_mode, fd);
    int fl = posix_retry_fcntl(fd, F_GETFL, 0);
    if (fl == -1 || posix_retry_fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ||
        (truncate && posix_retry_ftruncate(fd, 0) != 0)) {
        log_failure("preparing", path, nullptr);
        posix_close_fd(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        log_failure("fdopen", path, nullptr);
        posix_close_fd(fd);
    }
    return fp;
}

void plat_shown_path(const char *dos_path, char *out, size_t room)
{
    char path[PATH_ROOM];
    if (!out || room == 0)
        return;
    if (!dos_path)
        dos_path = "";
    if (!*dos_path)
        show_path(".", out, room);
    else if (map_path(dos_path, path, sizeof path))
        show_path(path, out, room);
    else
        snprintf(out, room, "%s", dos_path);  // longer than any path
}

int plat_file_name(const char *dos_path, char *out, size_t room)
{
    char path[PATH_ROOM];
    if (!dos_path || !out || room == 0 || !resolve(dos_path, path, sizeof path))
        return 0;
    size_t len = strlen(path);
    if (len >= room)
        return 0;
    memcpy(out, path, len + 1);
    return 1;
}

// DOS wildcards as the kit uses them: '?' is any one character; the rest
// match without regard to case.
static int matches(const char *name, const char *pattern)
{
    for (; *pattern; name++, pattern++) {
        if (!*name)
            return 0;
        if (*pattern != '?' &&
            tolower(static_cast<unsigned char>(*name)) != tolower(static_cast<unsigned char>(*pattern)))
            return 0;
    }
    return *name == '\0';
}

int plat_find_files(const char *dos_dir, const char *pattern, plat_found_file found, void *context)
{
    char dir[PATH_ROOM];
    if (!dos_dir || !*dos_dir)
        snprintf(dir, sizeof dir, ".");
    else if (!map_path(dos_dir, dir, sizeof dir))
        return 0;
    if (!pattern || !found)
        return 0;
    DIR *d = posix_opendir(dir);
    if (!d)
        return 0;
    int count = 0;
    while (struct dirent *e = posix_readdir(d)) {
        if (!matches(e->d_name, pattern))
            continue;
        char path[PATH_ROOM];
        int len = snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        struct stat st;
        if (len < 0 || static_cast<size_t>(len) >= sizeof path || posix_stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        found(e->d_name, context);
        count++;
    }
    closedir(d);
    return count;
}

// ---- replacing a file whole ------------------------------------------------

static void log_refusal(const char *path, const char *why)
{
    char text[PATH_ROOM + 96], shown[PATH_ROOM];
    show_path(path, shown, sizeof shown);
    snprintf(text, sizeof text, "write-back to %s refused: %s", shown, why);
    plat_log(text);
}

// Temporary files are ".NAME.vn-PID.XXXXXX" beside the file they become,
// so that a later start-up knows its own kind and whether its door lives.
static const char temp_mark[] = ".vn-";
enum { TEMP_RANDOM = 6 };

// One replace at a time. The kit writes the new contents into `bytes`
// through a memory stream, so the temporary file exists only while commit
// writes and renames it; `temp_made` tells the fatal-signal path there is
// one to remove.
static struct {
    FILE *fp;
    int in_place;            // rewrite the file itself, no temporary
    char target[PATH_ROOM];  // the file replaced (a link's target)
    char dir[PATH_ROOM];     // its directory
    char temp[PATH_ROOM];    // the temporary file's name
    volatile sig_atomic_t temp_made;
    char bytes[VN_REPLACE_BYTES];
} replacing;

void posix_replace_remove_in_signal(void)
{
    if (replacing.temp_made) {
        int saved = errno;
        posix_sys.unlink(replacing.temp);
        errno = saved;
    }
}

// The file to replace for `path`: itself, or the target a link leads to.
// A missing file is made under its name; a link that leads nowhere or in a
// circle, and anything but a regular file, is refused.
static int replace_target(const char *path, char *out, size_t room)
{
    struct stat st;
    if (posix_sys.lstat(path, &st) != 0) {
        if (errno != ENOENT) {
            log_failure("lstat", path, nullptr);
            return 0;
        }
        snprintf(out, room, "%s", path);
        return 1;
    }
    if (S_ISLNK(st.st_mode)) {
        static_assert(PATH_ROOM >= PATH_MAX, "realpath fills PATH_MAX bytes");
        if (!posix_sys.realpath(path, out)) {
            log_failure("following the link", path, nullptr);
            return 0;
        }
        if (posix_sys.stat(out, &st) != 0) {
            log_failure("stat", out, nullptr);
            return 0;
        }
    } else {
        snprintf(out, room, "%s", path);
    }
    if (!S_ISREG(st.st_mode)) {
        log_refusal(out, "not a regular file");
        return 0;
    }
    return 1;
}

static FILE *open_contents(void)
{
    replacing.fp = fmemopen(replacing.bytes, sizeof replacing.bytes, "wb");
    if (!replacing.fp)
        log_failure("fmemopen for", replacing.target, nullptr);
    return replacing.fp;
}

int plat_replace_errno(void)
{
    return replace_errno;
}

FILE *plat_replace_begin(const char *dos_path)
{
    char path[PATH_ROOM];
    replace_errno = 0;
    if (replacing.fp || !dos_path || !map_path(dos_path, path, sizeof path))
        return nullptr;
    char *target = replacing.target;
    if (!replace_target(path, target, sizeof replacing.target))
        return nullptr;
    const char *name = last_name(target, replacing.dir, sizeof replacing.dir);
    if (!*name)
        return nullptr;
    struct stat st;
    if (posix_sys.stat(replacing.dir, &st) != 0) {
        log_failure("stat", replacing.dir, nullptr);
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        log_refusal(target, "its directory is no directory");
        return nullptr;
    }
    // The name must fit as a file name, not only as a path.
    int len = snprintf(replacing.temp, sizeof replacing.temp, "%.*s.%s%s%ld.XXXXXX", static_cast<int>(name - target),
                       target, name, temp_mark, static_cast<long>(getpid()));
    const char *temp_name = replacing.temp + (name - target);
    if (len < 0 || static_cast<size_t>(len) >= sizeof replacing.temp || strlen(temp_name) > NAME_MAX) {
        log_refusal(target, "the name of its temporary file would be too long");
        return nullptr;
    }
    replacing.in_place = 0;
    return open_contents();
}

FILE *plat_rewrite_begin(const char *dos_path)
{
    char path[PATH_ROOM];
    replace_errno = 0;
    if (replacing.fp || !dos_path || !map_path(dos_path, path, sizeof path))
        return nullptr;
    struct stat st;
    if (posix_sys.stat(path, &st) != 0) {
        log_failure("stat", path, nullptr);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        log_refusal(path, "not a regular file");
        return nullptr;
    }
    snprintf(replacing.target, sizeof replacing.target, "%s", path);
    replacing.in_place = 1;
    return open_contents();
}

// The contents the kit wrote; -1 when they did not fit.
static long contents_length(FILE *fp)
{
    if (fflush(fp) != 0 || ferror(fp)) {
        char text[PATH_ROOM + 96], shown[PATH_ROOM];
        show_path(replacing.target, shown, sizeof shown);
        snprintf(text, sizeof text, "write-back to %s failed: more than %d bytes", shown, VN_REPLACE_BYTES);
        plat_log(text);
        return -1;
    }
    return ftell(fp);
}

// A file that says "not now" (EAGAIN) is given a moment, this many times.
enum { WRITE_AGAIN_TRIES = 100, WRITE_AGAIN_MS = 10 };

static int write_whole(int fd, const char *bytes, size_t len, const char *path)
{
    int tries = 0;
    while (len > 0) {
        ssize_t n = posix_sys.write(fd, bytes, len);
        if (n > 0) {
            bytes += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && ++tries < WRITE_AGAIN_TRIES) {
            posix_sys.poll(nullptr, 0, WRITE_AGAIN_MS);
            continue;
        }
        if (n == 0)
            errno = ENOSPC;  // a file that takes nothing takes no more
        log_failure("write to", path, nullptr);
        return 0;
    }
    return 1;
}

// The rename itself reaches the disk. The new file is in place whatever
// happens here, so a failure is only told.
static void sync_dir(const char *dir)
{
    int fd = posix_retry_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        log_failure("open", dir, nullptr);
        return;
    }
    if (posix_retry_fsync(fd) != 0)
        log_failure("fsync", dir, nullptr);
    if (posix_close_fd(fd) != 0)
        log_failure("close", dir, nullptr);
}

// mkstemp with every signal held off, so that a fatal one finds the file
// either not made or marked for removal.
static int make_temp(void)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int fd = posix_retry_mkstemp(replacing.temp);
    if (fd >= 0)
        replacing.temp_made = 1;
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return fd;
}

// A temporary file that will not go is left to the next door's start-up.
static void drop_temp(void)
{
    if (posix_sys.unlink(replacing.temp) != 0)
        log_failure("unlink", replacing.temp, nullptr);
    replacing.temp_made = 0;
}

// What commit_by_rename did: the file replaced, a write that failed, or a
// temporary file that could not be made or renamed over the file (a
// directory the door may not write, a file that is a mount point).
enum { RENAME_DONE = 1, RENAME_FAILED = 0, RENAME_REFUSED = -1 };

static int commit_by_rename(size_t len)
{
    int fd = make_temp();
    if (fd < 0) {
        log_failure("mkstemp", replacing.temp, nullptr);
        return RENAME_REFUSED;
    }
    // The new file keeps the old one's permissions (mkstemp makes 0600).
    struct stat st;
    if (posix_stat(replacing.target, &st) == 0) {
        // Run as root, the door leaves the BBS's file the BBS's own; as
        // anyone else this fails, and the file is the door user's anyway.
        int ignored = fchown(fd, st.st_uid, st.st_gid);
        (void)ignored;
        posix_fchmod(fd, st.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        posix_fchmod(fd, 0666 & ~mask);
    }
    int ok = write_whole(fd, replacing.bytes, len, replacing.temp);
    if (ok && posix_retry_fsync(fd) != 0) {
        log_failure("fsync", replacing.temp, nullptr);
        ok = 0;
    }
    if (posix_close_fd(fd) != 0 && ok) {
        log_failure("close", replacing.temp, nullptr);
        ok = 0;
    }
    int refused = 0;
    if (ok && posix_sys.rename(replacing.temp, replacing.target) != 0) {
        log_failure("rename", replacing.temp, replacing.target);
        ok = 0;
        refused = 1;
    }
    if (!ok) {
        drop_temp();
        return refused ? RENAME_REFUSED : RENAME_FAILED;
    }
    replacing.temp_made = 0;
    sync_dir(replacing.dir);
    return RENAME_DONE;
}

// pread/pwrite of all `len` bytes at offset `at`; 0 (logged) on failure.
static int transfer_whole(int fd, char *bytes, size_t len, off_t at, int out, const char *path)
{
    while (len > 0) {
        ssize_t n = out ? posix_sys.pwrite(fd, bytes, len, at) : posix_sys.pread(fd, bytes, len, at);
        if (n > 0) {
            bytes += n;
            len -= static_cast<size_t>(n);
            at += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = out ? ENOSPC : EIO;  // no progress: the file takes or gives no more
        log_failure(out ? "write to" : "read of", path, nullptr);
        return 0;
    }
    return 1;
}

// Over the file's first bytes; `whole` also cuts it to the new length.
// The bytes it held are kept first, so that a write failing midway can put
// them back: the BBS then finds its old file whole rather than half of
// each. The file keeps its inode, so its mode, owner and other links.
static int commit_in_place(size_t len, int whole)
{
    static char old[VN_REPLACE_BYTES];
    const char *path = replacing.target;
    // Non-blocking, so that a FIFO put there meanwhile cannot hold the exit.
    int fd = posix_retry_open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        log_failure("open", path, nullptr);
        return 0;
    }
    struct stat st;
    int ok = posix_retry_fstat(fd, &st) == 0;
    if (!ok)
        log_failure("fstat", path, nullptr);
    else if (!S_ISREG(st.st_mode)) {
        log_refusal(path, "not a regular file");
        ok = 0;
    }
    size_t kept = ok && (whole || static_cast<uint64_t>(st.st_size) < len) ? static_cast<size_t>(st.st_size) : len;
    if (ok && static_cast<uint64_t>(st.st_size) > sizeof old && whole) {
        log_refusal(path, "longer than the bytes kept to put back");
        ok = 0;
    }
    ok = ok && transfer_whole(fd, old, kept, 0, 0, path);
    int written = ok && transfer_whole(fd, replacing.bytes, len, 0, 1, path);
    if (written && whole && len < kept && posix_retry_ftruncate(fd, static_cast<off_t>(len)) != 0) {
        log_failure("truncating", path, nullptr);
        written = 0;
    }
    if (ok && !written) {
        ok = 0;
        if (transfer_whole(fd, old, kept, 0, 1, path) && posix_retry_ftruncate(fd, st.st_size) == 0)
            plat_log("the old bytes were put back");
        else
            log_failure("putting the old bytes back into", path, nullptr);
    }
    if (ok && posix_retry_fsync(fd) != 0) {
        log_failure("fsync", path, nullptr);
        ok = 0;
    }
    if (posix_close_fd(fd) != 0 && ok) {
        log_failure("close", path, nullptr);
        ok = 0;
    }
    return ok;
}

int plat_replace_commit(FILE *fp)
{
    if (!fp || fp != replacing.fp)
        return 0;
    replacing.fp = nullptr;
    long len = contents_length(fp);
    fclose(fp);
    if (len < 0)
        return 0;
    size_t n = static_cast<size_t>(len);
    if (replacing.in_place)
        return commit_in_place(n, 0);
    // A file with other links would leave them the old contents, so it is
    // rewritten where it is; so is one that cannot be replaced by a rename.
    struct stat st;
    int exists = posix_stat(replacing.target, &st) == 0;
    if (exists && st.st_nlink > 1) {
        char text[PATH_ROOM + 96];
        snprintf(text, sizeof text, "%s has %lu links: written in place", replacing.target,
                 static_cast<unsigned long>(st.st_nlink));
        plat_log(text);
        return commit_in_place(n, 1);
    }
    int done = commit_by_rename(n);
    if (done != RENAME_REFUSED || !exists)
        return done == RENAME_DONE;
    char text[PATH_ROOM + 96];
    snprintf(text, sizeof text, "%s cannot be replaced by a rename: written in place", replacing.target);
    plat_log(text);
    return commit_in_place(n, 1);
}

void plat_replace_abort(FILE *fp)
{
    if (!fp || fp != replacing.fp)
        return;
    replacing.fp = nullptr;
    fclose(fp);
}

// ---- what a killed replace left ----------------------------------------------

// The door's pid when `name` is one of our temporary files, else 0.
static long temp_owner(const char *name)
{
    size_t len = strlen(name);
    size_t mark = sizeof temp_mark - 1;
    if (name[0] != '.' || len < 1 + 1 + mark + 1 + 1 + TEMP_RANDOM)
        return 0;
    const char *random = name + len - TEMP_RANDOM;
    for (const char *p = random; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')))
            return 0;
    if (random[-1] != '.')
        return 0;
    const char *digits = random - 1;
    int count = 0;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9' && count < 10) {
        digits--;
        count++;
    }
    if (count == 0 || digits - name < static_cast<ptrdiff_t>(1 + 1 + mark) ||
        strncmp(digits - mark, temp_mark, mark) != 0)
        return 0;
    long pid = strtol(digits, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? pid : 0;
}

// Gone: no such process. A door that lives (or a process of another user,
// which kill() may not signal) keeps its file; our own pid is a door that
// died before this one was given its number.
static int door_gone(long pid)
{
    if (pid == static_cast<long>(getpid()))
        return 1;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void plat_replace_remove_stale(const char *dos_dir)
{
    char dir[PATH_ROOM];
    if (!dos_dir || !map_path(dos_dir, dir, sizeof dir))
        return;
    DIR *d = posix_opendir(dir);
    if (!d)
        return;
    while (struct dirent *e = posix_readdir(d)) {
        long pid = temp_owner(e->d_name);
        if (!pid || !door_gone(pid))
            continue;
        struct stat st;
        if (posix_fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        char path[PATH_ROOM], text[PATH_ROOM + 96];
        int len = snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        if (len < 0 || static_cast<size_t>(len) >= sizeof path)
            continue;
        if (posix_sys.unlink(path) != 0) {
            log_failure("unlink of a temporary file left by a gone door,", path, nullptr);
            continue;
        }
        char shown[PATH_ROOM];
        show_path(path, shown, sizeof shown);
        snprintf(text, sizeof text, "removed %s, left by door %ld, which is gone", shown, pid);
        plat_log(text);
    }
    closedir(d);
}

// ---- the current directory ---------------------------------------------

int plat_getcwd(char *buf, size_t size)
{
    return buf && size && posix_getcwd(buf, size) ? 1 : 0;
}

void plat_chdir(const char *path)
{
    char mapped[PATH_ROOM];
    if (!path || !map_path(path, mapped, sizeof mapped))
        return;
    int ignored = posix_chdir(mapped);  // a directory that is gone: stay where we are
    (void)ignored;
}
