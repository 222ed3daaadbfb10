// The caller's line in the serial driver's place: stdio, an inherited
// descriptor or a serial device, with a transmit ring drained by a writer
// thread and a small read-ahead for receiving.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/membarrier.h>
#endif

enum { LINE_PORTS = 8, RING_SIZE = 1048576, READ_AHEAD = 512 };
// A drain gives up on a peer that takes nothing for this long.
enum { DRAIN_STALL_MS = 10000 };
// One write at most this big, so the kit refills the ring while it goes out.
enum { WRITE_MAX = 65536 };
// How long a look at an empty line stands for the next ones; within that
// time only every QUIET_LOOKS-th look reads the clock (a burst of output
// looks several times a line).
static const int64_t QUIET_NS = 1000000;
enum { QUIET_LOOKS = 16 };

enum line_kind { LINE_STDIO, LINE_FD, LINE_DEVICE };

// One end of a line: stdio has two, the others one descriptor for both.
struct line_end {
    int fd;
    int tty, socket, fifo;
    int flags;             // fcntl flags as found
    struct termios saved;  // valid when tty
};

// The kit fills, the writer empties; neither takes a lock on the way.
// The mutex and the condition variables are only for sleeping and waking.
struct line_ring {
    uint8_t bytes[RING_SIZE];
    // Free-running counts, each on its own cache line so that the two
    // threads do not fight over one.
    alignas(64) std::atomic<size_t> head;   // moved by the kit
    alignas(64) std::atomic<size_t> tail;   // moved by the writer
    alignas(64) std::atomic<int> writer_idle;  // the writer sleeps on `more`
    std::atomic<int> kit_waiting;           // the kit sleeps on `room`
    std::atomic<int> drop;                  // give up what is left
    int stop;                               // under the lock
    int active;                             // under the lock: a line uses the writer
    pthread_mutex_t lock;
    pthread_cond_t more, room;
    int running;                            // the kit's view: started, not stopped
    int created;                            // the writer thread exists (parked or not)
    pthread_t thread;
};

struct line {
    int open;
    line_kind kind;
    line_end in, out;      // out.fd == in.fd unless stdio
    volatile sig_atomic_t restore_ready;  // the fatal-signal path may use in/out
    int eof;               // the read side ended or hung up
    int hung;              // DTR lowered
    std::atomic<int> broken;  // a write failed: the caller is gone
    uint8_t ahead[READ_AHEAD];
    int ahead_pos, ahead_len;
    int64_t quiet_until;   // monotonic ns: the OS had nothing at the last look
    int quiet_looks;       // looks that may pass without reading the clock
    int dcd;               // DCD at the last look (a serial device)
    line_ring ring;
};

posix_syscalls posix_sys = {read, writev};

static line lines[LINE_PORTS];
static int exit_hook_set = 0;

static line *open_line(int port)
{
    if (port < 0 || port >= LINE_PORTS || !lines[port].open)
        return nullptr;
    return &lines[port];
}

// ---- the writer ------------------------------------------------------------

// Writes what lies between tail and head in one call; returns how many
// bytes leave the ring (all of them once the line is broken or dropped).
static size_t ring_send(line *ln, size_t tail, size_t head, int drop)
{
    line_ring &r = ln->ring;
    size_t count = head - tail;
    if (count > WRITE_MAX)
        count = WRITE_MAX;
    if (ln->broken || drop)
        return count;
    size_t start = tail % RING_SIZE;
    size_t first = count < RING_SIZE - start ? count : RING_SIZE - start;
    struct iovec iov[2] = {{r.bytes + start, first}, {r.bytes, count - first}};
    ssize_t n = posix_sys.writev(ln->out.fd, iov, count > first ? 2 : 1);
    if (n >= 0)
        return static_cast<size_t>(n);
    if (errno == EINTR)
        return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd pfd = {ln->out.fd, POLLOUT, 0};
        poll(&pfd, 1, 1000);  // bounded, so a drop or stop is noticed
        return 0;
    }
    // EPIPE, ECONNRESET, EIO say the caller left; anything else leaves the
    // line as useless too, and a retry would only spin.
    ln->broken = 1;
    return count;
}

static void deadline_in(struct timespec *ts, int ms)
{
    clock_gettime(CLOCK_MONOTONIC, ts);
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += (ms % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec++;
        ts->tv_nsec -= 1000000000L;
    }
}

// Each side publishes its count, then looks whether the other sleeps; each
// sleeper says so, then looks at the count. A barrier between the two
// steps on both sides makes sure one of them sees the other, so no wake-up
// is lost. The kit's side runs for every piece of output, and a fence there
// waits for the bytes just copied to reach the cache, which the writer's
// core holds; where the system lets the writer's barrier reach into the
// kit's thread (membarrier), the writer pays for both, and only when it
// goes to sleep.
static int heavy_barrier = -1;  // -1 not asked yet, 0 no, 1 yes

static void ask_for_heavy_barrier(void)
{
    if (heavy_barrier >= 0)
        return;
    heavy_barrier = 0;
#if defined(__linux__) && defined(SYS_membarrier)
    heavy_barrier = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

static void kit_barrier(void)
{
    if (heavy_barrier == 1)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

static void writer_barrier(void)
{
#if defined(__linux__) && defined(SYS_membarrier)
    if (heavy_barrier == 1 && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
#endif
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

static void wake_writer(line_ring &r)
{
    kit_barrier();
    if (r.writer_idle.load(std::memory_order_relaxed)) {
        pthread_mutex_lock(&r.lock);
        pthread_cond_signal(&r.more);
        pthread_mutex_unlock(&r.lock);
    }
}

static void wake_kit(line_ring &r)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (r.kit_waiting.load(std::memory_order_relaxed)) {
        pthread_mutex_lock(&r.lock);
        pthread_cond_broadcast(&r.room);
        pthread_mutex_unlock(&r.lock);
    }
}

// Sleeps while the ring holds nothing past `tail`; 0 once told to stop.
static int writer_sleep(line_ring &r, size_t tail)
{
    pthread_mutex_lock(&r.lock);
    r.writer_idle.store(1, std::memory_order_relaxed);
    writer_barrier();
    while (r.head.load() == tail && !r.stop)
        pthread_cond_wait(&r.more, &r.lock);
    r.writer_idle.store(0);
    int go_on = !r.stop || r.head.load() != tail;
    pthread_mutex_unlock(&r.lock);
    return go_on;
}

// Sleeps until the writer moves past `tail`, or `ms` have passed.
static void kit_sleep(line_ring &r, size_t tail, int ms)
{
    struct timespec ts;
    deadline_in(&ts, ms);
    pthread_mutex_lock(&r.lock);
    r.kit_waiting.fetch_add(1);
    if (r.tail.load() == tail)
        pthread_cond_timedwait(&r.room, &r.lock, &ts);
    r.kit_waiting.fetch_sub(1);
    pthread_mutex_unlock(&r.lock);
}

// Sends until told to stop with the ring empty.
static void writer_run(line *ln)
{
    line_ring &r = ln->ring;
    size_t tail = r.tail.load(std::memory_order_relaxed);
    for (;;) {
        size_t head = r.head.load(std::memory_order_acquire);
        if (head == tail) {
            if (!writer_sleep(r, tail))
                return;
            continue;
        }
        size_t sent = ring_send(ln, tail, head, r.drop.load(std::memory_order_relaxed));
        if (!sent)
            continue;
        tail += sent;
        r.tail.store(tail, std::memory_order_release);
        wake_kit(r);
    }
}

// A stopped writer parks rather than ends, and the line's next start wakes
// it again: a thread that ends runs the C library's teardown, whose code
// would be paged in for nothing just before the door exits.
static void *writer_main(void *arg)
{
    line *ln = static_cast<line *>(arg);
    line_ring &r = ln->ring;
    for (;;) {
        pthread_mutex_lock(&r.lock);
        while (!r.active)
            pthread_cond_wait(&r.more, &r.lock);
        pthread_mutex_unlock(&r.lock);
        writer_run(ln);
        pthread_mutex_lock(&r.lock);
        r.active = 0;
        r.stop = 0;
        pthread_cond_broadcast(&r.room);
        pthread_mutex_unlock(&r.lock);
    }
    return nullptr;
}

static void forget_writers(void);

static int writer_create(line *ln)
{
    static int atfork_set = 0;
    if (!atfork_set) {
        atfork_set = 1;
        pthread_atfork(nullptr, nullptr, forget_writers);
    }
    line_ring &r = ln->ring;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&r.lock, nullptr);
    pthread_cond_init(&r.more, nullptr);
    pthread_cond_init(&r.room, &attr);
    pthread_condattr_destroy(&attr);
    // Every signal is for the kit's thread, so the writer blocks them all.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(&r.thread, nullptr, writer_main, ln);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc == 0)
        r.created = 1;
    return r.created;
}

// A forked child has no writer threads: a line it opens makes its own.
static void forget_writers(void)
{
    for (line &ln : lines) {
        ln.ring.created = 0;
        ln.ring.running = 0;
        ln.ring.active = 0;
    }
}

static int ring_start(line *ln)
{
    line_ring &r = ln->ring;
    ask_for_heavy_barrier();
    if (!r.created && !writer_create(ln))
        return 0;
    // The writer is parked: nothing reads these until it is woken.
    pthread_mutex_lock(&r.lock);
    r.head.store(0);
    r.tail.store(0);
    r.writer_idle.store(0);
    r.kit_waiting.store(0);
    r.drop.store(0);
    r.stop = 0;
    r.active = 1;
    pthread_cond_signal(&r.more);
    pthread_mutex_unlock(&r.lock);
    r.running = 1;
    return 1;
}

// Waits until the writer has taken everything, giving up on a peer that
// takes nothing for DRAIN_STALL_MS.
static void ring_drain(line *ln)
{
    line_ring &r = ln->ring;
    int stalled_ms = 0;
    for (;;) {
        size_t tail = r.tail.load(std::memory_order_acquire);
        if (tail == r.head.load(std::memory_order_relaxed) || stalled_ms >= DRAIN_STALL_MS)
            return;
        kit_sleep(r, tail, 200);
        stalled_ms = r.tail.load() == tail ? stalled_ms + 200 : 0;
    }
}

static void ring_stop(line *ln)
{
    line_ring &r = ln->ring;
    if (!r.running)
        return;
    ring_drain(ln);
    r.drop.store(1);  // whatever is left after a stalled drain is given up
    pthread_mutex_lock(&r.lock);
    r.stop = 1;
    pthread_cond_signal(&r.more);
    while (r.active)
        pthread_cond_wait(&r.room, &r.lock);
    pthread_mutex_unlock(&r.lock);
    r.running = 0;
}

// ---- opening and closing --------------------------------------------------

static int dcd_up(int fd)
{
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0)
        return 1;  // no modem lines to ask: the line is there while it is open
    return (bits & TIOCM_CAR) != 0;
}

static void raw_mode(int fd, int device)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    t.c_cflag |= CREAD;
    if (device)
        t.c_cflag |= CLOCAL;  // carrier is read with TIOCMGET, not by the tty layer
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

static void adopt_end(line_end *end, int fd, int device)
{
    struct stat st;
    end->fd = fd;
    end->tty = isatty(fd);
    end->socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    end->fifo = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    end->flags = fcntl(fd, F_GETFL);
    if (end->tty && tcgetattr(fd, &end->saved) != 0)
        end->tty = 0;
    fcntl(fd, F_SETFL, end->flags | O_NONBLOCK);
    if (end->tty)
        raw_mode(fd, device);
}

static void restore_end(const line_end *end)
{
    if (end->fd < 0)
        return;
    if (end->tty)
        tcsetattr(end->fd, TCSANOW, &end->saved);
    if (end->flags != -1)
        fcntl(end->fd, F_SETFL, end->flags);
}

// "fd:N" with N a whole number and an open descriptor.
static int parse_fd(const char *text)
{
    char *end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno || end == text || *end || n < 0 || n > 1000000)
        return -1;
    if (fcntl(static_cast<int>(n), F_GETFD) == -1)
        return -1;
    return static_cast<int>(n);
}

static void close_all_at_exit(void)
{
    posix_lines_close();
}

int plat_line_init(int port)
{
    if (port < 0 || port >= LINE_PORTS)
        return 0;
    posix_signals_install();
    line *ln = &lines[port];
    if (ln->open)
        return PLAT_DRIVER_PRESENT;

    char name[32];
    snprintf(name, sizeof name, "FOSSIL_COM%d", port + 1);
    const char *conf = getenv(name);
    int rfd, wfd;
    line_kind kind;
    if (!conf || !*conf || strcmp(conf, "stdio") == 0) {
        kind = LINE_STDIO;
        rfd = 0;
        wfd = 1;
        if (fcntl(rfd, F_GETFD) == -1 || fcntl(wfd, F_GETFD) == -1)
            return 0;
    } else if (strcmp(conf, "none") == 0) {
        posix_log("line COM%d: %s=none, no line", port + 1, name);
        return 0;
    } else if (strncmp(conf, "fd:", 3) == 0) {
        kind = LINE_FD;
        rfd = wfd = parse_fd(conf + 3);
        if (rfd < 0) {
            posix_log("line COM%d: %s=%s is no open descriptor", port + 1, name, conf);
            return 0;
        }
    } else {
        kind = LINE_DEVICE;
        rfd = wfd = open(conf, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (rfd < 0) {
            posix_log_errno("line COM%d: open %s", port + 1, conf);
            return 0;
        }
    }

    memset(&ln->in, 0, sizeof ln->in);
    memset(&ln->out, 0, sizeof ln->out);
    ln->kind = kind;
    adopt_end(&ln->in, rfd, kind == LINE_DEVICE);
    if (wfd != rfd)
        adopt_end(&ln->out, wfd, 0);
    else
        ln->out = ln->in;
    ln->restore_ready = 1;
    ln->eof = ln->hung = ln->broken = 0;
    ln->ahead_pos = ln->ahead_len = 0;
    ln->quiet_until = 0;
    ln->quiet_looks = 0;
    ln->dcd = kind != LINE_DEVICE || dcd_up(rfd);
    if (!ring_start(ln)) {
        ln->restore_ready = 0;
        restore_end(&ln->in);
        if (wfd != rfd)
            restore_end(&ln->out);
        if (kind == LINE_DEVICE)
            close(rfd);
        return 0;
    }
    ln->open = 1;
    posix_log("line COM%d: %s (%s)", port + 1, conf && *conf ? conf : "stdio",
              ln->in.socket ? "socket" : ln->in.tty ? "tty" : ln->in.fifo ? "pipe" : "other");
    if (!exit_hook_set) {
        exit_hook_set = 1;
        atexit(close_all_at_exit);
    }
    return PLAT_DRIVER_PRESENT;
}

void plat_line_deinit(int port)
{
    line *ln = open_line(port);
    if (!ln)
        return;
    ring_stop(ln);
    ln->restore_ready = 0;
    int shared = ln->out.fd == ln->in.fd;
    if (!shared)
        restore_end(&ln->out);
    restore_end(&ln->in);
    // Only what this line opened is closed: stdio and an inherited
    // descriptor belong to whoever started the door.
    if (ln->kind == LINE_DEVICE && ln->in.fd >= 0)
        close(ln->in.fd);
    ln->open = 0;
}

void posix_lines_close(void)
{
    for (int port = 0; port < LINE_PORTS; port++)
        plat_line_deinit(port);
}

void posix_lines_restore_in_signal(void)
{
    for (line &ln : lines) {
        if (!ln.open || !ln.restore_ready)
            continue;
        if (ln.out.fd != ln.in.fd)
            restore_end(&ln.out);
        restore_end(&ln.in);
    }
}

// ---- line parameters and DTR ----------------------------------------------

static speed_t speed_for(uint8_t params)
{
    static const speed_t by_code[8] = {B19200, B38400, B300, B600, B1200, B2400, B4800, B9600};
    return by_code[params >> 5];
}

void plat_line_set_params(int port, uint8_t params)
{
    line *ln = open_line(port);
    if (!ln || ln->kind != LINE_DEVICE || !ln->in.tty)
        return;
    struct termios t;
    if (tcgetattr(ln->in.fd, &t) != 0)
        return;
    cfsetispeed(&t, speed_for(params));
    cfsetospeed(&t, speed_for(params));
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8;
    tcsetattr(ln->in.fd, TCSADRAIN, &t);
}

static void drop_dtr(int fd)
{
    int bits = TIOCM_DTR;
    if (ioctl(fd, TIOCMBIC, &bits) == 0)
        return;
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfsetospeed(&t, B0);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// Closes a pipe end so the peer sees the end; a stdio descriptor is put on
// /dev/null instead, so that its number is not handed out again.
static void close_pipe_end(line_end *end, int stdio)
{
    if (stdio) {
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0) {
            dup2(null_fd, end->fd);
            close(null_fd);
        }
        end->flags = -1;  // the flags found belonged to the pipe
    } else {
        close(end->fd);
        end->fd = -1;
    }
}

static void hang_up_end(line *ln, line_end *end)
{
    if (end->fd < 0)
        return;
    if (ln->kind == LINE_DEVICE)
        drop_dtr(end->fd);
    else if (end->socket)
        shutdown(end->fd, SHUT_RDWR);
    else if (end->fifo)
        close_pipe_end(end, ln->kind == LINE_STDIO);
}

void plat_line_dtr(int port, int up)
{
    line *ln = open_line(port);
    if (!ln)
        return;
    if (up) {
        if (!ln->hung)
            return;
        if (ln->kind == LINE_DEVICE) {
            int bits = TIOCM_DTR;
            ioctl(ln->in.fd, TIOCMBIS, &bits);
        }
        ln->hung = 0;
        if (!ln->ring.running)
            ring_start(ln);
        return;
    }
    ring_stop(ln);
    ln->hung = 1;
    ln->restore_ready = 0;
    int shared = ln->out.fd == ln->in.fd;
    hang_up_end(ln, &ln->in);
    if (shared)
        ln->out = ln->in;
    else
        hang_up_end(ln, &ln->out);
    ln->restore_ready = 1;
}

// ---- transmit --------------------------------------------------------------

void plat_line_tx(int port, const uint8_t *bytes, int count)
{
    line *ln = open_line(port);
    if (!ln || count <= 0 || !ln->ring.running)
        return;
    line_ring &r = ln->ring;
    size_t head = r.head.load(std::memory_order_relaxed);  // only this thread moves it
    while (count > 0 && !ln->broken && !ln->hung && !posix_hangup) {
        size_t tail = r.tail.load(std::memory_order_acquire);
        size_t room = RING_SIZE - (head - tail);
        if (room == 0) {
            kit_sleep(r, tail, 200);  // bounded, so a hang-up signal ends the wait
            continue;
        }
        size_t n = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
        size_t start = head % RING_SIZE;
        size_t first = n < RING_SIZE - start ? n : RING_SIZE - start;
        memcpy(r.bytes + start, bytes, first);
        memcpy(r.bytes, bytes + first, n - first);
        head += n;
        r.head.store(head, std::memory_order_release);
        wake_writer(r);
        bytes += n;
        count -= static_cast<int>(n);
    }
}

// ---- receive and status ----------------------------------------------------

// Refills the read-ahead with one read() when it is empty and the OS has
// something; notices the end of the line on the way. After a look that
// found nothing the OS is not asked again for QUIET_NS (unless plat_wait
// saw the line stir): the kit asks for status on every pass, and a system
// call each time would cost more than all else it does.
static void fill_ahead(line *ln)
{
    if (ln->ahead_pos < ln->ahead_len || ln->eof || ln->hung || ln->in.fd < 0)
        return;
    if (ln->quiet_looks > 0) {
        ln->quiet_looks--;
        return;
    }
    int64_t now = posix_now_ns();
    if (now < ln->quiet_until) {
        ln->quiet_looks = QUIET_LOOKS;
        return;
    }
    ssize_t n = posix_sys.read(ln->in.fd, ln->ahead, sizeof ln->ahead);
    if (n > 0) {
        ln->ahead_pos = 0;
        ln->ahead_len = static_cast<int>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ln->eof = 1;  // end of file, or EIO from a tty whose peer has gone
    } else {
        ln->quiet_until = now + QUIET_NS;
        ln->quiet_looks = QUIET_LOOKS;
        if (ln->kind == LINE_DEVICE)
            ln->dcd = dcd_up(ln->in.fd);
    }
}

static int has_carrier(line *ln)
{
    if (posix_hangup || ln->eof || ln->hung || ln->broken)
        return 0;
    return ln->kind != LINE_DEVICE || ln->dcd;
}

uint16_t plat_line_status(int port)
{
    line *ln = open_line(port);
    if (!ln)
        return 0;
    fill_ahead(ln);
    uint16_t status = 0;
    if (ln->ahead_pos < ln->ahead_len)
        status |= PLAT_STATUS_DATA;
    if (has_carrier(ln))
        status |= PLAT_STATUS_CARRIER;
    return status;
}

uint8_t plat_line_rx(int port)
{
    line *ln = open_line(port);
    if (!ln)
        return 0;
    fill_ahead(ln);
    if (ln->ahead_pos >= ln->ahead_len)
        return 0;
    return ln->ahead[ln->ahead_pos++];
}

void plat_line_purge(int port)
{
    line *ln = open_line(port);
    if (!ln)
        return;
    ln->ahead_pos = ln->ahead_len = 0;
    ln->quiet_until = 0;
    ln->quiet_looks = 0;
    if (ln->in.fd < 0 || ln->hung)
        return;
    if (ln->in.tty) {
        tcflush(ln->in.fd, TCIFLUSH);
        return;
    }
    // Bounded: a peer sending without pause must not hold the door here.
    for (int i = 0; i < 4096; i++) {
        ssize_t n = posix_sys.read(ln->in.fd, ln->ahead, sizeof ln->ahead);
        if (n == 0)
            ln->eof = 1;
        if (n <= 0)
            break;
    }
}

// ---- for plat_wait ---------------------------------------------------------

int posix_line_poll_fds(struct pollfd *fds, int room)
{
    int n = 0;
    for (line &ln : lines) {
        if (n >= room)
            break;
        // A line that has ended would only make poll() return at once.
        if (!ln.open || ln.eof || ln.hung || ln.in.fd < 0)
            continue;
        fds[n].fd = ln.in.fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        n++;
    }
    return n;
}

void posix_lines_look_again(void)
{
    for (line &ln : lines)
        if (ln.open)  // a line never opened stays untouched memory
            ln.quiet_until = ln.quiet_looks = 0;
}

int posix_line_ready(void)
{
    for (line &ln : lines)
        if (ln.open && ln.ahead_pos < ln.ahead_len)
            return 1;
    return 0;
}
