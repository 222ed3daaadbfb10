// The descriptor a drop file names for the caller: kept only when it is an
// open stream socket, and only while it still is one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/line/line_handle.h"
#include "platform/posix/posix.h"

namespace {

struct pair_of {
    int fd[2] = {-1, -1};
    ~pair_of()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

}  // namespace

TEST(LineHandle, OnlyAnOpenStreamSocketIsKept)
{
    pair_of stream, datagram, seqpacket, pipe_ends, pty;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, stream.fd), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram.fd), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, seqpacket.fd), 0);
    ASSERT_EQ(pipe(pipe_ends.fd), 0);
    ASSERT_EQ(openpty(&pty.fd[0], &pty.fd[1], nullptr, nullptr, nullptr), 0);
    // TCP on the loopback: one listening, one connected, one never connected.
    int listening = socket(AF_INET, SOCK_STREAM, 0), unconnected = socket(AF_INET, SOCK_STREAM, 0);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_len = sizeof at;
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr *>(&at), &at_len), 0);
    ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    int accepted = accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    int closed = dup(stream.fd[0]);
    ASSERT_GE(closed, 0);
    close(closed);
    int regular = open("/proc/self/exe", O_RDONLY);
    ASSERT_GE(regular, 0);
    struct Case {
        const char *what;
        int handle, kept;
    } cases[] = {
        {"a unix stream socket", stream.fd[1], stream.fd[1]},
        {"a connected TCP socket", tcp, tcp},
        {"the accepted end of it", accepted, accepted},
        {"a listening TCP socket", listening, -1},
        {"a TCP socket never connected", unconnected, -1},
        {"a datagram socket", datagram.fd[1], -1},
        {"a seqpacket socket", seqpacket.fd[1], -1},
        {"a pipe", pipe_ends.fd[0], -1},
        {"a pty", pty.fd[1], -1},
        {"a regular file", regular, -1},
        {"a closed descriptor", closed, -1},
        {"no handle", -1, -1},
        {"a number no descriptor has", 1 << 30, -1},
    };
    // As if the door had been started with them all.
    posix_fds_note_given_again();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plat_line_offer_handle(0, stream.fd[0], 0);  // a good offer first: each case replaces it
        plat_line_offer_handle(0, c.handle, 0);
        EXPECT_EQ(posix_line_offered_fd(0), c.kept);
    }
    for (int fd : {tcp, accepted, listening, unconnected, regular})
        close(fd);
}

TEST(LineHandle, PortsAreApartAndTheNumberIsLookedAtAgain)
{
    pair_of a, b;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a.fd), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b.fd), 0);
    posix_fds_note_given_again();
    plat_line_offer_handle(0, -1, 0);
    plat_line_offer_handle(1, a.fd[1], 0);
    EXPECT_EQ(posix_line_offered_fd(0), -1);
    EXPECT_EQ(posix_line_offered_fd(1), a.fd[1]);
    for (int port : {-1, 8, 1000}) {
        plat_line_offer_handle(port, b.fd[1], 0);  // no such port: nothing kept, nothing broken
        EXPECT_EQ(posix_line_offered_fd(port), -1);
    }
    EXPECT_EQ(posix_line_offered_fd(1), a.fd[1]);
    // Closed after the offer, and the number given to a pipe: no socket now.
    int fd = a.fd[1];
    close(fd);
    a.fd[1] = -1;
    EXPECT_EQ(posix_line_offered_fd(1), -1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    if (p[0] != fd && p[1] != fd) {
        ASSERT_EQ(dup2(p[0], fd), fd);
        EXPECT_EQ(posix_line_offered_fd(1), -1);
        close(fd);
    }
    close(p[0]);
    close(p[1]);
    plat_line_offer_handle(1, -1, 0);
}

// A connected stream socket made after the process began is one of the
// door's own (a vn-attach connection, say), never the caller's line: the
// drop file's handle and FOSSIL_COM1=fd:N alike refuse it.
TEST(LineHandle, ADescriptorTheProcessOpenedItselfIsRefused)
{
    posix_fds_note_given_again();
    pair_of own;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, own.fd), 0);
    plat_line_offer_handle(0, own.fd[0], 0);
    EXPECT_EQ(posix_line_offered_fd(0), -1);
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(own.fd[0])).c_str(), 1);
    EXPECT_EQ(plat_line_init(0), 0);
    unsetenv("FOSSIL_COM1");
    // Taken as given, the very same socket is a line.
    posix_fds_note_given_again();
    plat_line_offer_handle(0, own.fd[0], 0);
    EXPECT_EQ(posix_line_offered_fd(0), own.fd[0]);
    plat_line_offer_handle(0, -1, 0);
}
