// Times the quotation draw on a 50 MB QUOTES.TXT of short lines against
// `wc -l` on the same file, and prints the ratio on one line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/quote_file.h"
#include "bench/bench.h"

extern char **environ;

namespace {

using bench::now_ns;

const long FILE_BYTES = 50L * 1024 * 1024;

static quote_file file;
static quote_index checkpoints;
static char piece[81];

// Sayings of one to three lines of 20 to 70 letters, an empty line between,
// CR-less, starting with an empty line as a sysop's file would.
bool write_sample(const char *path)
{
    FILE *fp = fopen(path, "wb");
    if (!fp) return false;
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
            for (int k = 0; k < n; k++) line[k] = letters[next(sizeof letters - 1)];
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
    if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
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
    while (quote_read_piece(&file, piece) > 0 && strlen(piece) != 1) shown += (long)strlen(piece);
    quote_close(&file);
    return shown;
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

    double wc_best = 1e9, draw_best = 1e9;
    int64_t count = 0;
    long shown = 0;
    time_wc(path);  // both start from a warm page cache
    for (int i = 0; i < 5; i++) {
        double t = time_wc(path);
        if (t >= 0 && t < wc_best) wc_best = t;
        int64_t start = now_ns();
        shown += draw(path, &count);
        double took = (now_ns() - start) / 1e6;
        if (took < draw_best) draw_best = took;
    }
    unlink(path);
    if (wc_best >= 1e9) {
        printf("quote draw 50 MB: wc -l did not run (draw %.1f ms)\n", draw_best);
        return 1;
    }
    double ratio = draw_best / wc_best;
    printf("quote draw 50 MB: %.2fx wc -l (goal <= 4x) (draw %.1f ms, wc -l %.1f ms, %lld quotations, %ld bytes shown)\n",
           ratio, draw_best, wc_best, (long long)count, shown);
    return ratio <= 4 ? 0 : 1;
}
