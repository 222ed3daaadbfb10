// Times 80-character lines through vn_printf and the line driver against
// plain write() of the same bytes in 4 KiB blocks, to a peer on a
// socketpair that reads and discards: a 1 MiB burst and 16 MiB sustained,
// the two taking turns run by run, medians of each. The kit's own work on
// the same lines with no line at all (a local call) is timed alongside:
// what the line adds is the difference.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "bench/line_bench.h"

namespace {

using namespace bench;

const double GOAL = 0.5;

char text[LINE_BYTES + 1];

struct figure {
    double plain_ms, kit_ms, no_line_ms;
};

figure measure(int plain[2], int kit[2], long lines, int runs)
{
    long total = lines * LINE_BYTES;
    static std::vector<char> blocks;
    blocks.resize(static_cast<size_t>(total));
    for (long i = 0; i < total; i++) blocks[static_cast<size_t>(i)] = text[i % LINE_BYTES];
    std::vector<double> plain_ms, kit_ms, no_line_ms;
    for (int run = 0; run < runs; run++) {
        int32_t baud = vn_control.baud;
        vn_control.baud = 0;
        int64_t start = now_ns();
        for (long i = 0; i < lines; i++) vn_printf("%s", text);
        no_line_ms.push_back((now_ns() - start) / 1e6);
        vn_control.baud = baud;
        double p = run_ms(plain[0], total, [&] {
            for (long off = 0; off < total;) {
                long n = total - off < 4096 ? total - off : 4096;
                ssize_t w = write(plain[1], blocks.data() + off, static_cast<size_t>(n));
                if (w <= 0) return;
                off += w;
            }
        });
        double k = run_ms(kit[0], total, [&] {
            for (long i = 0; i < lines; i++) vn_printf("%s", text);
        });
        if (p < 0 || k < 0) return {-1, -1, -1};
        plain_ms.push_back(p);
        kit_ms.push_back(k);
    }
    return {median(plain_ms), median(kit_ms), median(no_line_ms)};
}

bool report(const char *what, figure f, int runs, long bytes)
{
    if (f.kit_ms <= 0) {
        printf("line throughput, %s: a peer did not receive all bytes (goal >= %.1f)\n", what, GOAL);
        return false;
    }
    double ratio = f.plain_ms / f.kit_ms;
    printf("line throughput, %s: %.2f of write() in 4 KiB blocks (goal >= %.1f) "
           "(median of %d: vn_printf %.2f ms, write() %.2f ms for %ld bytes; "
           "vn_printf with no line at all %.2f ms, %.2f of write())\n",
           what, ratio, GOAL, runs, f.kit_ms, f.plain_ms, bytes, f.no_line_ms, f.plain_ms / f.no_line_ms);
    return ratio >= GOAL;
}

}  // namespace

int main()
{
    fill_line(text);

    int plain[2], kit[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, plain) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, kit) != 0) {
        printf("line throughput: no socketpair (goal >= %.1f)\n", GOAL);
        return 1;
    }
    if (!start_kit(kit[1], -1)) {  // -1: the kit's own inactivity timeout
        printf("line throughput: the line did not open (goal >= %.1f)\n", GOAL);
        return 1;
    }

    const long burst_lines = (1L << 20) / LINE_BYTES, sustained_lines = (16L << 20) / LINE_BYTES;
    const int burst_runs = 31, sustained_runs = 21;
    figure burst = measure(plain, kit, burst_lines, burst_runs);
    figure sustained = measure(plain, kit, sustained_lines, sustained_runs);
    plat_line_deinit(0);

    bool met = report("1 MiB burst", burst, burst_runs, burst_lines * LINE_BYTES);
    met = report("16 MiB sustained", sustained, sustained_runs, sustained_lines * LINE_BYTES) && met;
    return met ? 0 : 1;
}
