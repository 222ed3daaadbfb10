// The caller's line inside the POSIX layer, shared by line.cpp (the driver
// calls, receive, status), line_kinds.cpp (one row of operations per kind
// of line) and line_tx.cpp (the transmit buffer and its writer).
//
//   kit bytes -> plat_line_tx_now -> [transmit filter] -> line_tx -> writer -> fd
//   fd -> read() -> [receive filter] -> read-ahead -> plat_line_rx -> kit
//
// The two filter places are in line.cpp; nothing on either side needs to
// know. Sending, the charset goes first (CP437 to UTF-8, charset.cpp),
// then telnet (telnet.cpp); receiving, telnet first, then the charset.
// Telnet's answers join the transmit buffer past both filters. With
// neither on, the bytes pass untouched.
#pragma once

#include <pthread.h>

#include <atomic>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <termios.h>

#include "platform/posix/line/charset.h"
#include "platform/posix/posix_conf.h"
#include "platform/posix/line/rlogin.h"
#include "platform/posix/line/telnet.h"

// ---- the transmit buffer (line_tx.cpp) -------------------------------------

// The kit's newest bytes gather in `stage`, which is the kit's own: it
// appends there without the lock, publishing its end in `staged`. A full
// stage, or one the kit hands over (a push, a wait, bytes that take the
// lock), goes out by one non-blocking write from the kit's own thread when
// nothing is queued, and what the socket refuses joins the ring; else into
// the ring. The writer empties the ring, outside the lock only the bytes
// [tail, tail + n) it took, which the kit does not touch until tail moves
// past them; and it takes the stage's bytes itself (under the lock, only
// [taken, staged)) once they have waited VN_TX_LINGER_US. Everything else
// is under `lock`.
// The words of a line_tx that the kit and the writer share outside the
// lock, taken atomically (plain members keep the structure trivial).
template <typename T> static inline std::atomic_ref<T> posix_shared(T &word)
{
    return std::atomic_ref<T>(word);
}

struct line_tx {
    pthread_mutex_t lock;
    pthread_cond_t more;  // the writer waits for bytes, or for a push
    pthread_cond_t room;  // the kit waits for room, a drain for progress
    uint8_t *ring;        // VN_TX_BYTES, while running
    uint8_t *stage;       // VN_TX_STAGE, the same allocation
    size_t head, tail;    // free-running counts: head - tail bytes in the ring
    size_t staged;        // the end of the kit's bytes in the stage (posix_shared)
    size_t taken;         // ... of which the writer has moved these to the ring
    size_t stage_end;     // the kit's own copy of `staged`
    size_t stage_cap;     // the kit's own: how far it may fill the stage unlocked
    int idle;             // the writer sleeps until it is woken (posix_shared)
    int broken;           // a write failed: the caller is gone (posix_shared)
    int fd;
    int port;               // for the log
    int writer_sleeps;      // 0 awake (or already woken), TX_IDLE, TX_LINGERS
    int kit_waits;          // the kit (or a drain) sleeps on `room`
    int push;               // send everything now, the stage too
    int drop;               // give up what is queued
    int stop;               // end once nothing is queued
    size_t room_wanted;     // a wait in the event loop wants this much room; 0 not
    int room_reserve;       // ... counting the room kept back for the door's own
    size_t owed_wanted;     // telnet's owed answers wait for this much ordinary room
    int64_t stalled_since;  // monotonic ns: the caller has taken nothing since; 0 not
    uint64_t handed;        // stages the kit has handed over: the writer sees it still sends
    int running;            // the kit's view: started and not stopped
    pthread_t thread;
};

// Starts a writer on `fd` with an empty buffer; 0 (logged) when there is no
// memory or thread for it.
int posix_tx_start(line_tx *tx, int fd, int port);
// Queues what fits of `count` bytes without waiting: in the ring less
// VN_TX_RESERVE, or (`reserve`) in all of it, which only the door's own
// answers use; nothing when that is less than `at_least`. Returns the
// bytes taken, -1 once the line is broken.
long posix_tx_offer(line_tx *tx, const uint8_t *bytes, size_t count, size_t at_least, int reserve);
// 1 when `bytes` of the kit's output would go into the stage without the
// lock; a 0 says nothing.
static inline int posix_tx_fits(const line_tx *tx, size_t bytes)
{
    return bytes <= tx->stage_cap - tx->stage_end;
}
// Wakes a writer that sleeps for lack of bytes.
void posix_tx_wake_idle(line_tx *tx);
// The writer makes the kit's thread see its going idle with membarrier(),
// so the kit's store of `staged` needs no fence (a locked instruction that
// waits for the piece's stores: half the cost of a hand-over under perf);
// 0 where the system has no such call, and the kit fences.
extern int posix_tx_light;
// posix_tx_offer's way for most of the kit's output, where it fits: into
// the stage, without the lock or a call.
static inline long posix_tx_stage(line_tx *tx, const uint8_t *bytes, size_t count)
{
    if (posix_shared(tx->broken).load(std::memory_order_relaxed))
        return -1;
    memcpy(tx->stage + tx->stage_end, bytes, count);
    tx->stage_end += count;
    // A writer going idle meanwhile has seen these bytes or is seen here.
    if (posix_tx_light) {
        posix_shared(tx->staged).store(tx->stage_end, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (posix_shared(tx->idle).load(std::memory_order_relaxed))
            posix_tx_wake_idle(tx);
    } else {
        posix_shared(tx->staged).store(tx->stage_end);
        if (posix_shared(tx->idle).load())
            posix_tx_wake_idle(tx);
    }
    return static_cast<long>(count);
}
// What posix_tx_offer would take now; 0 once broken.
size_t posix_tx_room(line_tx *tx, int reserve);
// Waits up to `us` for posix_tx_offer to have room for `bytes`, as it comes
// while the caller reads: no system call but the writer's wake-up. 1 when
// it has (or the line is broken).
int posix_tx_room_soon(line_tx *tx, size_t bytes, int us);
// 1 when posix_tx_offer would take `bytes` now (or the line is broken);
// else 0, and the writer wakes the event loop (posix_wake) once there is
// room. 0 bytes: nobody waits any more.
int posix_tx_want_room(line_tx *tx, size_t bytes, int reserve);
// The writer wakes the event loop once `bytes` of ordinary room are free,
// for telnet's owed answers; 0: none owed.
void posix_tx_want_owed_room(line_tx *tx, size_t bytes);
// Since when (monotonic ns) the caller has taken nothing while bytes
// waited; 0 while it takes them.
int64_t posix_tx_stalled_since(line_tx *tx);
// What is queued leaves now (the kit is about to wait for the caller).
void posix_tx_push(line_tx *tx);
// Non-zero once a write has failed for good.
int posix_tx_broken(line_tx *tx);
// Sends what is queued, giving up on a peer that takes nothing for
// `stall_ms` (and at once after a hang-up signal), then ends the writer and
// frees the buffer. Nothing when not running.
void posix_tx_stop(line_tx *tx, int stall_ms);

// ---- one line --------------------------------------------------------------

// One end of a line: stdio has two, the other kinds one for both ways.
struct line_end {
    int fd;
    int tty, socket, fifo;
    int relayed;           // a socket the BBS relays through and holds too
    int flags;             // fcntl flags as found; -1 when not ours to restore
    int nodelay;           // TCP_NODELAY as found, when the kit set it; -1 not
    struct termios saved;  // valid when tty
};

struct line_kind;

struct line {
    int open;
    int port;
    const line_kind *kind;
    line_end in, out;  // `out` only when split (stdio); else `in` both ways
    int split;
    volatile sig_atomic_t restore_ready;  // the fatal-signal path may use the ends
    int eof;                              // the read side ended or hung up
    int hung;                             // DTR lowered
    int broken;                           // the writer found the caller gone (as last asked)
    int dcd;                              // the kind's carrier at the last look
    int no_modem;                         // a device without modem lines: carrier is the line
    uint8_t ahead[VN_LINE_READ_AHEAD];
    int ahead_pos, ahead_len;
    int64_t quiet_until;  // monotonic ns: the OS had nothing at the last look
    line_tx tx;
    int telnet;                 // VN_TELNET: the wire speaks telnet
    int utf8;                   // the caller's terminal takes UTF-8 (VN_CHARSET)
    int64_t late_report_until;  // monotonic ns: a late cursor report is no key
    int size_logged;            // the caller's screen size (NAWS, rlogin's) went to the log
    posix_telnet tn;
    int rlogin;                      // VN_RLOGIN: the wire speaks rlogin (rlogin.cpp)
    posix_rlogin_keys rl;            // its window sizes among the keys
    posix_utf8_in keys;              // a key's UTF-8 sequence split across reads
    int64_t keys_held_at;            // monotonic ns of its last byte; 0 when none is held
    uint8_t own[VN_LINE_OWN_BYTES];  // the door's own bytes the ring had no room for
    size_t own_len;
    posix_telnet_owed owed;  // telnet's answers the ring had no room for
};

static inline line_end *posix_line_out(line *ln)
{
    return ln->split ? &ln->out : &ln->in;
}

// ---- the filters' helpers (line.cpp), for the charset probe -----------------

// The door's own bytes past the charset, through telnet when it is on
// (the probe's): never waiting, held in the line's small queue while the
// ring has no room.
void posix_line_put_raw(line *ln, const uint8_t *bytes, size_t count);
// read() of the line's input: under rlogin its window sizes taken off.
ssize_t posix_line_read(line *ln, uint8_t *buf, size_t room);
// Bytes read from the wire with telnet taken off, in place (its answers
// sent); returns how many are the caller's.
size_t posix_line_unwire(line *ln, uint8_t *bytes, size_t count);

// ---- the auto charset (charset_probe.cpp) ---------------------------------

// Asks an ANSI terminal whether it takes UTF-8 (VN_CHARSET=auto): 1 when
// it says so, 0 otherwise or after VN_CHARSET_PROBE_MS, with the reason
// for the log in `*why`. Keys typed meanwhile stay in the read-ahead, in
// the charset chosen.
int posix_charset_probe(line *ln, const char **why);

// ---- the kinds of line (line_kinds.cpp) ------------------------------------

// What differs between kinds of line. Every row fills every operation.
struct line_kind {
    const char *name;
    // Opens or adopts the line `conf` names (the value of FOSSIL_COM<n>):
    // fills the ends, sets a tty raw; 0 with the reason logged.
    int (*open)(line *ln, const char *conf);
    // Speed and 8N1 from the driver's parameter byte.
    void (*set_speed)(line *ln, uint8_t params);
    // The line's own word on the caller (DCD); asked when the OS is asked.
    int (*carrier)(line *ln);
    // Hangs the caller up (the transmit buffer is drained by then) ...
    void (*hang_up)(line *ln);
    // ... and raises DTR again.
    void (*dtr_up)(line *ln);
    // Gives back what open took: tty settings, flags, a descriptor opened.
    void (*close)(line *ln);
};

// The kind that a FOSSIL_COM<n> value names (null or empty: stdio).
const line_kind *posix_line_kind_for(const char *conf);

// Restores an end's tty settings and flags, logging a failure for `port`;
// with port -1 async-signal-safe (nothing logged).
void posix_line_end_restore(const line_end *end, int port);
// The descriptor type as the log shows it.
const char *posix_line_end_type(const line_end *end);
