// What the benchmarks share: clocks, CPU time, a DOOR.SYS call's work
// directory, reading the caller's end of a line, and starting the door,
// forked from its binary or as the kit in this process. Every benchmark is
// a program of its own, so all of it is inline.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kit/vn_door.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace bench {

inline int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

inline int64_t now_ms()
{
    return now_ns() / 1000000;
}

inline double now_s()
{
    return now_ns() / 1e9;
}

// The middle of the sorted runs (the upper of the two middles when even);
// -1 when there were none.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The figures of the rounds of a benchmark, one a round.
struct series {
    std::vector<double> v;

    void add(double x) { v.push_back(x); }
    int rounds() const { return static_cast<int>(v.size()); }
    double middle() const { return median(v); }
    double lowest() const { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }
    double highest() const { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }
};

// What a figure's line says after its goal.
inline const char *verdict(bool met)
{
    return met ? "ok" : "MISSED";
}

// The scheduler's figures for the threads of a process so far: their CPU
// ms (from nanoseconds, unlike /proc/<pid>/stat) and how many times they
// ran. The ms are -1 when the process is gone.
struct task_sched {
    double ms = -1;
    unsigned long long runs = 0;
};

inline task_sched task_sched_of(pid_t pid)
{
    task_sched t;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR *d = opendir(path);
    if (!d)
        return t;
    double ms = 0;
    int found = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char stat[sizeof e->d_name + 48];
        snprintf(stat, sizeof stat, "/proc/%d/task/%s/schedstat", static_cast<int>(pid), e->d_name);
        FILE *fp = fopen(stat, "r");
        unsigned long long ns = 0, waited = 0, runs = 0;
        // A thread may end between the listing and the read.
        if (fp && fscanf(fp, "%llu %llu %llu", &ns, &waited, &runs) == 3) {
            ms += ns / 1e6;
            t.runs += runs;
            found++;
        }
        if (fp)
            fclose(fp);
    }
    closedir(d);
    if (found)
        t.ms = ms;
    return t;
}

inline double task_cpu_ms(pid_t pid)
{
    return task_sched_of(pid).ms;
}

inline double cpu_ms(const rusage &ru)
{
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpu_ms(int who)
{
    rusage ru;
    getrusage(who, &ru);
    return cpu_ms(ru);
}

inline bool copy_file(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE *out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        fwrite(buf, 1, n, out);
    fclose(in);
    return fclose(out) == 0;
}

// The example HEADER.TXT and QUOTES.TXT, so the door has its own files.
inline bool copy_examples(const std::string &dir)
{
    std::string examples = std::string(VN_SOURCE_DIR) + "/examples/";
    return copy_file(examples + "HEADER.TXT", dir + "/HEADER.TXT") &&
           copy_file(examples + "QUOTES.TXT", dir + "/QUOTES.TXT");
}

// A "Name: N kB" line of /proc/<pid>/`file` in KiB, or -1: "status" for
// VmHWM (the peak resident set since the process's exec), "smaps_rollup"
// for Pss and Rss.
inline long proc_kib(pid_t pid, const char *file, const char *field)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
    FILE *fp = fopen(path, "r");
    if (!fp)
        return -1;
    char line[256];
    long kib = -1;
    size_t n = strlen(field);
    while (kib < 0 && fgets(line, sizeof line, fp))
        if (strncmp(line, field, n) == 0 && line[n] == ':')
            kib = strtol(line + n + 1, nullptr, 10);
    fclose(fp);
    return kib;
}

// Room for `want` descriptors, raising the soft limit as far as that;
// false when the hard limit is lower.
inline bool descriptors_for(rlim_t want)
{
    rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return false;
    if (r.rlim_cur >= want)
        return true;
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < want)
        return false;
    r.rlim_cur = want;
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// `who` names the benchmark in the complaint.
inline void remove_dir(const std::string &dir, const char *who)
{
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0)
        fprintf(stderr, "%s: could not remove %s\n", who, dir.c_str());
}

// A 29-line DOOR.SYS; the door rewrites it at its end, so every call needs
// a fresh one.
inline bool write_door_sys(const std::string &dir)
{
    // clang-format off
    static const char *const lines[] = {
        "COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN SMITH", "Springfield, IL", "555-123-4567",
        "555-765-4321", "SECRET", "50", "17", "12/20/26", "7200", "120", "GR", "24", "N", "", "0", "01/01/70",
        "42", "3", "9", "0"};
    // clang-format on
    FILE *fp = fopen((dir + "/DOOR.SYS").c_str(), "wb");
    if (!fp)
        return false;
    for (const char *line : lines)
        fprintf(fp, "%s\r\n", line);
    return fclose(fp) == 0;
}

inline bool write_text(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    fwrite(text.data(), 1, text.size(), fp);
    return fclose(fp) == 0;
}

// The lines of the DOOR.SYS in `dir` (29 once the door has written it back).
inline int door_sys_lines(const std::string &dir)
{
    FILE *fp = fopen((dir + "/DOOR.SYS").c_str(), "rb");
    int lines = 0;
    for (int ch; fp && (ch = getc(fp)) != EOF;)
        lines += ch == '\n';
    if (fp)
        fclose(fp);
    return lines;
}

struct line_read {
    int64_t first_ns = -1;  // the first read that got bytes or saw the end
    bool found = false;     // the needle came
    bool ended = false;     // the other end closed
};

// Reads what arrives into `text`; stops at `needle` (when given), the end,
// or after `timeout_ms`.
inline line_read read_line(int fd, const char *needle, int timeout_ms, std::string *text)
{
    line_read r;
    int64_t end = now_ns() + int64_t{timeout_ms} * 1000000;
    for (;;) {
        int left = static_cast<int>((end - now_ns()) / 1000000);
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return r;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (r.first_ns < 0)
            r.first_ns = now_ns();
        if (n <= 0) {
            r.ended = true;
            return r;
        }
        text->append(buf, static_cast<size_t>(n));
        if (needle && text->find(needle) != std::string::npos) {
            r.found = true;
            return r;
        }
    }
}

struct door_child {
    pid_t pid = -1;     // below 0 when the fork failed
    int caller = -1;    // our end of the line; below 0 when there is none
    int door_end = -1;  // the door's end, when we keep a copy
};

// Forks and execs `program` with `argv` in `dir`, the line on FOSSIL_COM1
// and /dev/null on the standard descriptors. With `keep_door_end` we hold
// the door's end open too, as a BBS does. The ends are ours to close, even
// when the fork failed.
inline door_child start_door(const std::string &dir, const char *program, const char *const argv[],
                             bool keep_door_end = false)
{
    door_child c;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return c;
    fflush(stdout);
    c.pid = fork();
    if (c.pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (chdir(dir.c_str()) != 0 || null_fd < 0)
            _exit(120);
        int line = fcntl(pair[1], F_DUPFD, 3);  // the copy loses FD_CLOEXEC
        char conf[32];
        snprintf(conf, sizeof conf, "fd:%d", line);
        setenv("FOSSIL_COM1", conf, 1);
        unsetenv("VN_CONSOLE");
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execv(program, const_cast<char *const *>(argv));
        _exit(127);
    }
    c.caller = pair[0];
    if (keep_door_end)
        c.door_end = pair[1];
    else
        close(pair[1]);
    return c;
}

// The kit in this process on line `fd`, up to the line's opening: no
// terminal (so the local screen stays a model), no drop file, 38400 bps,
// 600 minutes left; `inactivity_s` when not negative, else the kit's own.
inline void kit_on_line(int fd, int inactivity_s)
{
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    char conf[32];
    snprintf(conf, sizeof conf, "fd:%d", fd);
    setenv("FOSSIL_COM1", conf, 1);
    posix_fds_note_given_again();  // made here, as if the door had been started with it
    vn_control.vn_disable = 1;
    vn_init();
    vn_control.baud = 38400;
    vn_control.user_timelimit = 600;
    if (inactivity_s >= 0)
        vn_control.vn_inactivity = static_cast<int16_t>(inactivity_s);
}

inline bool kit_line_open()
{
    return plat_line_init(0) == PLAT_DRIVER_PRESENT;
}

// kit_on_line and the line's opening; true when it opened.
inline bool start_kit(int fd, int inactivity_s)
{
    kit_on_line(fd, inactivity_s);
    return kit_line_open();
}

}  // namespace bench
