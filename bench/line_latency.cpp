// How soon output reaches the caller when the door goes on computing for
// 2 s without calling the kit: a line after a quiet spell, the last line of
// a burst, and every line of a trickle (one each 20 us for 20 ms: the kit
// never pauses long enough for the writer to take it as the end). From the
// return of the vn_printf that made a line to the arrival of its last byte
// at the peer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/line_bench.h"

namespace {

using namespace bench;

const double GOAL_MS = 5;
const int COMPUTE_MS = 2000;

char text[LINE_BYTES + 1];

// The caller, a process of its own, already waiting: reads until the end
// and reports every read as the byte count so far and the moment, on
// `report` (the monotonic clock is the machine's, so the times compare).
[[noreturn]] void caller(int line, int report)
{
    static char buf[65536];
    int64_t got = 0;
    ssize_t n;
    while ((n = read(line, buf, sizeof buf)) > 0) {
        got += n;
        int64_t rec[2] = {got, now_ns()};
        if (write(report, rec, sizeof rec) != sizeof rec) _exit(1);
    }
    _exit(0);
}

// Reads the caller's reports until byte `count` (counted from the line's
// first) has come; when it came, or -1.
int64_t arrival_of(int report, int64_t count)
{
    static int64_t last[2] = {0, 0};
    while (last[0] < count) {
        pollfd p = {report, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || read(report, last, sizeof last) != sizeof last) return -1;
    }
    return last[1];
}

void compute(int ms)
{
    int64_t end = now_ns() + int64_t{ms} * 1000000;
    volatile uint64_t x = 1;
    while (now_ns() < end)
        for (int i = 0; i < 1000; i++) x = x * 6364136223846793005u + 1;
}

// Sends `burst` lines without a pause, then `trickle` lines 20 us apart,
// then computes; the worst ms from a trickle line's making (or the last
// burst line's, without a trickle) to its arrival, or -1.
double one_case(int report, int64_t *sent, long burst, int trickle)
{
    std::vector<std::pair<int64_t, int64_t>> made;  // bytes so far, when
    for (long i = 0; i < burst; i++) vn_printf("%s", text);
    *sent += burst * LINE_BYTES;
    if (burst) made.push_back({*sent, now_ns()});
    for (int i = 0; i < trickle; i++) {
        int64_t next = now_ns() + 20000;
        vn_printf("%s", text);
        *sent += LINE_BYTES;
        made.push_back({*sent, now_ns()});
        while (now_ns() < next) {
        }
    }
    compute(COMPUTE_MS);
    double worst = 0;
    for (const auto &m : made) {
        int64_t at = arrival_of(report, m.first);
        if (at < 0) return -1;
        worst = std::max(worst, (at - m.second) / 1e6);
    }
    return worst;
}

}  // namespace

int main()
{
    fill_line(text);
    int pair[2], report[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pipe(report) != 0) {
        printf("output while the door computes: no line (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[1]);
        close(report[0]);
        caller(pair[0], report[1]);
    }
    close(pair[0]);
    close(report[1]);
    if (pid < 0 || !start_kit(pair[1], -1)) {
        printf("output while the door computes: no line (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    usleep(100000);  // a quiet spell: the writer sleeps
    int64_t sent = 0;
    double lone = one_case(report[0], &sent, 1, 0);
    double burst = one_case(report[0], &sent, 4096, 0);
    double trickle = one_case(report[0], &sent, 0, 1000);
    plat_line_deinit(0);
    close(pair[1]);
    waitpid(pid, nullptr, 0);
    if (lone < 0 || burst < 0 || trickle < 0) {
        printf("output while the door computes: the caller did not receive all of it (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    double worst = std::max({lone, burst, trickle});
    printf("output while the door computes: at the caller %.2f ms after at most (goal <= %.0f ms) "
           "(then %d ms without a kit call; a lone line %.3f ms, the end of a 320 KiB burst %.3f ms, "
           "the worst of a trickle of lines 20 us apart %.3f ms)\n",
           worst, GOAL_MS, COMPUTE_MS, lone, burst, trickle);
    return worst <= GOAL_MS ? 0 : 1;
}
