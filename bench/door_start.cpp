// The real door's start: from fork+exec to its first byte on the caller's
// socketpair for a DOOR.SYS call, against /bin/true started the same way
// (to its exit); and the door's peak resident memory, read from its
// /proc/<pid>/status while it waits at its prompt (the forked benchmark's
// own pages before the exec do not count there).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench.h"

namespace {

using namespace bench;

const int RUNS = 30;
const double START_GOAL = 2;  // times /bin/true
const double MEMORY_GOAL_KIB = 2048;

// Waits for the child; its exit code or -1.
int reap(pid_t pid, int timeout_ms)
{
    int status;
    for (int waited = 0; waited < timeout_ms; waited++) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// One call of `program`, the door or /bin/true: the time from its start
// to its first byte (the door's) or its end (/bin/true's), and the door's
// peak resident memory at its prompt.
bool one_run(const std::string &dir, const char *program, bool door, double *ms, long *hwm_kib)
{
    if (door && !write_door_sys(dir))
        return false;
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
        *hwm_kib = prompt.found ? proc_kib(c.pid, "status", "VmHWM") : -1;
        ok = first >= 0 && *hwm_kib > 0 && write(c.caller, "x", 1) == 1;
        if (ok)
            read_line(c.caller, nullptr, 5000, &text);
    } else {
        first = read_line(c.caller, nullptr, 5000, &text).first_ns;
        ok = first >= 0;
    }
    close(c.caller);
    int code = reap(c.pid, 5000);
    *ms = (first - t0) / 1e6;
    return ok && code == (door ? 10 : 0);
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

    std::vector<double> door_ms, true_ms, door_hwm;
    double ms;
    long hwm = 0;
    // A run of each first, so both start from a warm page cache.
    ok = ok && one_run(dir, VN_QUOTES_BIN, true, &ms, &hwm) && one_run(dir, "/bin/true", false, &ms, &hwm);
    for (int i = 0; ok && i < RUNS; i++) {
        ok = one_run(dir, VN_QUOTES_BIN, true, &ms, &hwm);
        door_ms.push_back(ms);
        door_hwm.push_back(static_cast<double>(hwm));
        ok = ok && one_run(dir, "/bin/true", false, &ms, &hwm);
        true_ms.push_back(ms);
    }
    remove_dir(dir, "door start");
    if (!ok) {
        printf("door start: a run failed (no first byte, or the door did not end with errorlevel 10) "
               "(goal <= %.0fx /bin/true)\n",
               START_GOAL);
        printf("door memory: not measured (goal <= 2 MiB)\n");
        return 1;
    }

    double door_median = median(door_ms), true_median = median(true_ms);
    double ratio = door_median / true_median;
    printf("door start: %.2fx /bin/true (goal <= %.0fx) %s (first byte %.2f ms, /bin/true %.2f ms, median of %d)\n",
           ratio, START_GOAL, verdict(ratio <= START_GOAL), door_median, true_median, RUNS);
    double hwm_max = *std::max_element(door_hwm.begin(), door_hwm.end());
    printf("door memory: %.2f MiB peak resident at the prompt (goal <= 2 MiB) %s (VmHWM of the door's process, "
           "largest of %d calls; median %.2f MiB)\n",
           hwm_max / 1024.0, verdict(hwm_max <= MEMORY_GOAL_KIB), RUNS, median(door_hwm) / 1024.0);
    return ratio <= START_GOAL && hwm_max <= MEMORY_GOAL_KIB ? 0 : 1;
}
