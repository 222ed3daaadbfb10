// vn-attach's end of a connection to a door's socket: connecting without
// waiting, the door's user, whole messages out with a bound on the wait,
// and the door's messages taken apart as they come in.
#include "platform/posix/console/attach.h"
#include "platform/posix/posix.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

// Gives vn-attach its side of the stream: a non-blocking socket is opened to a door, messages go
// out from a stack buffer, and replies come back through an inbox. The inbox has two buffers: fill
// puts raw bytes in one, and take feeds them to the reader, which builds one message in the other.
// Both waiting calls, send and next, fix a deadline at the start and poll only for what is left of
// it.
int posix_attach_connect(const char *dir, const char *name)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    int n = snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = posix_sys.socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A Unix socket's connect is done or refused at once; EINTR leaves it
    // undone, as a full queue does.
    if (posix_sys.connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        int err = errno == EINTR ? EAGAIN : errno;
        // errno is saved before this, since closing may overwrite what connect reported.
        posix_close_fd(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int posix_attach_peer_uid(int fd, uid_t *uid)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (posix_sys.getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return 0;
    *uid = cred.uid;
    return 1;
}

// A 0 after part of the message went out leaves the stream in the middle of it. The door would
// take the next message's bytes as the rest of this payload, so the connection cannot be used
// further.
int posix_attach_send(int fd, uint8_t type, const void *payload, size_t len, int wait_ms)
{
    uint8_t msg[VN_ATTACH_HEADER + VN_ATTACH_TO_DOOR_MAX];
    if (len > VN_ATTACH_TO_DOOR_MAX) {
        errno = EMSGSIZE;
        return 0;
    }
    const uint8_t *p = msg;
    size_t left = posix_attach_put(msg, type, payload, len);
    // One deadline covers the whole message, so partial sends do not start the wait afresh. With
    // wait_ms 0 the socket is still tried before ETIMEDOUT.
    int64_t until = posix_now_ms() + wait_ms;
    while (left > 0) {
        ssize_t n = posix_sys.send(fd, p, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return 0;
        int64_t wait = until - posix_now_ms();
        if (wait <= 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        struct pollfd pfd = {fd, POLLOUT, 0};
        if (posix_sys.poll(&pfd, 1, static_cast<int>(wait)) < 0 && errno != EINTR)
            return 0;
    }
    return 1;
}

int posix_attach_send_hello(int fd, int version, int want, int rows, int cols, int wait_ms)
{
    posix_attach_hello h = {version, want, rows, cols};
    uint8_t payload[VN_ATTACH_HELLO_LEN];
    return posix_attach_send(fd, VN_ATTACH_HELLO, payload, posix_attach_hello_encode(&h, payload), wait_ms);
}

int posix_attach_older_door(const posix_attach_msg *m, int *version)
{
    if (m->type != VN_ATTACH_BYE || m->len != 2 || m->payload[0] != VN_ATTACH_BYE_VERSION ||
        m->payload[1] < VN_ATTACH_OLDEST || m->payload[1] >= VN_ATTACH_VERSION)
        return 0;
    *version = m->payload[1];
    return 1;
}

void posix_attach_inbox_init(posix_attach_inbox *in)
{
    // The reader keeps a pointer into this same struct, so an inbox must stay where it was set up:
    // a copy's reader would still write to the first one's buf.
    posix_attach_reader_init(&in->rd, in->buf, sizeof in->buf);
    in->pos = in->len = 0;
}

int posix_attach_inbox_take(posix_attach_inbox *in, posix_attach_msg *msg)
{
    const uint8_t *p = in->raw + in->pos;
    size_t n = in->len - in->pos;
    int r = posix_attach_read(&in->rd, &p, &n, msg);
    in->pos = static_cast<size_t>(p - in->raw);
    return r;
}

// Overwrites raw from its start, so bytes that take has not consumed would be lost. When nothing
// has come yet, pos and len stay equal and the next take says 0 again.
int posix_attach_inbox_fill(int fd, posix_attach_inbox *in)
{
    ssize_t n;
    do
        n = posix_sys.recv(fd, in->raw, sizeof in->raw, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -1;
    if (n == 0)
        return 0;
    in->pos = 0;
    in->len = static_cast<size_t>(n);
    return 1;
}

int posix_attach_inbox_next(int fd, posix_attach_inbox *in, posix_attach_msg *msg, int wait_ms)
{
    int64_t until = posix_now_ms() + wait_ms;
    for (;;) {
        // Bytes already read come before the poll: one recv may bring several messages, and poll
        // reports only what is still in the socket.
        int r = posix_attach_inbox_take(in, msg);
        if (r != 0)
            return r;
        int64_t wait = until - posix_now_ms();
        if (wait <= 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = posix_sys.poll(&pfd, 1, static_cast<int>(wait));
        if (ready < 0 && errno != EINTR)
            return 0;
        if (ready <= 0)
            continue;
        int got = posix_attach_inbox_fill(fd, in);
        if (got == 0)
            errno = ECONNRESET;
        if (got <= 0)
            return 0;
    }
}
