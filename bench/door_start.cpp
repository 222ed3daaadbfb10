// The real door's start: from fork+exec to its first byte on the caller's
// socketpair for a DOOR.SYS call, against /bin/true started the same way
// (to its exit); and the door's peak resident memory over the call.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench.h"

namespace {

using namespace bench;

const int RUNS = 30;
const double START_GOAL = 2;       // times /bin/true
const double MEMORY_GOAL_KIB = 2048;

// Waits for the child; its rusage, and its exit code or -1.
int reap(pid_t pid, rusage *ru, int timeout_ms)
{
    int status;
    for (int waited = 0; waited < timeout_ms; waited++) {
        pid_t r = wait4(pid, &status, WNOHANG, ru);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, ru);
    return -1;
}

// One call of `program`, the door or /bin/true: the time from its start
// to its first byte (the door's) or its end (/bin/true's), and its peak
// resident memory.
bool one_run(const std::string &dir, const char *program, bool door, double *ms, long *rss_kib)
{
    if (door && !write_door_sys(dir)) return false;
    const char *const argv[] = {program, nullptr};
    int64_t t0 = now_ns();
    door_child c = start_door(dir, program, argv);
    if (c.pid < 0) {
        close(c.caller);
        return false;
    }
    std::string text;
    int64_t first;
    bool ok;
    if (door) {
        line_read prompt = read_line(c.caller, "Press Any Key", 5000, &text);
        first = prompt.found ? prompt.first_ns : -1;
        ok = first >= 0 && write(c.caller, "x", 1) == 1;
        if (ok) read_line(c.caller, nullptr, 5000, &text);
    } else {
        first = read_line(c.caller, nullptr, 5000, &text).first_ns;
        ok = first >= 0;
    }
    close(c.caller);
    rusage ru;
    int code = reap(c.pid, &ru, 5000);
    *ms = (first - t0) / 1e6;
    *rss_kib = ru.ru_maxrss;
    return ok && code == (door ? 10 : 0);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (!made) {
        printf("door start: no temporary directory (goal <= %.0fx /bin/true)\n", START_GOAL);
        printf("door memory: not measured (goal <= 2 MiB)\n");
        return 1;
    }
    std::string dir = made;
    bool ok = copy_examples(dir);

    std::vector<double> door_ms, true_ms;
    long door_rss = 0, true_rss = 0;
    double ms;
    long rss;
    // A run of each first, so both start from a warm page cache.
    ok = ok && one_run(dir, VN_QUOTES_BIN, true, &ms, &rss) && one_run(dir, "/bin/true", false, &ms, &rss);
    for (int i = 0; ok && i < RUNS; i++) {
        ok = one_run(dir, VN_QUOTES_BIN, true, &ms, &rss);
        door_ms.push_back(ms);
        door_rss = std::max(door_rss, rss);
        ok = ok && one_run(dir, "/bin/true", false, &ms, &rss);
        true_ms.push_back(ms);
        true_rss = std::max(true_rss, rss);
    }
    remove_dir(dir, "door start");
    if (!ok) {
        printf("door start: a run failed (no first byte, or the door did not end with errorlevel 10) "
               "(goal <= %.0fx /bin/true)\n", START_GOAL);
        printf("door memory: not measured (goal <= 2 MiB)\n");
        return 1;
    }

    double door_median = median(door_ms), true_median = median(true_ms);
    double ratio = door_median / true_median;
    printf("door start: %.2fx /bin/true (goal <= %.0fx) (first byte %.2f ms, /bin/true %.2f ms, median of %d)\n",
           ratio, START_GOAL, door_median, true_median, RUNS);
    // A forked child's memory before exec counts too, so /bin/true started
    // the same way shows the floor of this figure.
    printf("door memory: %.2f MiB peak resident (goal <= 2 MiB) (ru_maxrss; /bin/true started the same way %.2f MiB)\n",
           door_rss / 1024.0, true_rss / 1024.0);
    return ratio <= START_GOAL && door_rss <= MEMORY_GOAL_KIB ? 0 : 1;
}
