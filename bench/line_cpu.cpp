// The CPU time of the whole door process (the kit's thread and the line's
// writer) per MiB of 80-character lines through vn_printf, against a
// process that writes the same bytes with write() in 4 KiB blocks; each
// is a child on a socketpair whose peer here reads and discards. Taken
// from the first byte to the line's close (the writer joined), as a
// 1 MiB burst and as 16 MiB sustained, the two kinds of child taking
// turns; medians. A third child, the kit on the same lines with no line at
// all (a local call), shows the kit's own share.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/line_bench.h"

namespace {

using namespace bench;

const double GOAL = 2.0;

char text[LINE_BYTES + 1];

enum sender { plain_write, kit_line, kit_alone };

// In the child: sends `lines` lines one way or the other (or, for the kit
// alone, makes them for the local screen only) and writes its CPU
// milliseconds for it to `report`.
[[noreturn]] void child(sender who, int line_fd, int report, long lines)
{
    long total = lines * LINE_BYTES;
    std::vector<char> blocks;
    if (who == kit_line) {
        if (!start_kit(line_fd, -1)) _exit(1);
    } else if (who == kit_alone) {
        kit_on_line(line_fd, -1);
        vn_control.baud = 0;
    } else {
        blocks.resize(static_cast<size_t>(total));
        for (long i = 0; i < total; i++) blocks[static_cast<size_t>(i)] = text[i % LINE_BYTES];
    }
    double before = cpu_ms(RUSAGE_SELF);  // every thread of the process
    if (who == plain_write) {
        for (long off = 0; off < total;) {
            long n = total - off < 4096 ? total - off : 4096;
            ssize_t w = write(line_fd, blocks.data() + off, static_cast<size_t>(n));
            if (w <= 0) _exit(2);
            off += w;
        }
    } else {
        for (long i = 0; i < lines; i++) vn_printf("%s", text);
        if (who == kit_line) plat_line_deinit(0);
    }
    double ms = cpu_ms(RUSAGE_SELF) - before;
    if (write(report, &ms, sizeof ms) != sizeof ms) _exit(3);
    _exit(0);
}

// One child's CPU ms for the sending, or -1.
double one_run(sender who, long lines)
{
    int line[2], report[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) return -1;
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
    while ((n = read(line[0], buf, sizeof buf)) > 0) got += n;
    double ms = -1;
    if (pid < 0 || read(report[0], &ms, sizeof ms) != sizeof ms) ms = -1;
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    close(line[0]);
    close(report[0]);
    if (got != want || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ms;
}

bool measure(const char *what, long mib, int runs)
{
    long lines = (mib << 20) / LINE_BYTES;
    std::vector<double> plain, kit, alone;
    for (int run = 0; run < runs; run++) {
        double p = one_run(plain_write, lines), k = one_run(kit_line, lines), a = one_run(kit_alone, lines);
        if (p < 0 || k < 0 || a < 0) {
            printf("door CPU per MiB, %s: a run failed (goal <= %.0fx write())\n", what, GOAL);
            return false;
        }
        plain.push_back(p / static_cast<double>(mib));
        kit.push_back(k / static_cast<double>(mib));
        alone.push_back(a / static_cast<double>(mib));
    }
    double p = median(plain), k = median(kit), a = median(alone), ratio = k / p;
    printf("door CPU per MiB, %s: %.2fx write() in 4 KiB blocks (goal <= %.0fx) "
           "(median of %d: door %.3f ms, write() %.3f ms a MiB; the kit with no line at all %.3f ms, %.2fx)\n",
           what, ratio, GOAL, runs, k, p, a, a / p);
    return ratio <= GOAL;
}

}  // namespace

int main()
{
    fill_line(text);
    bool met = measure("1 MiB burst", 1, 31);
    met = measure("16 MiB sustained", 16, 11) && met;
    return met ? 0 : 1;
}
