// The door's and vn-attach's common ground (see attach.h): the messages
// taken apart and put together, the run directory and the socket names.
#include "platform/posix/console/attach.h"
#include "platform/posix/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- messages ------------------------------------------------------------------

void posix_attach_reader_init(posix_attach_reader *r, uint8_t *buf, size_t cap)
{
    r->buf = buf;
    r->cap = cap;
    r->have = 0;
    r->complete = 0;
}

// Goes round in steps, first up to the 4 header bytes, then up to the total they announce, and
// never takes more than the current message needs. What follows stays in *in for the next call.
// For a payload length of 4 with 6 bytes in so far, total is 8, want is 2, and an empty input
// returns 0 until those two come.
int posix_attach_read(posix_attach_reader *r, const uint8_t **in, size_t *n, posix_attach_msg *msg)
{
    // The finished message is dropped only now, because the caller's msg->payload points into buf
    // until this call.
    if (r->complete) {
        r->have = 0;
        r->complete = 0;
    }
    for (;;) {
        size_t want;
        if (r->have < VN_ATTACH_HEADER) {
            want = VN_ATTACH_HEADER - r->have;
        } else {
            size_t total = VN_ATTACH_HEADER + posix_attach_u16(r->buf + 2);
            // Tested before *n, so a message with an empty payload, such as DETACH, is handed out
            // as soon as its header is whole, even with no input left.
            if (r->have == total) {
                r->complete = 1;
                msg->type = r->buf[0];
                msg->payload = r->buf + VN_ATTACH_HEADER;
                msg->len = total - VN_ATTACH_HEADER;
                return 1;
            }
            want = total - r->have;
        }
        if (*n == 0)
            return 0;
        size_t take = want < *n ? want : *n;
        memcpy(r->buf + r->have, *in, take);
        r->have += take;
        *in += take;
        *n -= take;
        // Runs once, when the fourth byte lands and before any payload is copied; this is what
        // keeps the memcpy above inside cap. The bad header stays in buf after -1, so the reader
        // must be set up again before any other use.
        if (r->have == VN_ATTACH_HEADER && (r->buf[1] != 0 || VN_ATTACH_HEADER + posix_attach_u16(r->buf + 2) > r->cap))
            return -1;
    }
}

static void put_u16(uint8_t *p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void posix_attach_header(uint8_t *out, uint8_t type, size_t len)
{
    out[0] = type;
    out[1] = 0;
    put_u16(out + 2, static_cast<unsigned>(len));
}

size_t posix_attach_put(uint8_t *out, uint8_t type, const void *payload, size_t len)
{
    posix_attach_header(out, type, len);
    if (len)
        memcpy(out + VN_ATTACH_HEADER, payload, len);
    return VN_ATTACH_HEADER + len;
}

size_t posix_attach_hello_encode(const posix_attach_hello *h, uint8_t *p)
{
    memcpy(p, "VNAT", 4);
    p[4] = static_cast<uint8_t>(h->version);
    p[5] = static_cast<uint8_t>(h->want);
    put_u16(p + 6, static_cast<unsigned>(h->rows));
    put_u16(p + 8, static_cast<unsigned>(h->cols));
    return VN_ATTACH_HELLO_LEN;
}

int posix_attach_hello_decode(const uint8_t *p, size_t len, posix_attach_hello *h)
{
    if (len != VN_ATTACH_HELLO_LEN || memcmp(p, "VNAT", 4) != 0)
        return 0;
    h->version = p[4];
    h->want = p[5];
    h->rows = static_cast<int>(posix_attach_u16(p + 6));
    h->cols = static_cast<int>(posix_attach_u16(p + 8));
    return 1;
}

// A text field: a length byte and that many bytes.
static size_t put_text(uint8_t *p, const char *text, size_t max)
{
    // Longer text is cut to max bytes, which also keeps the length within its one byte.
    size_t len = strnlen(text, max);
    p[0] = static_cast<uint8_t>(len);
    memcpy(p + 1, text, len);
    return 1 + len;
}

static int take_text(const uint8_t **p, const uint8_t *end, char *out, size_t max)
{
    if (*p >= end)
        return 0;
    size_t len = **p;
    if (len > max || static_cast<size_t>(end - *p) < 1 + len)
        return 0;
    memcpy(out, *p + 1, len);
    out[len] = '\0';
    // A NUL inside would make the C string shorter than its length byte says, so the two must
    // agree.
    if (strlen(out) != len)
        return 0;  // a NUL inside
    *p += 1 + len;
    return 1;
}

size_t posix_attach_info_encode(const posix_attach_info *info, uint8_t *p)
{
    p[0] = static_cast<uint8_t>(info->version >= 2 ? 2 : 1);
    p[1] = static_cast<uint8_t>(info->console);
    put_u16(p + 2, static_cast<unsigned>(info->node));
    uint32_t pid = static_cast<uint32_t>(info->pid);
    for (int i = 0; i < 4; i++)
        p[4 + i] = static_cast<uint8_t>(pid >> (8 * i));
    // Minutes travel as 16-bit two's complement: -1 goes out as FF FF, and the decoder's int16_t
    // cast makes it -1 again.
    put_u16(p + 8, static_cast<uint16_t>(static_cast<int16_t>(info->minutes)));
    uint64_t started = static_cast<uint64_t>(info->started);
    for (int i = 0; i < 8; i++)
        p[10 + i] = static_cast<uint8_t>(started >> (8 * i));
    size_t n = 18;
    n += put_text(p + n, info->name, VN_ATTACH_NAME_MAX);
    n += put_text(p + n, info->program, VN_ATTACH_PROGRAM_MAX);
    if (p[0] >= 2) {
        // Known times stop at 0x7FFFFFFF, so none can be mistaken for the unknown mark, and the
        // decoded value fits even a 32-bit long.
        uint32_t idle = info->idle < 0            ? 0xFFFFFFFFu
                        : info->idle > 0x7FFFFFFF ? 0x7FFFFFFFu
                                                  : static_cast<uint32_t>(info->idle);
        for (int i = 0; i < 4; i++)
            p[n + i] = static_cast<uint8_t>(idle >> (8 * i));
        n += 4;
    }
    return n;
}

int posix_attach_info_decode(const uint8_t *p, size_t len, posix_attach_info *info)
{
    // 20 is the 18 fixed bytes and the two length bytes of empty texts, so the fixed fields below
    // can be read without further checks. The fields are filled in as they are read: after a 0,
    // info may be partly written and must not be used.
    if (len < 20 || p[0] < VN_ATTACH_OLDEST || p[0] > VN_ATTACH_VERSION || p[1] > VN_ATTACH_OWN_TERMINAL)
        return 0;
    info->version = p[0];
    info->console = p[1];
    info->node = static_cast<int>(posix_attach_u16(p + 2));
    uint32_t pid = 0;
    for (int i = 0; i < 4; i++)
        pid |= static_cast<uint32_t>(p[4 + i]) << (8 * i);
    info->pid = static_cast<long>(pid);
    info->minutes = static_cast<int16_t>(posix_attach_u16(p + 8));
    uint64_t started = 0;
    for (int i = 0; i < 8; i++)
        started |= static_cast<uint64_t>(p[10 + i]) << (8 * i);
    info->started = static_cast<int64_t>(started);
    const uint8_t *q = p + 18, *end = p + len;
    if (!take_text(&q, end, info->name, VN_ATTACH_NAME_MAX) ||
        !take_text(&q, end, info->program, VN_ATTACH_PROGRAM_MAX))
        return 0;
    info->idle = -1;
    if (info->version >= 2) {
        if (end - q != 4)
            return 0;
        uint32_t idle = 0;
        for (int i = 0; i < 4; i++)
            idle |= static_cast<uint32_t>(q[i]) << (8 * i);
        info->idle = idle == 0xFFFFFFFFu ? -1 : static_cast<long>(idle);
        q += 4;
    }
    // Bytes left over make the payload malformed too, so a version 1 INFO that carries an idle
    // time is refused.
    return q == end;
}

// Integer division rounds down to the step: 47 gives 40, 200 gives 180, 5000 gives 4800.
long posix_attach_idle_step(long s)
{
    if (s < 0)
        return -1;
    if (s < 10)
        return 0;
    if (s < 60)
        return s / 10 * 10;
    if (s < 3600)
        return s / 60 * 60;
    return s / 600 * 600;
}

long posix_attach_idle_next(long s)
{
    if (s < 10)
        return 10;
    // The width is that of the step s lies in, so the ranges meet without a gap: 55 gives 50 + 10
    // = 60, 3599 gives 3540 + 60 = 3600, and 5000 gives 4800 + 600 = 5400.
    return posix_attach_idle_step(s) + (s < 60 ? 10 : s < 3600 ? 60 : 600);
}

// ---- where the sockets live ------------------------------------------------------

// The longest socket name: node65535-4194304.sock, and the slash.
enum { LONGEST_NAME = 24 };

int posix_attach_dir(char *out, size_t size)
{
    const char *run = getenv("VN_RUN_DIR");
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    int n;
    if (run && *run)
        n = snprintf(out, size, "%s", run);
    else if (xdg && *xdg)
        n = snprintf(out, size, "%s/vn-door", xdg);
    else
        n = snprintf(out, size, "/tmp/vn-door-%lu", static_cast<unsigned long>(geteuid()));
    // Measured before the slashes are cut, so trailing ones count too. The longest path taken is
    // 83 bytes, as 83 + 24 is 107, below 108.
    if (n < 0 || static_cast<size_t>(n) >= size || n + LONGEST_NAME >= VN_ATTACH_PATH_MAX)
        return 0;
    // With a trailing slash, lstat would follow a symbolic link instead of showing it, and
    // posix_attach_dir_open would miss it. A lone "/" is kept.
    while (n > 1 && out[n - 1] == '/')
        out[--n] = '\0';
    return 1;
}

int posix_attach_dir_of(uid_t uid, char *out, size_t size)
{
    const char *run = getenv("VN_RUN_DIR");
    // The shared function takes the same variable first, and brings its length check and slash
    // cutting along. XDG_RUNTIME_DIR is not read here, as it would name the caller's directory,
    // not that of uid.
    if (run && *run)
        return posix_attach_dir(out, size);
    // /run/user/<uid> counts only as the user's own under root's /run/user:
    // anybody may make a directory in /tmp.
    struct stat parent, home;
    char user_dir[64];
    snprintf(user_dir, sizeof user_dir, "/run/user/%lu", static_cast<unsigned long>(uid));
    int n;
    if (posix_lstat("/run/user", &parent) == 0 && S_ISDIR(parent.st_mode) && parent.st_uid == 0 &&
        !(parent.st_mode & (S_IWGRP | S_IWOTH)) && posix_lstat(user_dir, &home) == 0 && S_ISDIR(home.st_mode) &&
        home.st_uid == uid)
        n = snprintf(out, size, "%s/vn-door", user_dir);
    else
        n = snprintf(out, size, "/tmp/vn-door-%lu", static_cast<unsigned long>(uid));
    return n > 0 && static_cast<size_t>(n) < size && n + LONGEST_NAME < VN_ATTACH_PATH_MAX;
}

int posix_attach_dir_open(const char *path, int create, uid_t expect, int strict, const char **why)
{
    // One buffer serves all calls, so *why must be used or copied before the next failure
    // overwrites it.
    static char reason[96];
    if (create && posix_sys.mkdir(path, 0700) != 0 && errno != EEXIST) {
        snprintf(reason, sizeof reason, "cannot be made: %s (errno %d)", strerror(errno), errno);
        *why = reason;
        return -1;
    }
    struct stat link;
    // Gives the plain reason for a link that is there now; O_NOFOLLOW below still refuses one put
    // there between the two calls.
    if (posix_lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        *why = "is a symbolic link";
        errno = ELOOP;
        return -1;
    }
    int fd = posix_retry_open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP)
            snprintf(reason, sizeof reason, "is a symbolic link");
        else if (err == ENOTDIR)
            snprintf(reason, sizeof reason, "is not a directory");
        else
            snprintf(reason, sizeof reason, "cannot be opened: %s (errno %d)", strerror(err), err);
        *why = reason;
        errno = err;
        return -1;
    }
    // The checks look at the open descriptor, not the path, so they hold for the very directory
    // that is returned. Mode 0755 passes without strict and fails with it; 0770 fails either way.
    struct stat st;
    const char *wrong = nullptr;
    if (posix_retry_fstat(fd, &st) != 0) {
        snprintf(reason, sizeof reason, "cannot be looked at: %s (errno %d)", strerror(errno), errno);
        wrong = reason;
    } else if (st.st_uid != expect) {
        snprintf(reason, sizeof reason, "is owned by uid %lu, not by uid %lu", static_cast<unsigned long>(st.st_uid),
                 static_cast<unsigned long>(expect));
        wrong = reason;
    } else if (st.st_mode & (S_IWGRP | S_IWOTH))
        wrong = "is writable by others";
    else if (strict && (st.st_mode & 077))
        wrong = "is open to others (its mode is not 0700)";
    if (wrong) {
        posix_close_fd(fd);
        *why = wrong;
        // Set after the close, which may change errno. It also keeps a refused directory apart
        // from ENOENT, a missing one.
        errno = EPERM;
        return -1;
    }
    return fd;
}

int posix_attach_dir_current(const char *path, int dirfd)
{
    // Device and inode together identify a directory, so one removed and made again at the same
    // path normally differs. lstat makes a symbolic link at the path count as different too.
    struct stat named, held;
    return posix_lstat(path, &named) == 0 && posix_retry_fstat(dirfd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

int posix_attach_name(char *out, size_t size, int node, long pid)
{
    int n = pid ? snprintf(out, size, "node%d-%ld.sock", node, pid) : snprintf(out, size, "node%d.sock", node);
    return n > 0 && static_cast<size_t>(n) < size;
}

int posix_attach_parse_name(const char *name, int *node, long *pid)
{
    if (strncmp(name, "node", 4) != 0)
        return 0;
    const char *p = name + 4;
    long n = 0, id = 0;
    int digits = 0;
    // Stopping at six digits keeps n small, yet lets 65536 and above be seen and refused. A
    // seventh digit is left at p and fails the comparison with ".sock".
    for (; *p >= '0' && *p <= '9' && digits < 6; p++, digits++)
        n = n * 10 + (*p - '0');
    if (!digits || n < 1 || n > 65535)
        return 0;
    if (*p == '-') {
        digits = 0;
        for (p++; *p >= '0' && *p <= '9' && digits < 10; p++, digits++)
            id = id * 10 + (*p - '0');
        // A pid of 0 is refused, since *pid 0 stands for the name without one. The outputs are
        // written only after the whole name has matched.
        if (!digits || id < 1)
            return 0;
    }
    if (strcmp(p, ".sock") != 0)
        return 0;
    *node = static_cast<int>(n);
    *pid = id;
    return 1;
}

// No pid goes in, so all doors of a node meet at one file: node 3 gives node3.lock, which
// posix_attach_parse_name does not take for a socket.
int posix_attach_lock_name(char *out, size_t size, int node)
{
    int n = snprintf(out, size, "node%d.lock", node);
    return n > 0 && static_cast<size_t>(n) < size;
}
