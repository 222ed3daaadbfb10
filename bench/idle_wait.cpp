// The CPU time of a door kit waiting 5 s in vn_get_key(TRUE) with no
// input, on a socketpair line; a helper thread sends the key that ends it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kit/vn_door.h"
#include "platform/platform.h"

namespace {

const int WAIT_S = 5;
const double GOAL_MS = 10;

double cpu_ms()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

int main()
{
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        printf("idle wait: no socketpair (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    char conf[32];
    snprintf(conf, sizeof conf, "fd:%d", pair[1]);
    setenv("FOSSIL_COM1", conf, 1);
    vn_control.vn_disable = 1;
    vn_init();
    vn_control.baud = 38400;
    vn_control.user_timelimit = 600;
    vn_control.vn_inactivity = 600;
    if (plat_line_init(0) != PLAT_DRIVER_PRESENT) {
        printf("idle wait: the line did not open (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }

    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::seconds(WAIT_S));
        char key = 'k';
        if (write(pair[0], &key, 1) != 1) perror("idle wait: write");
    });
    double wall = now_s();
    double cpu = cpu_ms();
    int key = vn_get_key(TRUE);
    cpu = cpu_ms() - cpu;
    wall = now_s() - wall;
    caller.join();
    plat_line_deinit(0);

    if (key != 'k') {
        printf("idle wait: vn_get_key returned %d, not the key sent (goal <= %.0f ms)\n", key, GOAL_MS);
        return 1;
    }
    printf("idle wait: %.2f ms CPU in %.1f s of vn_get_key(TRUE) (goal <= %.0f ms)\n", cpu, wall, GOAL_MS);
    return cpu <= GOAL_MS ? 0 : 1;
}
