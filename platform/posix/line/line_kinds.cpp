// The kinds of line, one row of operations each, chosen once from the
// setting: standard input and output, an inherited descriptor, a serial
// device, or none. A new kind is a new row here.
#include "platform/posix/line/line.h"
#include "platform/posix/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- ends ------------------------------------------------------------------

// The tty raw, from the settings found: 0 (logged) when it will not be.
static int raw_mode(line *ln, const line_end *end, int device)
{
    struct termios t = end->saved;
    cfmakeraw(&t);
    t.c_cflag |= CREAD;
    if (device)
        t.c_cflag |= CLOCAL;  // carrier is read with TIOCMGET, not by the tty layer
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (posix_retry_tcsetattr(end->fd, TCSANOW, &t) == 0)
        return 1;
    posix_log_errno("line COM%d: tcsetattr (raw), no line", ln->port + 1);
    posix_retry_tcsetattr(end->fd, TCSANOW, &end->saved);  // whatever of it took, taken back
    return 0;
}

// A TCP socket sends each write at once: the writer already gathers the
// kit's bytes into large writes, and Nagle's wait for an acknowledgement
// that comes delayed held a trickle of lines up to 40 ms
// (bench/line_latency). A socket that is not TCP is left as it is.
static void no_delay(line *ln, line_end *end)
{
    int found = 0, on = 1;
    socklen_t len = sizeof found;
    int rc = posix_sys.getsockopt(end->fd, IPPROTO_TCP, TCP_NODELAY, &found, &len);
    if (rc == 0 && !found) {
        rc = posix_sys.setsockopt(end->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (rc == 0)
            end->nodelay = found;
    }
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOPROTOOPT)
        posix_log_errno("line COM%d: TCP_NODELAY %d, small writes may wait", ln->port + 1, end->fd);
}

// Takes `fd` as an end: notes what it is, makes it non-blocking, a tty raw.
// An end that would block the door's reads, or a tty that cannot be set
// raw or given back as it was found, is no line: 0 (logged), the end left
// as it was found.
static int adopt_end(line *ln, line_end *end, int fd, int device)
{
    struct stat st;
    memset(end, 0, sizeof *end);
    end->fd = fd;
    end->flags = -1;
    end->tty = isatty(fd);
    if (posix_retry_fstat(fd, &st) == 0) {
        end->socket = S_ISSOCK(st.st_mode);
        end->fifo = S_ISFIFO(st.st_mode);
    } else {
        posix_log_errno("line COM%d: fstat %d", ln->port + 1, fd);
    }
    int flags = posix_retry_fcntl(fd, F_GETFL, 0);
    if (flags == -1) {
        posix_log_errno("line COM%d: fcntl F_GETFL %d, no line", ln->port + 1, fd);
        return 0;
    }
    if (!(flags & O_NONBLOCK) && posix_retry_fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        posix_log_errno("line COM%d: fcntl O_NONBLOCK %d, no line", ln->port + 1, fd);
        return 0;
    }
    end->flags = flags;
    end->nodelay = -1;
    if (end->socket)
        no_delay(ln, end);
    if (end->tty && posix_retry_tcgetattr(fd, &end->saved) != 0) {
        posix_log_errno("line COM%d: tcgetattr %d, no line", ln->port + 1, fd);
        end->tty = 0;
        posix_line_end_restore(end, ln->port);
        return 0;
    }
    if (end->tty && !raw_mode(ln, end, device)) {
        end->tty = 0;
        posix_line_end_restore(end, ln->port);
        return 0;
    }
    return 1;
}

// From a fatal-signal handler `port` is -1: nothing is logged there.
void posix_line_end_restore(const line_end *end, int port)
{
    if (end->fd < 0)
        return;
    if (end->tty && posix_retry_tcsetattr(end->fd, TCSANOW, &end->saved) != 0 && port >= 0)
        posix_log_errno("line COM%d: tcsetattr (restore)", port + 1);
    if (end->flags != -1 && posix_retry_fcntl(end->fd, F_SETFL, end->flags) != 0 && port >= 0)
        posix_log_errno("line COM%d: fcntl (restore)", port + 1);
    if (end->nodelay != -1)
        posix_sys.setsockopt(end->fd, IPPROTO_TCP, TCP_NODELAY, &end->nodelay, sizeof end->nodelay);
}

const char *posix_line_end_type(const line_end *end)
{
    return end->socket ? "socket" : end->tty ? "tty" : end->fifo ? "pipe" : "other";
}

// Closes a pipe end so that the peer sees the end. A standard descriptor
// is put on /dev/null instead, so that its number is not handed out again.
// Whoever else holds the end (the BBS that started the door, a relay)
// shares its flags and options: they are given back as found first.
static void close_pipe_end(line *ln, line_end *end, int keep_number)
{
    posix_line_end_restore(end, ln->port);
    if (!keep_number) {
        if (posix_close_fd(end->fd) != 0)
            posix_log_errno("line COM%d: close %d", ln->port + 1, end->fd);
        end->fd = -1;
        return;
    }
    int null_fd = posix_retry_open("/dev/null", O_RDWR | O_CLOEXEC, 0);
    if (null_fd < 0) {
        posix_log_errno("line COM%d: open /dev/null", ln->port + 1);
        return;
    }
    if (posix_retry_dup2(null_fd, end->fd) < 0)
        posix_log_errno("line COM%d: dup2 onto %d", ln->port + 1, end->fd);
    posix_close_fd(null_fd);
    end->flags = -1;  // given back above
    end->nodelay = -1;
}

// Hangs up an end by what it is: a socket is shut down, a pipe closed;
// a tty that is not a serial device has no DTR to lower. A shutdown would
// end a relay the BBS still needs for the rest of the call, so a relayed
// socket is only closed, its number kept on /dev/null for the writer.
static void hang_up_end(line *ln, line_end *end, int keep_number)
{
    if (end->fd < 0)
        return;
    if (end->relayed) {
        close_pipe_end(ln, end, 1);
    } else if (end->socket) {
        if (posix_sys.shutdown(end->fd, SHUT_RDWR) != 0)
            posix_log_errno("line COM%d: shutdown", ln->port + 1);
    } else if (end->fifo) {
        close_pipe_end(ln, end, keep_number);
    }
}

static void no_speed(line *, uint8_t) {}
static int carrier_while_open(line *)
{
    return 1;
}
static void no_dtr(line *) {}

// ---- stdio -----------------------------------------------------------------

static int stdio_open(line *ln, const char *)
{
    for (int fd = 0; fd <= 1; fd++)
        if (posix_retry_fcntl(fd, F_GETFD, 0) == -1) {
            posix_log_errno("line COM%d: standard %s", ln->port + 1, fd ? "output" : "input");
            return 0;
        }
    ln->split = 1;
    if (!adopt_end(ln, &ln->in, 0, 0))
        return 0;
    if (!adopt_end(ln, &ln->out, 1, 0)) {
        posix_line_end_restore(&ln->in, ln->port);
        return 0;
    }
    return 1;
}

static int same_file(int a, int b)
{
    struct stat sa, sb;
    return posix_retry_fstat(a, &sa) == 0 && posix_retry_fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

static void stdio_hang_up(line *ln)
{
    // One socket on both (as a BBS bridges it) is shut down once.
    int one_socket = ln->in.socket && same_file(ln->in.fd, ln->out.fd);
    hang_up_end(ln, &ln->in, 1);
    if (!one_socket)
        hang_up_end(ln, &ln->out, 1);
}

// stdio belongs to whoever started the door: given back, never closed.
static void stdio_close(line *ln)
{
    posix_line_end_restore(&ln->out, ln->port);
    posix_line_end_restore(&ln->in, ln->port);
}

// ---- fd:N ------------------------------------------------------------------

// The N of "fd:N", a whole number; -1 when it is none.
static int parse_fd(const char *text)
{
    char *end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno || end == text || *end || n < 0 || n > 1000000)
        return -1;
    return static_cast<int>(n);
}

static int fd_open(line *ln, const char *conf)
{
    int fd = parse_fd(conf + 3);
    if (fd < 0) {
        posix_log("line COM%d: FOSSIL_COM%d=%s names no descriptor", ln->port + 1, ln->port + 1, conf);
        return 0;
    }
    if (posix_retry_fcntl(fd, F_GETFD, 0) == -1) {
        posix_log_errno("line COM%d: FOSSIL_COM%d=%s is no open descriptor", ln->port + 1, ln->port + 1, conf);
        return 0;
    }
    // The door's own wake-up pipe, log or socket would take the caller's
    // bytes and the call would end as a lost carrier.
    if (!posix_fd_given(fd)) {
        posix_log("line COM%d: FOSSIL_COM%d=%s is a descriptor of the door's own, not one it was started with",
                  ln->port + 1, ln->port + 1, conf);
        return 0;
    }
    return adopt_end(ln, &ln->in, fd, 0);
}

static void fd_hang_up(line *ln)
{
    hang_up_end(ln, &ln->in, 0);
}

// An inherited descriptor stays open: it is the BBS's.
static void fd_close(line *ln)
{
    posix_line_end_restore(&ln->in, ln->port);
}

// ---- a serial device -------------------------------------------------------

// What a path names, for the log when it is no line.
static const char *file_kind(mode_t mode)
{
    return S_ISREG(mode)   ? "a regular file"
           : S_ISDIR(mode) ? "a directory"
           : S_ISBLK(mode) ? "a block device"
           : S_ISCHR(mode) ? "a character device that is no terminal"
                           : "no line";
}

// A line is a tty, a socket or a FIFO. Anything else would take the
// door's output as data and hand back its bytes as keys (a regular file,
// /dev/null, /dev/zero), so it is no driver at all.
static int device_open(line *ln, const char *path)
{
    struct stat st;
    // A regular file or a directory is refused before it is opened.
    if (posix_stat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode))) {
        posix_log("line COM%d: %s is %s, not a line (a tty, a socket or a FIFO)", ln->port + 1, path,
                  file_kind(st.st_mode));
        return 0;
    }
    int fd = posix_retry_open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        posix_log_errno("line COM%d: open %s", ln->port + 1, path);
        return 0;
    }
    if (posix_retry_fstat(fd, &st) != 0) {
        posix_log_errno("line COM%d: fstat %s", ln->port + 1, path);
        posix_close_fd(fd);
        return 0;
    }
    int is_line = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd));
    if (!is_line) {
        posix_log("line COM%d: %s is %s, not a line (a tty, a socket or a FIFO)", ln->port + 1, path,
                  file_kind(st.st_mode));
        posix_close_fd(fd);
        return 0;
    }
    if (!adopt_end(ln, &ln->in, fd, 1)) {
        posix_close_fd(fd);
        return 0;
    }
    return 1;
}

static speed_t speed_for(uint8_t params)
{
    static const speed_t by_code[8] = {B19200, B38400, B300, B600, B1200, B2400, B4800, B9600};
    return by_code[params >> 5];
}

static void device_set_speed(line *ln, uint8_t params)
{
    if (!ln->in.tty)
        return;
    struct termios t;
    if (posix_retry_tcgetattr(ln->in.fd, &t) != 0) {
        posix_log_errno("line COM%d: tcgetattr", ln->port + 1);
        return;
    }
    cfsetispeed(&t, speed_for(params));
    cfsetospeed(&t, speed_for(params));
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8;
    if (posix_retry_tcsetattr(ln->in.fd, TCSADRAIN, &t) != 0)
        posix_log_errno("line COM%d: tcsetattr (speed)", ln->port + 1);
}

static int device_carrier(line *ln)
{
    if (ln->no_modem)
        return 1;
    int bits = 0;
    if (posix_retry_ioctl(ln->in.fd, TIOCMGET, &bits) != 0) {
        // A pty, or a port without modem lines: the line is there while
        // it is open. Asked once, then no more.
        posix_log_errno("line COM%d: TIOCMGET, no DCD to watch", ln->port + 1);
        ln->no_modem = 1;
        return 1;
    }
    return (bits & TIOCM_CAR) != 0;
}

// DTR low; where the port cannot say so, speed 0 hangs up the same way.
static void device_hang_up(line *ln)
{
    int fd = ln->in.fd;
    int bits = TIOCM_DTR;
    if (posix_retry_ioctl(fd, TIOCMBIC, &bits) == 0)
        return;
    posix_log_errno("line COM%d: TIOCMBIC (DTR), hanging up with speed 0", ln->port + 1);
    struct termios t;
    if (posix_retry_tcgetattr(fd, &t) != 0) {
        posix_log_errno("line COM%d: tcgetattr", ln->port + 1);
        return;
    }
    cfsetospeed(&t, B0);
    if (posix_retry_tcsetattr(fd, TCSANOW, &t) != 0)
        posix_log_errno("line COM%d: tcsetattr (speed 0)", ln->port + 1);
}

static void device_dtr_up(line *ln)
{
    int bits = TIOCM_DTR;
    if (posix_retry_ioctl(ln->in.fd, TIOCMBIS, &bits) != 0)
        posix_log_errno("line COM%d: TIOCMBIS (DTR)", ln->port + 1);
}

static void device_close(line *ln)
{
    posix_line_end_restore(&ln->in, ln->port);
    if (posix_close_fd(ln->in.fd) != 0)
        posix_log_errno("line COM%d: close", ln->port + 1);
}

// ---- none ------------------------------------------------------------------

static int none_open(line *ln, const char *)
{
    posix_log("line COM%d: FOSSIL_COM%d=none, no line", ln->port + 1, ln->port + 1);
    return 0;
}

static void none_close(line *) {}

// ---- the table -------------------------------------------------------------

static const line_kind kinds[] = {
    {"stdio", stdio_open, no_speed, carrier_while_open, stdio_hang_up, no_dtr, stdio_close},
    {"fd", fd_open, no_speed, carrier_while_open, fd_hang_up, no_dtr, fd_close},
    {"device", device_open, device_set_speed, device_carrier, device_hang_up, device_dtr_up, device_close},
    {"none", none_open, no_speed, carrier_while_open, no_dtr, no_dtr, none_close},
};
enum { KIND_STDIO, KIND_FD, KIND_DEVICE, KIND_NONE };

const line_kind *posix_line_kind_for(const char *conf)
{
    if (!conf || !*conf || strcmp(conf, "stdio") == 0)
        return &kinds[KIND_STDIO];
    if (strcmp(conf, "none") == 0)
        return &kinds[KIND_NONE];
    if (strncmp(conf, "fd:", 3) == 0)
        return &kinds[KIND_FD];
    return &kinds[KIND_DEVICE];
}
