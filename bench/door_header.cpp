// The whole door against cat: quotes showing a 1 MiB HEADER.TXT of
// 80-character lines (78 letters and CR LF) to the caller's line, against
// cat of the same file to the same kind of line, on TCP loopback and on a
// Unix socketpair. Both are whole processes, timed from the fork to the
// exit with every byte at the caller; the caller here reads everything
// and, at the door's prompt, sends the key that ends the call. A round
// runs both programs on both kinds of line, the order turned round by
// round; the ratios (cat's time over the door's) are the rounds' own.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/line_bench.h"

namespace {

using namespace bench;

const double GOAL = 0.5;
const int ROUNDS = 31;
const long HEADER_LINES = (1L << 20) / LINE_BYTES;
const char PROMPT[] = "Press Any Key";

// A header of letters only ('@' is the kit's colour code), each line
// shifted by one from the one before.
bool write_header(const std::string &path)
{
    std::string text;
    char line[LINE_BYTES + 1];
    for (long n = 0; n < HEADER_LINES; n++) {
        fill_line(line);
        for (int i = 0; i < LINE_BYTES - 2; i++)
            line[i] = static_cast<char>('A' + (i + n) % 26);
        text.append(line, LINE_BYTES);
    }
    return write_text(path, text);
}

struct outcome {
    double ms = -1;         // from the fork to the exit, every byte at the caller
    double prompt_ms = -1;  // the door's prompt at the caller
    double cpu_ms = -1;
    long bytes = 0;  // on the line
};

// One call of the door, or cat, on a new line of `kind` in `dir`; a failed
// outcome (ms below 0) when it did not end as it should.
outcome run_one(bool door, line_kind kind, const std::string &dir)
{
    outcome o;
    int ends[2];
    if ((door && !write_door_sys(dir)) || !make_line(kind, ends))
        return o;
    fflush(stdout);
    int64_t start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (chdir(dir.c_str()) != 0 || null_fd < 0)
            _exit(120);
        dup2(null_fd, 0);
        dup2(null_fd, 2);
        if (door) {
            int line = fcntl(ends[1], F_DUPFD, 3);  // the copy loses FD_CLOEXEC
            char conf[32];
            snprintf(conf, sizeof conf, "fd:%d", line);
            setenv("FOSSIL_COM1", conf, 1);
            unsetenv("VN_CONSOLE");
            dup2(null_fd, 1);
            execl(VN_QUOTES_BIN, "quotes", static_cast<char *>(nullptr));
        } else {
            dup2(ends[1], 1);
            execlp("cat", "cat", "HEADER.TXT", static_cast<char *>(nullptr));
        }
        _exit(127);
    }
    close(ends[1]);
    static char buf[65536 + sizeof PROMPT];
    size_t kept = 0;  // the end of the read before, for a prompt cut in two
    bool ended = false, keyed = !door;
    int64_t give_up = now_ms() + 10000;
    while (pid > 0 && !ended) {
        pollfd p = {ends[0], POLLIN, 0};
        int left = static_cast<int>(give_up - now_ms());
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        ssize_t n = read(ends[0], buf + kept, sizeof buf - kept);
        if (n <= 0) {
            ended = true;
            break;
        }
        o.bytes += n;
        size_t have = kept + static_cast<size_t>(n);
        if (!keyed && memmem(buf, have, PROMPT, sizeof PROMPT - 1)) {
            o.prompt_ms = (now_ns() - start) / 1e6;
            keyed = write(ends[0], "x", 1) == 1;
        }
        kept = std::min(have, sizeof PROMPT - 1);
        memmove(buf, buf + have - kept, kept);
    }
    int status = 0;
    rusage ru = {};
    if (pid > 0) {
        if (!ended)
            kill(pid, SIGKILL);
        while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
        }
    }
    int64_t end = now_ns();
    close(ends[0]);
    if (pid > 0 && ended && keyed && WIFEXITED(status) && WEXITSTATUS(status) == (door ? 10 : 0)) {
        o.ms = (end - start) / 1e6;
        o.cpu_ms = cpu_ms(ru);
    }
    return o;
}

struct figures {
    series pace;  // cat's time over the door's, a round
    series door_ms, cat_ms, prompt_ms, end_ms, door_cpu, cat_cpu;
    long door_bytes = 0, cat_bytes = 0;
};

}  // namespace

int main()
{
    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    const char *made = mkdtemp(tmpl);
    std::string dir = made ? made : "";
    if (!made || !copy_examples(dir) || !write_header(dir + "/HEADER.TXT")) {
        printf("quotes with a 1 MiB HEADER.TXT: cannot set up a work directory (goal >= %.1fx cat) MISSED\n", GOAL);
        return 1;
    }
    setenv("VN_RUN_DIR", (dir + "/run").c_str(), 1);  // the door's attach socket

    figures f[2];
    // A call of each first, so all start from a warm page cache.
    bool ok = run_one(true, unix_line, dir).ms >= 0 && run_one(false, unix_line, dir).ms >= 0;
    for (int round = 0; ok && round < ROUNDS; round++)
        for (int k = 0; ok && k < 2; k++) {
            outcome d, c;
            if (round % 2) {
                c = run_one(false, LINE_KINDS[k], dir);
                d = run_one(true, LINE_KINDS[k], dir);
            } else {
                d = run_one(true, LINE_KINDS[k], dir);
                c = run_one(false, LINE_KINDS[k], dir);
            }
            ok = d.ms > 0 && c.ms > 0 && c.bytes == HEADER_LINES * LINE_BYTES;
            f[k].pace.add(c.ms / d.ms);
            f[k].door_ms.add(d.ms);
            f[k].cat_ms.add(c.ms);
            f[k].prompt_ms.add(d.prompt_ms);
            f[k].end_ms.add(d.ms - d.prompt_ms);
            f[k].door_cpu.add(d.cpu_ms);
            f[k].cat_cpu.add(c.cpu_ms);
            f[k].door_bytes = d.bytes;
            f[k].cat_bytes = c.bytes;
        }
    remove_dir(dir, "quotes with a 1 MiB HEADER.TXT");
    if (!ok) {
        printf("quotes with a 1 MiB HEADER.TXT: a call failed (the door did not end with errorlevel 10, or cat did "
               "not send the whole file) (goal >= %.1fx cat) MISSED\n",
               GOAL);
        return 1;
    }
    bool met = true;
    for (int k = 0; k < 2; k++) {
        const figures &g = f[k];
        bool good = g.pace.middle() >= GOAL;
        printf("quotes with a 1 MiB HEADER.TXT, %s: %.2fx cat's pace, whole processes (goal >= %.1fx) %s (median of "
               "%d rounds, lowest %.2fx; quotes %.2f ms from the fork to the exit, its prompt at %.2f ms and from "
               "there to the exit %.2f ms; cat %.2f ms; CPU quotes %.2f ms, cat %.2f ms; %ld bytes on the line from "
               "quotes, %ld from cat)\n",
               kind_name(LINE_KINDS[k]), g.pace.middle(), GOAL, verdict(good), g.pace.rounds(), g.pace.lowest(),
               g.door_ms.middle(), g.prompt_ms.middle(), g.end_ms.middle(), g.cat_ms.middle(), g.door_cpu.middle(),
               g.cat_cpu.middle(), g.door_bytes, g.cat_bytes);
        met = met && good;
    }
    return met ? 0 : 1;
}
