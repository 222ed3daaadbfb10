// 1000 doors waiting for a key at once, each a forked child running the kit
// on its own socketpair with a 20 s inactivity timeout, each listening on
// its socket for vn-attach (all on node 1, so all but one find the name
// taken). Their CPU together while they wait, over a window that starts
// once every door has started and ends before the first inactivity
// warning is due, read from the threads' scheduler statistics; their
// start-up and their end (the warning, the timeout, the exit) are shown
// apart. And how late each inactivity warning reaches its caller, in ticks
// of the clock the kit uses.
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

const int DOORS = 1000;
const int INACTIVITY_S = 20;
// The warning comes 90 ticks before the end: due once more than
// 20 * 18 - 90 ticks have passed since the last activity.
const int32_t WARNING_AFTER = INACTIVITY_S * 18 - 90;
const int64_t WARNING_AFTER_MS = (WARNING_AFTER + 1) * 10000 / 182;  // 18.2 ticks a second
const double CPU_GOAL_PERCENT = 0.5;
const int LATE_GOAL_TICKS = 1;
const int SETTLE_MS = 500;   // after the last door started, before the window
const int WINDOW_MS = 8000;  // at most
const int MIN_WINDOW_MS = 2000;
const int MARGIN_MS = 500;      // the window ends this long before a warning is due
const int DEADLINE_MS = 60000;  // all doors should have ended long before
const char WARNING[] = "Inactivity timeout in 5 seconds";

// The door in the child: sends the tick of its last activity (start-up),
// then waits for keys until the inactivity timeout ends it.
[[noreturn]] void door(int fd)
{
    dup2(open("/dev/null", O_RDWR), 1);
    kit_on_line(fd, INACTIVITY_S);
    char start[32];
    int n = snprintf(start, sizeof start, "S%u\n", static_cast<unsigned>(kit_state.last_activity));
    if (write(fd, start, static_cast<size_t>(n)) != n || !kit_line_open())
        _exit(120);
    for (;;)
        vn_get_key(TRUE);
}

struct caller {
    pid_t pid = -1;
    int fd = -1;
    std::string text;
    bool started = false;
    uint32_t start = 0;
    int64_t started_ms = 0;  // when its start line came
    bool warned = false;
    uint32_t warned_at = 0;
};

// The doors' sockets in `dir`.
int sockets_in(const std::string &dir)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            // The doors' sockets; the node's lock file beside them is none.
            size_t len = strlen(e->d_name);
            n += strncmp(e->d_name, "node", 4) == 0 && len > 5 && strcmp(e->d_name + len - 5, ".sock") == 0;
        }
        closedir(d);
    }
    return n;
}

// The scheduler's figures of every door so far; ms -1 when one is gone.
task_sched doors_sched(const std::vector<caller> &callers)
{
    task_sched all;
    all.ms = 0;
    for (const caller &c : callers) {
        task_sched one = task_sched_of(c.pid);
        if (one.ms < 0)
            return task_sched();
        all.ms += one.ms;
        all.runs += one.runs;
    }
    return all;
}

}  // namespace

int main()
{
    const char *goal = "(goal <= 0.5% of a core)";
    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    // A descriptor for each caller's end, and the doors' own.
    if (!descriptors_for(DOORS + 64) || !mkdtemp(tmpl)) {
        printf("many doors waiting: no temporary directory or too few descriptors %s MISSED\n", goal);
        return 1;
    }
    std::string run = std::string(tmpl) + "/run";
    setenv("VN_RUN_DIR", run.c_str(), 1);
    std::vector<caller> callers(DOORS);
    int listening = -1;
    fflush(stdout);
    int64_t first_fork = now_ms();
    int forked = 0;
    for (int i = 0; i < DOORS; i++) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            break;
        pid_t pid = fork();
        if (pid == 0) {
            for (int k = 0; k < i; k++)
                close(callers[k].fd);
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
        forked++;
    }

    // Every caller's line until it ends: the start tick, then the warning;
    // the window's two readings of the doors' CPU between.
    int64_t give_up = now_ms() + DEADLINE_MS, all_started_ms = -1, first_start_ms = -1;
    int64_t window_from = -1, window_to = -1, read_at[2] = {-1, -1};
    task_sched at[2];
    int readings = 0, started = 0;
    for (;;) {
        int64_t now = now_ms();
        if (readings < 2 && forked == DOORS && window_from >= 0 && now >= (readings ? window_to : window_from)) {
            read_at[readings] = now;
            at[readings] = doors_sched(callers);
            readings++;
            continue;
        }
        std::vector<pollfd> fds;
        std::vector<int> who;
        for (int i = 0; i < DOORS; i++)
            if (callers[i].fd >= 0) {
                fds.push_back({callers[i].fd, POLLIN, 0});
                who.push_back(i);
            }
        int64_t until = give_up;
        if (readings < 2 && window_from >= 0)
            until = std::min(until, readings ? window_to : window_from);
        int left = static_cast<int>(std::max<int64_t>(until - now, 0));
        if (fds.empty() || now >= give_up)
            break;
        int ready = poll(fds.data(), fds.size(), left);
        uint32_t tick = plat_ticks();
        if (ready < 0 && errno != EINTR)
            break;
        for (size_t k = 0; ready > 0 && k < fds.size(); k++) {
            if (!fds[k].revents)
                continue;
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
                c.started_ms = now_ms();
                if (first_start_ms < 0)
                    first_start_ms = c.started_ms;
                if (++started == DOORS) {
                    all_started_ms = c.started_ms;
                    listening = sockets_in(run);
                    window_from = all_started_ms + SETTLE_MS;
                    window_to = std::min(window_from + WINDOW_MS, first_start_ms + WARNING_AFTER_MS - MARGIN_MS);
                }
            }
            if (!c.warned && c.text.find(WARNING) != std::string::npos) {
                c.warned = true;
                c.warned_at = tick;
            }
        }
    }

    int ended_right = 0;
    for (caller &c : callers) {
        if (c.pid < 0)
            continue;
        if (c.fd >= 0) {
            kill(c.pid, SIGKILL);
            close(c.fd);
        }
        int status;
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 4)
            ended_right++;
    }
    double all_cpu = cpu_ms(RUSAGE_CHILDREN);

    int warned = 0;
    int32_t worst = INT32_MIN;
    for (const caller &c : callers) {
        if (!c.warned || !c.started)
            continue;
        warned++;
        worst = std::max(worst, static_cast<int32_t>(c.warned_at - (c.start + WARNING_AFTER + 1)));
    }
    int left_behind = sockets_in(run);
    rmdir(run.c_str());
    rmdir(tmpl);

    int64_t window = read_at[1] - read_at[0];
    bool measured = readings == 2 && at[0].ms >= 0 && at[1].ms >= 0 && window >= MIN_WINDOW_MS;
    double wakes = static_cast<double>(at[1].runs - at[0].runs);
    double waiting = at[1].ms - at[0].ms, percent = measured ? 100.0 * waiting / static_cast<double>(window) : -1;
    bool ran_right = forked == DOORS && started == DOORS && ended_right == DOORS && listening == DOORS &&
                     left_behind == 0;
    if (!measured)
        printf("many doors waiting: not measured (%d of %d doors started, %d CPU readings, a window of %lld ms) %s "
               "MISSED\n",
               started, DOORS, readings, static_cast<long long>(read_at[1] - read_at[0]), goal);
    else
        printf("many doors waiting: %.3f%% of one core for %d doors waiting (goal <= %.1f%%) %s (%.1f ms CPU in a "
               "window of %.1f s from %.1f s after the last door started, %.1f wake-ups a second a door, %.1f us "
               "each; %d ended by the inactivity timeout; %d sockets listened, %d left behind)\n",
               percent, DOORS, CPU_GOAL_PERCENT, verdict(percent <= CPU_GOAL_PERCENT && ran_right), waiting,
               window / 1e3, (read_at[0] - all_started_ms) / 1e3, wakes / (window / 1e3) / DOORS,
               wakes ? 1e3 * waiting / wakes : 0.0, ended_right, listening, left_behind);
    if (measured)
        printf("many doors start-up and end: %.2f ms CPU a door to the window, %.2f ms after it (the warning, the "
               "timeout, the exit) (no goal of its own) (%d doors started in %.2f s)\n",
               at[0].ms / DOORS, (all_cpu - at[1].ms) / DOORS, DOORS, (all_started_ms - first_fork) / 1e3);
    if (warned < DOORS)
        printf("many doors warning: %d of %d doors sent no inactivity warning (goal <= %d tick late) MISSED\n",
               DOORS - warned, DOORS, LATE_GOAL_TICKS);
    else
        printf("many doors warning: at most %d tick(s) late (goal <= %d tick) %s (due %d ticks after the last "
               "activity)\n",
               worst, LATE_GOAL_TICKS, verdict(worst <= LATE_GOAL_TICKS), WARNING_AFTER + 1);
    bool ok = measured && ran_right && percent <= CPU_GOAL_PERCENT && warned == DOORS && worst <= LATE_GOAL_TICKS;
    return ok ? 0 : 1;
}
