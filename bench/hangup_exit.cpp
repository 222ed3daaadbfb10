// How fast a vanished caller ends the door: from the caller's socket
// closing, SIGHUP or SIGTERM, while the door waits for a key, to the door's
// exit with errorlevel 1 and DOOR.SYS written back; and from SIGHUP while
// the kit waits for room on a line whose caller takes nothing.
#include <algorithm>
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

const int RUNS = 15;
const double GOAL_MS = 100;

enum how { close_line, sighup, sigterm };

// One call: ms from the hang-up to the door's exit, or -1 when it did not
// end with errorlevel 1 and a written DOOR.SYS.
double one_call(const std::string &dir, how h)
{
    write_door_sys(dir);
    const char *const argv[] = {"quotes", ".", nullptr};
    // Our copy of the door's end stands for the BBS, which holds it too.
    door_child door = start_door(dir, VN_QUOTES_BIN, argv, true);
    if (door.pid < 0) {  // and no kill(-1) below
        close(door.caller);
        close(door.door_end);
        return -1;
    }
    pid_t pid = door.pid;
    std::string seen;
    bool ready = read_line(door.caller, "Continue...", 5000, &seen).found;
    usleep(20000);
    int64_t t0 = now_ns();
    if (h == close_line)
        close(door.caller);
    else
        kill(pid, h == sighup ? SIGHUP : SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = (now_ns() - t0) / 1e6;
    if (h != close_line)
        close(door.caller);
    close(door.door_end);
    int lines = door_sys_lines(dir);
    if (!ready || !WIFEXITED(status) || WEXITSTATUS(status) != 1 || lines != 29)
        return -1;
    return ms;
}

const char line_text[] = "The line fills up, and the kit waits for room in it.\r\n";

// The kit in a child of its own, sending until the socket and the line's
// buffer are full; ms from SIGHUP to its exit with errorlevel 1, or -1.
double one_blocked_call()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return -1;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        if (!start_kit(pair[1], 600))
            _exit(120);
        for (;;)
            vn_printf("%s", line_text);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return -1;
    }
    // Full once nothing more arrives for a while; the caller reads nothing.
    usleep(200000);
    int64_t t0 = now_ns();
    kill(pid, SIGHUP);
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = (now_ns() - t0) / 1e6;
    close(pair[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? ms : -1;
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/vn_hangup_XXXXXX";
    if (!mkdtemp(tmpl)) {
        printf("hang-up to exit: no temporary directory (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    std::string dir = tmpl;
    write_text(dir + "/QUOTES.TXT", "\r\nQuote.\r\n");
    const char *names[] = {"socket closed", "SIGHUP", "SIGTERM"};
    double worst = 0;
    std::string detail;
    bool all_ended = true;
    for (how h : {close_line, sighup, sigterm}) {
        std::vector<double> ms;
        for (int run = 0; run < RUNS; run++) {
            double t = one_call(dir, h);
            if (t < 0)
                all_ended = false;
            else
                ms.push_back(t);
        }
        double max = ms.empty() ? 1e9 : *std::max_element(ms.begin(), ms.end());
        worst = std::max(worst, max);
        char part[96];
        snprintf(part, sizeof part, "%s%s max %.1f ms", detail.empty() ? "" : ", ", names[h], max);
        detail += part;
    }
    std::vector<double> blocked;
    for (int run = 0; run < RUNS; run++) {
        double t = one_blocked_call();
        if (t < 0)
            all_ended = false;
        else
            blocked.push_back(t);
    }
    double blocked_max = blocked.empty() ? 1e9 : *std::max_element(blocked.begin(), blocked.end());
    worst = std::max(worst, blocked_max);
    char part[96];
    snprintf(part, sizeof part, ", SIGHUP with output waiting for room max %.1f ms", blocked_max);
    detail += part;
    bool met = all_ended && worst <= GOAL_MS;
    printf("hang-up to exit: %.1f ms at most (goal <= %.0f ms) %s (%s; %d calls each%s)\n", worst, GOAL_MS,
           verdict(met), detail.c_str(), RUNS,
           all_ended ? "" : "; some did not end with errorlevel 1 and DOOR.SYS written");
    return met ? 0 : 1;
}
