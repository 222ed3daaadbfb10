// The caller's line while the sysop watches: the kit here, with the real
// vn-attach attached to it on a pty whose other end a thread drains, times
// a 1 MiB burst of 80-character lines through vn_printf against plain
// write() of the same bytes in 4 KiB blocks (the two taking turns, medians
// of each; the line's own goal); then counts the frames the console got in
// a second of output without a pause.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/line_bench.h"
#include "platform/posix/posix.h"

namespace {

using namespace bench;

const double GOAL = 0.5;
const double FRAMES_GOAL = 100;
const int RUNS = 31;

char text[LINE_BYTES + 1];

// vn-attach 1 on a new pty, its output read and thrown away by a thread.
pid_t start_vn_attach(const std::string &run, int *master)
{
    std::string bin = VN_QUOTES_BIN;
    bin = bin.substr(0, bin.rfind('/') + 1) + "vn-attach";
    int slave;
    struct winsize ws = {25, 80, 0, 0};
    if (openpty(master, &slave, nullptr, nullptr, &ws) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        for (int fd = 3; fd < 1024; fd++) close(fd);
        setenv("VN_RUN_DIR", run.c_str(), 1);
        execl(bin.c_str(), "vn-attach", "1", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(slave);
    return pid;
}

}  // namespace

int main()
{
    fill_line(text);

    char tmpl[] = "/tmp/vn_bench_XXXXXX";
    int plain[2], kit[2];
    if (!mkdtemp(tmpl) || socketpair(AF_UNIX, SOCK_STREAM, 0, plain) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM, 0, kit) != 0) {
        printf("attached output: no directory or socketpair (goal >= %.1f)\n", GOAL);
        return 1;
    }
    std::string run = std::string(tmpl) + "/run";
    setenv("VN_RUN_DIR", run.c_str(), 1);
    if (!start_kit(kit[1], -1)) {
        printf("attached output: the line did not open (goal >= %.1f)\n", GOAL);
        return 1;
    }
    const long lines = (1L << 20) / LINE_BYTES, total = lines * LINE_BYTES;
    std::vector<char> blocks(static_cast<size_t>(total));
    for (long i = 0; i < total; i++) blocks[static_cast<size_t>(i)] = text[i % LINE_BYTES];
    // The three side by side: write(), the kit alone, the kit watched.
    auto measure = [&](std::vector<double> *plain_ms, std::vector<double> *kit_ms) {
        for (int r = 0; r < RUNS; r++) {
            double p = run_ms(plain[0], total, [&] {
                for (long off = 0; off < total;) {
                    ssize_t w =
                        write(plain[1], blocks.data() + off, static_cast<size_t>(std::min(total - off, 4096L)));
                    if (w <= 0) return;
                    off += w;
                }
            });
            double k = run_ms(kit[0], total, [&] {
                for (long i = 0; i < lines; i++) vn_printf("%s", text);
            });
            if (p <= 0 || k <= 0) return false;
            plain_ms->push_back(p);
            kit_ms->push_back(k);
        }
        return true;
    };
    std::vector<double> alone_plain, alone_kit;
    bool ok = measure(&alone_plain, &alone_kit);

    int master = -1;
    pid_t attach = start_vn_attach(run, &master);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[65536];
        while (!stop && read(master, buf, sizeof buf) > 0) {
        }
    });
    for (int i = 0; i < 500 && !posix_attach_attached(); i++) plat_wait(plat_ticks() + 1);
    if (!posix_attach_attached()) {
        printf("attached output: vn-attach did not attach (goal >= %.1f)\n", GOAL);
        return 1;
    }

    std::vector<double> plain_ms, kit_ms;
    ok = ok && measure(&plain_ms, &kit_ms) && posix_attach_attached();

    // A second of output without a pause: the frames the console got.
    std::thread sink([&] {
        char buf[65536];
        while (read(kit[0], buf, sizeof buf) > 0) {
        }
    });
    unsigned long frames0 = posix_attach_frames();
    int64_t t0 = now_ns();
    long n = 0;
    while (now_ns() - t0 < 1000000000) vn_printf("line %ld %s", n++, text);
    double seconds = (now_ns() - t0) / 1e9;
    double frames = (posix_attach_frames() - frames0) / seconds;
    bool still = posix_attach_attached();
    plat_line_deinit(0);
    shutdown(kit[1], SHUT_WR);  // the sink reads the end
    sink.join();

    stop = true;
    kill(attach, SIGTERM);
    waitpid(attach, nullptr, 0);
    close(master);
    drain.join();
    remove_dir(tmpl, "attached output");

    if (!ok || !still) {
        printf("attached output: a run failed or vn-attach went away (goal >= %.1f)\n", GOAL);
        return 1;
    }
    double ratio = median(plain_ms) / median(kit_ms);
    printf("attached output, 1 MiB burst: %.2f of write() in 4 KiB blocks with vn-attach attached (goal >= %.1f) "
           "(median of %d: vn_printf %.2f ms, write() %.2f ms for %ld bytes; nobody attached before: %.2f of "
           "write(), vn_printf %.2f ms, write() %.2f ms)\n",
           ratio, GOAL, RUNS, median(kit_ms), median(plain_ms), total, median(alone_plain) / median(alone_kit),
           median(alone_kit), median(alone_plain));
    printf("attached output, console frames: %.0f a second during %.1f s of output (goal <= %.0f) (%ld lines)\n",
           frames, seconds, FRAMES_GOAL, n);
    return ratio >= GOAL && frames <= FRAMES_GOAL ? 0 : 1;
}
