// The line's filters at work: 80-character lines through vn_printf with
// VN_TELNET=1 and VN_CHARSET=utf8 against the same lines without them, to
// a peer that reads and discards, on TCP loopback and on a Unix
// socketpair. Plain ASCII and CP437 art (half its bytes box pieces), a
// 1 MiB burst and 16 MiB sustained; the two lines take turns round by
// round, and the ratios are the rounds' own. A burst counts to the kit's
// last return from vn_printf (its time to the last byte at the peer is
// shown beside), sustained output to the last byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/line_bench.h"
#include "platform/posix/line/charset.h"

namespace {

using namespace bench;

const double GOAL = 0.5;

// COM1 on `fd`, with the filters or without; the telnet opening the
// filtered line sends is read off before any timing.
bool open_line(int fd, int peer, bool filters)
{
    if (filters) {
        setenv("VN_TELNET", "1", 1);
        setenv("VN_CHARSET", "utf8", 1);
    } else {
        unsetenv("VN_TELNET");
        unsetenv("VN_CHARSET");
    }
    if (!reopen_kit_line(fd))
        return false;
    plat_line_charset(0, PLAT_EMU_ANSI);
    return !filters || receive(peer, 15) > 0;
}

// One run on the line open now, or a failed timing.
timing run(int peer, const char *text, long lines, long wire_bytes)
{
    return time_run(peer, wire_bytes, [&] {
        for (long i = 0; i < lines; i++)
            vn_printf("%s", text);
    });
}

struct figure {
    series pace, last_pace;        // the plain line's time over the filtered one's, a round
    series plain_ms, filtered_ms;  // the times the pace is of
};

// `rounds` rounds of both lines of the kind; false when one failed.
bool measure(int plain[2], int filtered[2], const char *text, long lines, int rounds, bool burst, figure *out)
{
    uint8_t utf8[POSIX_CHARSET_UTF8_ROOM(LINE_BYTES)];
    long utf8_bytes = static_cast<long>(
        posix_charset_to_utf8(reinterpret_cast<const uint8_t *>(text), LINE_BYTES, utf8));
    for (int round = 0; round < rounds; round++) {
        timing a, b;
        for (int turn = 0; turn < 2; turn++) {
            if ((turn == 0) == (round % 2 == 0)) {
                if (!open_line(plain[1], plain[0], false))
                    return false;
                a = run(plain[0], text, lines, lines * LINE_BYTES);
            } else {
                if (!open_line(filtered[1], filtered[0], true))
                    return false;
                b = run(filtered[0], text, lines, lines * utf8_bytes);
            }
        }
        if (!a.ok() || !b.ok())
            return false;
        double pa = burst ? a.done_ms : a.last_ms, pb = burst ? b.done_ms : b.last_ms;
        out->pace.add(pa / pb);
        out->last_pace.add(a.last_ms / b.last_ms);
        out->plain_ms.add(pa);
        out->filtered_ms.add(pb);
    }
    return true;
}

}  // namespace

int main()
{
    // 78 characters and CR LF; '@' is the kit's colour code, so none here.
    static char ascii[LINE_BYTES + 1], art[LINE_BYTES + 1];
    static const char pieces[] = "\xc9\xcd\xbb\xba\xb0\xb1\xb2\xdb";
    for (int i = 0; i < LINE_BYTES - 2; i++) {
        ascii[i] = static_cast<char>('A' + i % 26);
        art[i] = i % 2 ? pieces[i / 2 % 8] : static_cast<char>('a' + i % 26);
    }
    for (char *t : {ascii, art}) {
        t[LINE_BYTES - 2] = '\r';
        t[LINE_BYTES - 1] = '\n';
    }

    int plain[2][2], filtered[2][2];
    for (int k = 0; k < 2; k++)
        if (!make_line(LINE_KINDS[k], plain[k]) || !make_line(LINE_KINDS[k], filtered[k])) {
            printf("line filters: no %s line (goal >= %.1f) MISSED\n", kind_name(LINE_KINDS[k]), GOAL);
            return 1;
        }
    kit_on_line(plain[0][1], -1);  // the kit's own inactivity timeout

    const long burst_lines = (1L << 20) / LINE_BYTES, sustained_lines = (16L << 20) / LINE_BYTES;
    const int burst_rounds = 31, sustained_rounds = 21;
    bool met = true;
    struct {
        const char *what;
        const char *text;
        long lines;
        int rounds;
    } cases[] = {
        {"ASCII, 1 MiB burst", ascii, burst_lines, burst_rounds},
        {"ASCII, 16 MiB sustained", ascii, sustained_lines, sustained_rounds},
        {"CP437 art, 1 MiB burst", art, burst_lines, burst_rounds},
        {"CP437 art, 16 MiB sustained", art, sustained_lines, sustained_rounds},
    };
    for (const auto &c : cases)
        for (int k = 0; k < 2; k++) {
            const char *kind = kind_name(LINE_KINDS[k]);
            bool burst = c.lines == burst_lines;
            figure f;
            if (!measure(plain[k], filtered[k], c.text, c.lines, c.rounds, burst, &f)) {
                printf("line filters, %s, %s: a line did not open or a peer did not receive all bytes "
                       "(goal >= %.1f) MISSED\n",
                       c.what, kind, GOAL);
                met = false;
                continue;
            }
            bool ok = f.pace.middle() >= GOAL;
            printf("line filters, %s, %s: telnet + UTF-8 at %.2f of the plain line's throughput (goal >= %.1f) %s "
                   "(median of %d rounds, lowest %.2f; %.2f ms filtered, %.2f ms plain, to the %s, for %ld bytes "
                   "from the kit",
                   c.what, kind, f.pace.middle(), GOAL, verdict(ok), f.pace.rounds(), f.pace.lowest(),
                   f.filtered_ms.middle(), f.plain_ms.middle(), burst ? "kit's last return" : "last byte",
                   c.lines * LINE_BYTES);
            if (burst)
                printf("; to the last byte %.2f of the plain line's pace", f.last_pace.middle());
            printf(")\n");
            met = met && ok;
        }
    plat_line_deinit(0);
    return met ? 0 : 1;
}
