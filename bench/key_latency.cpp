// The time from a caller's byte on the line to the return of a waiting
// vn_get_key, against a bare poll()+read() reader on a line of its own of
// the same kind: TCP loopback, and a Unix socketpair.
// The figure hangs on where the two threads run (a wake-up on the same CPU
// costs a few microseconds, one across CPUs about twenty), so the goal is
// measured with the caller and the reader pinned to one CPU; the same
// trips with both free to move are shown beside it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/line_bench.h"

namespace {

using namespace bench;

const int TRIPS = 2000;  // for each reader, pinned and free
const int BLOCK = 250;   // the readers take turns, so drift hits all alike

struct route {
    int line[2];  // [0] the caller's end, [1] the reader's
    int echo[2];  // [0] the reader's end, [1] the caller's
};

// The echo, only the benchmark's, is a socketpair whatever the line.
bool make_route(line_kind kind, route *r)
{
    return make_line(kind, r->line) && socketpair(AF_UNIX, SOCK_STREAM, 0, r->echo) == 0;
}

// The calling thread on the CPUs of `cpus`.
bool run_on(const cpu_set_t *cpus)
{
    return sched_setaffinity(0, sizeof *cpus, cpus) == 0;
}

// The caller: `count` bytes, each stamped before it is written and sent
// after the echo of the one before, so one byte is in flight at a time.
void caller(const route *r, const cpu_set_t *cpus, int count, int64_t *sent)
{
    if (!run_on(cpus))
        return;
    for (int i = 0; i < count; i++) {
        char key = static_cast<char>('a' + i % 26), back;
        sent[i] = now_ns();
        if (write(r->line[0], &key, 1) != 1 || read(r->echo[1], &back, 1) != 1)
            return;
    }
}

// One block of round trips, both ends on `cpus`; `get` waits for a byte
// and returns it.
template <typename Get>
bool block(const route *r, const cpu_set_t *cpus, int count, int64_t *sent, int64_t *got, Get get)
{
    if (!run_on(cpus))
        return false;
    std::thread t(caller, r, cpus, count, sent);
    bool ok = true;
    for (int i = 0; i < count; i++) {
        int key = get();
        got[i] = now_ns();
        char echo = static_cast<char>(key);
        if (key != 'a' + i % 26 || write(r->echo[0], &echo, 1) != 1) {
            ok = false;
            break;
        }
    }
    if (!ok)
        shutdown(r->echo[0], SHUT_RDWR);  // the caller stops at once
    t.join();
    return ok;
}

int bare_get(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    unsigned char byte;
    if (poll(&p, 1, -1) != 1 || read(fd, &byte, 1) != 1)
        return -1;
    return byte;
}

double percentile(std::vector<int64_t> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[i] / 1e3;  // microseconds
}

// The trips of both readers with both ends on one set of CPUs.
struct trips {
    std::vector<int64_t> bare_ns, kit_ns;
    double ratio() const { return percentile(kit_ns, 0.5) / percentile(bare_ns, 0.5); }
};

// One block of each reader; false when a byte went astray.
bool both_readers(route *bare, route *kit, const cpu_set_t *cpus, trips *out)
{
    static std::vector<int64_t> sent(BLOCK), got(BLOCK);
    if (!block(bare, cpus, BLOCK, sent.data(), got.data(), [&] { return bare_get(bare->line[1]); }))
        return false;
    for (int i = 0; i < BLOCK; i++)
        out->bare_ns.push_back(got[i] - sent[i]);
    if (!block(kit, cpus, BLOCK, sent.data(), got.data(), [] { return vn_get_key(TRUE); }))
        return false;
    for (int i = 0; i < BLOCK; i++)
        out->kit_ns.push_back(got[i] - sent[i]);
    return true;
}

// The trips on one kind of line, and its figure's line; true when the
// goal was met.
bool measure(line_kind kind, const cpu_set_t *free_cpus)
{
    const char *goal = "(goal pinned median <= 3x bare, 99th percentile < 1 ms)", *name = kind_name(kind);
    route bare, kit;
    if (!make_route(kind, &bare) || !make_route(kind, &kit)) {
        printf("key latency, %s: no line %s MISSED\n", name, goal);
        return false;
    }
    // The kit's writer thread starts here, free to run anywhere.
    if (!run_on(free_cpus) || !reopen_kit_line(kit.line[1])) {
        printf("key latency, %s: the line did not open %s MISSED\n", name, goal);
        return false;
    }
    cpu_set_t one_cpu;
    int cpu = sched_getcpu();
    if (cpu < 0) {
        printf("key latency, %s: no CPU to pin to %s MISSED\n", name, goal);
        return false;
    }
    CPU_ZERO(&one_cpu);
    CPU_SET(cpu, &one_cpu);

    trips pinned, moving;
    bool ok = true;
    for (int done = 0; done < TRIPS && ok; done += BLOCK)
        ok = both_readers(&bare, &kit, &one_cpu, &pinned) && both_readers(&bare, &kit, free_cpus, &moving);
    plat_line_deinit(0);
    for (route *r : {&bare, &kit})
        for (int fd : {r->line[0], r->line[1], r->echo[0], r->echo[1]})
            close(fd);
    if (!ok) {
        printf("key latency, %s: a byte was lost or changed on the way, or a thread could not be pinned %s MISSED\n",
               name, goal);
        return false;
    }

    double ratio = pinned.ratio(), kit_p99 = percentile(pinned.kit_ns, 0.99);
    bool met = ratio <= 3 && kit_p99 < 1000;
    printf("key latency, %s: median %.2fx a bare poll()+read() reader, 99th percentile %.3f ms, both ends on CPU %d "
           "(goal <= 3x, < 1 ms) %s (vn_get_key median %.1f us, p99 %.1f us; bare median %.1f us, p99 %.1f us; "
           "free to move: %.2fx, vn_get_key median %.1f us, p99 %.1f us, bare median %.1f us, p99 %.1f us; "
           "%d round trips each)\n",
           name, ratio, kit_p99 / 1e3, cpu, verdict(met), percentile(pinned.kit_ns, 0.5), kit_p99,
           percentile(pinned.bare_ns, 0.5), percentile(pinned.bare_ns, 0.99), moving.ratio(),
           percentile(moving.kit_ns, 0.5), percentile(moving.kit_ns, 0.99), percentile(moving.bare_ns, 0.5),
           percentile(moving.bare_ns, 0.99), TRIPS);
    return met;
}

}  // namespace

int main()
{
    cpu_set_t free_cpus;
    int none[2];
    if (sched_getaffinity(0, sizeof free_cpus, &free_cpus) != 0 || !make_line(unix_line, none)) {
        printf("key latency: no CPU set or no line (goal pinned median <= 3x bare, 99th percentile < 1 ms) MISSED\n");
        return 1;
    }
    kit_on_line(none[1], 600);  // each kind opens its own line
    bool met = true;
    for (line_kind kind : LINE_KINDS)
        met = measure(kind, &free_cpus) && met;
    return met ? 0 : 1;
}
