// The caller's line in the serial driver's place: the driver calls, the
// read-ahead for receiving, status and carrier. What differs by kind of
// line is in line_kinds.cpp, the transmit buffer in line_tx.cpp.
#include "platform/platform.h"
#include "platform/posix/line.h"
#include "platform/posix/posix.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

posix_syscalls posix_sys = {read, writev};

static line lines[VN_LINE_PORTS];
static int exit_hook_set = 0;

static line *open_line(int port)
{
    if (port < 0 || port >= VN_LINE_PORTS || !lines[port].open)
        return nullptr;
    return &lines[port];
}

static void close_all_at_exit(void)
{
    posix_lines_close();
}

// ---- opening and closing --------------------------------------------------

static void reset_line(line *ln, int port, const line_kind *kind)
{
    // The transmit buffer is left alone: it is not running.
    ln->port = port;
    ln->kind = kind;
    memset(&ln->in, 0, sizeof ln->in);
    memset(&ln->out, 0, sizeof ln->out);
    ln->in.fd = ln->out.fd = -1;
    ln->split = 0;
    ln->eof = ln->hung = ln->broken = ln->no_modem = 0;
    ln->ahead_pos = ln->ahead_len = 0;
    ln->quiet_until = 0;
    ln->quiet_looks = 0;
}

int plat_line_init(int port)
{
    if (port < 0 || port >= VN_LINE_PORTS)
        return 0;
    posix_signals_install();
    line *ln = &lines[port];
    if (ln->open)
        return PLAT_DRIVER_PRESENT;

    char name[32];
    snprintf(name, sizeof name, "FOSSIL_COM%d", port + 1);
    const char *conf = getenv(name);
    reset_line(ln, port, posix_line_kind_for(conf));
    if (!ln->kind->open(ln, conf))
        return 0;
    ln->restore_ready = 1;
    ln->dcd = ln->kind->carrier(ln);
    // Logged before the writer starts, so the log is opened by this thread.
    posix_log("line COM%d: %s (%s)", port + 1, conf && *conf ? conf : "stdio", posix_line_end_type(&ln->in));
    if (!posix_tx_start(&ln->tx, posix_line_out(ln)->fd, port)) {
        ln->restore_ready = 0;
        ln->kind->close(ln);
        return 0;
    }
    ln->open = 1;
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
    posix_tx_stop(&ln->tx, VN_TX_DRAIN_STALL_MS);
    ln->restore_ready = 0;
    ln->kind->close(ln);
    ln->open = 0;
}

void posix_lines_close(void)
{
    for (int port = 0; port < VN_LINE_PORTS; port++)
        plat_line_deinit(port);
}

void posix_lines_restore_in_signal(void)
{
    for (line &ln : lines) {
        if (!ln.open || !ln.restore_ready)
            continue;
        if (ln.split)
            posix_line_end_restore(&ln.out);
        posix_line_end_restore(&ln.in);
    }
}

// ---- line parameters and DTR ----------------------------------------------

void plat_line_set_params(int port, uint8_t params)
{
    line *ln = open_line(port);
    if (ln)
        ln->kind->set_speed(ln, params);
}

void plat_line_dtr(int port, int up)
{
    line *ln = open_line(port);
    if (!ln)
        return;
    if (up) {
        if (!ln->hung)
            return;
        ln->kind->dtr_up(ln);
        ln->hung = 0;
        if (!ln->tx.running && !posix_tx_start(&ln->tx, posix_line_out(ln)->fd, port))
            ln->broken = 1;  // no way to send: the line is as good as gone
        return;
    }
    // What is queued goes first, as the caller's goodbye.
    posix_tx_stop(&ln->tx, VN_TX_DROP_STALL_MS);
    ln->hung = 1;
    ln->quiet_looks = 0;
    ln->restore_ready = 0;
    ln->kind->hang_up(ln);
    ln->restore_ready = 1;
}

// ---- transmit --------------------------------------------------------------

static_assert(PLAT_TX_WHOLE <= VN_TX_BYTES - VN_TX_RESERVE, "a whole piece fits an empty buffer");

// Nothing more is sent once the line is down or the BBS hung up by signal:
// the call is over, and the bytes are dropped.
static int sends(const line *ln)
{
    return !(ln->hung || ln->broken || posix_hangup || !ln->tx.running);
}

// Both ways of sending come here. With `at_least` 0 it waits for room as
// plat_line_tx does; else it takes `at_least` bytes or more, or none.
// Returns the bytes taken; all of them once the line is found broken.
static int send_bytes(line *ln, const uint8_t *bytes, int count, size_t at_least)
{
    // The transmit filter's place: bytes for the wire, as the kit made them.
    size_t n = static_cast<size_t>(count);
    long taken = at_least ? posix_tx_offer(&ln->tx, bytes, n, at_least) : posix_tx_put(&ln->tx, bytes, n) ? count : -1;
    if (taken < 0) {
        ln->broken = 1;
        ln->quiet_looks = 0;  // a standing look said the caller was there
        return count;
    }
    return static_cast<int>(taken);
}

void plat_line_tx(int port, const uint8_t *bytes, int count)
{
    line *ln = open_line(port);
    if (ln && count > 0 && sends(ln))
        send_bytes(ln, bytes, count, 0);
}

int plat_line_tx_now(int port, const uint8_t *bytes, int count)
{
    line *ln = open_line(port);
    if (!ln || count <= 0 || !sends(ln))
        return count > 0 ? count : 0;
    return send_bytes(ln, bytes, count, count < PLAT_TX_WHOLE ? count : PLAT_TX_WHOLE);
}

void plat_line_wait_room(int port, int count, uint32_t deadline)
{
    line *ln = open_line(port);
    if (!ln || count <= 0 || !sends(ln))
        return;
    size_t want = static_cast<size_t>(count < PLAT_TX_WHOLE ? count : PLAT_TX_WHOLE);
    // A caller who reads makes room within moments; only one who takes
    // nothing makes the kit wait with its kernel.
    if (posix_tx_room_soon(&ln->tx, want, VN_TX_ROOM_SOON_US) || posix_tx_want_room(&ln->tx, want))
        return;
    // The writer wakes the wait once there is room; the line, the keyboard
    // and the signals wake it as they wake any wait for a key.
    plat_wait(deadline);
    posix_tx_want_room(&ln->tx, 0);
}

// ---- receive and status ----------------------------------------------------

static int has_carrier(const line *ln)
{
    return !(posix_hangup || ln->eof || ln->hung || ln->broken) && ln->dcd;
}

// The OS had nothing: the look stands for the next VN_LINE_QUIET_LOOKS
// status calls, which answer with what it found.
static void stand(line *ln)
{
    ln->quiet_looks = VN_LINE_QUIET_LOOKS;
    ln->quiet_status = has_carrier(ln) ? PLAT_STATUS_CARRIER : 0;
}

// Refills the read-ahead with one read() when it is empty and the OS may
// have something; notices the end of the line on the way. After a look
// that found nothing the OS is not asked again for VN_LINE_QUIET_NS
// (unless plat_wait saw the line stir).
static void look(line *ln)
{
    if (ln->ahead_pos < ln->ahead_len || ln->eof || ln->hung || ln->in.fd < 0)
        return;
    ln->quiet_looks = 0;  // what a look finds now is what status says
    int64_t now = posix_now_ns();
    if (now < ln->quiet_until) {
        stand(ln);
        return;
    }
    if (posix_tx_broken(&ln->tx))
        ln->broken = 1;
    ssize_t n = posix_sys.read(ln->in.fd, ln->ahead, sizeof ln->ahead);
    if (n > 0) {
        // The receive filter's place: bytes from the wire, before the kit's.
        ln->ahead_pos = 0;
        ln->ahead_len = static_cast<int>(n);
    } else if (n == 0) {
        posix_log("line COM%d: end of file, the caller is gone", ln->port + 1);
        ln->eof = 1;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // EIO from a tty whose peer has gone, ECONNRESET from a socket.
        posix_log_errno("line COM%d: read", ln->port + 1);
        ln->eof = 1;
    } else {
        ln->quiet_until = now + VN_LINE_QUIET_NS;
        ln->dcd = ln->kind->carrier(ln);
        stand(ln);
    }
}

// The kit asks on every pass, several times for each piece of output.
uint16_t plat_line_status(int port)
{
    line *ln = open_line(port);
    if (!ln)
        return 0;
    if (ln->quiet_looks > 0 && !posix_hangup) {
        ln->quiet_looks--;
        return ln->quiet_status;
    }
    look(ln);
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
    look(ln);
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
        if (tcflush(ln->in.fd, TCIFLUSH) != 0)
            posix_log_errno("line COM%d: tcflush", ln->port + 1);
        return;
    }
    for (int i = 0; i < VN_LINE_PURGE_READS; i++) {
        ssize_t n = posix_sys.read(ln->in.fd, ln->ahead, sizeof ln->ahead);
        if (n > 0)
            continue;
        if (n == 0)
            ln->eof = 1;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            posix_log_errno("line COM%d: read (purge)", ln->port + 1);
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

void posix_lines_push(void)
{
    for (line &ln : lines)
        if (ln.open && ln.tx.running)
            posix_tx_push(&ln.tx);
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
