// How fast a vanished caller ends the door: from the caller's socket
// closing, SIGHUP or SIGTERM, while the door waits for a key, to the door's
// exit with errorlevel 1 and DOOR.SYS written back.
#include <algorithm>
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
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int RUNS = 15;
const double GOAL_MS = 100;

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp) {
        fputs(text.c_str(), fp);
        fclose(fp);
    }
}

std::string door_sys()
{
    const char *lines[] = {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN SMITH",
                           "Springfield, IL", "555-123-4567", "555-765-4321", "SECRET", "50", "17",
                           "12/20/26", "7200", "120", "GR", "24", "N", "", "0", "01/01/70", "42", "3",
                           "9", "0"};
    std::string s;
    for (const char *l : lines)
        s += std::string(l) + "\r\n";
    return s;
}

// Waits until `fd` has shown `needle` or 5 s have passed.
bool wait_for(int fd, const char *needle)
{
    std::string seen;
    int64_t end = now_ns() + 5000000000LL;
    while (seen.find(needle) == std::string::npos) {
        int left = static_cast<int>((end - now_ns()) / 1000000);
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, n);
    }
    return true;
}

enum how { close_line, sighup, sigterm };

// One call: ms from the hang-up to the door's exit, or -1 when it did not
// end with errorlevel 1 and a written DOOR.SYS.
double one_call(const std::string &dir, how h)
{
    write_text(dir + "/DOOR.SYS", door_sys());
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        char conf[32];
        snprintf(conf, sizeof conf, "fd:%d", pair[1]);
        setenv("FOSSIL_COM1", conf, 1);
        int null_fd = open("/dev/null", O_RDWR);
        if (chdir(dir.c_str()) != 0 || null_fd < 0)
            _exit(120);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        close(pair[0]);
        execl(VN_QUOTES_BIN, "quotes", ".", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Our copy of the door's end stands for the BBS, which holds it too.
    bool ready = wait_for(pair[0], "Continue...");
    usleep(20000);
    int64_t t0 = now_ns();
    if (h == close_line)
        close(pair[0]);
    else
        kill(pid, h == sighup ? SIGHUP : SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = (now_ns() - t0) / 1e6;
    if (h != close_line)
        close(pair[0]);
    close(pair[1]);
    FILE *fp = fopen((dir + "/DOOR.SYS").c_str(), "rb");
    int lines = 0;
    for (int ch; fp && (ch = getc(fp)) != EOF;)
        lines += ch == '\n';
    if (fp)
        fclose(fp);
    if (!ready || !WIFEXITED(status) || WEXITSTATUS(status) != 1 || lines != 29)
        return -1;
    return ms;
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
    bool met = all_ended && worst <= GOAL_MS;
    printf("hang-up to exit: %.1f ms at most (goal <= %.0f ms) (%s; %d calls each%s)\n", worst, GOAL_MS,
           detail.c_str(), RUNS, all_ended ? "" : "; some did not end with errorlevel 1 and DOOR.SYS written");
    return met ? 0 : 1;
}
