// The CPU time of the real door over a call in which it waits 10 s for the
// caller's key, the kernel's status refresh and minute count running.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench.h"

namespace {

using namespace bench;

const int WAIT_MS = 10000;
// CPU time, not elapsed time: 20 ms over a 10 s wait is 0.2% of one core, with start-up counted
// in.
const double GOAL_MS = 20;

}  // namespace

int main()
{
    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    const char *made = mkdtemp(tmpl);
    std::string dir = made ? made : "";
    if (!made || !copy_examples(dir) || !write_door_sys(dir)) {
        printf("wait CPU: cannot set up a work directory (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }

    const char *const argv[] = {"quotes", nullptr};
    door_child door = start_door(dir, VN_QUOTES_BIN, argv);
    if (door.caller < 0) {
        printf("wait CPU: no socketpair (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    pid_t pid = door.pid;
    int caller = door.caller;

    std::string text;
    // A failed start leaves pid at 0 or below, which skips the reads, the kill and the wait below.
    bool ok = pid > 0 && read_line(caller, "Press Any Key", 5000, &text).found;
    // Holds a clock reading first, then the length of the wait; it is printed only when the call
    // succeeded.
    int64_t waited = now_ms();
    if (ok) {
        read_line(caller, nullptr, WAIT_MS, &text);  // nothing should come
        waited = now_ms() - waited;
        ok = write(caller, "x", 1) == 1 && read_line(caller, nullptr, 5000, &text).ended;
    }
    close(caller);

    int status = 0, code = -1;
    rusage ru = {};
    if (pid > 0) {
        // Without the kill, a door still waiting for its key would keep wait4 blocked.
        if (!ok)
            kill(pid, SIGKILL);
        // wait4 reaps this one child and fills in its own usage; a signal that interrupts it only
        // restarts the wait.
        while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
        }
        // A door ended by a signal gives -1, which can't pass for errorlevel 10.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    remove_dir(dir, "wait CPU");
    if (!ok || code != 10) {
        printf("wait CPU: the door did not show its prompt and end with errorlevel 10 (exit %d) (goal <= %.0f ms)\n",
               code, GOAL_MS);
        return 1;
    }

    double cpu = cpu_ms(ru);
    printf("wait CPU: %.2f ms for a door waiting %.1f s for a key (goal <= %.0f ms) %s (the whole call, start-up "
           "included)\n",
           cpu, waited / 1e3, GOAL_MS, verdict(cpu <= GOAL_MS));
    return cpu <= GOAL_MS ? 0 : 1;
}
