// The console vn-attach borrows: the door's socket in the run directory,
// the sysop's connections to it (a listing, or the console itself), the
// screen's frames out to the attached terminal and its keys in, the shell
// run there, and the socket removed on every way out. Nothing here holds
// the door: sockets are non-blocking, every connection has a deadline for
// its hello and for each message it starts, and frames that a slow
// vn-attach has not taken yet hold back the next frame, not the door; only
// the door's end and the shell wait a moment (VN_ATTACH_END_MS at most)
// for what must reach vn-attach before them.
#include "platform/posix/console/attach.h"

#include "console/keys.h"
#include "console/render.h"
#include "console/screen.h"
#include "platform/platform.h"
#include "platform/posix/loop/loop.h"
#include "platform/posix/console/node_pool.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// A connection says hello, may become the console or a watch (a node
// monitor told of every change), and a console that was taken over is
// closing: it gets the rest of its last message and a BYE.
enum { CONN_FREE, CONN_HELLO, CONN_CONSOLE, CONN_CLOSING, CONN_WATCH };
// The console and those on their way (a console closing after a take-over
// among them), and the watches.
enum { CONNS = VN_ATTACH_PENDING + 1 + VN_ATTACH_WATCHERS };
const int BACKLOG = 16;
const size_t MIN_FRAME_ROOM = 256;  // a frame stops between cells with this much
// A pass takes at most this many new connections and reads from one at
// most this many times, so a flood cannot hold the door in one pass.
const int ACCEPTS_PER_PASS = 64;
const int READS_PER_PASS = 8;

struct conn {
    int fd = -1;
    int state = CONN_FREE;
    int64_t by = 0;         // monotonic ns: the hello, the message begun, the close; 0 none
    unsigned long seq = 0;  // accepted as the seq-th: the oldest goes first
    long pid = 0;
    unsigned long uid = 0;
    int version = VN_ATTACH_VERSION;  // its hello's
    // What a watch was told last: the minutes, the idle time's step, the console.
    int told_minutes = 0, told_console = 0;
    long told_idle = 0;
    posix_attach_reader rd = {};
    uint8_t buf[VN_ATTACH_HEADER + VN_ATTACH_TO_DOOR_MAX] = {};
};

struct attach_state {
    int offered = 0, ended = 0;
    pid_t owner = 0;  // the door; a forked child leaves all alone
    int listen_fd = -1;
    char dir[VN_ATTACH_PATH_MAX] = "";
    char path[VN_ATTACH_PATH_MAX] = "";
    volatile sig_atomic_t path_ready = 0;  // the fatal-signal path may remove it
    dev_t dev = 0;
    ino_t ino = 0;
    int node = 1;
    const char *caller = nullptr;
    int (*minutes_left)(void) = nullptr;
    int (*idle_seconds)(void) = nullptr;
    int64_t started = 0;
    int watches = 0;
    int64_t watch_at = 0;  // monotonic ns: the idle time's next step, 0 none
    conn conns[CONNS];
    int console = -1;  // index into conns, -1 none
    // Frames (and the messages after them) not yet taken by vn-attach; the
    // tail has room for a BYE behind a full buffer.
    uint8_t out[VN_ATTACH_OUT_BYTES + 64] = {};
    size_t out_len = 0, out_sent = 0;
    int in_shell = 0, shell_done = 0, shell_ran = 0;
    unsigned long frames = 0;
    int64_t accept_again = 0;  // monotonic ns: accept() failed (out of descriptors)
    unsigned long accepted = 0;
    unsigned long dropped = 0;  // silent connections closed for newer ones, not logged yet
    // The taken-over console's rest of a message and its BYE.
    int closing = -1;
    uint8_t tail[VN_ATTACH_HEADER + VN_ATTACH_TO_CLIENT_MAX + 8] = {};
    size_t tail_len = 0, tail_sent = 0;
    // nodeN.lock, held for the door's life by the door that has node<N>.sock.
    int lock_fd = -1;
    char lock_path[VN_ATTACH_PATH_MAX] = "";
    volatile sig_atomic_t lock_ready = 0;
    dev_t lock_dev = 0;
    ino_t lock_ino = 0;
};

attach_state at;

const char *program_name(void)
{
#ifdef __GLIBC__
    return program_invocation_short_name;
#else
    return "door";
#endif
}

void fill_info(posix_attach_info *info, int version)
{
    memset(info, 0, sizeof *info);
    info->version = version;
    int idle = at.idle_seconds ? at.idle_seconds() : -1;
    info->idle = idle < 0 ? -1 : idle;
    info->console = posix_console_out() >= 0 ? VN_ATTACH_OWN_TERMINAL
                    : at.console >= 0        ? VN_ATTACH_ATTACHED
                                             : VN_ATTACH_NO_CONSOLE;
    info->node = at.node;
    info->pid = static_cast<long>(getpid());
    int minutes = at.minutes_left ? at.minutes_left() : 0;
    info->minutes = minutes < -32768 ? -32768 : minutes > 32767 ? 32767 : minutes;
    info->started = at.started;
    // Whatever the drop file holds, the sysop's terminal gets no control code.
    const char *name = at.caller ? at.caller : "";
    size_t i = 0;
    for (; name[i] && i < VN_ATTACH_NAME_MAX; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        info->name[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    info->name[i] = '\0';
    snprintf(info->program, sizeof info->program, "%s", program_name());
    for (char *p = info->program; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            *p = '?';
}

// ---- connections -----------------------------------------------------------------

void close_conn(conn &c)
{
    if (c.fd >= 0 && posix_close_fd(c.fd) != 0)
        posix_log_errno("console socket: close of a connection");
    if (c.state == CONN_WATCH)
        at.watches--;
    c.fd = -1;
    c.state = CONN_FREE;
    c.by = 0;
    if (at.closing >= 0 && &at.conns[at.closing] == &c)
        at.closing = -1;
}

// One small message to a connection that is about to be closed, or to a
// watch: it goes if the socket takes it now, as it will for a fresh
// connection and for a watch that reads. 0 when it did not go whole.
int send_now(conn &c, uint8_t type, const void *payload, size_t len)
{
    uint8_t msg[VN_ATTACH_HEADER + VN_ATTACH_INFO_MAX];
    size_t n = posix_attach_put(msg, type, payload, len);
    ssize_t sent;
    do
        sent = posix_sys.send(c.fd, msg, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && c.state != CONN_WATCH)
        posix_log_errno("console socket: send before closing");
    return sent == static_cast<ssize_t>(n);
}

// Tells watch `c` what `info` says, and keeps what it was told.
void tell_watch(conn &c, const posix_attach_info &info)
{
    uint8_t payload[VN_ATTACH_INFO_MAX];
    c.told_minutes = info.minutes;
    c.told_console = info.console;
    c.told_idle = posix_attach_idle_step(info.idle);
    if (!send_now(c, VN_ATTACH_INFO, payload, posix_attach_info_encode(&info, payload))) {
        // A monitor that has not read its few bytes for so long is stuck;
        // it sees the close and may watch again.
        posix_log("console: closed the watch of pid %ld: it took no news", c.pid);
        close_conn(c);
    }
}

void drop_console(const char *why)
{
    if (at.console < 0)
        return;
    posix_log("console: vn-attach detached (%s) after %lu frames", why, at.frames);
    close_conn(at.conns[at.console]);
    at.console = -1;
    at.out_len = at.out_sent = 0;
    posix_console_keys_reset();
}

// What waits in `out` goes as far as the socket takes it.
void send_pending(void)
{
    while (at.console >= 0 && at.out_sent < at.out_len) {
        ssize_t n = posix_sys.send(at.conns[at.console].fd, at.out + at.out_sent, at.out_len - at.out_sent,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            at.out_sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        else {
            if (n < 0)
                posix_log_errno("console socket: send");
            drop_console("vn-attach went away");
        }
    }
    at.out_len = at.out_sent = 0;
}

int queue(uint8_t type, const void *payload, size_t len)
{
    if (at.out_len + VN_ATTACH_HEADER + len > sizeof at.out)
        return 0;
    at.out_len += posix_attach_put(at.out + at.out_len, type, payload, len);
    return 1;
}

// Waits up to `ms` for what is queued to go (the door is ending, or the
// shell must follow the frame before it).
void flush_for(int ms)
{
    int64_t until = posix_now_ms() + ms;
    for (;;) {
        send_pending();
        if (at.console < 0 || at.out_len == 0)
            return;
        int64_t left = until - posix_now_ms();
        if (left <= 0)
            return;
        struct pollfd p = {at.conns[at.console].fd, POLLOUT, 0};
        if (posix_sys.poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            posix_log_errno("console socket: poll for room");
    }
}

// Where the message that was going out when `sent` bytes of `out` had
// gone ends: the taken-over console gets the rest of it, so its BYE comes
// on a message boundary.
size_t message_end(size_t sent)
{
    size_t at_msg = 0;
    while (at_msg < sent)
        at_msg += VN_ATTACH_HEADER + posix_attach_u16(at.out + at_msg + 2);
    return at_msg;
}

// The console becomes a closing connection: the rest of its last message
// and a BYE go as the socket takes them, and it is closed once they are
// out or VN_ATTACH_END_MS have passed. Nothing waits for it.
void hand_off_console(void)
{
    send_pending();
    if (at.console < 0)
        return;
    if (at.closing >= 0)
        close_conn(at.conns[at.closing]);  // an earlier one had its chance
    size_t end = message_end(at.out_sent);
    size_t rest = end - at.out_sent;
    memcpy(at.tail, at.out + at.out_sent, rest);
    static const uint8_t bye[2] = {VN_ATTACH_BYE_TAKEN_OVER, 0};
    at.tail_len = rest + posix_attach_put(at.tail + rest, VN_ATTACH_BYE, bye, sizeof bye);
    at.tail_sent = 0;
    conn &c = at.conns[at.console];
    c.state = CONN_CLOSING;
    c.by = posix_now_ns() + int64_t{VN_ATTACH_END_MS} * 1000000;
    at.closing = at.console;
    posix_log("console: vn-attach detached (taken over) after %lu frames", at.frames);
    at.console = -1;
    at.out_len = at.out_sent = 0;
    posix_console_keys_reset();
}

// What the closing connection still has to get goes as far as it is taken.
void send_tail(void)
{
    if (at.closing < 0)
        return;
    conn &c = at.conns[at.closing];
    while (at.tail_sent < at.tail_len) {
        ssize_t n = posix_sys.send(c.fd, at.tail + at.tail_sent, at.tail_len - at.tail_sent,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            at.tail_sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        else
            break;
    }
    close_conn(c);
}

void become_console(int index, int rows, int cols, int ascii)
{
    conn &c = at.conns[index];
    if (at.console >= 0) {
        posix_log("console: taken over by vn-attach pid %ld", c.pid);
        hand_off_console();
        send_tail();
        if (at.in_shell)
            at.shell_done = 1;  // that shell is the other terminal's now
    }
    c.state = CONN_CONSOLE;
    c.by = 0;
    at.console = index;
    at.out_len = at.out_sent = 0;
    at.frames = 0;
    posix_console_keys_reset();
    scr_sync();
    scr_bells = 0;  // rung while nobody listened
    // vn-attach's terminal says what it takes (a terminal of the door's own
    // may have chosen otherwise before it went away); it sends its keys in
    // UTF-8 or one byte each as its terminal does.
    scr_charset set = ascii ? SCR_CHARSET_ASCII : SCR_CHARSET_UTF8;
    scr_render_set_charset(set);
    scr_keys_set_charset(set);
    scr_render_set_size(rows, cols);
    scr_render_invalidate();
    posix_attach_info info;
    fill_info(&info, c.version);
    uint8_t payload[VN_ATTACH_INFO_MAX];
    queue(VN_ATTACH_WELCOME, payload, posix_attach_info_encode(&info, payload));
    posix_log("console: vn-attach attached (pid %ld, uid %lu) on a %dx%d terminal", c.pid, c.uid, cols, rows);
    posix_attach_draw();
}

// A node monitor: told now, and of every change after (posix_attach_watch).
void become_watch(int index)
{
    if (at.watches >= VN_ATTACH_WATCHERS) {
        conn *oldest = nullptr;
        for (conn &w : at.conns)
            if (w.state == CONN_WATCH && (!oldest || w.seq < oldest->seq))
                oldest = &w;
        posix_log("console: closed the watch of pid %ld for a newer one", oldest->pid);
        close_conn(*oldest);
    }
    conn &c = at.conns[index];
    c.state = CONN_WATCH;
    c.by = 0;
    at.watches++;
    at.watch_at = 0;
    posix_attach_info info;
    fill_info(&info, c.version);
    tell_watch(c, info);
}

int size_ok(int rows, int cols)
{
    return rows >= 1 && rows <= VN_ATTACH_SIZE_MAX && cols >= 1 && cols <= VN_ATTACH_SIZE_MAX;
}

// A message from connection `index`; 0 when it is malformed.
int handle(int index, const posix_attach_msg &m)
{
    conn &c = at.conns[index];
    if (c.state == CONN_HELLO) {
        posix_attach_hello h;
        if (m.type != VN_ATTACH_HELLO || !posix_attach_hello_decode(m.payload, m.len, &h))
            return 0;
        if (h.version < VN_ATTACH_OLDEST || h.version > VN_ATTACH_VERSION) {
            uint8_t bye[2] = {VN_ATTACH_BYE_VERSION, VN_ATTACH_VERSION};
            send_now(c, VN_ATTACH_BYE, bye, sizeof bye);
            close_conn(c);
            return 1;
        }
        c.version = h.version;
        int ascii = h.want == (VN_ATTACH_WANT_CONSOLE | VN_ATTACH_WANT_ASCII);
        if (ascii)
            h.want = VN_ATTACH_WANT_CONSOLE;
        if (h.want == VN_ATTACH_WANT_INFO) {
            posix_attach_info info;
            fill_info(&info, c.version);
            uint8_t payload[VN_ATTACH_INFO_MAX];
            send_now(c, VN_ATTACH_INFO, payload, posix_attach_info_encode(&info, payload));
            close_conn(c);
            return 1;
        }
        if (h.want == VN_ATTACH_WANT_WATCH && c.version >= 2) {
            become_watch(index);
            return 1;
        }
        if (h.want != VN_ATTACH_WANT_CONSOLE || !size_ok(h.rows, h.cols))
            return 0;
        if (posix_console_out() >= 0) {
            static const uint8_t bye[2] = {VN_ATTACH_BYE_OWN_TERMINAL, 0};
            send_now(c, VN_ATTACH_BYE, bye, sizeof bye);
            close_conn(c);
            posix_log("console: refused vn-attach pid %ld: the console is a terminal of the door's own", c.pid);
            return 1;
        }
        become_console(index, h.rows, h.cols, ascii);
        return 1;
    }
    if (c.state == CONN_WATCH)
        return 0;  // a watch says nothing after its hello
    switch (m.type) {
    case VN_ATTACH_KEYS:
        if (m.len < 1 || m.len > VN_ATTACH_KEYS_MAX)
            return 0;
        if (!at.in_shell)
            posix_console_keys(m.payload, m.len);
        return 1;
    case VN_ATTACH_SIZE: {
        if (m.len != 4)
            return 0;
        int rows = static_cast<int>(posix_attach_u16(m.payload)),
            cols = static_cast<int>(posix_attach_u16(m.payload + 2));
        if (!size_ok(rows, cols))
            return 0;
        scr_render_set_size(rows, cols);
        scr_render_invalidate();
        return 1;
    }
    case VN_ATTACH_DETACH:
        if (m.len != 0)
            return 0;
        drop_console("the sysop detached");
        return 1;
    case VN_ATTACH_SHELL_DONE:
        if (m.len != 1 || m.payload[0] > 1 || !at.in_shell)
            return 0;
        at.shell_done = 1;
        at.shell_ran = m.payload[0];
        return 1;
    }
    return 0;
}

void malformed(int index)
{
    conn &c = at.conns[index];
    posix_log("console: closed the connection of pid %ld: a malformed message", c.pid);
    if (index == at.console)
        drop_console("a malformed message");
    else
        close_conn(c);
}

void read_from(int index)
{
    conn &c = at.conns[index];
    uint8_t buf[VN_ATTACH_READ];
    for (int reads = 0; c.fd >= 0 && reads < READS_PER_PASS; reads++) {
        ssize_t n = posix_sys.recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            if (n < 0)
                posix_log_errno("console socket: recv");
            if (index == at.console)
                drop_console("vn-attach went away");
            else
                close_conn(c);  // a look whether the door lives, or a listing given up
            return;
        }
        const uint8_t *p = buf;
        size_t left = static_cast<size_t>(n);
        while (c.fd >= 0) {
            posix_attach_msg m;
            int r = posix_attach_read(&c.rd, &p, &left, &m);
            if (r == 0)
                break;
            if (r < 0 || !handle(index, m)) {
                malformed(index);
                return;
            }
        }
        if (static_cast<size_t>(n) < sizeof buf)
            break;
    }
    // The console has a while to finish a message it has begun; a hello's
    // deadline runs from the connection's start.
    if (c.fd >= 0 && c.state == CONN_CONSOLE) {
        int begun = c.rd.have > 0 && !c.rd.complete;
        if (!begun)
            c.by = 0;
        else if (!c.by)
            c.by = posix_now_ns() + int64_t{VN_ATTACH_MESSAGE_MS} * 1000000;
    }
}

int peer_allowed(int fd, long *pid, unsigned long *uid)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (posix_sys.getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        posix_log_errno("console socket: getsockopt SO_PEERCRED");
        *pid = -1;
        *uid = static_cast<unsigned long>(-1);
        return 0;
    }
    *pid = static_cast<long>(cred.pid);
    *uid = static_cast<unsigned long>(cred.uid);
    return cred.uid == geteuid() || cred.uid == 0;
}

// The free slot for a new connection; when there is none, the one that
// has waited longest for its hello is closed for it, so that a listing
// always finds room however many connections stay silent. The watches
// have slots of their own.
conn *free_slot(void)
{
    conn *oldest = nullptr, *free = nullptr;
    int others = 0;
    for (conn &c : at.conns) {
        if (c.state == CONN_FREE)
            free = free ? free : &c;
        else if (c.state != CONN_WATCH)
            others++;
        if (c.state == CONN_HELLO && (!oldest || c.seq < oldest->seq))
            oldest = &c;
    }
    if (free && others < VN_ATTACH_PENDING + 1)
        return free;
    if (oldest) {
        close_conn(*oldest);
        at.dropped++;
    }
    return oldest;
}

void accept_all(void)
{
    for (int taken = 0; taken < ACCEPTS_PER_PASS; taken++) {
        int fd = posix_sys.accept4(at.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // The connection stays queued: poll() would report it at once
                // again, so the socket rests a second.
                posix_log_errno("console socket: accept");
                at.accept_again = posix_now_ns() + 1000000000;
            }
            break;
        }
        long pid;
        unsigned long uid;
        if (!peer_allowed(fd, &pid, &uid)) {
            if (geteuid() == 0)
                posix_log("console socket: refused uid %lu (pid %ld): only root may attach", uid, pid);
            else
                posix_log("console socket: refused uid %lu (pid %ld): only uid %lu and root may attach", uid, pid,
                          static_cast<unsigned long>(geteuid()));
            posix_close_fd(fd);
            continue;
        }
        conn *slot = free_slot();
        if (!slot) {
            posix_log("console socket: too many connections at once; closed the one of pid %ld", pid);
            posix_close_fd(fd);
            continue;
        }
        slot->fd = fd;
        slot->state = CONN_HELLO;
        slot->by = posix_now_ns() + int64_t{VN_ATTACH_HELLO_MS} * 1000000;
        slot->seq = ++at.accepted;
        slot->pid = pid;
        slot->uid = uid;
        posix_attach_reader_init(&slot->rd, slot->buf, sizeof slot->buf);
        // vn-attach says hello as it connects: it is answered now, before
        // newer connections could push it out.
        read_from(static_cast<int>(slot - at.conns));
    }
    if (at.dropped) {
        posix_log("console socket: closed %lu silent connections for newer ones", at.dropped);
        at.dropped = 0;
    }
}

// ---- the socket ------------------------------------------------------------------

// The path of `name` in the run directory.
int path_of(char *out, size_t size, const char *name)
{
    int n = snprintf(out, size, "%s/%s", at.dir, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    return 1;
}

int bind_as(int fd, const char *name)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (!path_of(addr.sun_path, sizeof addr.sun_path, name))
        return -1;
    // Made 0600 from the start: the directory keeps others out already,
    // and nobody else may connect even where it does not.
    mode_t old = umask(0177);
    int r = posix_sys.bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    umask(old);
    return r;
}

// Sockets of doors whose process is gone: their pid is in the name.
void sweep_dead(int dirfd)
{
    int copy = posix_sys.dup(dirfd);
    DIR *d = copy >= 0 ? posix_sys.fdopendir(copy) : nullptr;
    if (!d) {
        posix_log_errno("console socket: the run directory not swept");
        if (copy >= 0)
            posix_close_fd(copy);
        return;
    }
    while (struct dirent *e = posix_readdir(d)) {
        int node;
        long pid;
        if (posix_attach_parse_name(e->d_name, &node, &pid) && pid && pid != getpid() &&
            kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH && posix_sys.unlinkat(dirfd, e->d_name, 0) != 0 &&
            errno != ENOENT)
            posix_log_errno("console socket: unlink of a dead door's %s", e->d_name);
    }
    closedir(d);
}

void release_node_lock(void)
{
    if (at.lock_fd < 0)
        return;
    at.lock_ready = 0;
    struct stat st;
    if (posix_lstat(at.lock_path, &st) == 0 && st.st_dev == at.lock_dev && st.st_ino == at.lock_ino &&
        posix_sys.unlink(at.lock_path) != 0)
        posix_log_errno("console socket: unlink of %s", at.lock_path);
    if (posix_close_fd(at.lock_fd) != 0)
        posix_log_errno("console socket: close of %s", at.lock_path);
    at.lock_fd = -1;
}

// The node's lock, node<N>.lock: whoever holds it (flock) has node<N>.sock,
// for the life of its process. The kernel drops a lock when the process
// that held it is gone however it ended, and never while it lives: a door
// that is stopped, busy or has a full queue keeps its node. 0 when another
// door holds it (or it cannot be had).
int take_node_lock(void)
{
    if (posix_node_pool_holds(at.node))
        return 1;  // taken from the door server's pool, held until the process ends
    char name[40];
    if (!posix_attach_lock_name(name, sizeof name, at.node) || !path_of(at.lock_path, sizeof at.lock_path, name))
        return 0;
    // A door that ends removes its lock file before it lets the lock go:
    // one opened just before that is a removed file, and the name is
    // tried again.
    for (int attempt = 0; attempt < 3; attempt++) {
        int fd = posix_retry_open(at.lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            posix_log_errno("console socket: open of %s", at.lock_path);
            return 0;
        }
        if (posix_retry_flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                posix_log_errno("console socket: flock of %s", at.lock_path);
            posix_close_fd(fd);
            return 0;  // the node's door lives
        }
        struct stat held, named;
        if (posix_retry_fstat(fd, &held) != 0) {
            posix_log_errno("console socket: fstat of %s", at.lock_path);
            posix_close_fd(fd);
            return 0;
        }
        if (!S_ISREG(held.st_mode)) {
            posix_log("console socket: %s is not a regular file", at.lock_path);
            posix_close_fd(fd);
            return 0;
        }
        if (posix_lstat(at.lock_path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            at.lock_fd = fd;
            at.lock_dev = held.st_dev;
            at.lock_ino = held.st_ino;
            at.lock_ready = 1;
            // The pid is for the sysop's listing of a door that does not
            // answer; the lock alone says whether the door lives.
            char pid[24];
            int len = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
            if (posix_retry_ftruncate(fd, 0) != 0 || !posix_write_all(fd, pid, static_cast<size_t>(len)))
                posix_log_errno("console socket: the pid not written to %s", at.lock_path);
            return 1;
        }
        posix_close_fd(fd);
    }
    return 0;
}

// Our listening socket, `own`, under the node's name `plain` too, when we
// hold the node's lock. Whatever is under that name then is a door's whose
// process is gone, and only the lock's holder replaces it.
int take_node_name(int dirfd, const char *own, const char *plain)
{
    if (!take_node_lock())
        return 0;
    if (posix_sys.unlinkat(dirfd, plain, 0) != 0 && errno != ENOENT)
        posix_log_errno("console socket: unlink of a dead door's %s", plain);
    if (posix_sys.linkat(dirfd, own, dirfd, plain, 0) == 0)
        return 1;
    posix_log_errno("console socket: link to %s", plain);
    release_node_lock();
    return 0;
}

// Listens as node<N>-<pid>.sock, then takes node<N>.sock when it may. -1
// with errno ENOENT when the directory went away meanwhile.
int bind_node(int dirfd)
{
    int fd = posix_sys.socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        posix_log_errno("console socket: socket");
        return -1;
    }
    char own[40], plain[40];
    posix_attach_name(own, sizeof own, at.node, static_cast<long>(getpid()));
    posix_attach_name(plain, sizeof plain, at.node, 0);
    // Our pid's: a dead door's before us.
    if (posix_sys.unlinkat(dirfd, own, 0) != 0 && errno != ENOENT)
        posix_log_errno("console socket: unlink of %s", own);
    if (bind_as(fd, own) != 0 || posix_sys.listen(fd, BACKLOG) != 0) {
        int err = errno;
        if (err != ENOENT)
            posix_log_errno("console socket: not listening on %s/%s", at.dir, own);
        posix_close_fd(fd);
        errno = err;
        return -1;
    }
    const char *name = own;
    if (take_node_name(dirfd, own, plain)) {
        if (posix_sys.unlinkat(dirfd, own, 0) != 0)
            posix_log_errno("console socket: unlink of %s", own);
        name = plain;
    }
    path_of(at.path, sizeof at.path, name);
    struct stat st;
    if (posix_stat(at.path, &st) == 0) {
        at.dev = st.st_dev;
        at.ino = st.st_ino;
    }
    return fd;
}

void listen_on_node(void)
{
    if (!posix_attach_dir(at.dir, sizeof at.dir)) {
        posix_log("console socket: not listening: the run directory's path is too long");
        return;
    }
    // A door that ends removes the directory when it is empty: it may be
    // gone again before our socket is in it.
    for (int attempt = 0; attempt < 3; attempt++) {
        const char *why = "";
        int dirfd = posix_attach_dir_open(at.dir, 1, geteuid(), 0, &why);
        if (dirfd < 0) {
            posix_log("console socket: not listening: the run directory %s %s", at.dir, why);
            return;
        }
        sweep_dead(dirfd);
        at.listen_fd = bind_node(dirfd);
        int err = errno;
        if (posix_close_fd(dirfd) != 0)
            posix_log_errno("console socket: close of the run directory");
        if (at.listen_fd >= 0) {
            at.path_ready = 1;
            posix_log("console socket: listening on %s", at.path);
            return;
        }
        if (err != ENOENT)
            return;
    }
    posix_log("console socket: not listening: the run directory %s keeps going away", at.dir);
}

void remove_socket(void)
{
    if (at.listen_fd < 0)
        return;
    at.path_ready = 0;
    if (posix_close_fd(at.listen_fd) != 0)
        posix_log_errno("console socket: close");
    at.listen_fd = -1;
    struct stat st;
    if (posix_lstat(at.path, &st) == 0 && st.st_dev == at.dev && st.st_ino == at.ino && posix_sys.unlink(at.path) != 0)
        posix_log_errno("console socket: unlink of %s", at.path);
    release_node_lock();  // after the socket: its holder has the name
    posix_rmdir(at.dir);  // only when no other door's socket is in it
}

void end_at_exit(void)
{
    posix_attach_end(-1);
}

}  // namespace

// ---- the calls ---------------------------------------------------------------------

void plat_console_offer(int node, const char *caller, int (*minutes_left)(void), int (*idle_seconds)(void))
{
    if (at.offered)
        return;
    at.offered = 1;
    posix_signals_install();
    at.owner = getpid();
    at.node = node < 1 ? 1 : node > 65535 ? 65535 : node;
    at.caller = caller;
    at.minutes_left = minutes_left;
    at.idle_seconds = idle_seconds;
    at.started = static_cast<int64_t>(time(nullptr));
    listen_on_node();
    if (at.listen_fd >= 0)
        atexit(end_at_exit);
}

int posix_attach_listening(void)
{
    return at.listen_fd >= 0;
}

int posix_attach_attached(void)
{
    return at.console >= 0;
}

unsigned long posix_attach_frames(void)
{
    return at.frames;
}

int posix_attach_poll_fds(struct pollfd *fds, int room)
{
    if (at.listen_fd < 0 || room <= 0)
        return 0;
    int n = 0;
    if (!at.accept_again || posix_now_ns() >= at.accept_again) {
        at.accept_again = 0;
        fds[n++] = {at.listen_fd, POLLIN, 0};
    }
    for (int i = 0; i < CONNS && n < room; i++) {
        const conn &c = at.conns[i];
        if (c.state == CONN_FREE)
            continue;
        short events = c.state == CONN_CLOSING ? POLLOUT : POLLIN;
        if (i == at.console && at.out_len > at.out_sent)
            events |= POLLOUT;
        fds[n++] = {c.fd, events, 0};
    }
    return n;
}

int posix_attach_timeout_ms(void)
{
    int64_t soonest = at.accept_again ? at.accept_again : -1;
    if (at.watch_at && (soonest < 0 || at.watch_at < soonest))
        soonest = at.watch_at;
    for (const conn &c : at.conns)
        if (c.state != CONN_FREE && c.by && (soonest < 0 || c.by < soonest))
            soonest = c.by;
    if (soonest < 0)
        return -1;
    int64_t left = (soonest - posix_now_ns()) / 1000000 + 1;
    return left > 0 ? static_cast<int>(left) : 0;
}

void posix_attach_watch(void)
{
    if (!at.watches) {
        at.watch_at = 0;
        return;
    }
    posix_attach_info info;
    int filled = 0;
    for (conn &c : at.conns) {
        if (c.state != CONN_WATCH)
            continue;
        if (!filled) {
            fill_info(&info, VN_ATTACH_VERSION);
            filled = 1;
        }
        if (info.minutes != c.told_minutes || info.console != c.told_console ||
            posix_attach_idle_step(info.idle) != c.told_idle)
            tell_watch(c, info);
    }
    // Woken when the idle time reaches its next step. Its seconds are whole
    // ones cut down from whole ticks: a tick later the step has come.
    at.watch_at = 0;
    if (filled && at.watches && info.idle >= 0)
        at.watch_at = posix_now_ns() + (posix_attach_idle_next(info.idle) - info.idle) * 1000000000LL + 60000000;
}

void posix_attach_service(void)
{
    if (at.listen_fd < 0)
        return;
    posix_attach_watch();
    int64_t now = posix_now_ns();
    if (!at.accept_again || now >= at.accept_again) {
        at.accept_again = 0;
        accept_all();
    }
    send_tail();
    for (int i = 0; i < CONNS; i++) {
        conn &c = at.conns[i];
        if (c.state == CONN_HELLO || c.state == CONN_CONSOLE || c.state == CONN_WATCH)
            read_from(i);
        if (c.state == CONN_FREE || !c.by || now < c.by)
            continue;
        if (c.state == CONN_CONSOLE) {
            posix_log("console: closed the connection of pid %ld: a message not finished in time", c.pid);
            drop_console("a message not finished in time");
        } else {
            close_conn(c);  // no hello in time, or a closing one that took nothing
        }
    }
    send_pending();
}

void posix_attach_pump(void)
{
    if (at.console >= 0)
        read_from(at.console);
}

void posix_attach_draw(void)
{
    if (at.console < 0 || at.in_shell)
        return;
    send_pending();
    if (at.console < 0 || at.out_len)
        return;  // vn-attach is behind: the changes wait in the model
    scr_sync();
    int drew = 0;
    for (;;) {
        size_t room = VN_ATTACH_OUT_BYTES - at.out_len;
        if (room < VN_ATTACH_HEADER + MIN_FRAME_ROOM)
            break;
        size_t cap = room - VN_ATTACH_HEADER;
        if (cap > VN_ATTACH_TO_CLIENT_MAX)
            cap = VN_ATTACH_TO_CLIENT_MAX;
        size_t n = scr_render_frame(reinterpret_cast<char *>(at.out + at.out_len + VN_ATTACH_HEADER), cap);
        if (n == 0)
            break;
        posix_attach_header(at.out + at.out_len, VN_ATTACH_SCREEN, n);
        at.out_len += VN_ATTACH_HEADER + n;
        drew = 1;
    }
    at.frames += static_cast<unsigned long>(drew);
    send_pending();
}

// The command on vn-attach has ended, or vn-attach has gone.
static int shell_over(void *)
{
    return at.shell_done || at.console < 0;
}

int posix_attach_spawn(const char *command)
{
    if (at.console < 0 || !command || !*command)
        return 0;
    static char cwd[4096];
    if (!posix_getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    size_t dir_len = strlen(cwd), command_len = strlen(command);
    if (2 + dir_len + command_len > VN_ATTACH_TO_CLIENT_MAX)
        return 0;
    static uint8_t payload[VN_ATTACH_TO_CLIENT_MAX];
    payload[0] = static_cast<uint8_t>(dir_len);
    payload[1] = static_cast<uint8_t>(dir_len >> 8);
    memcpy(payload + 2, cwd, dir_len);
    memcpy(payload + 2 + dir_len, command, command_len);
    // The cleared screen first, then the command: it must find it so.
    posix_attach_draw();
    flush_for(VN_ATTACH_END_MS);
    if (at.console < 0 || !queue(VN_ATTACH_SHELL, payload, 2 + dir_len + command_len))
        return 0;
    at.in_shell = 1;
    at.shell_done = 0;
    at.shell_ran = 1;
    send_pending();
    // The door waits for the command as it waits for a local one, in the
    // event loop (listings are answered meanwhile). A hang-up signal, or
    // the caller's going, ends the wait and the call; the shell is the
    // sysop's and goes on, and vn-attach hears of the end when it is over.
    // A caller gone before the wait began (the shell may print before the
    // door gets here) ends it as much as one who goes during it.
    posix_loop_wait w = {-1, POSIX_LOOP_SHELL | POSIX_LOOP_GONE, shell_over, nullptr};
    int why;
    while ((why = posix_loop_run(&w)) == POSIX_LOOP_FAILED) {
    }
    int ran = at.shell_ran;
    if (why != POSIX_LOOP_DONE) {
        posix_log("shell: the call ends while the sysop's shell runs on vn-attach (%s); the shell goes on",
                  why == POSIX_LOOP_HANGUP ? "hung up by signal" : "the caller is gone");
        return ran;  // still in the shell: nothing more is drawn there
    }
    at.in_shell = 0;
    posix_console_keys_reset();
    scr_render_invalidate();
    return ran;
}

void posix_attach_end(int errorlevel)
{
    if (!at.offered || at.ended || getpid() != at.owner)
        return;
    at.ended = 1;
    if (at.console >= 0) {
        if (!at.in_shell)
            posix_attach_draw();
        flush_for(VN_ATTACH_END_MS);
        posix_attach_draw();  // a frame the full buffer held back
        uint8_t bye[2] = {static_cast<uint8_t>(errorlevel >= 0 ? VN_ATTACH_BYE_ENDED : VN_ATTACH_BYE_GONE),
                          static_cast<uint8_t>(errorlevel & 0xFF)};
        queue(VN_ATTACH_BYE, bye, sizeof bye);
        flush_for(VN_ATTACH_END_MS);
        drop_console(errorlevel >= 0 ? "the door ended" : "the door ended without an errorlevel");
    }
    send_tail();
    uint8_t last[2] = {static_cast<uint8_t>(errorlevel >= 0 ? VN_ATTACH_BYE_ENDED : VN_ATTACH_BYE_GONE),
                       static_cast<uint8_t>(errorlevel & 0xFF)};
    for (conn &c : at.conns)
        if (c.state == CONN_WATCH)
            send_now(c, VN_ATTACH_BYE, last, sizeof last);
    for (conn &c : at.conns)
        close_conn(c);
    remove_socket();
}

void posix_attach_remove_in_signal(void)
{
    if (at.path_ready && getpid() == at.owner) {
        posix_sys.unlink(at.path);
        if (at.lock_ready)
            posix_sys.unlink(at.lock_path);  // the lock itself goes with the process
        posix_sys.rmdir(at.dir);
    }
}
