// COM1 on one end of a socketpair, the test holding the other: what the
// tests of the real line start from, and the state each leaves behind
// undone (the line, its descriptors, the variables that named it, a
// hang-up or a signal's wake-up), so that no test is the next one's input.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix.h"

// What the peer reads until it has `want` bytes, the other end closes, or
// the line has been quiet for `quiet_ms`.
inline std::string read_up_to(int fd, size_t want, int quiet_ms)
{
    std::string got;
    char buf[65536];
    while (got.size() < want) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, quiet_ms) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A TCP connection on the loopback, as a BBS's caller comes: `*caller` the
// connecting end, `*door` the accepted one; false when there is none.
inline bool tcp_pair(int *caller, int *door)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
    *caller = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
    ok = ok && *caller >= 0 && connect(*caller, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    *door = ok ? accept(listener, nullptr, nullptr) : -1;
    if (listener >= 0)
        close(listener);
    return *door >= 0;
}

struct socketpair_line : ::testing::Test {
    int ours = -1, peer = -1;

    // The pair, and FOSSIL_COM1 naming the kit's end; the line not yet open.
    void make_pair(int type = SOCK_STREAM)
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, type, 0, sv), 0);
        ours = sv[0];
        peer = sv[1];
        setenv("FOSSIL_COM1", ("fd:" + std::to_string(ours)).c_str(), 1);
        posix_fds_note_given_again();  // as if the door had been started with it
    }

    void TearDown() override
    {
        plat_line_deinit(0);
        if (ours >= 0)
            close(ours);
        if (peer >= 0)
            close(peer);
        unsetenv("FOSSIL_COM1");
        unsetenv("FOSSIL_COM2");
        unsetenv("VN_TELNET");
        unsetenv("VN_CHARSET");
        posix_hangup = 0;
        posix_line_dropped = 0;
        posix_wake_drain();
    }
};
