// Times 1 MiB of 80-character lines through vn_printf and the line driver
// against plain write() of the same bytes in 4 KiB blocks, to a peer on a
// socketpair that reads and discards.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "bench/bench.h"

namespace {

using namespace bench;

const int LINE_BYTES = 80;
const int LINES = (1 << 20) / LINE_BYTES;
const long TOTAL = long{LINES} * LINE_BYTES;
const int RUNS = 3;

char text[LINE_BYTES + 1];

// Reads until `want` bytes have come; the moment the last one arrived.
int64_t receive(int fd, long want)
{
    static char buf[65536];
    long got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return -1;
        got += n;
    }
    return now_ns();
}

// One run: `send` writes TOTAL bytes to the line, the peer counts them.
template <typename Send> double run_ms(int peer, Send send)
{
    std::atomic<int64_t> done{0};
    std::thread reader([&] { done = receive(peer, TOTAL); });
    int64_t start = now_ns();
    send();
    reader.join();
    return done < 0 ? -1 : (done - start) / 1e6;
}

}  // namespace

int main()
{
    // 78 characters and CR LF; '@' is the kit's colour code, so none here.
    for (int i = 0; i < LINE_BYTES - 2; i++) text[i] = static_cast<char>('A' + i % 26);
    text[LINE_BYTES - 2] = '\r';
    text[LINE_BYTES - 1] = '\n';

    int plain[2], kit[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, plain) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, kit) != 0) {
        printf("line throughput: no socketpair (goal >= 0.5)\n");
        return 1;
    }

    if (!start_kit(kit[1], -1)) {  // -1: the kit's own inactivity timeout
        printf("line throughput: the line did not open (goal >= 0.5)\n");
        return 1;
    }

    static char blocks[TOTAL];
    for (long i = 0; i < TOTAL; i++) blocks[i] = text[i % LINE_BYTES];

    double plain_best = 1e18, kit_best = 1e18;
    for (int run = 0; run < RUNS; run++) {
        double p = run_ms(plain[0], [&] {
            for (long off = 0; off < TOTAL;) {
                long n = TOTAL - off < 4096 ? TOTAL - off : 4096;
                ssize_t w = write(plain[1], blocks + off, n);
                if (w <= 0) return;
                off += w;
            }
        });
        double k = run_ms(kit[0], [&] {
            for (int i = 0; i < LINES; i++) vn_printf("%s", text);
        });
        if (p >= 0 && p < plain_best) plain_best = p;
        if (k >= 0 && k < kit_best) kit_best = k;
    }
    plat_line_deinit(0);

    if (plain_best >= 1e18 || kit_best >= 1e18) {
        printf("line throughput: a peer did not receive all bytes (goal >= 0.5)\n");
        return 1;
    }
    double ratio = plain_best / kit_best;
    printf("line throughput: %.2f of write() in 4 KiB blocks (goal >= 0.5) (vn_printf %.2f ms, write() %.2f ms for %ld bytes)\n",
           ratio, kit_best, plain_best, TOTAL);
    return ratio >= 0.5 ? 0 : 1;
}
