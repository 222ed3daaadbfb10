// The CPU time of the real door over a call in which it waits 10 s for the
// caller's key, the kernel's status refresh and minute count running.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int WAIT_MS = 10000;
const double GOAL_MS = 20;

const char *const DOOR_SYS[] = {
    "COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN SMITH", "Springfield, IL", "555-123-4567",
    "555-765-4321", "SECRET", "50", "17", "12/20/26", "7200", "120", "GR", "24", "N", "", "0", "01/01/70",
    "42", "3", "9", "0"};

int64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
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

// Reads for `timeout_ms`, or until `needle` arrives (when given) or the
// line ends; true if the needle came or, without one, the line ended.
bool read_line(int fd, const char *needle, int timeout_ms, std::string *text)
{
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
        int left = static_cast<int>(end - now_ms());
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return !needle;
        text->append(buf, static_cast<size_t>(n));
        if (needle && text->find(needle) != std::string::npos) return true;
    }
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    const char *made = mkdtemp(tmpl);
    std::string dir = made ? made : "", examples = std::string(VN_SOURCE_DIR) + "/examples/";
    if (!made || !copy_file(examples + "HEADER.TXT", dir + "/HEADER.TXT") ||
        !copy_file(examples + "QUOTES.TXT", dir + "/QUOTES.TXT") || !write_door_sys(dir)) {
        printf("wait CPU: cannot set up a work directory (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        printf("wait CPU: no socketpair (goal <= %.0f ms)\n", GOAL_MS);
        return 1;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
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
        execl(VN_QUOTES_BIN, "quotes", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pair[1]);
    int caller = pair[0];

    std::string text;
    bool ok = pid > 0 && read_line(caller, "Press Any Key", 5000, &text);
    int64_t waited = now_ms();
    if (ok) {
        read_line(caller, nullptr, WAIT_MS, &text);  // nothing should come
        waited = now_ms() - waited;
        ok = write(caller, "x", 1) == 1 && read_line(caller, nullptr, 5000, &text);
    }
    close(caller);

    int status = 0, code = -1;
    rusage ru = {};
    if (pid > 0) {
        if (!ok) kill(pid, SIGKILL);
        while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "wait CPU: could not remove %s\n", dir.c_str());
    if (!ok || code != 10) {
        printf("wait CPU: the door did not show its prompt and end with errorlevel 10 (exit %d) (goal <= %.0f ms)\n",
               code, GOAL_MS);
        return 1;
    }

    double cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    printf("wait CPU: %.2f ms for a door waiting %.1f s for a key (goal <= %.0f ms) (the whole call, start-up included)\n",
           cpu, waited / 1e3, GOAL_MS);
    return cpu <= GOAL_MS ? 0 : 1;
}
