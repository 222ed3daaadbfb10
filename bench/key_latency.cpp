// The time from a caller's byte on the line to the return of a waiting
// vn_get_key, against a bare poll()+read() reader on its own socketpair.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/bench.h"

namespace {

using namespace bench;

const int TRIPS = 2000;
const int BLOCK = 250;  // the two readers take turns, so drift hits both

struct route {
    int line[2];  // [0] the caller's end, [1] the reader's
    int echo[2];  // [0] the reader's end, [1] the caller's
};

bool make_route(route *r)
{
    return socketpair(AF_UNIX, SOCK_STREAM, 0, r->line) == 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, r->echo) == 0;
}

// The caller: `count` bytes, each stamped before it is written and sent
// after the echo of the one before, so one byte is in flight at a time.
void caller(const route *r, int count, int64_t *sent)
{
    for (int i = 0; i < count; i++) {
        char key = static_cast<char>('a' + i % 26), back;
        sent[i] = now_ns();
        if (write(r->line[0], &key, 1) != 1 || read(r->echo[1], &back, 1) != 1) return;
    }
}

// One block of round trips; `get` waits for a byte and returns it.
template <typename Get> bool block(const route *r, int count, int64_t *sent, int64_t *got, Get get)
{
    std::thread t(caller, r, count, sent);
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
    if (!ok) shutdown(r->echo[0], SHUT_RDWR);  // the caller stops at once
    t.join();
    return ok;
}

int bare_get(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    unsigned char byte;
    if (poll(&p, 1, -1) != 1 || read(fd, &byte, 1) != 1) return -1;
    return byte;
}

double percentile(std::vector<int64_t> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[i] / 1e3;  // microseconds
}

}  // namespace

int main()
{
    route bare, kit;
    if (!make_route(&bare) || !make_route(&kit)) {
        printf("key latency: no socketpair (goal median <= 3x bare, 99th percentile < 1 ms)\n");
        return 1;
    }
    if (!start_kit(kit.line[1], 600)) {
        printf("key latency: the line did not open (goal median <= 3x bare, 99th percentile < 1 ms)\n");
        return 1;
    }

    std::vector<int64_t> sent(BLOCK), got(BLOCK), bare_ns, kit_ns;
    bool ok = true;
    for (int done = 0; done < TRIPS && ok; done += BLOCK) {
        ok = block(&bare, BLOCK, sent.data(), got.data(), [&] { return bare_get(bare.line[1]); });
        for (int i = 0; ok && i < BLOCK; i++) bare_ns.push_back(got[i] - sent[i]);
        ok = ok && block(&kit, BLOCK, sent.data(), got.data(), [] { return vn_get_key(TRUE); });
        for (int i = 0; ok && i < BLOCK; i++) kit_ns.push_back(got[i] - sent[i]);
    }
    plat_line_deinit(0);
    if (!ok) {
        printf("key latency: a byte was lost or changed on the way (goal median <= 3x bare, 99th percentile < 1 ms)\n");
        return 1;
    }

    double kit_median = percentile(kit_ns, 0.5), bare_median = percentile(bare_ns, 0.5);
    double kit_p99 = percentile(kit_ns, 0.99), bare_p99 = percentile(bare_ns, 0.99);
    double ratio = kit_median / bare_median;
    printf("key latency: median %.2fx a bare poll()+read() reader, 99th percentile %.3f ms (goal <= 3x, < 1 ms) "
           "(vn_get_key median %.1f us, p99 %.1f us; bare median %.1f us, p99 %.1f us; %d round trips each)\n",
           ratio, kit_p99 / 1e3, kit_median, kit_p99, bare_median, bare_p99, TRIPS);
    return ratio <= 3 && kit_p99 < 1000 ? 0 : 1;
}
