// A caller who keeps the line busy, as the real door meets one: sending
// without pause (a bridge on the same host can), or taking nothing while
// the door has more to send. Either way the key, the sysop's keys and every
// hang-up still act, and the BBS gets its node back at once.
#include "console_session.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace e2e;

namespace {

// The goal is 100 ms (bench/); here only that nothing hangs.
const long HANG_UP_MS = 1000;

long ms_since(clock_type::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count());
}

bool still_running(const door &d)
{
    int status;
    return waitpid(d.pid, &status, WNOHANG) == 0;
}

// Writers that send without pause, several so that the socket is never
// empty for the door to find, and a reader that keeps what the door sends.
struct flood {
    int fd;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    std::thread reader;
    std::mutex lock;
    std::string received;

    explicit flood(int caller, int writer_count = 4) : fd(caller)
    {
        reader = std::thread([this] {
            char buf[65536];
            while (!stop) {
                struct pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> g(lock);
                received.append(buf, static_cast<size_t>(n));
            }
        });
        for (int i = 0; i < writer_count; i++)
            writers.emplace_back([this] {
                static const std::string block(65536, 'f');
                while (!stop) {
                    if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                        break;
                    struct pollfd p = {fd, POLLOUT, 0};
                    poll(&p, 1, 50);
                }
            });
    }
    bool saw(const std::string &text)
    {
        std::lock_guard<std::mutex> g(lock);
        return received.find(text) != std::string::npos;
    }
    ~flood()
    {
        stop = true;
        for (auto &w : writers)
            w.join();
        reader.join();
    }
};

using session = console_session;

// A caller on a socketpair and the sysop at VN_CONSOLE; `header` is
// HEADER.TXT.
session start(const std::string &header = "Hello\r\n")
{
    return start_console_call({"120", {}, header});
}

// A megabyte of numbered lines: far more than the line's buffer and the
// socket hold together.
std::string big_header(void)
{
    std::string text;
    char line[96];
    for (int i = 0; text.size() < (1u << 20); i++) {
        snprintf(line, sizeof line, "%06d the quick brown fox jumps over the lazy dog, again and again\r\n", i);
        text += line;
    }
    return text;
}

enum ending { sigterm, sighup, sigint, alt_h, caller_goes };

struct ending_case {
    const char *name;
    ending how;
    int errorlevel;
};

void end_call(session &s, ending how)
{
    switch (how) {
    case sigterm: kill(s.d.pid, SIGTERM); break;
    case sighup: kill(s.d.pid, SIGHUP); break;
    case sigint: kill(s.d.pid, SIGINT); break;
    case alt_h: send(s.d.console, "\x1bh"); break;
    case caller_goes:
        close(s.d.caller);
        s.d.caller = -1;
        break;
    }
}

}  // namespace

TEST(BusyLine, AFloodingCallerStillGetsTheDoorAndItsKeyEndsIt)
{
    // The flood begins before the door does: its first byte is the key.
    session s = start();
    {
        flood f(s.d.caller);
        EXPECT_EQ(wait_door(s.d, 10000), 10);
        EXPECT_TRUE(f.saw("Press Any Key To Continue..."));
    }
    EXPECT_EQ(written(s).size(), 29u);
    close_door(s.d);
}

TEST(BusyLine, AFloodWithTheCallersKeyboardOffLeavesTheSysopAndTheBbsInCharge)
{
    const ending_case cases[] = {
        {"SIGTERM", sigterm, 1},
        {"SIGHUP", sighup, 1},
        {"SIGINT", sigint, 1},
        {"Alt-H", alt_h, 2},
    };
    for (const ending_case &c : cases) {
        SCOPED_TRACE(c.name);
        session s = start();
        ASSERT_NE(read_until_text(s.d.caller, "Continue...").find("Continue..."), std::string::npos);
        send(s.d.console, "\x1bk");  // the caller's keyboard off: the flood is thrown away
        ASSERT_TRUE(console_shows(s.d.console, s.vt, "[Keyboard]"));
        {
            flood f(s.d.caller);
            usleep(300000);
            EXPECT_TRUE(still_running(s.d));  // no byte of the flood was a key
            // The sysop's screen is still kept: the status line comes back.
            send(s.d.console, "\x1bOR");  // F3
            EXPECT_TRUE(console_shows(s.d.console, s.vt, "Uploads :"));
            auto t0 = clock_type::now();
            end_call(s, c.how);
            EXPECT_EQ(wait_door(s.d, 5000), c.errorlevel);
            EXPECT_LT(ms_since(t0), HANG_UP_MS);
        }
        std::vector<std::string> lines = written(s);
        ASSERT_EQ(lines.size(), 29u);
        EXPECT_EQ(lines[18], "120");
        close_door(s.d);
    }
}

TEST(BusyLine, ACallerWhoNeverReadsLeavesTheSysopAndTheBbsInCharge)
{
    const ending_case cases[] = {
        {"SIGTERM", sigterm, 1},
        {"SIGHUP", sighup, 1},
        {"the caller's socket closed", caller_goes, 1},
        {"Alt-H", alt_h, 2},
    };
    const std::string header = big_header();
    for (const ending_case &c : cases) {
        SCOPED_TRACE(c.name);
        session s = start(header);
        // The door fills the line and waits for room; the caller reads nothing.
        ASSERT_TRUE(console_shows(s.d.console, s.vt, "[Node: 1]"));
        usleep(300000);
        ASSERT_TRUE(still_running(s.d));
        // The sysop's keys act meanwhile, and the screen shows it.
        send(s.d.console, "\x1b[A");
        send(s.d.console, "\x1b[A");
        EXPECT_TRUE(console_shows(s.d.console, s.vt, "Time: 122 mins"));
        auto t0 = clock_type::now();
        end_call(s, c.how);
        EXPECT_EQ(wait_door(s.d, 15000), c.errorlevel);
        // A hang-up by signal or by the caller is acted on at once; the
        // sysop's hang-up gives a caller who takes nothing a second for the
        // goodbye.
        EXPECT_LT(ms_since(t0), c.how == alt_h ? HANG_UP_MS + 1000 : HANG_UP_MS);
        std::vector<std::string> lines = written(s);
        ASSERT_EQ(lines.size(), 29u);
        EXPECT_EQ(lines[18], "122");
        close_door(s.d);
    }
}

TEST(BusyLine, ACallerWhoReadsLateGetsEverythingInOrder)
{
    const std::string header = big_header();
    session s = start(header);
    usleep(500000);  // the door waits for room meanwhile
    std::string got = read_until_text(s.d.caller, "Continue...", 20000);
    // Each line as the door shows it: CR dropped, LF CR after.
    std::string want;
    for (size_t at = 0; at < header.size();) {
        size_t end = header.find("\r\n", at);
        want += header.substr(at, end - at) + "\n\r";
        at = end + 2;
    }
    EXPECT_NE(got.find(want), std::string::npos);
    EXPECT_NE(got.find("Continue..."), std::string::npos);
    send(s.d.caller, "x");
    EXPECT_EQ(wait_door(s.d), 10);
    close_door(s.d);
}

TEST(BusyLine, ALineThatNeverRunsDryEndsTheDoorPromptly)
{
    // /dev/zero as the caller's line: a zero byte is waiting at every look.
    // Its first byte is the key (10); a door that refuses such a line ends
    // at once with 0. Either way the door does not spin in one pass for ever.
    session s;
    s.work = temp_dir();
    s.drop = s.work + "/node";
    mkdir(s.drop.c_str(), 0755);
    write_file(s.work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    write_file(s.drop + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN SMITH"));
    door_options o = options(s.work, s.drop, false, false);
    o.env = {"FOSSIL_COM1=/dev/zero"};
    s.d = start_door(o);
    int code = wait_door(s.d, 5000);
    EXPECT_TRUE(code == 10 || code == 0) << code;
    close_door(s.d);
}
