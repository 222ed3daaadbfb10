// What the benchmarks of the caller's line share: the 80-character line
// they send, and a peer on the other end that reads and discards.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <unistd.h>

#include "bench/bench.h"

namespace bench {

const int LINE_BYTES = 80;

// 78 characters and CR LF; '@' is the kit's colour code, so none here.
inline void fill_line(char *text)
{
    for (int i = 0; i < LINE_BYTES - 2; i++) text[i] = static_cast<char>('A' + i % 26);
    text[LINE_BYTES - 2] = '\r';
    text[LINE_BYTES - 1] = '\n';
}

// Reads until `want` bytes have come; the moment the last one arrived, or
// -1 when the line ended first.
inline int64_t receive(int fd, long want)
{
    static char buf[65536];
    long got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return -1;
        got += n;
    }
    return now_ns();
}

// One run: `send` writes `total` bytes to the line, the peer counts them;
// ms from the start to the last byte's arrival, -1 when some did not come.
template <typename Send> double run_ms(int peer, long total, Send send)
{
    std::atomic<int64_t> done{0};
    std::thread reader([&] { done = receive(peer, total); });
    int64_t start = now_ns();
    send();
    reader.join();
    return done < 0 ? -1 : (done - start) / 1e6;
}

}  // namespace bench
