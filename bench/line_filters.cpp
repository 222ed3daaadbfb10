// The line's filters at work: 80-character lines through vn_printf with
// VN_TELNET=1 and VN_CHARSET=utf8 against the same lines without them, to
// a peer on a socketpair that reads and discards. Plain ASCII and CP437
// art (half its bytes box pieces), a 1 MiB burst and 16 MiB sustained;
// the two lines take turns run by run, medians of each.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "bench/line_bench.h"
#include "platform/posix/charset.h"

namespace {

using namespace bench;

const double GOAL = 0.5;

// COM1 on `fd`, with the filters or without; the telnet opening the
// filtered line sends is read off before any timing.
bool open_line(int fd, int peer, bool filters)
{
    plat_line_deinit(0);
    std::string conf = "fd:" + std::to_string(fd);
    setenv("FOSSIL_COM1", conf.c_str(), 1);
    if (filters) {
        setenv("VN_TELNET", "1", 1);
        setenv("VN_CHARSET", "utf8", 1);
    } else {
        unsetenv("VN_TELNET");
        unsetenv("VN_CHARSET");
    }
    if (plat_line_init(0) != PLAT_DRIVER_PRESENT) return false;
    plat_line_charset(0, PLAT_EMU_ANSI);
    return !filters || receive(peer, 15) > 0;
}

// One run on the line open now: ms from the first vn_printf to the last
// byte's arrival, -1 when some did not come.
double run_ms(int peer, const char *text, long lines, long wire_bytes)
{
    return bench::run_ms(peer, wire_bytes, [&] {
        for (long i = 0; i < lines; i++) vn_printf("%s", text);
    });
}

struct figure {
    double plain_ms, filtered_ms;
};

figure measure(int plain[2], int filtered[2], const char *text, long lines, int runs)
{
    uint8_t utf8[POSIX_CHARSET_UTF8_ROOM(LINE_BYTES)];
    long utf8_bytes = static_cast<long>(
        posix_charset_to_utf8(reinterpret_cast<const uint8_t *>(text), LINE_BYTES, utf8));
    std::vector<double> p, f;
    for (int run = 0; run < runs; run++) {
        if (!open_line(plain[1], plain[0], false)) return {-1, -1};
        double a = run_ms(plain[0], text, lines, lines * LINE_BYTES);
        if (!open_line(filtered[1], filtered[0], true)) return {-1, -1};
        double b = run_ms(filtered[0], text, lines, lines * utf8_bytes);
        if (a < 0 || b < 0) return {-1, -1};
        p.push_back(a);
        f.push_back(b);
    }
    return {median(p), median(f)};
}

bool report(const char *what, figure fig, int runs, long bytes)
{
    if (fig.filtered_ms <= 0 || fig.plain_ms <= 0) {
        printf("line filters, %s: a peer did not receive all bytes (goal >= %.1f)\n", what, GOAL);
        return false;
    }
    double ratio = fig.plain_ms / fig.filtered_ms;
    printf("line filters, %s: telnet + UTF-8 at %.2f of the plain line's throughput (goal >= %.1f) "
           "(median of %d: %.2f ms filtered, %.2f ms plain, for %ld bytes from the kit)\n",
           what, ratio, GOAL, runs, fig.filtered_ms, fig.plain_ms, bytes);
    return ratio >= GOAL;
}

}  // namespace

int main()
{
    // 78 characters and CR LF; '@' is the kit's colour code, so none here.
    static char ascii[LINE_BYTES + 1], art[LINE_BYTES + 1];
    static const char pieces[] = "\xc9\xcd\xbb\xba\xb0\xb1\xb2\xdb";
    for (int i = 0; i < LINE_BYTES - 2; i++) {
        ascii[i] = static_cast<char>('A' + i % 26);
        art[i] = i % 2 ? pieces[i / 2 % 8] : static_cast<char>('a' + i % 26);
    }
    for (char *t : {ascii, art}) {
        t[LINE_BYTES - 2] = '\r';
        t[LINE_BYTES - 1] = '\n';
    }

    int plain[2], filtered[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, plain) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, filtered) != 0) {
        printf("line filters: no socketpair (goal >= %.1f)\n", GOAL);
        return 1;
    }
    kit_on_line(plain[1], -1);  // the kit's own inactivity timeout

    const long burst_lines = (1L << 20) / LINE_BYTES, sustained_lines = (16L << 20) / LINE_BYTES;
    const int burst_runs = 31, sustained_runs = 21;
    bool met = true;
    struct {
        const char *what;
        const char *text;
        long lines;
        int runs;
    } cases[] = {
        {"ASCII, 1 MiB burst", ascii, burst_lines, burst_runs},
        {"ASCII, 16 MiB sustained", ascii, sustained_lines, sustained_runs},
        {"CP437 art, 1 MiB burst", art, burst_lines, burst_runs},
        {"CP437 art, 16 MiB sustained", art, sustained_lines, sustained_runs},
    };
    for (const auto &c : cases) {
        figure f = measure(plain, filtered, c.text, c.lines, c.runs);
        met = report(c.what, f, c.runs, c.lines * LINE_BYTES) && met;
    }
    plat_line_deinit(0);
    return met ? 0 : 1;
}
