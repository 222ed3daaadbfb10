// The line when the OS fails it: each read or write error a real line can
// give, injected once through the line's system-call table, and what the
// kit then sees of the line.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "posix/posix_test.h"
#include "platform/posix/posix.h"

namespace {

// Which call of the kind fails (counted from 0), and how.
std::atomic<int> calls{0};
int fail_at = -1;
int fail_errno = 0;  // 0: a short count instead of an error

ssize_t faulty_writev(int fd, const struct iovec *iov, int count)
{
    if (calls++ != fail_at)
        return writev(fd, iov, count);
    if (fail_errno == 0) {
        struct iovec half = {iov[0].iov_base, (iov[0].iov_len + 1) / 2};
        return writev(fd, &half, 1);
    }
    errno = fail_errno;
    return -1;
}

ssize_t faulty_read(int fd, void *buf, size_t len)
{
    if (calls++ != fail_at)
        return read(fd, buf, len);
    errno = fail_errno;
    return -1;
}

bool has(uint16_t bit)
{
    return (plat_line_status(0) & bit) != 0;
}

struct fault_test : ::testing::Test {
    int ours = -1, peer = -1;

    // The table is set before the line (and its writer thread) starts.
    void open_with(const posix_syscalls &sys, int errno_value)
    {
        calls = 0;
        fail_at = 0;
        fail_errno = errno_value;
        posix_sys = sys;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ours = sv[0];
        peer = sv[1];
        setenv("FOSSIL_COM1", ("fd:" + std::to_string(ours)).c_str(), 1);
        posix_fds_note_given_again();  // as if the door had been started with it
        ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    }

    void close_line(void)
    {
        plat_line_deinit(0);  // joins the writer before the table goes back
        posix_sys = posix_sys_system;
        if (ours >= 0)
            close(ours);
        if (peer >= 0)
            close(peer);
        ours = peer = -1;
        unsetenv("FOSSIL_COM1");
    }

    void TearDown() override { close_line(); }

    std::string peer_reads(size_t want)
    {
        std::string got;
        char buf[256];
        while (got.size() < want) {
            struct pollfd pfd = {peer, POLLIN, 0};
            if (poll(&pfd, 1, 5000) <= 0)
                break;
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

struct write_case {
    const char *name;
    int errno_value;
    bool caller_stays;
};

TEST_F(fault_test, a_failed_write)
{
    // clang-format off
    const write_case cases[] = {
        {"interrupted", EINTR, true},
        {"full", EAGAIN, true},
        {"short count", 0, true},
        {"broken pipe", EPIPE, false},
        {"reset", ECONNRESET, false},
        {"tty gone", EIO, false},
        {"anything else", ENOSPC, false},
    };
    // clang-format on
    const std::string text = "0123456789";
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.name);
        posix_syscalls sys = posix_sys_system;
        sys.writev = faulty_writev;
        open_with(sys, c.errno_value);
        line_send(0, text);
        if (c.caller_stays) {
            EXPECT_EQ(peer_reads(text.size()), text);  // all of it, in order
            EXPECT_TRUE(has(PLAT_STATUS_CARRIER));
        } else {
            EXPECT_TRUE(eventually([] { return !has(PLAT_STATUS_CARRIER); }));
            line_send(0, "x", 1);  // dropped, no wait
        }
        close_line();
    }
}

struct read_case {
    const char *name;
    int errno_value;
    bool caller_stays;
};

TEST_F(fault_test, a_failed_read)
{
    const read_case cases[] = {
        {"interrupted", EINTR, true},
        {"nothing yet", EAGAIN, true},
        {"tty gone", EIO, false},
        {"reset", ECONNRESET, false},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.name);
        posix_syscalls sys = posix_sys_system;
        sys.read = faulty_read;
        open_with(sys, c.errno_value);
        ASSERT_EQ(write(peer, "k", 1), 1);
        if (c.caller_stays) {
            EXPECT_TRUE(has(PLAT_STATUS_CARRIER));
            EXPECT_TRUE(eventually([] { return has(PLAT_STATUS_DATA); }));  // on the next look
            EXPECT_EQ(plat_line_rx(0), 'k');
        } else {
            EXPECT_FALSE(has(PLAT_STATUS_CARRIER));
        }
        close_line();
    }
}

}  // namespace
