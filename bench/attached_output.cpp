// The caller's line while the sysop watches: the kit here, with the real
// vn-attach attached to it on a pty whose other end a thread drains, times
// a 1 MiB burst of numbered 80-character lines through vn_printf against
// write() of the same bytes in 64 KiB blocks, on TCP loopback and on a
// Unix socketpair, before vn-attach comes and while it is there. A round runs
// both senders on both kinds of line, the order turned round by round; the
// ratios are the rounds' own. The burst counts to the sender's last return
// (its time to the last byte is shown beside). Each run's CPU is the
// process's less the peer's and the drain's threads: the kit's thread and
// the line's writer, or the thread of write(); vn-attach's own is read
// from its scheduler statistics. Then the frames the console got in a
// second of output without a pause.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/line_bench.h"
#include "platform/posix/posix.h"

namespace {

using namespace bench;

const double GOAL = 0.5;
const double FRAMES_GOAL = 100;
const int ROUNDS = 31;

char text[LINE_BYTES + 1];

// The burst's lines, each ending in a NUL here, numbered: the same line
// over and over scrolls into the same screen, and the console would get
// no frame to draw.
std::vector<char> numbered;

const char *numbered_line(long i)
{
    return numbered.data() + i * (LINE_BYTES + 1);
}

// `lines` numbered lines, and their bytes in a row for write().
std::string number_lines(long lines)
{
    numbered.assign(static_cast<size_t>(lines * (LINE_BYTES + 1)), 0);
    std::string blocks;
    for (long i = 0; i < lines; i++) {
        char *line = numbered.data() + i * (LINE_BYTES + 1);
        memcpy(line, text, LINE_BYTES);
        char number[16];
        int n = snprintf(number, sizeof number, "%07ld ", i);
        memcpy(line, number, static_cast<size_t>(n));
        blocks.append(line, LINE_BYTES);
    }
    return blocks;
}

// vn-attach 1 on a new pty, its output read and thrown away by a thread.
pid_t start_vn_attach(const std::string &run, int *master)
{
    std::string bin = VN_QUOTES_BIN;
    bin = bin.substr(0, bin.rfind('/') + 1) + "vn-attach";
    int slave;
    struct winsize ws = {25, 80, 0, 0};
    if (openpty(master, &slave, nullptr, nullptr, &ws) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        setenv("VN_RUN_DIR", run.c_str(), 1);
        execl(bin.c_str(), "vn-attach", "1", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(slave);
    return pid;
}

double clock_ms(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// What the drain thread and vn-attach are, while they are there.
struct watchers {
    bool there = false;
    clockid_t drain = CLOCK_THREAD_CPUTIME_ID;
    pid_t attach = -1;

    double drain_ms() const { return there ? clock_ms(drain) : 0; }
    double attach_ms() const { return there ? task_cpu_ms(attach) : 0; }
};

// One run's times and the CPU ms of the sender (see above) and of vn-attach.
struct cost {
    timing t;
    double cpu_ms = -1, attach_ms = 0;
};

template <typename Send> cost costed_run(int peer, long total, const watchers &w, Send send)
{
    std::atomic<int64_t> arrived{0};
    std::atomic<bool> ready{false};
    std::atomic<double> reader_ms{0};
    std::thread reader([&] {
        double c0 = clock_ms(CLOCK_THREAD_CPUTIME_ID);
        ready = true;
        arrived = receive(peer, total);
        reader_ms = clock_ms(CLOCK_THREAD_CPUTIME_ID) - c0;
    });
    while (!ready) {
    }
    double process0 = clock_ms(CLOCK_PROCESS_CPUTIME_ID), drain0 = w.drain_ms(), attach0 = w.attach_ms();
    int64_t start = now_ns();
    send();
    int64_t done = now_ns();
    reader.join();
    cost c;
    c.cpu_ms = clock_ms(CLOCK_PROCESS_CPUTIME_ID) - process0 - reader_ms - (w.drain_ms() - drain0);
    c.attach_ms = w.attach_ms() - attach0;
    if (arrived >= 0) {
        c.t.done_ms = (done - start) / 1e6;
        c.t.last_ms = (arrived - start) / 1e6;
    }
    return c;
}

struct figures {
    series pace, last_pace;     // write()'s time over the kit's, a round
    series kit_ms, plain_ms;    // to the sender's last return
    series cpu_ratio;           // the kit's CPU over write()'s, a round
    series kit_cpu, plain_cpu;  // ms a MiB
    double attach_cpu = 0;      // vn-attach's ms over the kit's runs
};

struct lines_of {
    int plain[2], kit[2];
};

// `ROUNDS` rounds of both senders on both kinds; false when a run failed.
bool measure(lines_of (&ends)[2], const std::string &blocks, long lines, const watchers &w, figures (&out)[2])
{
    long total = lines * LINE_BYTES;
    double mib = total / 1048576.0;
    for (int round = 0; round < ROUNDS; round++)
        for (int k = 0; k < 2; k++) {
            lines_of &e = ends[k];
            if (!reopen_kit_line(e.kit[1]))
                return false;
            cost p, q;
            auto plain = [&] {
                p = costed_run(e.plain[0], total, w, [&] { write_blocks(e.plain[1], blocks.data(), total); });
            };
            auto kit = [&] {
                q = costed_run(e.kit[0], total, w, [&] {
                    for (long i = 0; i < lines; i++)
                        vn_printf("%s", numbered_line(i));
                });
            };
            if (round % 2) {
                kit();
                plain();
            } else {
                plain();
                kit();
            }
            if (!p.t.ok() || !q.t.ok() || p.cpu_ms <= 0)
                return false;
            figures &f = out[k];
            f.pace.add(p.t.done_ms / q.t.done_ms);
            f.last_pace.add(p.t.last_ms / q.t.last_ms);
            f.kit_ms.add(q.t.done_ms);
            f.plain_ms.add(p.t.done_ms);
            f.cpu_ratio.add(q.cpu_ms / p.cpu_ms);
            f.kit_cpu.add(q.cpu_ms / mib);
            f.plain_cpu.add(p.cpu_ms / mib);
            f.attach_cpu += q.attach_ms;
        }
    return true;
}

}  // namespace

int main()
{
    fill_line(text);

    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    lines_of ends[2];
    bool made = mkdtemp(tmpl) != nullptr;
    for (int k = 0; made && k < 2; k++)
        made = make_line(LINE_KINDS[k], ends[k].plain) && make_line(LINE_KINDS[k], ends[k].kit);
    if (!made) {
        printf("attached output: no directory or line (goal >= %.1f) MISSED\n", GOAL);
        return 1;
    }
    std::string run = std::string(tmpl) + "/run";
    setenv("VN_RUN_DIR", run.c_str(), 1);
    if (!start_kit(ends[0].kit[1], -1)) {
        printf("attached output: the line did not open (goal >= %.1f) MISSED\n", GOAL);
        return 1;
    }
    const long lines = (1L << 20) / LINE_BYTES, total = lines * LINE_BYTES;
    std::string blocks = number_lines(lines);

    watchers nobody;
    figures alone[2];
    bool ok = measure(ends, blocks, lines, nobody, alone);

    int master = -1;
    watchers w;
    w.attach = start_vn_attach(run, &master);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[65536];
        while (!stop && read(master, buf, sizeof buf) > 0) {
        }
    });
    w.there = pthread_getcpuclockid(drain.native_handle(), &w.drain) == 0;
    for (int i = 0; i < 500 && !posix_attach_attached(); i++)
        plat_wait(plat_ticks() + 1);
    if (!posix_attach_attached() || !w.there) {
        printf("attached output: vn-attach did not attach (goal >= %.1f) MISSED\n", GOAL);
        return 1;
    }

    figures watched[2];
    unsigned long frames_before = posix_attach_frames();
    ok = ok && measure(ends, blocks, lines, w, watched) && posix_attach_attached();
    unsigned long burst_frames = posix_attach_frames() - frames_before;

    // A second of output without a pause on TCP: the frames the console
    // got, and the CPU of the door (less the sink's thread) and vn-attach.
    ok = ok && reopen_kit_line(ends[0].kit[1]);
    int sink_fd = ends[0].kit[0];
    std::atomic<long> sunk{0};
    std::thread sink([&] {
        char buf[65536];
        ssize_t got;
        while ((got = read(sink_fd, buf, sizeof buf)) > 0)
            sunk += got;
    });
    clockid_t sink_clock;
    ok = ok && pthread_getcpuclockid(sink.native_handle(), &sink_clock) == 0;
    unsigned long frames0 = posix_attach_frames();
    double process0 = clock_ms(CLOCK_PROCESS_CPUTIME_ID), drain0 = w.drain_ms(), attach0 = w.attach_ms();
    double sink0 = ok ? clock_ms(sink_clock) : 0;
    int64_t t0 = now_ns();
    long n = 0;
    while (ok && now_ns() - t0 < 1000000000)
        vn_printf("line %ld %s", n++, text);
    double seconds = (now_ns() - t0) / 1e9;
    double frames = (posix_attach_frames() - frames0) / seconds;
    bool still = posix_attach_attached();
    plat_line_deinit(0);  // all of it written
    double second_ms = ok ? clock_ms(CLOCK_PROCESS_CPUTIME_ID) - process0 - (w.drain_ms() - drain0) -
                                (clock_ms(sink_clock) - sink0)
                          : 0;
    double second_attach_ms = w.attach_ms() - attach0;
    shutdown(ends[0].kit[1], SHUT_WR);  // the sink reads the end
    sink.join();

    stop = true;
    kill(w.attach, SIGTERM);
    waitpid(w.attach, nullptr, 0);
    close(master);
    drain.join();
    remove_dir(tmpl, "attached output");

    if (!ok || !still) {
        printf("attached output: a run failed or vn-attach went away (goal >= %.1f) MISSED\n", GOAL);
        return 1;
    }
    bool met = true;
    for (int k = 0; k < 2; k++) {
        const char *kind = kind_name(LINE_KINDS[k]);
        const figures &f = watched[k], &a = alone[k];
        bool good = f.pace.middle() >= GOAL;
        printf("attached output, 1 MiB burst, %s: %.2f of write() in 64 KiB blocks with vn-attach attached "
               "(goal >= %.1f) %s (median of %d rounds, lowest %.2f; to the sender's last return: vn_printf %.2f ms, "
               "write() %.2f ms for %ld bytes; to the last byte %.2f of write()'s pace; nobody attached before: "
               "%.2f of write(), lowest %.2f, vn_printf %.2f ms, write() %.2f ms)\n",
               kind, f.pace.middle(), GOAL, verdict(good), f.pace.rounds(), f.pace.lowest(), f.kit_ms.middle(),
               f.plain_ms.middle(), total, f.last_pace.middle(), a.pace.middle(), a.pace.lowest(), a.kit_ms.middle(),
               a.plain_ms.middle());
        met = met && good;
        printf("attached output, CPU per MiB, %s: door %.2fx write() in 64 KiB blocks with vn-attach attached "
               "(no goal of its own) (median of %d rounds, lowest %.2fx, highest %.2fx; door %.3f ms, write() "
               "%.3f ms a MiB, vn-attach %.3f ms a MiB of the door's in all the rounds, %lu frames in them on both "
               "kinds; nobody attached before: door %.2fx write(), %.3f ms a MiB)\n",
               kind, f.cpu_ratio.middle(), f.cpu_ratio.rounds(), f.cpu_ratio.lowest(), f.cpu_ratio.highest(),
               f.kit_cpu.middle(), f.plain_cpu.middle(), f.attach_cpu / (f.kit_cpu.rounds() * (total / 1048576.0)),
               burst_frames, a.cpu_ratio.middle(), a.kit_cpu.middle());
    }
    bool few = frames <= FRAMES_GOAL;
    double second_mib = sunk / 1048576.0;
    printf("attached output, console frames: %.0f a second during %.1f s of output on TCP loopback (goal <= %.0f) %s "
           "(%ld lines, %.0f MiB; CPU in it: door %.3f ms a MiB, vn-attach %.1f ms, %.2f%% of a core)\n",
           frames, seconds, FRAMES_GOAL, verdict(few), n, second_mib, second_ms / second_mib, second_attach_ms,
           100 * second_attach_ms / (seconds * 1e3));
    return met && few ? 0 : 1;
}
