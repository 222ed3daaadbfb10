// How fast a hang-up by signal ends the door while the caller keeps the
// line busy: a caller who takes nothing of a long HEADER.TXT (the door
// waits for room), and one who in addition sends without pause. From
// SIGHUP or SIGTERM to the door's exit with errorlevel 1 and DOOR.SYS
// written back.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench.h"

namespace {

using namespace bench;

const int RUNS = 15;
const double GOAL_MS = 100;

// Several writers that never pause, so that the socket never runs dry.
struct flood {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    flood(int fd, int count)
    {
        for (int i = 0; i < count; i++)
            writers.emplace_back([this, fd] {
                static const std::string block(65536, 'f');
                while (!stop) {
                    if (send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                        break;
                    pollfd p = {fd, POLLOUT, 0};
                    poll(&p, 1, 20);
                }
            });
    }
    ~flood()
    {
        stop = true;
        for (auto &w : writers)
            w.join();
    }
};

// One call: ms from the signal to the door's exit, or -1 when it did not
// end with errorlevel 1 and a written DOOR.SYS.
double one_call(const std::string &dir, int sig, bool flooding)
{
    write_door_sys(dir);
    const char *const argv[] = {"quotes", ".", nullptr};
    door_child door = start_door(dir, VN_QUOTES_BIN, argv, true);
    if (door.pid < 0) {
        close(door.caller);
        close(door.door_end);
        return -1;
    }
    double ms;
    int status = 0;
    {
        flood f(door.caller, flooding ? 4 : 0);
        usleep(200000);  // the door fills the line and waits for room
        int64_t t0 = now_ns();
        kill(door.pid, sig);
        waitpid(door.pid, &status, 0);
        ms = (now_ns() - t0) / 1e6;
    }
    close(door.caller);
    close(door.door_end);
    int lines = door_sys_lines(dir);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1 || lines != 29)
        return -1;
    return ms;
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/vn_busy_XXXXXX";
    if (!mkdtemp(tmpl)) {
        printf("hang-up on a busy line: no temporary directory (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    std::string dir = tmpl;
    std::string header;
    while (header.size() < (2u << 20))
        header += "The caller takes none of this, and the door must not wait on it.\r\n";
    bool files = write_text(dir + "/HEADER.TXT", header) && write_text(dir + "/QUOTES.TXT", "\r\nQuote.\r\n");
    struct kind {
        const char *name;
        int sig;
        bool flooding;
    } kinds[] = {
        {"never reads, SIGHUP", SIGHUP, false},
        {"never reads, SIGTERM", SIGTERM, false},
        {"floods and never reads, SIGHUP", SIGHUP, true},
        {"floods and never reads, SIGTERM", SIGTERM, true},
    };
    double worst = 0;
    std::string detail;
    bool all_ended = files;
    for (const kind &k : kinds) {
        std::vector<double> ms;
        for (int run = 0; run < RUNS && files; run++) {
            double t = one_call(dir, k.sig, k.flooding);
            if (t < 0)
                all_ended = false;
            else
                ms.push_back(t);
        }
        std::sort(ms.begin(), ms.end());
        double max = ms.empty() ? 1e9 : ms.back();
        double median = ms.empty() ? 1e9 : ms[ms.size() / 2];
        worst = std::max(worst, max);
        char part[128];
        snprintf(part, sizeof part, "%s%s max %.1f ms, median %.1f", detail.empty() ? "" : "; ", k.name, max, median);
        detail += part;
    }
    remove_dir(dir, "hangup_busy_line");
    bool met = all_ended && worst <= GOAL_MS;
    printf("hang-up on a busy line: %.1f ms at most (goal <= %.0f ms) %s (caller %s; %d calls each%s)\n", worst,
           GOAL_MS, verdict(met), detail.c_str(), RUNS,
           all_ended ? "" : "; some did not end with errorlevel 1 and DOOR.SYS written");
    return met ? 0 : 1;
}
