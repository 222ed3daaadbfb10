// The transmit buffer of a line and the writer thread that empties it, as
// the serial driver's interrupt emptied its buffer on the PC: the kit never
// waits on the OS while it computes, and bulk output leaves in large writes.
//
// The kit appends its output to a stage of its own without a lock, and
// sends a full stage itself with one non-blocking write while nothing is
// queued; only what the socket refuses, or what comes while something is
// queued, goes through the ring to the writer. One mutex guards the rest;
// the writer sleeps on `more`, the kit on `room`. The writer idles only
// after telling the kit so (`idle`, against `staged`: each side stores its
// word and then reads the other's, so one of them sees the other), and
// while bytes wait it looks for itself every VN_TX_LINGER_US.
#include "platform/posix/line/line.h"
#include "platform/posix/posix.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

static_assert(VN_TX_STAGE + VN_TX_RESERVE < VN_TX_BYTES && VN_TX_COALESCE <= VN_TX_BYTES / 2, "tx sizes");
static_assert(VN_TX_ROOM_WAKE + VN_TX_RESERVE <= VN_TX_BYTES, "a kit waiting for room is woken at last");
static_assert(VN_TX_BYTES % 64 == 0, "the stage starts on a cache line of its own");

enum { TX_AWAKE = 0, TX_IDLE = 1, TX_LINGERS = 2 };

int posix_tx_light = 0;

// Once a process: whether membarrier() can stand for the kit's fence.
static void choose_barrier(void)
{
    static int chosen;
    if (chosen)
        return;
    chosen = 1;
#if defined(__linux__) && defined(SYS_membarrier)
    long cmds = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    posix_tx_light = cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
                     syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

// The writer's side of the kit's unfenced store: every thread of the
// process passes a full barrier before this returns.
static void heavy_barrier(void)
{
#if defined(__linux__) && defined(SYS_membarrier)
    if (posix_tx_light)
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
#endif
}

static int64_t fine_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static struct timespec at_ns(int64_t ns)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

static int64_t ms_ns(int64_t ms)
{
    return ms * 1000000;
}

// ---- the ring (under the lock) ---------------------------------------------

static size_t ring_room(line_tx *tx)
{
    return VN_TX_BYTES - (tx->head - tx->tail);
}

// The stage's bytes not yet in the ring.
static size_t stage_pending(line_tx *tx)
{
    return posix_shared(tx->staged).load() - tx->taken;
}

// What posix_tx_offer may fill: the stage counts as queued, and
// VN_TX_RESERVE stays for the door's own messages.
static size_t room_for(line_tx *tx, int reserve)
{
    size_t queued = tx->head - tx->tail + stage_pending(tx);
    size_t limit = reserve ? VN_TX_BYTES : VN_TX_BYTES - VN_TX_RESERVE;
    return queued < limit ? limit - queued : 0;
}

static size_t ordinary_room(line_tx *tx)
{
    return room_for(tx, 0);
}

// Copies what fits of `count` bytes in at the head; returns how many.
static size_t to_ring(line_tx *tx, const uint8_t *bytes, size_t count)
{
    size_t room = ring_room(tx);
    size_t n = count < room ? count : room;
    size_t start = tx->head % VN_TX_BYTES;
    size_t first = n < VN_TX_BYTES - start ? n : VN_TX_BYTES - start;
    memcpy(tx->ring + start, bytes, first);
    memcpy(tx->ring, bytes + first, n - first);
    tx->head += n;
    return n;
}

// Moves the stage's waiting bytes into the ring (room_for kept room for
// them).
static void unstage(line_tx *tx)
{
    size_t staged = posix_shared(tx->staged).load();
    to_ring(tx, tx->stage + tx->taken, staged - tx->taken);
    tx->taken = staged;
}

// ---- the writer (its own thread) --------------------------------------------

// What the kit has done, as the writer sees it: the same three words at two
// looks mean it added nothing in between.
struct kit_mark {
    size_t staged, head;
    uint64_t handed;
    bool operator==(const kit_mark &) const = default;
};

static kit_mark mark_of(line_tx *tx)
{
    return {posix_shared(tx->staged).load(), tx->head, tx->handed};
}

// Under the lock: sleeps on `more` until `until` (monotonic ns).
static void writer_nap(line_tx *tx, int64_t until)
{
    struct timespec ts = at_ns(until);
    tx->writer_sleeps = TX_LINGERS;
    pthread_cond_timedwait(&tx->more, &tx->lock, &ts);
    tx->writer_sleeps = TX_AWAKE;
}

// Under the lock: waits until something is worth a write and returns how
// many bytes of the ring to take (never 0 while anything is queued), or 0
// to end. The ring's bytes go as soon as there are VN_TX_COALESCE of them.
// Otherwise, while the kit adds bytes, the writer looks every
// VN_TX_QUIET_US: what it finds the kit has stopped adding to goes then,
// and everything at the latest VN_TX_LINGER_US after the writer first found
// it. It goes idle only when a look finds nothing queued and the kit idle
// since the last: while the kit sends its own full stages, idling would
// cost a barrier and a wake-up a stage (bench/line_cpu).
static size_t next_write(line_tx *tx)
{
    int64_t linger_end = 0;
    kit_mark last = mark_of(tx);
    bool looked = false;  // `last` is from a look a nap ago
    for (;;) {
        size_t staged = posix_shared(tx->staged).load();
        size_t in_ring = tx->head - tx->tail;
        if (tx->drop || posix_shared(tx->broken).load())
            tx->taken = staged;  // for nobody
        kit_mark now_mark = mark_of(tx);
        bool kit_still = looked && now_mark == last;
        last = now_mark;
        looked = true;
        if (in_ring + (staged - tx->taken) == 0) {
            if (tx->stop)
                return 0;
            linger_end = 0;
            if (!kit_still) {
                writer_nap(tx, fine_now_ns() + int64_t{VN_TX_QUIET_US} * 1000);
                continue;
            }
            tx->writer_sleeps = TX_IDLE;
            posix_shared(tx->idle).store(1);
            heavy_barrier();
            // A byte staged before the kit could see `idle` is seen here.
            if (posix_shared(tx->staged).load() == staged)
                pthread_cond_wait(&tx->more, &tx->lock);
            posix_shared(tx->idle).store(0);
            tx->writer_sleeps = TX_AWAKE;
            looked = false;
            continue;
        }
        if (in_ring >= VN_TX_COALESCE)
            break;
        if (!(tx->push || tx->stop || tx->drop || posix_shared(tx->broken).load())) {
            int64_t now = fine_now_ns();
            if (!linger_end)
                linger_end = now + int64_t{VN_TX_LINGER_US} * 1000;
            if (!kit_still && now < linger_end) {
                int64_t look = now + int64_t{VN_TX_QUIET_US} * 1000;
                writer_nap(tx, look < linger_end ? look : linger_end);
                continue;
            }
        }
        unstage(tx);
        tx->push = 0;
        break;
    }
    size_t in_ring = tx->head - tx->tail;
    return in_ring < VN_TX_BYTES / 2 ? in_ring : VN_TX_BYTES / 2;
}

enum write_result { WROTE, TRY_AGAIN, STALLED, FAILED };

// One writev() of `n` iovecs; `*done` is how many bytes left. EAGAIN is
// STALLED at once, without waiting.
static write_result write_iov(line_tx *tx, struct iovec *iov, int n, size_t *done)
{
    ssize_t w = posix_sys.writev(tx->fd, iov, n);
    *done = 0;
    if (w >= 0) {
        *done = static_cast<size_t>(w);
        return WROTE;
    }
    if (errno == EINTR)
        return TRY_AGAIN;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return STALLED;
    // EPIPE, ECONNRESET, EIO say the caller left; anything else leaves the
    // line as useless too, and a retry would only spin.
    posix_log_errno("line COM%d: write", tx->port + 1);
    return FAILED;
}

// Outside the lock: one writev() of bytes [tail, tail + count), which the
// kit leaves alone until tail moves. `*done` is how many left.
static write_result write_out(line_tx *tx, size_t tail, size_t count, size_t *done)
{
    size_t start = tail % VN_TX_BYTES;
    size_t first = count < VN_TX_BYTES - start ? count : VN_TX_BYTES - start;
    struct iovec iov[2] = {{tx->ring + start, first}, {tx->ring, count - first}};
    write_result result = write_iov(tx, iov, count > first ? 2 : 1, done);
    if (result == STALLED) {
        // Bounded, so that a drop or a stop is seen.
        struct pollfd pfd = {tx->fd, POLLOUT, 0};
        if (posix_sys.poll(&pfd, 1, VN_TX_SLICE_MS) < 0 && errno != EINTR)
            posix_log_errno("line COM%d: poll for room", tx->port + 1);
    }
    return result;
}

// Under the lock, after bytes left (or the line broke): whoever waits for
// room hears of it.
static void after_write(line_tx *tx, size_t done, write_result result)
{
    if (result == FAILED) {
        posix_shared(tx->broken).store(1);
        posix_wake();  // a kit waiting for a key learns at once
    }
    // Since when the caller has taken nothing, for the drains and the
    // door's own messages that would wait for room.
    if (done)
        tx->stalled_since = 0;
    else if (result == STALLED && !tx->stalled_since)
        tx->stalled_since = fine_now_ns();
    if ((done || result == FAILED) && tx->kit_waits)
        pthread_cond_broadcast(&tx->room);
    // A wait in the event loop for room (or for the caller's going).
    if (tx->room_wanted && (posix_shared(tx->broken).load() || room_for(tx, tx->room_reserve) >= tx->room_wanted)) {
        tx->room_wanted = 0;
        posix_wake();
    }
    if (tx->owed_wanted && (posix_shared(tx->broken).load() || ordinary_room(tx) >= tx->owed_wanted)) {
        tx->owed_wanted = 0;
        posix_wake();
    }
}

static void *writer_main(void *arg)
{
    line_tx *tx = static_cast<line_tx *>(arg);
#if defined(__linux__)
    // Its short waits end when asked, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
    pthread_mutex_lock(&tx->lock);
    for (;;) {
        size_t count = next_write(tx);
        if (count == 0)
            break;
        size_t tail = tx->tail, done = count;
        write_result result = WROTE;
        if (!tx->drop && !posix_shared(tx->broken).load()) {
            pthread_mutex_unlock(&tx->lock);
            result = write_out(tx, tail, count, &done);
            pthread_mutex_lock(&tx->lock);
        }
        if (result == FAILED)
            done = count;  // and the rest goes the same way
        tx->tail += done;
        after_write(tx, done, result);
    }
    pthread_mutex_unlock(&tx->lock);
    return nullptr;
}

// ---- the kit's side ----------------------------------------------------------

int posix_tx_start(line_tx *tx, int fd, int port)
{
    choose_barrier();
    tx->ring = static_cast<uint8_t *>(aligned_alloc(64, VN_TX_BYTES + VN_TX_STAGE));
    if (!tx->ring) {
        posix_log_errno("line COM%d: no memory for the transmit buffer", port + 1);
        return 0;
    }
    tx->stage = tx->ring + VN_TX_BYTES;
    tx->handed = 0;
    tx->head = tx->tail = tx->taken = tx->stage_end = 0;
    posix_shared(tx->staged).store(0);
    tx->stage_cap = VN_TX_STAGE;
    posix_shared(tx->idle).store(0);
    posix_shared(tx->broken).store(0);
    tx->fd = fd;
    tx->port = port;
    tx->writer_sleeps = TX_AWAKE;
    tx->kit_waits = tx->push = tx->drop = tx->stop = 0;
    tx->room_wanted = tx->owed_wanted = 0;
    tx->room_reserve = 0;
    tx->stalled_since = 0;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&tx->lock, nullptr);
    pthread_cond_init(&tx->more, &attr);
    pthread_cond_init(&tx->room, &attr);
    pthread_condattr_destroy(&attr);
    // Every signal is for the kit's thread, so the writer blocks them all.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(&tx->thread, nullptr, writer_main, tx);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        errno = rc;
        posix_log_errno("line COM%d: no writer thread", port + 1);
        pthread_cond_destroy(&tx->room);
        pthread_cond_destroy(&tx->more);
        pthread_mutex_destroy(&tx->lock);
        free(tx->ring);
        tx->ring = tx->stage = nullptr;
        return 0;
    }
    tx->running = 1;
    return 1;
}

// Under the lock: the writer hears of new bytes only when it sleeps for
// lack of any. While output flows it looks for itself (a wake-up from here
// would cost the kit more than the writer's look costs the writer).
static void wake_writer(line_tx *tx)
{
    if (tx->writer_sleeps == TX_IDLE) {
        tx->writer_sleeps = TX_AWAKE;
        posix_shared(tx->idle).store(0);
        pthread_cond_signal(&tx->more);
    }
}

// Under the lock: the writer sends everything it has now.
static void ask_for_everything(line_tx *tx)
{
    tx->push = 1;
    if (tx->writer_sleeps) {
        tx->writer_sleeps = TX_AWAKE;
        posix_shared(tx->idle).store(0);
        pthread_cond_signal(&tx->more);
    }
}

// Under the lock: sleeps on `room` until `until` (monotonic ns).
static void kit_sleep(line_tx *tx, int64_t until)
{
    struct timespec ts = at_ns(until);
    tx->kit_waits++;
    pthread_cond_timedwait(&tx->room, &tx->lock, &ts);
    tx->kit_waits--;
}

// Under the lock: `count` bytes at `bytes` go now, as far as the socket
// takes them without waiting, when nothing is queued before them (which
// also means no write of the writer's is under way); what it refuses, and
// all of it when something is queued, joins the ring, which room_for kept
// room for. Returns 0 once the line is found broken.
static int send_or_queue(line_tx *tx, const uint8_t *bytes, size_t count)
{
    if (tx->head == tx->tail && !tx->drop) {
        for (;;) {
            struct iovec iov = {const_cast<uint8_t *>(bytes), count};
            size_t done = 0;
            write_result result = write_iov(tx, &iov, 1, &done);
            if (result == TRY_AGAIN)
                continue;
            after_write(tx, done, result);
            if (result == FAILED)
                return 0;
            bytes += done;
            count -= done;
            break;
        }
    }
    if (count) {
        to_ring(tx, bytes, count);
        wake_writer(tx);
    }
    return 1;
}

// Under the lock: how far the kit may fill the stage unlocked, from the
// room there is now; the writer only makes more.
static void set_cap(line_tx *tx)
{
    size_t room = ordinary_room(tx), left = VN_TX_STAGE - tx->stage_end;
    tx->stage_cap = tx->stage_end + (room < left ? room : left);
}

// Under the lock: the kit's stage goes (send_or_queue), and starts again
// empty.
static int hand_over(line_tx *tx)
{
    int ok = 1;
    size_t pending = tx->stage_end - tx->taken;
    if (pending && !posix_shared(tx->broken).load())
        ok = send_or_queue(tx, tx->stage + tx->taken, pending);
    tx->handed++;
    tx->stage_end = tx->taken = 0;
    posix_shared(tx->staged).store(0);
    set_cap(tx);
    return ok && !posix_shared(tx->broken).load();
}

void posix_tx_wake_idle(line_tx *tx)
{
    pthread_mutex_lock(&tx->lock);
    wake_writer(tx);
    pthread_mutex_unlock(&tx->lock);
}

long posix_tx_offer(line_tx *tx, const uint8_t *bytes, size_t count, size_t at_least, int reserve)
{
    if (!reserve && count && posix_tx_fits(tx, count))
        return posix_tx_stage(tx, bytes, count);
    pthread_mutex_lock(&tx->lock);
    long taken = -1;
    if (!posix_shared(tx->broken).load()) {
        size_t room = room_for(tx, reserve);
        size_t n = count < room ? count : room;
        if (n < at_least)
            n = 0;
        taken = static_cast<long>(n);
        // A piece joins the stage; a bigger one goes after it.
        if (n && n > VN_TX_STAGE - tx->stage_end && !hand_over(tx)) {
            taken = -1;
        } else if (n && n <= VN_TX_STAGE - tx->stage_end) {
            memcpy(tx->stage + tx->stage_end, bytes, n);
            tx->stage_end += n;
            posix_shared(tx->staged).store(tx->stage_end);
            wake_writer(tx);
        } else if (n && !send_or_queue(tx, bytes, n)) {
            taken = -1;
        }
        set_cap(tx);
    }
    pthread_mutex_unlock(&tx->lock);
    return taken;
}

size_t posix_tx_room(line_tx *tx, int reserve)
{
    pthread_mutex_lock(&tx->lock);
    size_t room = posix_shared(tx->broken).load() ? 0 : room_for(tx, reserve);
    pthread_mutex_unlock(&tx->lock);
    return room;
}

int64_t posix_tx_stalled_since(line_tx *tx)
{
    pthread_mutex_lock(&tx->lock);
    int64_t since = tx->stalled_since;
    pthread_mutex_unlock(&tx->lock);
    return since;
}

void posix_tx_want_owed_room(line_tx *tx, size_t bytes)
{
    pthread_mutex_lock(&tx->lock);
    tx->owed_wanted = bytes;
    if (bytes)
        ask_for_everything(tx);
    pthread_mutex_unlock(&tx->lock);
}

int posix_tx_room_soon(line_tx *tx, size_t bytes, int us)
{
    pthread_mutex_lock(&tx->lock);
    int64_t until = fine_now_ns() + int64_t{us} * 1000;
    if (tx->stage_end != tx->taken)
        hand_over(tx);
    if (tx->head != tx->tail)
        ask_for_everything(tx);
    while (!posix_shared(tx->broken).load() && ordinary_room(tx) < bytes && !posix_hangup && !posix_line_dropped &&
           fine_now_ns() < until)
        kit_sleep(tx, until);
    int there = posix_shared(tx->broken).load() || ordinary_room(tx) >= bytes;
    set_cap(tx);
    pthread_mutex_unlock(&tx->lock);
    return there;
}

int posix_tx_want_room(line_tx *tx, size_t bytes, int reserve)
{
    pthread_mutex_lock(&tx->lock);
    int there = posix_shared(tx->broken).load() || room_for(tx, reserve) >= bytes;
    // Woken for a good part of the buffer, not for every line of text.
    tx->room_wanted = there ? 0 : bytes > VN_TX_ROOM_WAKE ? bytes : VN_TX_ROOM_WAKE;
    tx->room_reserve = reserve;
    if (!there)
        ask_for_everything(tx);
    set_cap(tx);
    pthread_mutex_unlock(&tx->lock);
    return there;
}

void posix_tx_push(line_tx *tx)
{
    pthread_mutex_lock(&tx->lock);
    if (tx->stage_end != tx->taken)
        hand_over(tx);
    if (tx->head != tx->tail)
        ask_for_everything(tx);
    pthread_mutex_unlock(&tx->lock);
}

int posix_tx_broken(line_tx *tx)
{
    return posix_shared(tx->broken).load();
}

// Under the lock: waits until the writer has taken everything, giving up
// on a peer that takes nothing for `stall_ms`, and at once at a hang-up
// signal: the caller is gone, and what is left is for nobody.
static void drain(line_tx *tx, int stall_ms)
{
    if (tx->stage_end != tx->taken && !posix_hangup)
        hand_over(tx);
    ask_for_everything(tx);
    size_t last_tail = tx->tail;
    // A caller who has taken nothing for a while already has that while
    // counted.
    int64_t progress_at = tx->stalled_since ? tx->stalled_since : fine_now_ns();
    while ((tx->head != tx->tail || stage_pending(tx)) && !posix_shared(tx->broken).load()) {
        // The signal may come during the drain: asked every time.
        if (posix_hangup || posix_line_dropped)
            break;
        int64_t now = fine_now_ns();
        if (tx->tail != last_tail) {
            last_tail = tx->tail;
            progress_at = now;
        }
        int64_t give_up = progress_at + ms_ns(stall_ms);
        if (now >= give_up)
            break;
        int64_t until = now + ms_ns(VN_TX_SLICE_MS);
        kit_sleep(tx, until < give_up ? until : give_up);
    }
}

void posix_tx_stop(line_tx *tx, int stall_ms)
{
    if (!tx->running)
        return;
    pthread_mutex_lock(&tx->lock);
    drain(tx, stall_ms);
    tx->drop = 1;  // whatever a stalled drain left is given up
    tx->stop = 1;
    tx->writer_sleeps = TX_AWAKE;
    posix_shared(tx->idle).store(0);
    pthread_cond_signal(&tx->more);
    pthread_mutex_unlock(&tx->lock);
    pthread_join(tx->thread, nullptr);
    pthread_cond_destroy(&tx->room);
    pthread_cond_destroy(&tx->more);
    pthread_mutex_destroy(&tx->lock);
    free(tx->ring);
    tx->ring = tx->stage = nullptr;
    tx->stage_end = tx->taken = tx->stage_cap = 0;
    posix_shared(tx->staged).store(0);
    tx->running = 0;
}
