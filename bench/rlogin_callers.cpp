// The door as a door server on this machine: a TCP port on the loopback
// whose every connection starts the real door binary on it (as systemd's
// Accept=yes and inetd do: fork, exec, the connection as standard input
// and output; VN_RLOGIN=1, no drop file, VN_NODES=1-1000), and rlogin
// callers that connect, send a handshake and wait.
//
// One caller at a time: the time from connect() to the first byte back
// (the server's NUL, which the door sends once it has the handshake),
// fork and exec of the door included. Then 1000 callers at once: every one
// must get the NUL and its prompt and end with errorlevel 10 after its
// key; their connect-to-first-byte times, the memory of each door while
// all wait at their prompts (proportional set size: the pages the doors
// share counted once between them), and the CPU of a whole call.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench.h"

extern char **environ;

namespace {

using namespace bench;

const int ONE_BY_ONE = 30;
const int CALLERS = 1000;
const double FIRST_BYTE_GOAL_MS = 5;
const int DEADLINE_MS = 60000;
const char PROMPT[] = "Press Any Key";

// ---- the server: accept, then the door on the connection ---------------------------

struct server {
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<pid_t> doors;
    int spawn_failures = 0;
};

bool listen_on_loopback(server &s)
{
    s.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (s.listen_fd < 0 || bind(s.listen_fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        listen(s.listen_fd, 4096) != 0 || getsockname(s.listen_fd, reinterpret_cast<sockaddr *>(&at), &len) != 0)
        return false;
    s.port = ntohs(at.sin_port);
    return true;
}

// As systemd does for Accept=yes: each connection a door of its own.
void serve(server *s)
{
    posix_spawn_file_actions_t fa;
    while (!s->stop) {
        pollfd p = {s->listen_fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        int conn = accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0)
            continue;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, conn, 0);
        posix_spawn_file_actions_adddup2(&fa, conn, 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        char *const argv[] = {const_cast<char *>("quotes"), nullptr};
        pid_t pid;
        int r = posix_spawn(&pid, VN_QUOTES_BIN, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(conn);
        std::lock_guard<std::mutex> g(s->lock);
        if (r == 0)
            s->doors.push_back(pid);
        else
            s->spawn_failures++;
    }
}

// ---- the callers ----------------------------------------------------------------

struct caller {
    int fd = -1;
    int64_t connect_ns = 0, first_ns = -1;
    std::string got;
    bool prompted = false, keyed = false;
};

const std::string handshake = std::string("\0secret\0Caller\0ansi-bbs/38400\0", 30);

bool call(caller &c, int port)
{
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c.connect_ns = now_ns();
    if (connect(c.fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
        return false;
    if (write(c.fd, handshake.data(), handshake.size()) != static_cast<ssize_t>(handshake.size()))
        return false;
    fcntl(c.fd, F_SETFL, O_NONBLOCK);
    return true;
}

// Reads what the callers have until every one has its prompt (and then,
// with `key`, presses a key) or the time is up; returns how many have theirs.
int read_callers(std::vector<caller> &cs, int64_t until_ms, bool key)
{
    std::vector<pollfd> fds(cs.size());
    for (;;) {
        int waiting = 0;
        for (size_t i = 0; i < cs.size(); i++) {
            fds[i] = {cs[i].fd, static_cast<short>(cs[i].prompted ? 0 : POLLIN), 0};
            waiting += !cs[i].prompted;
        }
        int64_t left = until_ms - now_ms();
        if (!waiting || left <= 0)
            break;
        if (poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        int64_t t = now_ns();
        for (size_t i = 0; i < cs.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[8192];
            ssize_t n = read(cs[i].fd, buf, sizeof buf);
            if (n <= 0) {
                cs[i].prompted = true;  // gone: counted below as not prompted
                cs[i].got += "(closed)";
                continue;
            }
            if (cs[i].first_ns < 0)
                cs[i].first_ns = t;
            cs[i].got.append(buf, static_cast<size_t>(n));
            if (cs[i].got.find(PROMPT) != std::string::npos) {
                cs[i].prompted = true;
                if (key && write(cs[i].fd, "x", 1) == 1)
                    cs[i].keyed = true;
            }
        }
    }
    int n = 0;
    for (const caller &c : cs)
        n += c.got.find(PROMPT) != std::string::npos && c.got[0] == '\0';
    return n;
}

// The doors' ends: how many ended with errorlevel 10.
int reap_all(server &s, int64_t until_ms)
{
    std::vector<pid_t> pids;
    {
        std::lock_guard<std::mutex> g(s.lock);
        pids.swap(s.doors);
    }
    int right = 0;
    for (pid_t pid : pids) {
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (now_ms() > until_ms) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(1000);
        }
        right += WIFEXITED(status) && WEXITSTATUS(status) == 10;
    }
    return right;
}

}  // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    server s;
    if (!descriptors_for(2 * CALLERS + 64) || !mkdtemp(tmpl) || !copy_examples(tmpl) || chdir(tmpl) != 0 ||
        !listen_on_loopback(s)) {
        printf("rlogin callers: no work directory, port or descriptors (goal <= %.0f ms) MISSED\n", FIRST_BYTE_GOAL_MS);
        return 1;
    }
    std::string dir = tmpl;
    setenv("VN_RLOGIN", "1", 1);
    setenv("VN_RLOGIN_SECRET", "secret", 1);
    setenv("FOSSIL_COM1", "stdio", 1);
    setenv("VN_NODES", "1-1000", 1);
    setenv("VN_RUN_DIR", (dir + "/run").c_str(), 1);
    unsetenv("VN_LOG");
    std::thread server_thread(serve, &s);

    // One caller at a time.
    series first;
    int one_ok = 0;
    for (int i = 0; i < ONE_BY_ONE; i++) {
        std::vector<caller> one(1);
        if (!call(one[0], s.port))
            break;
        one_ok += read_callers(one, now_ms() + 5000, true);
        if (one[0].first_ns >= 0)
            first.add((one[0].first_ns - one[0].connect_ns) / 1e6);
        reap_all(s, now_ms() + 5000);
        close(one[0].fd);
    }

    // All at once.
    double cpu_before = cpu_ms(RUSAGE_CHILDREN);
    std::vector<caller> all(CALLERS);
    int connected = 0;
    int64_t burst_start = now_ns();
    for (caller &c : all)
        connected += call(c, s.port);
    int64_t give_up = now_ms() + DEADLINE_MS;
    int prompted = read_callers(all, give_up, false);
    double burst_s = (now_ns() - burst_start) / 1e9;
    // Every door at its prompt: their memory now.
    std::vector<pid_t> pids;
    {
        std::lock_guard<std::mutex> g(s.lock);
        pids = s.doors;
    }
    double pss = 0, rss = 0;
    int measured = 0;
    for (pid_t pid : pids) {
        long p = proc_kib(pid, "smaps_rollup", "Pss"), r = proc_kib(pid, "smaps_rollup", "Rss");
        if (p < 0 || r < 0)
            continue;
        pss += static_cast<double>(p);
        rss += static_cast<double>(r);
        measured++;
    }
    for (caller &c : all) {
        c.prompted = false;
        c.got.clear();
        if (write(c.fd, "x", 1) == 1)
            c.keyed = true;
    }
    int ended_right = reap_all(s, now_ms() + DEADLINE_MS);
    double cpu = cpu_ms(RUSAGE_CHILDREN) - cpu_before;
    s.stop = true;
    server_thread.join();
    for (caller &c : all)
        close(c.fd);
    series burst;
    for (const caller &c : all)
        if (c.first_ns >= 0)
            burst.add((c.first_ns - c.connect_ns) / 1e6);
    if (chdir("/") == 0)
        remove_dir(dir, "rlogin callers");

    bool one_met = first.rounds() == ONE_BY_ONE && one_ok == ONE_BY_ONE && first.middle() <= FIRST_BYTE_GOAL_MS;
    printf("rlogin connect to first byte: %.2f ms, one caller at a time, the door started for each (goal <= %.0f "
           "ms) %s (%d calls: lowest %.2f, highest %.2f ms; %d answered with the NUL and the prompt)\n",
           first.middle(), FIRST_BYTE_GOAL_MS, verdict(one_met), first.rounds(), first.lowest(), first.highest(),
           one_ok);
    bool all_met = connected == CALLERS && prompted == CALLERS && ended_right == CALLERS && s.spawn_failures == 0;
    printf("rlogin callers at once: %d of %d answered, %d ended with errorlevel 10 (goal: every one) %s (connect to "
           "first byte: median %.1f ms, highest %.1f ms; all at their prompts %.2f s after the first connect)\n",
           prompted, CALLERS, ended_right, verdict(all_met), burst.middle(), burst.highest(), burst_s);
    printf("rlogin callers memory: %.0f KiB a door, proportional (%.0f KiB resident each; %d doors at their "
           "prompts) (no goal of its own)\n",
           measured ? pss / measured : -1.0, measured ? rss / measured : -1.0, measured);
    printf("rlogin callers CPU: %.2f ms a call, from fork to exit (the handshake, start-up, the screen, the key) "
           "(no goal of its own)\n",
           cpu / CALLERS);
    return one_met && all_met ? 0 : 1;
}
