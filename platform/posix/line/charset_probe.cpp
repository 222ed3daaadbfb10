// VN_CHARSET=auto, the probe BBSes use: an ANSI terminal is sent CR, a
// zero-width no-break space in UTF-8 and a request for the cursor's
// position. A UTF-8 terminal shows the character as one cell or none, a
// CP437 one as three, so the column reported tells them apart, through
// whatever translates on the way (a BBS that does it itself included).
#include "platform/posix/line/line.h"
#include "platform/posix/loop/loop.h"
#include "platform/posix/posix.h"

#include <errno.h>
#include <string.h>

// Up to the report, or the time. The read-ahead gathers what the caller's
// keys are meanwhile (telnet taken off), the report taken out of them.
static int wait_for_report(line *ln, size_t *held, const char **why)
{
    const int64_t deadline = posix_now_ms() + VN_CHARSET_PROBE_MS;
    *why = "no answer within the time";
    for (;;) {
        if (posix_hangup || posix_line_dropped) {
            *why = "hung up meanwhile";
            return -1;
        }
        if (ln->eof || ln->hung || ln->broken || ln->in.fd < 0) {
            *why = "the caller is gone";
            return -1;
        }
        // One byte stays free: a UTF-8 sequence cut short may add one.
        if (*held + 1 >= sizeof ln->ahead) {
            *why = "the read-ahead filled with keys";
            return -1;
        }
        int64_t left = deadline - posix_now_ms();
        if (left <= 0)
            return -1;
        // Through the event loop, which serves vn-attach and the console
        // meanwhile; it ends when the line stirs.
        posix_loop_wait w = {posix_now_ns() + left * 1000000, POSIX_LOOP_LINE | POSIX_LOOP_GONE, nullptr, nullptr};
        int why_back = posix_loop_run(&w);
        if (why_back == POSIX_LOOP_FAILED)
            return -1;  // logged
        if (why_back == POSIX_LOOP_LEFT) {
            *why = posix_line_dropped ? "hung up meanwhile" : "the caller is gone";
            return -1;
        }
        if (why_back != POSIX_LOOP_NEWS)
            continue;  // a hang-up or the time: looked at above
        ssize_t n = posix_line_read(ln, ln->ahead + *held, sizeof ln->ahead - 1 - *held);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0) {
            if (n < 0)
                posix_log_errno("line COM%d: read (charset probe)", ln->port + 1);
            ln->eof = 1;
            *why = "the caller is gone";
            return -1;
        }
        *held += posix_line_unwire(ln, ln->ahead + *held, static_cast<size_t>(n));
        size_t start, end;
        int col;
        if (posix_charset_find_report(ln->ahead, *held, &start, &end, &col)) {
            memmove(ln->ahead + start, ln->ahead + end, *held - end);
            *held -= end - start;
            return col;
        }
    }
}

int posix_charset_probe(line *ln, const char **why)
{
    static const uint8_t ask[] = {'\r', 0xEF, 0xBB, 0xBF, 0x1B, '[', '6', 'n'};
    static const uint8_t clear[] = {'\r', 0x1B, '[', 'K'};

    // Keys read ahead already stay first.
    size_t held = static_cast<size_t>(ln->ahead_len - ln->ahead_pos);
    memmove(ln->ahead, ln->ahead + ln->ahead_pos, held);
    ln->ahead_pos = ln->ahead_len = 0;

    posix_line_put_raw(ln, ask, sizeof ask);
    posix_tx_push(&ln->tx);
    int col = wait_for_report(ln, &held, why);
    // Moved by one cell at the most: the three bytes were one character.
    int utf8 = col >= 1 && col <= 2;
    if (col >= 0) {
        posix_log("line COM%d: the terminal's cursor report says column %d", ln->port + 1, col);
        *why = "the terminal's cursor report";
    } else if (!posix_hangup && !posix_line_dropped && !ln->eof) {
        ln->late_report_until = posix_now_ns() + int64_t{VN_CHARSET_LATE_MS} * 1000000;
    }
    posix_line_put_raw(ln, clear, sizeof clear);

    if (utf8) {
        uint8_t keys[sizeof ln->ahead];
        memcpy(keys, ln->ahead, held);
        held = posix_charset_from_utf8(&ln->keys, keys, held, ln->ahead);
        ln->keys_held_at = ln->keys.need ? posix_now_ns() : 0;
    }
    ln->ahead_len = static_cast<int>(held);
    ln->quiet_until = 0;
    return utf8;
}
