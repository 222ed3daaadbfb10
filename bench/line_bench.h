// What the benchmarks of the caller's line share: the 80-character line
// they send, the two kinds of line (TCP loopback, as a caller's telnet
// connection comes, and a Unix socketpair), write() in 64 KiB blocks as
// the plain sender, and a peer on the other end that reads and discards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/bench.h"

namespace bench {

const int LINE_BYTES = 80;

// What a plain program writes at a time: as much as the kit's writer
// hands the kernel in one writev() of a burst, and more.
const long WRITE_BLOCK = 65536;

// 78 characters and CR LF; '@' is the kit's colour code, so none here.
inline void fill_line(char *text)
{
    for (int i = 0; i < LINE_BYTES - 2; i++)
        text[i] = static_cast<char>('A' + i % 26);
    text[LINE_BYTES - 2] = '\r';
    text[LINE_BYTES - 1] = '\n';
}

enum line_kind { tcp_line, unix_line };
const line_kind LINE_KINDS[] = {tcp_line, unix_line};

inline const char *kind_name(line_kind kind)
{
    return kind == tcp_line ? "TCP loopback" : "Unix socket";
}

// A connected pair of the kind, both ends closed on exec: ends[0] the
// caller's, ends[1] the door's (for TCP the accepted connection, as a BBS
// hands it to the door). False when there is none.
inline bool make_line(line_kind kind, int ends[2])
{
    if (kind == unix_line)
        return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = server >= 0 && bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              listen(server, 1) == 0 && getsockname(server, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
    int caller = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && caller >= 0 && connect(caller, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    int door = ok ? accept4(server, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (server >= 0)
        close(server);
    if (door < 0) {
        if (caller >= 0)
            close(caller);
        return false;
    }
    ends[0] = caller;
    ends[1] = door;
    return true;
}

// `total` bytes of `data` with write() in WRITE_BLOCK blocks; false when
// one failed.
inline bool write_blocks(int fd, const char *data, long total)
{
    for (long off = 0; off < total;) {
        long n = total - off < WRITE_BLOCK ? total - off : WRITE_BLOCK;
        ssize_t w = write(fd, data + off, static_cast<size_t>(n));
        if (w <= 0)
            return false;
        off += w;
    }
    return true;
}

// `lines` lines of the kit's size, `text`, as a string for write_blocks.
inline std::string repeat_line(const char *text, long lines)
{
    std::string s;
    s.reserve(static_cast<size_t>(lines * LINE_BYTES));
    for (long i = 0; i < lines; i++)
        s.append(text, LINE_BYTES);
    return s;
}

// The kit's line on COM1 is `fd` from now on (the line open before is
// closed first); true when it opened. The kit must be set up already
// (kit_on_line).
inline bool reopen_kit_line(int fd)
{
    plat_line_deinit(0);
    std::string conf = "fd:" + std::to_string(fd);
    setenv("FOSSIL_COM1", conf.c_str(), 1);
    posix_fds_note_given_again();  // made here, as if the door had been started with it
    return kit_line_open();
}

// Reads until `want` bytes have come; the moment the last one arrived, or
// -1 when the line ended first.
inline int64_t receive(int fd, long want)
{
    static char buf[65536];
    long got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return -1;
        got += n;
    }
    return now_ns();
}

// One run's times from its start, in ms: when the sender was done (its
// last call returned, the bytes left on their way in buffers) and when the
// last byte arrived at the peer; -1 when some did not come.
struct timing {
    double done_ms = -1, last_ms = -1;
    bool ok() const { return done_ms >= 0 && last_ms >= 0; }
};

// One run: `send` writes `total` bytes to the line, the peer counts them.
template <typename Send> timing time_run(int peer, long total, Send send)
{
    std::atomic<int64_t> arrived{0};
    std::thread reader([&] { arrived = receive(peer, total); });
    int64_t start = now_ns();
    send();
    int64_t done = now_ns();
    reader.join();
    timing t;
    if (arrived >= 0) {
        t.done_ms = (done - start) / 1e6;
        t.last_ms = (arrived - start) / 1e6;
    }
    return t;
}

}  // namespace bench
