// Room on the line for a caller who takes nothing: what plat_line_tx_now
// takes and refuses, what ends plat_line_wait_room, and how the line lets
// go at the end.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "posix/line_fixture.h"
#include "posix/posix_test.h"
#include "platform/posix/posix.h"

namespace {

using steady = std::chrono::steady_clock;

long ms_since(steady::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t0).count());
}

std::string piece_of(size_t n, size_t seq)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>('a' + (seq + i) % 26);
    return s;
}

// Everything the peer can read until it has `want` bytes or the line
// has been quiet for a second.
std::string read_some(int fd, size_t want)
{
    return read_up_to(fd, want, 1000);
}

struct room_test : socketpair_line {
    std::string queued;  // every byte the line took, in order

    void SetUp() override
    {
        make_pair();
        ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    }

    void TearDown() override
    {
        // The peer goes first, so the line's close does not wait out a
        // stalled drain.
        if (peer >= 0)
            close(peer);
        peer = -1;
        socketpair_line::TearDown();
    }

    // Offers pieces of PLAT_TX_WHOLE until the line refuses one while the
    // peer reads nothing (the socket full behind the ring).
    void fill(void)
    {
        size_t seq = 0;
        for (int refused = 0; refused < 50;) {
            std::string p = piece_of(PLAT_TX_WHOLE, seq++);
            int n = plat_line_tx_now(0, reinterpret_cast<const uint8_t *>(p.data()), static_cast<int>(p.size()));
            if (n == 0) {
                refused++;  // the writer may still be moving bytes into the socket
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                seq--;
                continue;
            }
            ASSERT_EQ(n, PLAT_TX_WHOLE);  // whole, or not at all
            queued += p;
        }
    }
};

TEST_F(room_test, a_full_line_refuses_pieces_whole)
{
    fill();
    ASSERT_GT(queued.size(), 100000u);
    // Short pieces fill the rest; the one refused is refused whole, as the
    // bytes the peer reads show.
    for (size_t seq = 0;; seq++) {
        std::string p = piece_of(10, seq);
        int n = plat_line_tx_now(0, reinterpret_cast<const uint8_t *>(p.data()), 10);
        if (n == 0)
            break;
        ASSERT_EQ(n, 10);
        queued += p;
        ASSERT_LT(seq, size_t{PLAT_TX_WHOLE});
    }
    std::string got = read_some(peer, queued.size());
    EXPECT_EQ(got.size(), queued.size());
    EXPECT_TRUE(got == queued);  // in order, and nothing of the refused piece
}

struct wake_case {
    const char *name;
    void (*act)(int peer);
    bool before_deadline;
};

TEST_F(room_test, waiting_for_room_ends_for_each_reason)
{
    const wake_case cases[] = {
        {"the caller reads", [](int peer) { read_some(peer, 400000); }, true},
        {"the caller types", [](int peer) { ASSERT_EQ(write(peer, "k", 1), 1); }, true},
        {"a hang-up signal", [](int) { kill(getpid(), SIGHUP); }, true},
        {"the caller goes", [](int peer) { shutdown(peer, SHUT_RDWR); }, true},
        {"nothing", [](int) {}, false},
    };
    for (const wake_case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        peer = ours = -1;
        queued.clear();
        SetUp();
        fill();
        std::thread actor([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            c.act(peer);
        });
        uint32_t deadline = plat_ticks() + (c.before_deadline ? 18 * 10 : 3);
        plat_line_wait_room(0, PLAT_TX_WHOLE, deadline);
        uint32_t back = plat_ticks();
        actor.join();
        if (c.before_deadline)
            EXPECT_GT(static_cast<int32_t>(deadline - back), 0);
        else
            EXPECT_GE(static_cast<int32_t>(back - deadline), 0);
    }
}

TEST_F(room_test, the_line_takes_everything_once_the_caller_is_gone)
{
    // After a hang-up signal, or once the caller's socket is gone, the line
    // says at once that the caller is gone: nothing waits for room.
    fill();
    raise(SIGHUP);
    EXPECT_EQ(plat_line_tx_now(0, reinterpret_cast<const uint8_t *>("bye"), 3), PLAT_TX_GONE);
    plat_line_wait_room(0, 3, plat_ticks() + 18 * 30);  // back at once, or the test would wait 30 s
    auto t0 = steady::now();
    plat_line_deinit(0);
    // Nothing is drained for a caller who is gone: not the 10 s a stalled
    // peer otherwise gets.
    EXPECT_LT(ms_since(t0), 2000);
}

TEST_F(room_test, lowering_dtr_lets_a_caller_who_takes_nothing_go_soon)
{
    fill();
    auto t0 = steady::now();
    plat_line_dtr(0, 0);
    long ms = ms_since(t0);
    EXPECT_LT(ms, 5000);  // well short of the 10 s a closing line waits
    EXPECT_FALSE(plat_line_status(0) & PLAT_STATUS_CARRIER);
    // The caller reads what went before the hang-up, then the end.
    std::string got = read_some(peer, queued.size() + 1);
    EXPECT_LE(got.size(), queued.size());
    EXPECT_TRUE(queued.compare(0, got.size(), got) == 0);
}

}  // namespace
