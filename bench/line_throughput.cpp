// Times 80-character lines through vn_printf and the line driver against
// write() of the same bytes in 64 KiB blocks, to a peer that reads and
// discards, on TCP loopback and on a Unix socketpair: a 1 MiB burst and
// 16 MiB sustained. A round runs both senders on both kinds of line, the
// order turned round by round; the ratios are the rounds' own. A burst's
// throughput counts to the moment its sender is done (the last vn_printf
// or write() returned, the rest on its way in buffers); its time to the
// last byte at the peer, which adds how soon the line's writer finds that
// the kit paused, is its own figure. Sustained output counts to the last
// byte. The kit's work on the same lines with no line at all (a local
// call) is timed alongside.
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/line_bench.h"

namespace {

using namespace bench;

const double BURST_GOAL = 0.6, SUSTAINED_GOAL = 0.7, ROUND_GOAL = 0.5;
const int BURST_ROUNDS = 31, SUSTAINED_ROUNDS = 21;

char text[LINE_BYTES + 1];

struct figures {
    series pace, last_pace;       // write()'s time over the kit's, a round
    series kit_done, plain_done;  // ms to the sender's last return
    series kit_last, plain_last;  // ms to the last byte at the peer
    series kit_tail, plain_tail;  // ms from the one to the other
};

struct lines_of {
    int plain[2], kit[2];
};

// `lines` lines from each sender on each kind of line, `rounds` times;
// false when a line would not open or a peer missed bytes.
bool measure(lines_of (&ends)[2], long lines, int rounds, figures (&out)[2], series *no_line)
{
    long total = lines * LINE_BYTES;
    std::string blocks = repeat_line(text, lines);
    for (int round = 0; round < rounds; round++) {
        int32_t baud = vn_control.baud;
        vn_control.baud = 0;
        int64_t start = now_ns();
        for (long i = 0; i < lines; i++)
            vn_printf("%s", text);
        no_line->add((now_ns() - start) / 1e6);
        vn_control.baud = baud;
        for (int k = 0; k < 2; k++) {
            lines_of &e = ends[k];
            if (!reopen_kit_line(e.kit[1]))
                return false;
            timing p, q;
            auto plain = [&] {
                p = time_run(e.plain[0], total, [&] { write_blocks(e.plain[1], blocks.data(), total); });
            };
            auto kit = [&] {
                q = time_run(e.kit[0], total, [&] {
                    for (long i = 0; i < lines; i++)
                        vn_printf("%s", text);
                });
            };
            if (round % 2) {
                kit();
                plain();
            } else {
                plain();
                kit();
            }
            if (!p.ok() || !q.ok())
                return false;
            figures &f = out[k];
            f.pace.add(p.done_ms / q.done_ms);
            f.last_pace.add(p.last_ms / q.last_ms);
            f.kit_done.add(q.done_ms);
            f.plain_done.add(p.done_ms);
            f.kit_last.add(q.last_ms);
            f.plain_last.add(p.last_ms);
            f.kit_tail.add(q.last_ms - q.done_ms);
            f.plain_tail.add(p.last_ms - p.done_ms);
        }
    }
    return true;
}

}  // namespace

int main()
{
    fill_line(text);
    lines_of ends[2];
    for (int k = 0; k < 2; k++)
        if (!make_line(LINE_KINDS[k], ends[k].plain) || !make_line(LINE_KINDS[k], ends[k].kit)) {
            printf("line throughput: no %s line (goal >= %.1f) MISSED\n", kind_name(LINE_KINDS[k]), SUSTAINED_GOAL);
            return 1;
        }
    kit_on_line(ends[0].kit[1], -1);  // -1: the kit's own inactivity timeout

    const long burst_lines = (1L << 20) / LINE_BYTES, sustained_lines = (16L << 20) / LINE_BYTES;
    figures burst[2], sustained[2];
    series burst_no_line, sustained_no_line;
    bool ran = measure(ends, burst_lines, BURST_ROUNDS, burst, &burst_no_line) &&
               measure(ends, sustained_lines, SUSTAINED_ROUNDS, sustained, &sustained_no_line);
    plat_line_deinit(0);
    if (!ran) {
        printf("line throughput: a line did not open or a peer did not receive all bytes (goal >= %.1f) MISSED\n",
               SUSTAINED_GOAL);
        return 1;
    }

    bool met = true;
    for (int k = 0; k < 2; k++) {
        const char *kind = kind_name(LINE_KINDS[k]);
        const figures &b = burst[k], &s = sustained[k];
        bool ok = b.pace.middle() >= BURST_GOAL && b.pace.lowest() >= ROUND_GOAL;
        printf("line throughput, 1 MiB burst, %s: %.2f of write() in 64 KiB blocks (goal >= %.1f, no round below "
               "%.1f) %s (median of %d rounds, lowest %.2f; to the sender's last return: vn_printf %.2f ms, write() "
               "%.2f ms for %ld bytes; vn_printf with no line at all %.2f ms)\n",
               kind, b.pace.middle(), BURST_GOAL, ROUND_GOAL, verdict(ok), b.pace.rounds(), b.pace.lowest(),
               b.kit_done.middle(), b.plain_done.middle(), burst_lines * LINE_BYTES, burst_no_line.middle());
        met = met && ok;
        printf("line time to the last byte, 1 MiB burst, %s: %.2f of write()'s pace (no goal of its own) (median of "
               "%d rounds, lowest %.2f; from the first call to the last byte at the peer: vn_printf %.2f ms, "
               "write() %.2f ms; after the sender's last return: the kit's line %.3f ms, write()'s %.3f ms)\n",
               kind, b.last_pace.middle(), b.last_pace.rounds(), b.last_pace.lowest(), b.kit_last.middle(),
               b.plain_last.middle(), b.kit_tail.middle(), b.plain_tail.middle());
        ok = s.last_pace.middle() >= SUSTAINED_GOAL && s.last_pace.lowest() >= ROUND_GOAL;
        printf("line throughput, 16 MiB sustained, %s: %.2f of write() in 64 KiB blocks (goal >= %.1f, no round "
               "below %.1f) %s (median of %d rounds, lowest %.2f; to the last byte at the peer: vn_printf %.2f ms, "
               "write() %.2f ms for %ld bytes; vn_printf with no line at all %.2f ms)\n",
               kind, s.last_pace.middle(), SUSTAINED_GOAL, ROUND_GOAL, verdict(ok), s.last_pace.rounds(),
               s.last_pace.lowest(), s.kit_last.middle(), s.plain_last.middle(), sustained_lines * LINE_BYTES,
               sustained_no_line.middle());
        met = met && ok;
    }
    return met ? 0 : 1;
}
