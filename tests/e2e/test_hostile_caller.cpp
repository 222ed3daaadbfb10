// Callers who send without pause and never read: a telnet option storm
// and a flood of keys. The door must still answer vn-attach, act on the
// sysop's keys and its own limits, and end at a hang-up; and a caller who
// hangs up while the sysop's shell runs ends the call at once, the shell
// left to the sysop.
#include "attach_runner.h"

#include <atomic>
#include <thread>

using namespace e2e;

namespace {

// IAC DO ECHO, IAC DONT ECHO: each asks the door to change its mind, so
// each owes an answer.
const std::string option_pair = "\xff\xfd\x01\xff\xfe\x01";

long ms_since(clock_type::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count());
}

struct call {
    std::string work, drop, run, log;
    door d;
};

// DOOR.SYS on node 1 with `minutes` left.
std::string drop_file(const std::string &minutes)
{
    std::vector<std::string> lines = crlf_split(door_sys("COM1:", "38400", "JOHN SMITH", minutes));
    lines[3] = "1";
    return crlf(lines);
}

// A door at its prompt, listening for vn-attach in a run directory of the
// test's own; the caller has read the first screen and reads no more.
call start_call(const std::string &minutes, const std::vector<std::string> &env, bool own_console = false)
{
    call c;
    c.work = temp_dir();
    c.drop = c.work + "/node1";
    c.run = c.work + "/run";
    c.log = c.work + "/log";
    mkdir(c.drop.c_str(), 0755);
    write_file(c.work + "/HEADER.TXT", "Hello\r\n");
    write_file(c.work + "/QUOTES.TXT", "\r\nA stitch in time\r\nsaves nine.\r\n");
    write_file(c.drop + "/DOOR.SYS", drop_file(minutes));
    door_options o = attachable(c.work, c.drop, c.run, c.log);
    o.env.insert(o.env.end(), env.begin(), env.end());
    if (own_console) {
        o.local_console = true;
        o.console_by_name = true;
    }
    c.d = start_door(o);
    EXPECT_NE(read_until_text(c.d.caller, "Continue...").find("Continue..."), std::string::npos);
    return c;
}

// Sends `unit` over and over from a thread of its own and reads nothing,
// until destroyed.
struct sender {
    int fd;
    std::string chunk;
    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::thread t;

    sender(int fd_, const std::string &unit) : fd(fd_)
    {
        while (chunk.size() < 4096)
            chunk += unit;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        t = std::thread([this] {
            size_t at = 0;  // a pair cut by a short write goes on where it stopped
            while (!stop) {
                struct pollfd p = {fd, POLLOUT, 0};
                if (poll(&p, 1, 10) <= 0)
                    continue;
                ssize_t n = write(fd, chunk.data() + at, chunk.size() - at);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break;  // the door has gone
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                    at = (at + static_cast<size_t>(n)) % chunk.size();
                }
            }
        });
    }
    ~sender()
    {
        stop = true;
        t.join();
    }
    // True once `bytes` have gone, within `ms`.
    bool reached(size_t bytes, int ms = 30000)
    {
        auto t0 = clock_type::now();
        while (sent < bytes && ms_since(t0) < ms)
            usleep(5000);
        return sent >= bytes;
    }
};

// The listing shows the door on node 1 as it answered (its caller, not
// "not answering"), and how long it took.
long listing_ms(const call &c)
{
    auto t0 = clock_type::now();
    run_result r = run_attach(c.run);
    long ms = ms_since(t0);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string row = listed_row(r.out, "1");
    EXPECT_NE(row.find("John Smith"), std::string::npos) << r.out << r.err;
    return ms;
}

// vn-attach on node 1, once the door has drawn its screen there.
attacher attach_console(const call &c)
{
    attacher a = start_attach(c.run, {"1"});
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Continue...")) << a.vt.raw;
    return a;
}

// The sysop's Alt-K: the caller's keys are no longer taken, so a flood of
// them is no key that ends the door.
void keyboard_off(attacher &a)
{
    send(a.tty, "\x1bk");
    ASSERT_TRUE(console_shows(a.tty, a.vt, "[Keyboard]")) << a.vt.raw;
}

bool in_log(const call &c, const std::string &text)
{
    return read_file(c.log).find(text) != std::string::npos;
}

// Milliseconds from `t0` until the log says the drop file was written
// back, which the door's end does first: how soon it acted; -1 not within
// five seconds.
long written_back_ms(const call &c, clock_type::time_point t0)
{
    while (!in_log(c, "written back")) {
        if (ms_since(t0) > 5000)
            return -1;
        usleep(500);
    }
    return ms_since(t0);
}

}  // namespace

// Far past the half megabyte of answers after which the door once stopped
// serving: listings are answered, and the sysop's Down key takes the last
// minute away and the door ends for want of time.
TEST(HostileCaller, TelnetStormLeavesListingsAndTheTimeLimitWorking)
{
    call c = start_call("1", {"VN_TELNET=1"});
    attacher a = attach_console(c);
    {
        sender storm(c.d.caller, option_pair);
        ASSERT_TRUE(storm.reached(2000000)) << "the door stopped reading after " << storm.sent << " bytes";
        long ms = listing_ms(c);
        RecordProperty("listing_ms_in_storm", static_cast<int>(ms));
        size_t before = storm.sent;
        EXPECT_TRUE(storm.reached(before + 200000, 5000)) << "the door stopped reading after the listing";
        auto down = clock_type::now();
        send(a.tty, "\x1b[B");  // Down: one minute less
        RecordProperty("time_limit_acted_ms_in_storm", static_cast<int>(written_back_ms(c, down)));
        // The goodbye's drain gives up on a caller who has taken nothing
        // for ten seconds, counted from the last byte taken.
        EXPECT_EQ(wait_door(c.d, 15000), 3);
    }
    EXPECT_EQ(wait_attach(a), 3);
    EXPECT_TRUE(in_log(c, "exit: errorlevel 3")) << read_file(c.log);
    close_attach(a);
    close_door(c.d);
}

// A caller whose keys the sysop has turned off sends them without pause:
// the read-ahead is never empty, and vn-attach is served all the same.
TEST(HostileCaller, FloodLeavesVnAttachServedAndAltHEndsTheDoor)
{
    call c = start_call("120", {});
    attacher a = attach_console(c);
    keyboard_off(a);
    {
        sender flood(c.d.caller, "x");
        ASSERT_TRUE(flood.reached(2000000)) << "the door stopped reading after " << flood.sent << " bytes";
        for (int i = 0; i < 3; i++)
            RecordProperty("listing_ms_in_flood_" + std::to_string(i), static_cast<int>(listing_ms(c)));
        auto alt_h = clock_type::now();
        send(a.tty, "\x1bh");
        RecordProperty("alt_h_acted_ms_in_flood", static_cast<int>(written_back_ms(c, alt_h)));
        EXPECT_EQ(wait_door(c.d, 5000), 2);
    }
    EXPECT_EQ(wait_attach(a), 2);
    close_attach(a);
    close_door(c.d);
}

// SIGHUP ends the call with errorlevel 1 while either kind of caller sends.
TEST(HostileCaller, HangUpSignalEndsTheCallDuringAStormOrAFlood)
{
    struct hostile_case {
        const char *name;
        std::vector<std::string> env;
        std::string unit;
        bool keys_off;
    };
    const hostile_case cases[] = {
        {"a telnet option storm", {"VN_TELNET=1"}, option_pair, false},
        {"a flood of keys", {}, "x", true},
    };
    for (const hostile_case &hc : cases) {
        SCOPED_TRACE(hc.name);
        call c = start_call("120", hc.env);
        attacher a = attach_console(c);
        if (hc.keys_off)
            keyboard_off(a);
        {
            sender s(c.d.caller, hc.unit);
            ASSERT_TRUE(s.reached(1000000)) << "the door stopped reading after " << s.sent << " bytes";
            auto t0 = clock_type::now();
            kill(c.d.pid, SIGHUP);
            EXPECT_EQ(wait_door(c.d, 2000), 1);
            RecordProperty(std::string("hangup_ms_") + (hc.keys_off ? "flood" : "storm"),
                           static_cast<int>(ms_since(t0)));
        }
        EXPECT_EQ(wait_attach(a), 1);
        EXPECT_TRUE(in_log(c, "exit: errorlevel 1")) << read_file(c.log);
        close_attach(a);
        close_door(c.d);
    }
}

// The caller hangs up, or the BBS does by signal, while the sysop's shell
// runs, through vn-attach or on the door's own terminal: the call ends at
// once with errorlevel 1 and its drop file written back, and the shell is
// left alone and finishes.
TEST(HostileCaller, HangUpDuringTheSysopsShellEndsTheCallAndLeavesTheShell)
{
    struct shell_case {
        const char *name;
        bool own_console;
        bool by_signal;
    };
    const shell_case cases[] = {
        {"vn-attach, the caller goes", false, false},
        {"vn-attach, SIGHUP", false, true},
        {"own terminal, the caller goes", true, false},
        {"own terminal, SIGHUP", true, true},
    };
    for (const shell_case &sc : cases) {
        SCOPED_TRACE(sc.name);
        std::string work = temp_dir();
        std::string marker = work + "/shell-finished";
        write_file(work + "/shell.sh", "#!/bin/sh\necho shell-running\nsleep 2\ntouch " + marker + "\n");
        chmod((work + "/shell.sh").c_str(), 0755);
        call c = start_call("120", {"COMSPEC=" + work + "/shell.sh"}, sc.own_console);
        attacher a;
        int console = c.d.console;
        vt_screen own;
        vt_screen *vt = &own;
        if (sc.own_console) {
            ASSERT_TRUE(console_shows(console, own, "Continue..."));
        } else {
            a = attach_console(c);
            console = a.tty;
            vt = &a.vt;
        }
        send(console, "\x1bj");
        ASSERT_TRUE(console_shows(console, *vt, "shell-running")) << vt->raw;
        auto t0 = clock_type::now();
        if (sc.by_signal) {
            kill(c.d.pid, SIGHUP);
        } else {
            close(c.d.caller);
            c.d.caller = -1;
        }
        EXPECT_EQ(wait_door(c.d, 2000), 1);
        RecordProperty(std::string("shell_hangup_ms_") + (sc.own_console ? "own" : "attach") +
                           (sc.by_signal ? "_signal" : "_caller"),
                       static_cast<int>(ms_since(t0)));
        EXPECT_FALSE(file_exists(marker)) << "the door waited for the shell";
        EXPECT_TRUE(in_log(c, "the shell goes on")) << read_file(c.log);
        EXPECT_TRUE(in_log(c, "written back")) << read_file(c.log);
        EXPECT_TRUE(in_log(c, "exit: errorlevel 1")) << read_file(c.log);
        EXPECT_TRUE(appears(marker, 5000)) << "the shell did not finish";
        if (!sc.own_console) {
            EXPECT_EQ(wait_attach(a), 1);
            EXPECT_NE(a.vt.raw.find("ended with errorlevel 1"), std::string::npos) << a.vt.raw;
            close_attach(a);
        }
        close_door(c.d);
    }
}
