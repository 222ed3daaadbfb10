// The CPU time of a door kit waiting 5 s in vn_get_key(TRUE) with no
// input, on a socketpair line; a helper thread sends the key that ends it.
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/bench.h"

namespace {

using namespace bench;

const int WAIT_S = 5;
const double GOAL_MS = 10;

}  // namespace

int main()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        printf("idle wait: no socketpair (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    if (!start_kit(pair[1], 600)) {
        printf("idle wait: the line did not open (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }

    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::seconds(WAIT_S));
        char key = 'k';
        if (write(pair[0], &key, 1) != 1)
            perror("idle wait: write");
    });
    double wall = now_s();
    double cpu = cpu_ms(RUSAGE_SELF);
    int key = vn_get_key(TRUE);
    cpu = cpu_ms(RUSAGE_SELF) - cpu;
    wall = now_s() - wall;
    caller.join();
    plat_line_deinit(0);

    if (key != 'k') {
        printf("idle wait: vn_get_key returned %d, not the key sent (goal <= %.0f ms)\n", key, GOAL_MS);
        return 1;
    }
    printf("idle wait: %.2f ms CPU in %.1f s of vn_get_key(TRUE) (goal <= %.0f ms) %s\n", cpu, wall, GOAL_MS,
           verdict(cpu <= GOAL_MS));
    return cpu <= GOAL_MS ? 0 : 1;
}
