// 200 doors waiting for a key at once, each a forked child running the kit
// on its own socketpair with an 8 s inactivity timeout, each listening on
// its socket for vn-attach (all on node 1, so 199 of them find the name
// taken): their CPU together over the wall time, start-up included, and
// how late each inactivity warning reaches its caller, in ticks of the
// clock the kit uses.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench.h"
#include "kit/kit.h"

namespace {

using namespace bench;

const int DOORS = 200;
const int INACTIVITY_S = 8;
// The warning comes 90 ticks before the end: due once more than
// 8 * 18 - 90 ticks have passed since the last activity.
const int32_t WARNING_AFTER = INACTIVITY_S * 18 - 90;
const double CPU_GOAL_PERCENT = 5;
const int LATE_GOAL_TICKS = 1;
const int DEADLINE_MS = 20000;  // all doors should have ended long before
const char WARNING[] = "Inactivity timeout in 5 seconds";

// The door in the child: sends the tick of its last activity (start-up),
// then waits for keys until the inactivity timeout ends it.
[[noreturn]] void door(int fd)
{
    dup2(open("/dev/null", O_RDWR), 1);
    kit_on_line(fd, INACTIVITY_S);
    char start[32];
    int n = snprintf(start, sizeof start, "S%u\n", static_cast<unsigned>(kit_state.last_activity));
    if (write(fd, start, static_cast<size_t>(n)) != n || !kit_line_open()) _exit(120);
    for (;;) vn_get_key(TRUE);
}

struct caller {
    pid_t pid = -1;
    int fd = -1;
    std::string text;
    bool started = false;
    uint32_t start = 0;
    bool warned = false;
    uint32_t warned_at = 0;
};

// The doors' sockets in `dir`.
int sockets_in(const std::string &dir)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            n += strncmp(e->d_name, "node", 4) == 0;
        closedir(d);
    }
    return n;
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        printf("many doors CPU: no temporary directory (goal <= %.0f%%)\n", CPU_GOAL_PERCENT);
        return 1;
    }
    std::string run = std::string(tmpl) + "/run";
    setenv("VN_RUN_DIR", run.c_str(), 1);
    std::vector<caller> callers(DOORS);
    int listening = -1;
    fflush(stdout);
    int64_t wall = now_ms();
    for (int i = 0; i < DOORS; i++) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            for (int k = 0; k < i; k++) close(callers[k].fd);
            close(pair[0]);
            door(pair[1]);
        }
        close(pair[1]);
        if (pid < 0) {
            close(pair[0]);
            break;
        }
        callers[i].pid = pid;
        callers[i].fd = pair[0];
    }

    // Every caller's line until it ends: the start tick, then the warning.
    int64_t give_up = now_ms() + DEADLINE_MS;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> who;
        for (int i = 0; i < DOORS; i++)
            if (callers[i].fd >= 0) {
                fds.push_back({callers[i].fd, POLLIN, 0});
                who.push_back(i);
            }
        int left = static_cast<int>(give_up - now_ms());
        if (fds.empty() || left <= 0) break;
        int ready = poll(fds.data(), fds.size(), left);
        uint32_t tick = plat_ticks();
        if (ready < 0 && errno != EINTR) break;
        for (size_t k = 0; ready > 0 && k < fds.size(); k++) {
            if (!fds[k].revents) continue;
            caller &c = callers[who[k]];
            char buf[4096];
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n <= 0) {
                close(c.fd);
                c.fd = -1;
                continue;
            }
            c.text.append(buf, static_cast<size_t>(n));
            if (!c.started && c.text.find('\n') != std::string::npos) {
                c.started = true;
                c.start = static_cast<uint32_t>(strtoul(c.text.c_str() + 1, nullptr, 10));
                int all = 0;
                for (const caller &o : callers)
                    all += o.started;
                if (all == DOORS)
                    listening = sockets_in(run);
            }
            if (!c.warned && c.text.find(WARNING) != std::string::npos) {
                c.warned = true;
                c.warned_at = tick;
            }
        }
    }

    int ended_right = 0;
    for (caller &c : callers) {
        if (c.pid < 0) continue;
        if (c.fd >= 0) {
            kill(c.pid, SIGKILL);
            close(c.fd);
        }
        int status;
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 4) ended_right++;
    }
    wall = now_ms() - wall;
    double cpu = cpu_ms(RUSAGE_CHILDREN);
    double percent = 100.0 * cpu / static_cast<double>(wall);

    int started = 0, warned = 0;
    int32_t worst = INT32_MIN;
    for (const caller &c : callers) {
        started += c.pid >= 0;
        if (!c.warned || !c.started) continue;
        warned++;
        worst = std::max(worst, static_cast<int32_t>(c.warned_at - (c.start + WARNING_AFTER + 1)));
    }

    int left_behind = sockets_in(run);
    rmdir(run.c_str());
    rmdir(tmpl);
    printf("many doors CPU: %.2f%% of one core for %d doors waiting (goal <= %.0f%%) "
           "(%.1f ms CPU in %.1f s; %d ended by the inactivity timeout; %d sockets listened, %d left behind)\n",
           percent, started, CPU_GOAL_PERCENT, cpu, wall / 1e3, ended_right, listening, left_behind);
    if (warned < DOORS)
        printf("many doors warning: %d of %d doors sent no inactivity warning (goal <= %d tick late)\n", DOORS - warned,
               DOORS, LATE_GOAL_TICKS);
    else
        printf("many doors warning: at most %d tick(s) late (goal <= %d tick) (due %d ticks after the last activity)\n",
               worst, LATE_GOAL_TICKS, WARNING_AFTER + 1);
    bool ok = started == DOORS && ended_right == DOORS && percent <= CPU_GOAL_PERCENT && warned == DOORS &&
              worst <= LATE_GOAL_TICKS && listening == DOORS && left_behind == 0;
    return ok ? 0 : 1;
}
