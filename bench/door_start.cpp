// The real door's start: from fork+exec to its first byte on the caller's
// socketpair for a DOOR.SYS call, against /bin/true started the same way
// (to its exit); and the door's peak resident memory over the call.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int RUNS = 30;
const double START_GOAL = 2;       // times /bin/true
const double MEMORY_GOAL_KIB = 2048;

const char *const DOOR_SYS[] = {
    "COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN SMITH", "Springfield, IL", "555-123-4567",
    "555-765-4321", "SECRET", "50", "17", "12/20/26", "7200", "120", "GR", "24", "N", "", "0", "01/01/70",
    "42", "3", "9", "0"};

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

bool copy_file(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE *out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    fclose(in);
    return fclose(out) == 0;
}

bool write_door_sys(const std::string &dir)
{
    FILE *fp = fopen((dir + "/DOOR.SYS").c_str(), "wb");
    if (!fp) return false;
    for (const char *line : DOOR_SYS) fprintf(fp, "%s\r\n", line);
    return fclose(fp) == 0;
}

struct child {
    pid_t pid = -1;
    int caller = -1;  // our end of the line
};

// Forks and execs `program` in `dir` with the line on FOSSIL_COM1 and
// /dev/null on the standard descriptors.
child start(const char *program, const std::string &dir)
{
    child c;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return c;
    fflush(stdout);
    c.pid = fork();
    if (c.pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (chdir(dir.c_str()) != 0 || null_fd < 0) _exit(120);
        int line = fcntl(pair[1], F_DUPFD, 3);  // the copy loses FD_CLOEXEC
        char conf[32];
        snprintf(conf, sizeof conf, "fd:%d", line);
        setenv("FOSSIL_COM1", conf, 1);
        unsetenv("VN_CONSOLE");
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pair[1]);
    if (c.pid < 0) {
        close(pair[0]);
        return c;
    }
    c.caller = pair[0];
    return c;
}

// Reads what arrives; stops at `needle` (when given), the end, or after
// `timeout_ms`. Returns the time of the first read that got anything or
// saw the end, or -1.
int64_t read_line(int fd, const char *needle, int timeout_ms, std::string *text)
{
    int64_t first = -1;
    int64_t end = now_ns() + int64_t{timeout_ms} * 1000000;
    for (;;) {
        int left = static_cast<int>((end - now_ns()) / 1000000);
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return needle ? -1 : first;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (first < 0) first = now_ns();
        if (n <= 0) return needle ? -1 : first;
        text->append(buf, static_cast<size_t>(n));
        if (needle && text->find(needle) != std::string::npos) return first;
    }
}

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

// One door call: the time to its first byte, its peak resident memory.
bool door_run(const std::string &dir, double *start_ms, long *rss_kib)
{
    if (!write_door_sys(dir)) return false;
    int64_t t0 = now_ns();
    child c = start(VN_QUOTES_BIN, dir);
    if (c.pid < 0) return false;
    std::string text;
    int64_t first = read_line(c.caller, "Press Any Key", 5000, &text);
    bool ok = first >= 0;
    ok = ok && write(c.caller, "x", 1) == 1;
    if (ok) read_line(c.caller, nullptr, 5000, &text);
    close(c.caller);
    rusage ru;
    int code = reap(c.pid, &ru, 5000);
    *start_ms = (first - t0) / 1e6;
    *rss_kib = ru.ru_maxrss;
    return ok && code == 10;
}

// /bin/true the same way: the time until its end closes the line.
bool true_run(const std::string &dir, double *ms, long *rss_kib)
{
    int64_t t0 = now_ns();
    child c = start("/bin/true", dir);
    if (c.pid < 0) return false;
    std::string text;
    int64_t end = read_line(c.caller, nullptr, 5000, &text);
    close(c.caller);
    rusage ru;
    int code = reap(c.pid, &ru, 5000);
    *ms = (end - t0) / 1e6;
    *rss_kib = ru.ru_maxrss;
    return end >= 0 && code == 0;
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
    std::string dir = made, examples = std::string(VN_SOURCE_DIR) + "/examples/";
    bool ok = copy_file(examples + "HEADER.TXT", dir + "/HEADER.TXT") &&
              copy_file(examples + "QUOTES.TXT", dir + "/QUOTES.TXT");

    std::vector<double> door_ms, true_ms;
    long door_rss = 0, true_rss = 0;
    double ms;
    long rss;
    // A run of each first, so both start from a warm page cache.
    ok = ok && door_run(dir, &ms, &rss) && true_run(dir, &ms, &rss);
    for (int i = 0; ok && i < RUNS; i++) {
        ok = door_run(dir, &ms, &rss);
        door_ms.push_back(ms);
        door_rss = std::max(door_rss, rss);
        ok = ok && true_run(dir, &ms, &rss);
        true_ms.push_back(ms);
        true_rss = std::max(true_rss, rss);
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "door start: could not remove %s\n", dir.c_str());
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
