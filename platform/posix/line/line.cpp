// The caller's line in the serial driver's place: the driver calls, the
// read-ahead for receiving, status and carrier, and the two filter places
// (telnet, the caller's charset). What differs by kind of line is in
// line_kinds.cpp, the transmit buffer in line_tx.cpp.
#include "platform/platform.h"
#include "platform/posix/line/line.h"
#include "platform/posix/line/line_handle.h"
#include "platform/posix/loop/loop.h"
#include "platform/posix/posix.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

static line lines[VN_LINE_PORTS];
static int exit_hook_set = 0;

// The filters' working space. Only the kit's thread filters, one line at
// a time, so one set serves every line.
static uint8_t filter_raw[VN_LINE_READ_AHEAD];
static uint8_t filter_reply[POSIX_TELNET_REPLY_ROOM(VN_LINE_READ_AHEAD)];
static uint8_t filter_utf8[POSIX_CHARSET_UTF8_ROOM(VN_LINE_FILTER_CHUNK)];
static uint8_t filter_wire[2 * POSIX_CHARSET_UTF8_ROOM(VN_LINE_FILTER_CHUNK)];

static line *open_line(int port)
{
    if (port < 0 || port >= VN_LINE_PORTS || !lines[port].open)
        return nullptr;
    return &lines[port];
}

static void put_own(line *ln, const uint8_t *bytes, size_t count);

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
    ln->telnet = ln->utf8 = 0;
    ln->late_report_until = 0;
    ln->size_logged = 0;
    ln->own_len = 0;
    ln->owed = posix_telnet_owed{};
    posix_telnet_reset(&ln->tn);
    ln->keys = posix_utf8_in{};
    ln->keys_held_at = 0;
    ln->rlogin = 0;
    posix_rlogin_keys_reset(&ln->rl);
}

// VN_TELNET=1 makes every line speak telnet; unset or 0 leaves it 8-bit clean.
static int telnet_wanted(int port)
{
    const char *v = getenv("VN_TELNET");
    if (!v || !*v || strcmp(v, "0") == 0)
        return 0;
    if (strcmp(v, "1") == 0)
        return 1;
    posix_log("line COM%d: VN_TELNET=%s is neither 1 nor 0: no telnet", port + 1, v);
    return 0;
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
    // Unset, the drop file may name the caller's socket (DOOR32.SYS): as fd:N.
    static char offered_conf[24];
    int offered = posix_line_offered_fd(port);
    if ((!conf || !*conf) && offered >= 0) {
        snprintf(offered_conf, sizeof offered_conf, "fd:%d", offered);
        conf = offered_conf;
    }
    reset_line(ln, port, posix_line_kind_for(conf));
    if (!ln->kind->open(ln, conf))
        return 0;
    ln->restore_ready = 1;
    ln->in.relayed = ln->in.socket && offered >= 0 && ln->in.fd == offered && posix_line_offered_relayed(port);
    ln->dcd = ln->kind->carrier(ln);
    // Logged before the writer starts, so the log is opened by this thread.
    ln->telnet = telnet_wanted(port);
    ln->rlogin = posix_rlogin_wanted(port);
    if (ln->rlogin && ln->telnet) {
        posix_log("line COM%d: VN_RLOGIN=1 and VN_TELNET=1: rlogin, no telnet", port + 1);
        ln->telnet = 0;
    }
    posix_log("line COM%d: %s (%s)%s", port + 1, conf && *conf ? conf : "stdio", posix_line_end_type(&ln->in),
              ln->telnet   ? ", telnet"
              : ln->rlogin ? ", rlogin"
                           : "");
    if (!posix_tx_start(&ln->tx, posix_line_out(ln)->fd, port)) {
        ln->restore_ready = 0;
        ln->kind->close(ln);
        return 0;
    }
    ln->open = 1;
    if (ln->telnet) {
        // Character mode and 8-bit bytes from a raw client; a BBS that has
        // agreed to them already leaves them as they are.
        uint8_t asks[POSIX_TELNET_START_BYTES];
        put_own(ln, asks, posix_telnet_start(&ln->tn, asks));
    }
    if (!exit_hook_set) {
        exit_hook_set = 1;
        atexit(close_all_at_exit);
    }
    // Refused, the line stays open: the caller's one line drains at the exit.
    if (ln->rlogin && !posix_rlogin_open(ln))
        return PLAT_LINE_REFUSED;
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
            posix_line_end_restore(&ln.out, -1);
        posix_line_end_restore(&ln.in, -1);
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
    ln->restore_ready = 0;
    ln->kind->hang_up(ln);
    ln->restore_ready = 1;
}

// ---- transmit --------------------------------------------------------------
//
// Two kinds of bytes go out, and neither waits on a caller who takes
// nothing: the kit's output (plat_line_tx_now) is refused while the ring
// lacks room and the kit waits through the event loop; the door's own
// answers (telnet's, the charset probe's) have the room kept back from
// the kit, and what does not fit waits in the line's own small queues,
// telnet's merged per option.

static_assert(PLAT_TX_WHOLE * 3 <= VN_TX_BYTES - VN_TX_RESERVE, "a whole piece fits an empty buffer, filtered");

// Whether the line can still carry the door's bytes: after a hang-up
// signal nothing more is sent, the call or at least the caller is gone.
static int can_send(const line *ln)
{
    return !(ln->hung || ln->broken || posix_hangup || posix_line_dropped || !ln->tx.running);
}

static void broke(line *ln)
{
    ln->broken = 1;
}

// Where the filters' output goes.
enum sink { SINK_KIT, SINK_OWN };

// The door's own bytes the ring had no room for, then telnet's owed
// answers, as far as the ring takes them now.
static void flush_own(line *ln)
{
    static uint8_t owed_out[3 * POSIX_TELNET_OWED_MAX];
    if (!ln->tx.running || ln->broken)
        return;
    if (ln->own_len) {
        long t = posix_tx_offer(&ln->tx, ln->own, ln->own_len, 1, 1);
        if (t < 0) {
            broke(ln);
            ln->own_len = 0;
            return;
        }
        memmove(ln->own, ln->own + t, ln->own_len - static_cast<size_t>(t));
        ln->own_len -= static_cast<size_t>(t);
    }
    if (ln->own_len || !ln->owed.count)
        return;
    size_t room = posix_tx_room(&ln->tx, 0);
    size_t n = posix_telnet_owed_take(&ln->owed, owed_out, room < sizeof owed_out ? room : sizeof owed_out);
    if (n && posix_tx_offer(&ln->tx, owed_out, n, n, 0) < 0)
        broke(ln);
}

static void put_own(line *ln, const uint8_t *bytes, size_t count)
{
    flush_own(ln);
    if (!ln->own_len && ln->tx.running) {
        long t = posix_tx_offer(&ln->tx, bytes, count, 1, 1);
        if (t < 0) {
            broke(ln);
            return;
        }
        bytes += t;
        count -= static_cast<size_t>(t);
    }
    size_t n = count < sizeof ln->own - ln->own_len ? count : sizeof ln->own - ln->own_len;
    memcpy(ln->own + ln->own_len, bytes, n);
    ln->own_len += n;
    if (n < count)
        posix_log("line COM%d: %zu bytes of the door's own dropped: the caller takes nothing", ln->port + 1, count - n);
}

// Telnet's answers: now when nothing is owed before them and they fit,
// else owed, the newest per option.
static void answer(line *ln, const uint8_t *replies, size_t len)
{
    if (!len || !can_send(ln))
        return;
    if (!ln->own_len && !ln->owed.count) {
        long t = posix_tx_offer(&ln->tx, replies, len, len, 0);
        if (t < 0) {
            broke(ln);
            return;
        }
        if (t)
            return;
    }
    posix_telnet_owe(&ln->owed, replies, len);
    flush_own(ln);
}

// The kit's wait for room on a line, outside the room kept back.
struct room_wait {
    line *ln;
    size_t want;
};

static int room_there(void *arg)
{
    room_wait *k = static_cast<room_wait *>(arg);
    return !can_send(k->ln) || posix_tx_want_room(&k->ln->tx, k->want, 0);
}

static void put(line *ln, sink how, const uint8_t *bytes, size_t count)
{
    if (!count)
        return;
    if (how == SINK_OWN) {
        put_own(ln, bytes, count);
    } else if (posix_tx_offer(&ln->tx, bytes, count, count, 0) < 0) {
        broke(ln);  // its room was made sure of before
    }
}

// Telnet's half of the transmit filter, a chunk at a time.
// 1 when telnet leaves `n` bytes as they are: no IAC (`iac`, when it may
// be there) and no CR but before an LF inside them. Most text is so, and
// its telnet pass and copy are spared (bench/line_filters, CP437 art,
// 1 MiB on TCP: 0.41 of the plain line's pace against 0.35 with them).
static int telnet_as_is(const uint8_t *bytes, size_t n, int iac)
{
    if (iac && memchr(bytes, TELNET_IAC, n))
        return 0;
    const uint8_t *end = bytes + n;
    for (const uint8_t *p = bytes; (p = static_cast<const uint8_t *>(memchr(p, '\r', static_cast<size_t>(end - p))));
         p++)
        if (p + 1 == end || p[1] != '\n')
            return 0;
    return 1;
}

static void put_telnet(line *ln, sink how, const uint8_t *bytes, size_t count)
{
    if (!ln->telnet) {
        put(ln, how, bytes, count);
        return;
    }
    for (size_t done = 0; done < count && can_send(ln);) {
        size_t n = count - done < VN_LINE_FILTER_CHUNK ? count - done : VN_LINE_FILTER_CHUNK;
        if (telnet_as_is(bytes + done, n, 1))
            put(ln, how, bytes + done, n);
        else
            put(ln, how, filter_wire, posix_telnet_tx(&ln->tn, bytes + done, n, filter_wire));
        done += n;
    }
}

void posix_line_put_raw(line *ln, const uint8_t *bytes, size_t count)
{
    if (can_send(ln))
        put_telnet(ln, SINK_OWN, bytes, count);
}

// The transmit filter's place: bytes for the wire, as the kit made them.
static void filtered_put(line *ln, sink how, const uint8_t *bytes, int count)
{
    if (!ln->utf8) {
        put_telnet(ln, how, bytes, static_cast<size_t>(count));
        return;
    }
    for (size_t done = 0, total = static_cast<size_t>(count); done < total && can_send(ln);) {
        size_t n = total - done < VN_LINE_FILTER_CHUNK ? total - done : VN_LINE_FILTER_CHUNK;
        size_t m = posix_charset_to_utf8(bytes + done, n, filter_utf8);
        // UTF-8 holds no IAC, and a CR only where its input did.
        if (!ln->telnet || telnet_as_is(bytes + done, n, 0)) {
            put(ln, how, filter_utf8, m);
        } else {
            // UTF-8 holds no IAC and no lone CR more than its input did:
            // one telnet pass over the whole of it fits.
            put(ln, how, filter_wire, posix_telnet_tx(&ln->tn, filter_utf8, m, filter_wire));
        }
        done += n;
    }
}

// What a kit byte may become on the wire at the most: three bytes of
// UTF-8, or a doubled IAC or CR NUL under telnet (UTF-8 holds no IAC).
static size_t wire_factor(const line *ln)
{
    return ln->utf8 ? 3 : ln->telnet ? 2 : 1;
}

static size_t whole_piece(int count)
{
    return static_cast<size_t>(count < PLAT_TX_WHOLE ? count : PLAT_TX_WHOLE);
}

int plat_line_tx_now(int port, const uint8_t *bytes, int count)
{
    line *ln = open_line(port);
    if (!ln || !can_send(ln))
        return PLAT_TX_GONE;
    if (count <= 0)
        return 0;
    const size_t factor = wire_factor(ln);
    if (factor == 1 && !ln->own_len && !ln->owed.count && posix_tx_fits(&ln->tx, static_cast<size_t>(count))) {
        long taken = posix_tx_stage(&ln->tx, bytes, static_cast<size_t>(count));
        if (taken < 0) {
            broke(ln);
            return PLAT_TX_GONE;
        }
        return static_cast<int>(taken);
    }
    if (ln->own_len || ln->owed.count)
        flush_own(ln);
    size_t piece = whole_piece(count);
    if (factor == 1) {
        long taken = posix_tx_offer(&ln->tx, bytes, static_cast<size_t>(count), piece, 0);
        if (taken < 0) {
            broke(ln);
            return PLAT_TX_GONE;
        }
        return static_cast<int>(taken);
    }
    // A filter adds bytes: the piece goes once its worst case fits.
    if (!posix_tx_fits(&ln->tx, piece * factor) && !posix_tx_want_room(&ln->tx, piece * factor, 0)) {
        posix_tx_want_room(&ln->tx, 0, 0);
        return can_send(ln) && !posix_tx_broken(&ln->tx) ? 0 : PLAT_TX_GONE;
    }
    filtered_put(ln, SINK_KIT, bytes, static_cast<int>(piece));
    return can_send(ln) ? static_cast<int>(piece) : PLAT_TX_GONE;
}

void plat_line_wait_room(int port, int count, uint32_t deadline)
{
    line *ln = open_line(port);
    if (!ln || count <= 0 || !can_send(ln))
        return;
    room_wait k = {ln, whole_piece(count) * wire_factor(ln)};
    // A caller who reads makes room within moments; only one who takes
    // nothing makes the kit wait with its kernel.
    if (posix_tx_room_soon(&ln->tx, k.want, VN_TX_ROOM_SOON_US) || posix_tx_want_room(&ln->tx, k.want, 0))
        return;
    // The writer wakes the loop once there is room; the line, the keyboard
    // and the signals end the wait as they end any wait for a key.
    posix_loop_wait w = {posix_loop_until(deadline), POSIX_LOOP_LINE | POSIX_LOOP_KEY | POSIX_LOOP_WAKE, room_there,
                         &k};
    posix_signals_report();
    posix_lines_push();
    plat_console_flush();
    posix_loop_run(&w);
    posix_tx_want_room(&ln->tx, 0, 0);
    posix_lines_look_again();
    posix_console_look_again();
}

// ---- the caller's character set --------------------------------------------

enum { CHARSET_CP437, CHARSET_UTF8, CHARSET_AUTO };

static int charset_wanted(int port)
{
    const char *v = getenv("VN_CHARSET");
    if (!v || !*v || strcasecmp(v, "cp437") == 0)
        return CHARSET_CP437;
    if (strcasecmp(v, "utf8") == 0 || strcasecmp(v, "utf-8") == 0)
        return CHARSET_UTF8;
    if (strcasecmp(v, "auto") == 0)
        return CHARSET_AUTO;
    posix_log("line COM%d: VN_CHARSET=%s is none of cp437, utf8, utf-8, auto: CP437", port + 1, v);
    return CHARSET_CP437;
}

void plat_line_charset(int port, int emulation)
{
    line *ln = open_line(port);
    if (!ln)
        return;
    int want = charset_wanted(port);
    ln->utf8 = 0;
    if (want == CHARSET_CP437)
        return;
    const char *why = "VN_CHARSET";
    if (emulation == PLAT_EMU_AVATAR)
        why = "an AVATAR caller: its codes carry binary arguments";  // and its terminal is CP437
    else if (want == CHARSET_UTF8)
        ln->utf8 = 1;
    else if (emulation != PLAT_EMU_ANSI)
        why = "auto asks an ANSI terminal only";
    else
        ln->utf8 = posix_charset_probe(ln, &why);
    posix_log("line COM%d: the caller's charset is %s (%s)", port + 1, ln->utf8 ? "UTF-8" : "CP437", why);
}

// ---- receive and status ----------------------------------------------------

ssize_t posix_line_read(line *ln, uint8_t *buf, size_t room)
{
    return ln->rlogin ? posix_rlogin_read(ln, buf, room) : posix_sys.read(ln->in.fd, buf, room);
}

size_t posix_line_unwire(line *ln, uint8_t *bytes, size_t count)
{
    if (!ln->telnet)
        return count;
    size_t reply_len = 0;
    size_t n = posix_telnet_rx(&ln->tn, bytes, count, bytes, filter_reply, &reply_len);
    answer(ln, filter_reply, reply_len);
    if (ln->tn.sizes && !ln->size_logged) {
        posix_log("line COM%d: the caller's screen is %dx%d", ln->port + 1, ln->tn.cols, ln->tn.rows);
        ln->size_logged = 1;  // the first is enough: a resize sends another
    }
    return n;
}

// Takes a report the probe waited for in vain off the caller's keys.
static size_t drop_late_report(line *ln, uint8_t *bytes, size_t count)
{
    size_t start, end;
    int col;
    if (posix_now_ns() >= ln->late_report_until) {
        ln->late_report_until = 0;
        return count;
    }
    if (!posix_charset_find_report(bytes, count, &start, &end, &col))
        return count;
    ln->late_report_until = 0;
    memmove(bytes + start, bytes + end, count - end);
    return count - (end - start);
}

// The receive filter's place: one read's bytes from the wire into the
// read-ahead as the caller's keys; 0 when they were telnet's alone.
static int filter_in(line *ln, size_t count)
{
    count = posix_line_unwire(ln, filter_raw, count);
    size_t n = count;
    if (ln->utf8) {
        n = posix_charset_from_utf8(&ln->keys, filter_raw, count, ln->ahead);
        ln->keys_held_at = ln->keys.need ? posix_now_ns() : 0;
    } else
        memcpy(ln->ahead, filter_raw, count);
    if (ln->late_report_until)
        n = drop_late_report(ln, ln->ahead, n);
    return static_cast<int>(n);
}

// The one answer to "is the caller still there": the line still carries
// the door's bytes (can_send), its read side has not ended, and the line's
// own word (DCD) says so.
static int has_carrier(const line *ln)
{
    return can_send(ln) && !ln->eof && ln->dcd;
}

// A UTF-8 lead byte whose continuation has not come within a lone ESC's
// time is given up as a key, so that no key is held for ever.
static int give_up_held(line *ln, int64_t now)
{
    if (!ln->keys_held_at || now - ln->keys_held_at < int64_t{VN_ESCAPE_DELAY_MS} * 1000000)
        return 0;
    ln->keys_held_at = 0;
    ln->ahead_pos = 0;
    ln->ahead_len = static_cast<int>(posix_charset_utf8_give_up(&ln->keys, ln->ahead));
    return ln->ahead_len > 0;
}

// Refills the read-ahead with one read() when it is empty and the OS may
// have something; notices the end of the line on the way. After a look
// that found nothing the OS is not asked again for VN_LINE_QUIET_NS
// (unless plat_wait saw the line stir).
static void look(line *ln)
{
    if (posix_tx_broken(&ln->tx))
        ln->broken = 1;
    if (ln->ahead_pos < ln->ahead_len || ln->eof || ln->hung || ln->in.fd < 0)
        return;
    int64_t now = posix_now_ns();
    if (now < ln->quiet_until)
        return;
    if (ln->own_len || ln->owed.count)
        flush_own(ln);
    const int filtered = ln->telnet || ln->utf8 || ln->late_report_until;
    // A UTF-8 sequence left from the last read may add a byte.
    ssize_t n = filtered ? posix_line_read(ln, filter_raw, sizeof filter_raw - 1)
                         : posix_line_read(ln, ln->ahead, sizeof ln->ahead);
    if (n > 0) {
        ln->ahead_pos = 0;
        ln->ahead_len = filtered ? filter_in(ln, static_cast<size_t>(n)) : static_cast<int>(n);
    } else if (n == 0) {
        posix_log("line COM%d: end of file, the caller is gone", ln->port + 1);
        ln->eof = 1;
        posix_wake();  // found in the middle of a pass: the kit's next wait is no wait
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // EIO from a tty whose peer has gone, ECONNRESET from a socket.
        posix_log_errno("line COM%d: read", ln->port + 1);
        ln->eof = 1;
        posix_wake();
    } else {
        ln->quiet_until = now + VN_LINE_QUIET_NS;
        ln->dcd = ln->kind->carrier(ln);
        give_up_held(ln, now);
    }
}

// The kernel's whole passes ask; the look before each piece of output is
// posix_line_quiet's.
uint16_t plat_line_status(int port)
{
    line *ln = open_line(port);
    if (!ln)
        return 0;
    look(ln);
    uint16_t status = 0;
    if (ln->ahead_pos < ln->ahead_len)
        status |= PLAT_STATUS_DATA;
    if (has_carrier(ln))
        status |= PLAT_STATUS_CARRIER;
    return status;
}

int64_t posix_line_quiet(int port, int64_t now_ns)
{
    line *ln = open_line(port);
    if (!ln || posix_hangup)
        return now_ns;
    if (ln->ahead_pos >= ln->ahead_len && now_ns >= ln->quiet_until)
        look(ln);
    if (ln->ahead_pos < ln->ahead_len || !has_carrier(ln))
        return now_ns;
    return ln->quiet_until;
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
    ln->keys = posix_utf8_in{};
    ln->keys_held_at = 0;
    ln->quiet_until = 0;
    if (ln->in.fd < 0 || ln->hung)
        return;
    if (ln->in.tty) {
        if (posix_retry_tcflush(ln->in.fd, TCIFLUSH) != 0)
            posix_log_errno("line COM%d: tcflush", ln->port + 1);
        return;
    }
    for (int i = 0; i < VN_LINE_PURGE_READS; i++) {
        ssize_t n = posix_line_read(ln, filter_raw, sizeof filter_raw);
        if (n > 0) {
            // The caller's keys go; telnet's requests are still answered.
            posix_line_unwire(ln, filter_raw, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            ln->eof = 1;
            posix_wake();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            posix_log_errno("line COM%d: read (purge)", ln->port + 1);
        }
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

int64_t posix_lines_held_until(void)
{
    int64_t soonest = -1;
    for (const line &ln : lines) {
        if (!ln.open || !ln.keys_held_at)
            continue;
        int64_t due = ln.keys_held_at + int64_t{VN_ESCAPE_DELAY_MS} * 1000000;
        if (soonest < 0 || due < soonest)
            soonest = due;
    }
    return soonest;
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
            ln.quiet_until = 0;
}

int posix_lines_news(void)
{
    // A line found gone is news once, by the wake-up that finding it sent:
    // a kit that does not watch the carrier must not find every wait over.
    for (line &ln : lines)
        if (ln.open && ln.ahead_pos < ln.ahead_len)
            return 1;
    return 0;
}

int posix_lines_gone(void)
{
    for (line &ln : lines) {
        if (!ln.open)
            continue;
        if (posix_tx_broken(&ln.tx))
            ln.broken = 1;
        if (!has_carrier(&ln))
            return 1;
    }
    return 0;
}

void posix_lines_prepare(void)
{
    for (line &ln : lines) {
        if (!ln.open || !ln.tx.running)
            continue;
        int owed_before = ln.own_len || ln.owed.count;
        if (owed_before)
            flush_own(&ln);
        if (ln.own_len || ln.owed.count)
            posix_tx_want_owed_room(&ln.tx, VN_TX_ROOM_WAKE);
        else if (owed_before)
            posix_tx_want_owed_room(&ln.tx, 0);
    }
}

void posix_lines_drop_input(void)
{
    for (line &ln : lines) {
        if (!ln.open || ln.eof || ln.hung || ln.in.fd < 0)
            continue;
        ln.ahead_pos = ln.ahead_len = 0;
        // Bounded, so a caller who sends without pause cannot hold the loop.
        for (int i = 0; i < VN_LINE_DROP_READS; i++) {
            ssize_t n = posix_line_read(&ln, filter_raw, sizeof filter_raw);
            if (n > 0) {
                posix_line_unwire(&ln, filter_raw, static_cast<size_t>(n));  // telnet is still answered
                continue;
            }
            if (n == 0) {
                posix_log("line COM%d: end of file, the caller is gone", ln.port + 1);
                ln.eof = 1;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                posix_log_errno("line COM%d: read", ln.port + 1);
                ln.eof = 1;
            }
            break;
        }
        ln.quiet_until = 0;
    }
}
