// Times the quotation draw on a 50 MB QUOTES.TXT of short lines against
// `wc -l` on the same file, and prints the ratio on one line. Beside it, the
// count pass done plainly, piece by piece through quote_read_piece: the
// least a draw without the block scanner would cost, which is why the
// scanner is kept (its counts must agree, too).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "app/quote_file.h"
#include "bench/bench.h"

extern char **environ;

namespace {

using bench::now_ns;

const long FILE_BYTES = 50L * 1024 * 1024;
const int RUNS = 21;

static quote_file file;
static quote_index checkpoints;
static char piece[81];

// Sayings of one to three lines of 20 to 70 letters, an empty line between,
// CR-less, starting with an empty line as a sysop's file would.
bool write_sample(const char *path)
{
    FILE *fp = fopen(path, "wb");
    if (!fp)
        return false;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz    ,.";
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    char line[80];
    long written = 0;
    fputc('\n', fp);
    written++;
    while (written < FILE_BYTES) {
        int lines = 1 + (int)next(3);
        for (int i = 0; i < lines; i++) {
            int n = 20 + (int)next(51);
            for (int k = 0; k < n; k++)
                line[k] = letters[next(sizeof letters - 1)];
            line[n] = '\n';
            fwrite(line, 1, n + 1, fp);
            written += n + 1;
        }
        fputc('\n', fp);
        written++;
    }
    return fclose(fp) == 0;
}

double time_wc(const char *path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char *argv[] = {(char *)"wc", (char *)"-l", (char *)path, nullptr};
    int64_t start = now_ns();
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) == 0)
        waitpid(pid, &status, 0);
    double took = (now_ns() - start) / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? took : -1;
}

// The door's part between the two file opens and the output: count, draw,
// skip, read the quotation. Returns the bytes of the quotation.
long draw(const char *path, int64_t *count)
{
    quote_open(&file, path);
    *count = quote_count(&file, &checkpoints);
    quote_close(&file);
    int64_t line_num = quote_draw(*count);
    quote_open(&file, path);
    quote_skip(&file, &checkpoints, line_num);
    long shown = 0;
    while (quote_read_piece(&file, piece) > 0 && strlen(piece) != 1)
        shown += (long)strlen(piece);
    quote_close(&file);
    return shown;
}

// The count as the door's loop reads it, one piece at a time.
int64_t plain_count(const char *path)
{
    int64_t count = 0;
    quote_open(&file, path);
    while (quote_read_piece(&file, piece) > 0)
        count += strlen(piece) == 1;
    quote_close(&file);
    return count;
}

}  // namespace

int main(int argc, char *argv[])
{
    const char *dir = argc > 1 ? argv[1] : "/tmp";
    char path[4096];
    snprintf(path, sizeof path, "%s/quote_draw_%d.txt", dir, (int)getpid());
    if (!write_sample(path)) {
        printf("quote draw 50 MB: cannot write %s\n", path);
        return 1;
    }
    quote_srand((uint32_t)time(nullptr));

    std::vector<double> wc_ms, draw_ms, plain_ms;
    int64_t count = 0, plain = 0;
    long shown = 0;
    bool agree = true;
    time_wc(path);  // all start from a warm page cache
    for (int i = 0; i < RUNS; i++) {
        double t = time_wc(path);
        if (t >= 0)
            wc_ms.push_back(t);
        int64_t start = now_ns();
        shown += draw(path, &count);
        draw_ms.push_back((now_ns() - start) / 1e6);
        start = now_ns();
        plain = plain_count(path);
        plain_ms.push_back((now_ns() - start) / 1e6);
        agree = agree && plain == count;
    }
    unlink(path);
    if (wc_ms.size() < RUNS) {
        printf("quote draw 50 MB: wc -l did not run (goal <= 4x wc -l) (draw %.1f ms)\n", bench::median(draw_ms));
        return 1;
    }
    if (!agree) {
        printf("quote draw 50 MB: the scanner counts %lld quotations, piece by piece %lld (goal <= 4x wc -l)\n",
               (long long)count, (long long)plain);
        return 1;
    }
    double wc = bench::median(wc_ms), took = bench::median(draw_ms), plain_took = bench::median(plain_ms);
    double ratio = took / wc;
    printf("quote draw 50 MB: %.2fx wc -l (goal <= 4x) %s (draw %.1f ms, wc -l %.1f ms, median of %d; %lld quotations, "
           "%ld bytes shown; the count pass alone piece by piece %.1f ms, %.2fx wc -l)\n",
           ratio, bench::verdict(ratio <= 4), took, wc, RUNS, (long long)count, shown, plain_took, plain_took / wc);
    return ratio <= 4 ? 0 : 1;
}
