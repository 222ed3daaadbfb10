// How soon output reaches the caller when the door goes on computing for
// 2 s without calling the kit, on TCP loopback and on a Unix socketpair: a
// line after a quiet spell, the last line of a burst, and every line of a
// trickle (one each 20 us for 20 ms: the kit never pauses long enough for
// the writer to take it as the end). From the return of the vn_printf that
// made a line to the arrival of its last byte at the peer.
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
        if (write(report, rec, sizeof rec) != sizeof rec)
            _exit(1);
    }
    _exit(0);
}

// The caller's last report: bytes so far, when.
int64_t last[2];

// Reads the caller's reports until byte `count` (counted from the line's
// first) has come; when it came, or -1.
int64_t arrival_of(int report, int64_t count)
{
    while (last[0] < count) {
        pollfd p = {report, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || read(report, last, sizeof last) != sizeof last)
            return -1;
    }
    return last[1];
}

void compute(int ms)
{
    int64_t end = now_ns() + int64_t{ms} * 1000000;
    volatile uint64_t x = 1;
    while (now_ns() < end)
        for (int i = 0; i < 1000; i++)
            x = x * 6364136223846793005u + 1;
}

// Sends `burst` lines without a pause, then `trickle` lines 20 us apart,
// then computes; the worst ms from a trickle line's making (or the last
// burst line's, without a trickle) to its arrival, or -1.
double one_case(int report, int64_t *sent, long burst, int trickle)
{
    std::vector<std::pair<int64_t, int64_t>> made;  // bytes so far, when
    for (long i = 0; i < burst; i++)
        vn_printf("%s", text);
    *sent += burst * LINE_BYTES;
    if (burst)
        made.push_back({*sent, now_ns()});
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
        if (at < 0)
            return -1;
        worst = std::max(worst, (at - m.second) / 1e6);
    }
    return worst;
}

// One kind of line: the caller forked on its end, the kit's line on the
// other; false (and its line printed) when the caller did not get it all.
bool measure(line_kind kind)
{
    const char *name = kind_name(kind);
    int pair[2], report[2];
    if (!make_line(kind, pair) || pipe(report) != 0) {
        printf("output while the door computes, %s: no line (goal <= %.0f ms) MISSED\n", name, GOAL_MS);
        return false;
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
    if (pid < 0 || !reopen_kit_line(pair[1])) {
        printf("output while the door computes, %s: no line (goal <= %.0f ms) MISSED\n", name, GOAL_MS);
        return false;
    }
    usleep(100000);  // a quiet spell: the writer sleeps
    int64_t sent = 0;
    last[0] = last[1] = 0;
    double lone = one_case(report[0], &sent, 1, 0);
    double burst = one_case(report[0], &sent, 4096, 0);
    double trickle = one_case(report[0], &sent, 0, 1000);
    plat_line_deinit(0);
    close(pair[1]);
    waitpid(pid, nullptr, 0);
    close(report[0]);
    if (lone < 0 || burst < 0 || trickle < 0) {
        printf("output while the door computes, %s: the caller did not receive all of it (goal <= %.0f ms) MISSED\n",
               name, GOAL_MS);
        return false;
    }
    double worst = std::max({lone, burst, trickle});
    bool met = worst <= GOAL_MS;
    printf("output while the door computes, %s: at the caller %.2f ms after at most (goal <= %.0f ms) %s "
           "(then %d ms without a kit call; a lone line %.3f ms, the end of a 320 KiB burst %.3f ms, "
           "the worst of a trickle of lines 20 us apart %.3f ms)\n",
           name, worst, GOAL_MS, verdict(met), COMPUTE_MS, lone, burst, trickle);
    return met;
}

}  // namespace

int main()
{
    fill_line(text);
    int none[2];
    if (!make_line(unix_line, none)) {
        printf("output while the door computes: no line (goal <= %.0f ms) MISSED\n", GOAL_MS);
        return 1;
    }
    kit_on_line(none[1], -1);  // the kit's own inactivity timeout; each kind opens its own line
    bool met = true;
    for (line_kind kind : LINE_KINDS)
        met = measure(kind) && met;
    return met ? 0 : 1;
}
