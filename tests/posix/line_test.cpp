// The caller's line for real: socketpairs and ptys behind FOSSIL_COM1,
// the transmit buffer and its writer, carrier, purge, DTR, and plat_wait
// on the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "posix/line_fixture.h"
#include "posix/posix_test.h"
#include "platform/posix/posix.h"

namespace {

// Reads until `want` bytes came, the peer ended, or five quiet seconds.
std::string read_bytes(int fd, size_t want)
{
    return read_up_to(fd, want, 5000);
}

std::string pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

void send(const std::string &bytes)
{
    line_send(0, bytes);
}

bool has(uint16_t bit)
{
    return (plat_line_status(0) & bit) != 0;
}

struct line_test : socketpair_line {
    void open_pair(int type = SOCK_STREAM)
    {
        make_pair(type);
        ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    }
};

TEST_F(line_test, bytes_arrive_in_order)
{
    open_pair();
    // More than the buffer and the socket hold, so the kit waits for room;
    // pieces of every size against the kit's staging area (4 KiB) and the
    // buffer (128 KiB), so each way in takes its turn.
    const size_t sizes[] = {1, 79, 4095, 4096, 4097, 13, 65536, 200000, 80, 3000, 131072, 7};
    const std::string data = pattern(2000000);
    std::string got;
    std::thread reader([&] { got = read_bytes(peer, data.size()); });
    for (size_t pos = 0, i = 0; pos < data.size(); i++) {
        size_t piece = std::min(sizes[i % std::size(sizes)], data.size() - pos);
        send(data.substr(pos, piece));
        pos += piece;
    }
    reader.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

// A packet socket keeps each write() apart, so its reads count writes.
std::vector<size_t> write_sizes(int fd, size_t total)
{
    std::vector<size_t> sizes;
    size_t got = 0;
    std::vector<char> buf(1 << 20);
    while (got < total) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0)
            break;
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        sizes.push_back(static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    return sizes;
}

TEST_F(line_test, small_pieces_leave_in_few_large_writes)
{
    open_pair(SOCK_SEQPACKET);
    const int pieces = 1000;
    const std::string piece(80, 'q');
    for (int i = 0; i < pieces; i++)
        send(piece);
    plat_line_deinit(0);
    std::vector<size_t> sizes = write_sizes(peer, pieces * piece.size());
    size_t total = 0;
    for (size_t n : sizes)
        total += n;
    EXPECT_EQ(total, pieces * piece.size());
    EXPECT_LT(sizes.size(), static_cast<size_t>(pieces / 4));
}

TEST_F(line_test, a_burst_leaves_in_writes_of_16_kib_and_more_while_the_peer_reads)
{
#if defined(__SANITIZE_THREAD__)
    // How the writes fall depends on how often the kit's thread pauses for
    // 100 us, which ThreadSanitizer's slowdown decides; the other builds
    // check it.
    GTEST_SKIP() << "write sizes depend on timing that ThreadSanitizer distorts";
#endif
    // Lines as a door makes them, with the peer taking them as they come:
    // a writer that sent what it found each time would send a line or a
    // few at a time. The kit's thread may be preempted now and then (the
    // writer then sends what there is), hence the allowance for a few.
    open_pair(SOCK_SEQPACKET);
    const size_t lines = 13107;
    const std::string line(80, 'b');
    std::vector<size_t> sizes;
    std::thread reader([&] { sizes = write_sizes(peer, lines * line.size()); });
    for (size_t i = 0; i < lines; i++)
        send(line);
    reader.join();
    size_t total = 0, small = 0;
    for (size_t i = 0; i < sizes.size(); i++) {
        total += sizes[i];
        small += i + 1 < sizes.size() && sizes[i] < 16384;
    }
    EXPECT_EQ(total, lines * line.size());
    EXPECT_LE(sizes.size(), 2 * total / 16384 + 1) << small << " writes under 16 KiB";
    EXPECT_LE(small, sizes.size() / 4);
}

TEST_F(line_test, a_tcp_caller_socket_sends_at_once_while_held_and_is_given_back_as_found)
{
    // Nagle's wait for a delayed acknowledgement held a trickle of lines
    // for 40 ms; the BBS gets its socket back with its own setting.
    ASSERT_TRUE(tcp_pair(&peer, &ours));
    auto nodelay = [&] {
        int on = -1;
        socklen_t size = sizeof on;
        EXPECT_EQ(getsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
        return on;
    };
    ASSERT_EQ(nodelay(), 0);
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(ours)).c_str(), 1);
    posix_fds_note_given_again();
    ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    EXPECT_NE(nodelay(), 0);
    send("hello");
    EXPECT_EQ(read_bytes(peer, 5), "hello");
    plat_line_deinit(0);
    EXPECT_EQ(nodelay(), 0);
}

TEST_F(line_test, a_lone_byte_leaves_without_more_coming)
{
    open_pair();
    send("!");
    EXPECT_EQ(read_bytes(peer, 1), "!");
}

TEST_F(line_test, the_end_of_a_burst_leaves_without_more_coming)
{
    // The writer is still waiting for more when the kit stops; the last
    // bytes sit in the kit's staging area.
    open_pair();
    const std::string data = pattern(300001);
    std::string got;
    std::thread reader([&] { got = read_bytes(peer, data.size()); });
    for (size_t pos = 0; pos < data.size(); pos += 80)
        send(data.substr(pos, 80));
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST_F(line_test, every_lone_byte_leaves_while_the_writer_comes_and_goes)
{
    // Each byte finds the writer going to sleep, asleep or just awake: a
    // wake-up lost on the way would leave one in the buffer.
    open_pair();
    for (int i = 0; i < 3000; i++) {
        const char byte = static_cast<char>('a' + i % 26);
        line_send(0, &byte, 1);
        ASSERT_EQ(read_bytes(peer, 1), std::string(1, byte)) << i;
    }
}

TEST_F(line_test, the_writer_serves_again_after_a_stop_and_in_a_forked_child)
{
    open_pair();
    send("first");
    plat_line_deinit(0);
    ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    send(" second");
    EXPECT_EQ(read_bytes(peer, 12), "first second");
    plat_line_deinit(0);
    pid_t pid = fork();
    if (pid == 0) {
        // The parent's writer did not come along: the child's line has one of its own.
        if (plat_line_init(0) != PLAT_DRIVER_PRESENT)
            _exit(1);
        send(" child");
        plat_line_deinit(0);
        _exit(0);
    }
    EXPECT_EQ(read_bytes(peer, 6), " child");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(line_test, received_bytes_come_one_at_a_time)
{
    open_pair();
    const std::string data = pattern(1500);  // more than the read-ahead holds
    ASSERT_EQ(write(peer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    std::string got;
    while (has(PLAT_STATUS_DATA))
        got += static_cast<char>(plat_line_rx(0));
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(has(PLAT_STATUS_CARRIER));
}

TEST_F(line_test, peer_closing_drops_carrier)
{
    open_pair();
    EXPECT_TRUE(has(PLAT_STATUS_CARRIER));
    close(peer);
    peer = -1;
    EXPECT_TRUE(eventually([] { return !has(PLAT_STATUS_CARRIER); }));
}

TEST_F(line_test, writing_to_a_vanished_peer_drops_carrier_and_lives)
{
    open_pair();
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    shutdown(peer, SHUT_RD);  // our writes now fail with EPIPE, our reads do not end
    send("hello?");
    EXPECT_TRUE(eventually([] { return !has(PLAT_STATUS_CARRIER); }));
    send("more for nobody");  // dropped at once, no wait for room
}

TEST_F(line_test, a_hangup_signal_ends_the_wait_for_room)
{
    // The peer takes nothing: the kit waits for room in the buffer until
    // the BBS hangs up, and the close that follows gives up on the rest.
    open_pair();
    pthread_t kit = pthread_self();
    int watched = peer;
    std::thread signaller([kit, watched] {
        // Once the stall has begun: the first bytes are there (a loaded
        // machine may take a while to run the writer) and a moment passed.
        struct pollfd p = {watched, POLLIN, 0};
        poll(&p, 1, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(kit, SIGHUP);  // to the kit's thread, as a BBS's signal goes there
    });
    send(pattern(4000000));
    signaller.join();
    EXPECT_NE(plat_hung_up(), 0);
    EXPECT_FALSE(has(PLAT_STATUS_CARRIER));
    plat_line_deinit(0);
    // Some was sent before the stall, none after the hang-up; all of it
    // is in the socket by now.
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), 4000000u);
    EXPECT_TRUE(got == pattern(got.size()));
}

TEST_F(line_test, lowering_dtr_sends_what_is_queued_then_hangs_up)
{
    open_pair();
    send("goodbye");
    plat_line_dtr(0, 0);
    EXPECT_EQ(read_bytes(peer, 100), "goodbye");  // then end of file
    EXPECT_FALSE(has(PLAT_STATUS_CARRIER));
}

TEST_F(line_test, purge_drops_what_was_not_read)
{
    open_pair();
    const std::string junk = pattern(3000);
    ASSERT_EQ(write(peer, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ASSERT_TRUE(has(PLAT_STATUS_DATA));
    plat_line_purge(0);
    EXPECT_FALSE(has(PLAT_STATUS_DATA));
    ASSERT_EQ(write(peer, "z", 1), 1);
    // An empty look stands for a moment: the new byte shows soon after.
    ASSERT_TRUE(eventually([] { return has(PLAT_STATUS_DATA); }));
    EXPECT_EQ(plat_line_rx(0), 'z');
    EXPECT_TRUE(has(PLAT_STATUS_CARRIER));
}

TEST_F(line_test, port_names_its_own_variable)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ours = sv[0];
    peer = sv[1];
    setenv("FOSSIL_COM1", "none", 1);
    setenv("FOSSIL_COM2", ("fd:" + std::to_string(ours)).c_str(), 1);
    posix_fds_note_given_again();  // as if the door had been started with it
    EXPECT_EQ(plat_line_init(0), 0);
    ASSERT_EQ(plat_line_init(1), PLAT_DRIVER_PRESENT);
    line_send(1, "two", 3);
    EXPECT_EQ(read_bytes(peer, 3), "two");
    plat_line_deinit(1);
}

TEST(line, init_fails_without_a_line)
{
    posix_signals_install();  // its pipe takes descriptors of its own
    int closed = dup(2);      // a number that is surely not open once closed
    close(closed);
    const std::string cases[] = {
        "none", "fd:", "fd:x", "fd:-1", "fd:3x", "fd:" + std::to_string(closed), "/nonexistent/ttyS0",
    };
    for (const std::string &conf : cases) {
        setenv("FOSSIL_COM1", conf.c_str(), 1);
        EXPECT_EQ(plat_line_init(0), 0) << conf;
        EXPECT_EQ(plat_line_status(0), 0) << conf;
    }
    unsetenv("FOSSIL_COM1");
}

TEST_F(line_test, wait_returns_when_a_byte_arrives)
{
    open_pair();
    EXPECT_FALSE(has(PLAT_STATUS_DATA));  // nothing yet, and the look stands a while
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ssize_t n = write(peer, "k", 1);
        (void)n;
    });
    uint32_t deadline = plat_ticks() + 18 * 30;
    plat_wait(deadline);
    sender.join();
    EXPECT_GT(static_cast<int32_t>(deadline - plat_ticks()), 0);
    EXPECT_TRUE(has(PLAT_STATUS_DATA));
}

TEST_F(line_test, wait_returns_at_the_deadline)
{
    open_pair();
    uint32_t deadline = plat_ticks() + 2;
    plat_wait(deadline);
    EXPECT_GE(static_cast<int32_t>(plat_ticks() - deadline), 0);
    plat_wait(plat_ticks() - 100);  // passed already: back at once
}

TEST_F(line_test, hangup_signal_drops_carrier_and_wakes_wait)
{
    open_pair();
    ASSERT_TRUE(has(PLAT_STATUS_CARRIER));
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        kill(getpid(), SIGHUP);
    });
    uint32_t deadline = plat_ticks() + 18 * 30;
    plat_wait(deadline);
    signaller.join();
    EXPECT_GT(static_cast<int32_t>(deadline - plat_ticks()), 0);
    EXPECT_FALSE(has(PLAT_STATUS_CARRIER));
}

TEST_F(line_test, sleep_lasts_through_input_but_not_a_hangup)
{
    open_pair();
    ASSERT_EQ(write(peer, "k", 1), 1);  // input does not end a sleep
    uint32_t deadline = plat_ticks() + 2;
    plat_sleep(deadline);
    EXPECT_GE(static_cast<int32_t>(plat_ticks() - deadline), 0);
    EXPECT_EQ(plat_hung_up(), 0);

    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        kill(getpid(), SIGHUP);
    });
    deadline = plat_ticks() + 18 * 30;
    plat_sleep(deadline);
    signaller.join();
    EXPECT_GT(static_cast<int32_t>(deadline - plat_ticks()), 0);
    EXPECT_NE(plat_hung_up(), 0);
}

TEST_F(line_test, terminate_signal_drops_carrier)
{
    open_pair();
    raise(SIGTERM);
    EXPECT_FALSE(has(PLAT_STATUS_CARRIER));
}

// SIGHUP is the carrier dropped, which the kit ends the call on only while
// it watches the carrier; SIGTERM ends the call. Either way the line has
// no carrier and sends nothing more.
TEST_F(line_test, hang_up_signal_is_a_carrier_drop_and_terminate_an_end)
{
    open_pair();
    raise(SIGHUP);
    EXPECT_EQ(plat_hung_up(), PLAT_HUNG_LINE);
    EXPECT_FALSE(has(PLAT_STATUS_CARRIER));
    EXPECT_EQ(plat_line_tx_now(0, reinterpret_cast<const uint8_t *>("x"), 1), PLAT_TX_GONE);
    // A wait for a key after it ends at once, even when another wait took
    // its wake-up first.
    posix_wake_drain();
    uint32_t deadline = plat_ticks() + 18 * 5;
    plat_wait(deadline);
    EXPECT_GT(static_cast<int32_t>(deadline - plat_ticks()), 0);
    raise(SIGTERM);
    EXPECT_EQ(plat_hung_up(), PLAT_HUNG_END | PLAT_HUNG_LINE);
}

// ---- standard input and output ---------------------------------------------

// Runs `body` in a child whose fds 0 and 1 are `in` and `out`, with no
// FOSSIL_COM1, so the line is stdio; returns its exit code.
pid_t start_on_stdio(int in, int out, const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        unsetenv("FOSSIL_COM1");
        _exit(body());
    }
    return pid;
}

int exit_code(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(stdio_line, echoes_through_a_socket_and_gives_the_flags_back)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = start_on_stdio(sv[1], sv[1], [] {
        int flags = fcntl(0, F_GETFL);
        if (plat_line_init(0) != PLAT_DRIVER_PRESENT)
            return 1;
        line_send(0, "ready", 5);
        std::string got;
        while (got.size() < 3) {
            plat_wait(plat_ticks() + 18 * 10);
            while (plat_line_status(0) & PLAT_STATUS_DATA)
                got += static_cast<char>(plat_line_rx(0));
            if (!(plat_line_status(0) & PLAT_STATUS_CARRIER))
                return 2;
        }
        line_send(0, got);
        plat_line_deinit(0);
        return fcntl(0, F_GETFL) == flags ? 0 : 3;
    });
    close(sv[1]);
    EXPECT_EQ(read_bytes(sv[0], 5), "ready");
    ASSERT_EQ(write(sv[0], "abc", 3), 3);
    EXPECT_EQ(read_bytes(sv[0], 3), "abc");
    EXPECT_EQ(exit_code(pid), 0);
    close(sv[0]);
}

TEST(stdio_line, hanging_up_pipes_ends_them_but_keeps_the_descriptors)
{
    int to_door[2], from_door[2], hold[2];
    ASSERT_EQ(pipe(to_door), 0);
    ASSERT_EQ(pipe(from_door), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t pid = start_on_stdio(to_door[0], from_door[1], [&] {
        for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1], hold[1]})
            close(fd);
        // A copy of the door's input, as a BBS that started it may hold:
        // the pipe's flags are shared with it.
        int bbs_copy = dup(0);
        if (plat_line_init(0) != PLAT_DRIVER_PRESENT)
            return 1;
        line_send(0, "bye", 3);
        plat_line_dtr(0, 0);
        if (plat_line_status(0) & PLAT_STATUS_CARRIER)
            return 2;
        if (fcntl(bbs_copy, F_GETFL) & O_NONBLOCK)
            return 4;  // left non-blocking for the BBS
        char byte;
        ssize_t ignored = read(hold[0], &byte, 1);  // the door goes on until told
        (void)ignored;
        // Still open, on /dev/null: a later open() cannot take the number.
        return fcntl(0, F_GETFD) != -1 && write(1, "x", 1) == 1 ? 0 : 3;
    });
    for (int fd : {to_door[0], from_door[1], hold[0]})
        close(fd);
    EXPECT_EQ(read_bytes(from_door[0], 100), "bye");  // then the end of the pipe
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);     // while the door still runs
    close(hold[1]);
    EXPECT_EQ(exit_code(pid), 0);
    close(to_door[1]);
    close(from_door[0]);
}

// ---- a tty line ------------------------------------------------------------

struct pty_line_test : ::testing::Test {
    int master = -1, slave = -1;
    struct termios before;

    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
    }

    void TearDown() override
    {
        plat_line_deinit(0);
        close(master);
        close(slave);
        unsetenv("FOSSIL_COM1");
    }
};

TEST_F(pty_line_test, raw_without_echo_or_translation_and_restored)
{
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(slave)).c_str(), 1);
    posix_fds_note_given_again();  // as if the door had been started with it
    ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);

    ASSERT_EQ(write(master, "ab\r\n", 4), 4);
    std::string got;
    ASSERT_TRUE(eventually([&] {
        while (has(PLAT_STATUS_DATA))
            got += static_cast<char>(plat_line_rx(0));
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, "ab\r\n");
    // No echo of the input comes ahead of what the door sends.
    send("X\n");
    EXPECT_EQ(read_bytes(master, 2), "X\n");

    plat_line_deinit(0);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(pty_line_test, closing_the_far_end_drops_carrier)
{
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(slave)).c_str(), 1);
    posix_fds_note_given_again();  // as if the door had been started with it
    ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    EXPECT_TRUE(has(PLAT_STATUS_CARRIER));
    close(master);
    master = open("/dev/null", O_RDONLY);  // TearDown closes something harmless
    EXPECT_TRUE(eventually([] { return !has(PLAT_STATUS_CARRIER); }));
}

struct speed_case {
    uint8_t params;
    speed_t speed;
};

TEST_F(pty_line_test, a_device_path_takes_speed_and_8n1)
{
    setenv("FOSSIL_COM1", ttyname(slave), 1);
    ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    EXPECT_TRUE(has(PLAT_STATUS_CARRIER));  // a pty has no DCD to ask
    const speed_case cases[] = {
        {0x43, B300},  {0x63, B600},  {0x83, B1200},  {0xA3, B2400},
        {0xC3, B4800}, {0xE3, B9600}, {0x03, B19200}, {0x23, B38400},
    };
    for (const speed_case &c : cases) {
        plat_line_set_params(0, c.params);
        struct termios t;
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << int(c.params);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8)) << int(c.params);
    }
    send("via path");
    EXPECT_EQ(read_bytes(master, 8), "via path");
}

TEST_F(pty_line_test, set_params_leaves_an_inherited_line_alone)
{
    struct termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(slave)).c_str(), 1);
    posix_fds_note_given_again();  // as if the door had been started with it
    ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    plat_line_set_params(0, 0xE3);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
}

}  // namespace
