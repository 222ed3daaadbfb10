// The wall file: parsing and formatting records, reading the newest ones
// from the file's tail, appending one under a lock.
#include "wall.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { NAME_AT = WALL_DATE_LEN + 1, TEXT_AT = NAME_AT + WALL_NAME_MAX + 1 };

static int printable(unsigned char c)
{
    return c >= 32 && c <= 126;
}

static int digits(const char *p, int n, int *value)
{
    *value = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return 0;
        *value = *value * 10 + (p[i] - '0');
    }
    return 1;
}

static int good_date(const char *d)
{
    int year, month, day;
    return digits(d, 4, &year) && d[4] == '-' && digits(d + 5, 2, &month) && d[7] == '-' && digits(d + 8, 2, &day) &&
           month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A padded field: left-aligned, not blank; copied without its padding.
static int take_field(const char *field, int width, char *out)
{
    int len = width;
    while (len > 0 && field[len - 1] == ' ')
        len--;
    if (len == 0 || field[0] == ' ')
        return 0;
    memcpy(out, field, static_cast<size_t>(len));
    out[len] = '\0';
    return 1;
}

int wall_parse(const char *bytes, size_t len, wall_line *out)
{
    if (len != WALL_RECORD_LEN)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (!printable(static_cast<unsigned char>(bytes[i])))
            return 0;
    if (!good_date(bytes) || bytes[NAME_AT - 1] != ' ' || bytes[TEXT_AT - 1] != ' ')
        return 0;
    wall_line line;
    memcpy(line.date, bytes, WALL_DATE_LEN);
    line.date[WALL_DATE_LEN] = '\0';
    if (!take_field(bytes + NAME_AT, WALL_NAME_MAX, line.name) ||
        !take_field(bytes + TEXT_AT, WALL_TEXT_MAX, line.text))
        return 0;
    *out = line;
    return 1;
}

int wall_format(const wall_line *line, char *out)
{
    if (strnlen(line->date, sizeof line->date) != WALL_DATE_LEN ||
        strnlen(line->name, sizeof line->name) > WALL_NAME_MAX ||
        strnlen(line->text, sizeof line->text) > WALL_TEXT_MAX)
        return 0;
    int len = snprintf(out, WALL_RECORD_LEN + 2, "%s %-*s %-*s\n", line->date, WALL_NAME_MAX, line->name, WALL_TEXT_MAX,
                       line->text);
    // Whatever is written must read back as a record.
    wall_line check;
    if (len != WALL_RECORD_LEN + 1 || !wall_parse(out, WALL_RECORD_LEN, &check))
        return 0;
    return len;
}

void wall_clean(char *dest, int max, const char *src)
{
    while (*src == ' ')
        src++;
    int len = 0;
    for (; *src && len < max; src++)
        dest[len++] = printable(static_cast<unsigned char>(*src)) ? *src : '?';
    while (len > 0 && dest[len - 1] == ' ')
        len--;
    dest[len] = '\0';
}

static char tail[WALL_TAIL];

// Up to `len` bytes at `offset`, fewer when the file shrank meanwhile;
// -1 on a read error.
static ssize_t read_at(int fd, char *buf, size_t len, off_t offset)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, buf + got, len - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int wall_read(const char *path, wall_view *view)
{
    view->count = 0;
    // Non-blocking, so that a FIFO put in the wall's place cannot hold the door.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    off_t want = st.st_size < off_t{WALL_TAIL} ? st.st_size : off_t{WALL_TAIL};
    off_t offset = st.st_size - want;
    ssize_t got = read_at(fd, tail, static_cast<size_t>(want), offset);
    close(fd);
    if (got < 0)
        return 0;

    const char *p = tail, *end = tail + got;
    if (offset > 0) {
        // The tail begins inside a line: that line is not whole here.
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        p = nl ? nl + 1 : end;
    }
    // The newest WALL_SHOWN go round a ring; a last line without its line
    // feed is still being written, or was cut short.
    wall_line ring[WALL_SHOWN];
    int found = 0;
    for (;;) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!nl)
            break;
        if (wall_parse(p, static_cast<size_t>(nl - p), &ring[found % WALL_SHOWN]))
            found++;
        p = nl + 1;
    }
    int shown = found < WALL_SHOWN ? found : WALL_SHOWN;
    for (int i = 0; i < shown; i++)
        view->line[i] = ring[(found - shown + i) % WALL_SHOWN];
    view->count = shown;
    return 1;
}

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// 1 with the whole file locked for writing, 0 when someone else held it for
// the whole wait, -1 when the file cannot be locked at all.
static int lock_file(int fd, int wait_ms, void (*waiting)(void))
{
    long long deadline = now_ms() + wait_ms;
    for (;;) {
        struct flock fl;
        memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return 1;
        if (errno == EINTR)
            continue;
        if (errno != EACCES && errno != EAGAIN)
            return -1;
        if (now_ms() >= deadline)
            return 0;
        if (waiting)
            waiting();
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

wall_result wall_append(const char *path, const wall_line *line, int wait_ms, void (*waiting)(void))
{
    // A line feed first when the file's last line was left unended.
    char record[1 + WALL_RECORD_LEN + 2];
    int len = wall_format(line, record + 1);
    if (len == 0)
        return WALL_FAILED;
    // Read access too: the last byte tells whether the last line was ended.
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return WALL_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return WALL_FAILED;
    }
    int locked = lock_file(fd, wait_ms, waiting);
    if (locked <= 0) {
        close(fd);
        return locked == 0 ? WALL_BUSY : WALL_FAILED;
    }

    // Only now is the size settled: every writer appends under the lock.
    char last = '\n';
    if (fstat(fd, &st) != 0 || (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1)) {
        close(fd);
        return WALL_FAILED;
    }
    const char *out = record + 1;
    if (last != '\n') {
        record[0] = '\n';
        out = record;
        len++;
    }
    int done = 0;
    while (done < len) {
        ssize_t n = write(fd, out + done, static_cast<size_t>(len - done));
        if (n > 0)
            done += static_cast<int>(n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    wall_result result = WALL_ADDED;
    if (done < len) {
        // A full disk or a size limit: take back the part that went in.
        if (done > 0)
            while (ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
            }
        result = WALL_FAILED;
    }
    close(fd);  // releases the lock
    return result;
}
