// The CPU time of the whole door process (the kit's thread and the line's
// writer) per MiB of 80-character lines through vn_printf, against a
// process that writes the same bytes with write() in 64 KiB blocks; each
// is a child on a line whose peer here reads and discards, TCP loopback
// (where the goal is) and a Unix socketpair beside it. Taken from the
// first byte to the line's close (the writer joined), as a 1 MiB burst and
// as 16 MiB sustained. A round runs both children on both kinds of line,
// the order turned round by round; the ratios are the rounds' own. A third
// child, the kit on the same lines with no line at all (a local call),
// shows the kit's own share.
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/line_bench.h"

namespace {

using namespace bench;

const double GOAL = 2.0;
const int BURST_ROUNDS = 31, SUSTAINED_ROUNDS = 21;

char text[LINE_BYTES + 1];

enum sender { plain_write, kit_line, kit_alone };

// In the child: sends `lines` lines one way or the other (or, for the kit
// alone, makes them for the local screen only) and writes its CPU
// milliseconds for it to `report`.
[[noreturn]] void child(sender who, int line_fd, int report, long lines)
{
    long total = lines * LINE_BYTES;
    std::string blocks;
    if (who == kit_line) {
        if (!start_kit(line_fd, -1))
            _exit(1);
    } else if (who == kit_alone) {
        kit_on_line(line_fd, -1);
        vn_control.baud = 0;
    } else {
        blocks = repeat_line(text, lines);
    }
    double before = cpu_ms(RUSAGE_SELF);  // every thread of the process
    if (who == plain_write) {
        if (!write_blocks(line_fd, blocks.data(), total))
            _exit(2);
    } else {
        for (long i = 0; i < lines; i++)
            vn_printf("%s", text);
        if (who == kit_line)
            plat_line_deinit(0);
    }
    double ms = cpu_ms(RUSAGE_SELF) - before;
    if (write(report, &ms, sizeof ms) != sizeof ms)
        _exit(3);
    _exit(0);
}

// One child's CPU ms for the sending, or -1.
double one_run(sender who, line_kind kind, long lines)
{
    int line[2], report[2];
    if (!make_line(kind, line))
        return -1;
    if (pipe(report) != 0) {
        close(line[0]);
        close(line[1]);
        return -1;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(line[0]);
        close(report[0]);
        child(who, line[1], report[1], lines);
    }
    close(line[1]);
    close(report[1]);
    long want = who == kit_alone ? 0 : lines * LINE_BYTES, got = 0;
    static char buf[65536];
    ssize_t n;
    while ((n = read(line[0], buf, sizeof buf)) > 0)
        got += n;
    double ms = -1;
    if (pid < 0 || read(report[0], &ms, sizeof ms) != sizeof ms)
        ms = -1;
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    close(line[0]);
    close(report[0]);
    if (got != want || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ms;
}

struct figures {
    series ratio;        // the door's CPU over write()'s, a round
    series door, plain;  // ms a MiB
};

bool measure(const char *what, long mib, int rounds)
{
    long lines = (mib << 20) / LINE_BYTES;
    figures f[2];
    series alone;
    for (int round = 0; round < rounds; round++) {
        double a = one_run(kit_alone, tcp_line, lines);
        for (int k = 0; k < 2; k++) {
            double p, d;
            if (round % 2) {
                d = one_run(kit_line, LINE_KINDS[k], lines);
                p = one_run(plain_write, LINE_KINDS[k], lines);
            } else {
                p = one_run(plain_write, LINE_KINDS[k], lines);
                d = one_run(kit_line, LINE_KINDS[k], lines);
            }
            if (p <= 0 || d < 0 || a < 0) {
                printf("door CPU per MiB, %s: a run failed (goal <= %.0fx write() on TCP loopback) MISSED\n", what,
                       GOAL);
                return false;
            }
            f[k].ratio.add(d / p);
            f[k].door.add(d / static_cast<double>(mib));
            f[k].plain.add(p / static_cast<double>(mib));
        }
        alone.add(a / static_cast<double>(mib));
    }
    const figures &t = f[0], &u = f[1];
    bool met = t.ratio.middle() <= GOAL;
    printf("door CPU per MiB, %s, TCP loopback: %.2fx write() in 64 KiB blocks (goal <= %.0fx) %s "
           "(median of %d rounds, lowest %.2fx, highest %.2fx; door %.3f ms, write() %.3f ms a MiB; "
           "the kit with no line at all %.3f ms, %.2fx)\n",
           what, t.ratio.middle(), GOAL, verdict(met), t.ratio.rounds(), t.ratio.lowest(), t.ratio.highest(),
           t.door.middle(), t.plain.middle(), alone.middle(), alone.middle() / t.plain.middle());
    printf("door CPU per MiB, %s, Unix socket: %.2fx write() in 64 KiB blocks (shown beside; the goal is on TCP) "
           "(median of %d rounds, lowest %.2fx, highest %.2fx; door %.3f ms, write() %.3f ms a MiB)\n",
           what, u.ratio.middle(), u.ratio.rounds(), u.ratio.lowest(), u.ratio.highest(), u.door.middle(),
           u.plain.middle());
    return met;
}

}  // namespace

int main()
{
    fill_line(text);
    bool met = measure("1 MiB burst", 1, BURST_ROUNDS);
    met = measure("16 MiB sustained", 16, SUSTAINED_ROUNDS) && met;
    return met ? 0 : 1;
}
