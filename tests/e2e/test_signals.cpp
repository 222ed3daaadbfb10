// Signals as the real door gets them: an interrupt from outside ends the
// call as a hang-up does, one in the sysop's shell is the shell's, and any
// other signal that ends the door gives the sysop's terminal and the BBS's
// line descriptor back as they were.
#include "door_runner.h"

#include <sys/resource.h>

using namespace e2e;

namespace {

// Signals that dump core must not leave files about; and the door gets
// SIGINT and SIGQUIT in their default, as a BBS starts it (run in the
// background of a shell, the tests would pass them on ignored, and an
// ignored signal stays ignored).
const bool signals_as_a_bbs_leaves_them = [] {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    return true;
}();

struct call {
    std::string work, drop;
};

call prepare(bool local)
{
    call c{temp_dir(), ""};
    c.drop = c.work + "/node";
    mkdir(c.drop.c_str(), 0755);
    write_file(c.work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    write_file(c.drop + "/DOOR.SYS",
               local ? door_sys("COM0:", "0", "SYSOP AT HOME") : door_sys("COM1:", "38400", "JOHN SMITH"));
    return c;
}

std::vector<std::string> written(const call &c)
{
    std::string text = read_file(c.drop + "/DOOR.SYS");
    if (text.empty())
        text = read_file(c.drop + "/door.sys");
    return crlf_split(text);
}

// The modes a fresh pty starts in, as the door's console pty did.
struct termios fresh_pty_modes(void)
{
    int master, slave;
    struct winsize ws = {25, 80, 0, 0};
    struct termios t = {};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) == 0) {
        tcgetattr(slave, &t);
        close(master);
        close(slave);
    }
    return t;
}

bool same_modes(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads the console into `vt` until `text` has gone by.
bool console_passes(int fd, vt_screen &vt, const std::string &text)
{
    auto end = clock_type::now() + std::chrono::seconds(5);
    while (vt.raw.find(text) == std::string::npos && clock_type::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        char buf[4096];
        ssize_t n;
        if (poll(&p, 1, 100) > 0 && (n = read(fd, buf, sizeof buf)) > 0)
            vt.feed(std::string(buf, static_cast<size_t>(n)));
    }
    return vt.raw.find(text) != std::string::npos;
}

// Waits until a child of `pid` runs the program `name`.
bool child_runs(pid_t pid, const std::string &name)
{
    for (int tries = 0; tries < 250; tries++) {
        std::istringstream children(
            read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
        for (pid_t child; children >> child;)
            if (read_file("/proc/" + std::to_string(child) + "/comm") == name + "\n")
                return true;
        usleep(20000);
    }
    return false;
}

}  // namespace

TEST(Signals, AnInterruptFromOutsideEndsTheCallAsAHangUp)
{
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local call" : "caller on a socket");
        call c = prepare(local);
        door d = start_door(options(c.work, c.drop, !local, local));
        vt_screen vt;
        if (local)
            ASSERT_TRUE(console_shows(d.console, vt, "Continue..."));
        else
            ASSERT_NE(read_until_text(d.caller, "Continue...").find("Continue..."), std::string::npos);
        kill(d.pid, SIGINT);
        EXPECT_EQ(wait_door(d, 3000), 1);
        std::vector<std::string> lines = written(c);
        ASSERT_EQ(lines.size(), 29u);
        EXPECT_EQ(lines[18], "120");
        close_door(d);
    }
}

// A door that watches the carrier itself (carrier watch off): SIGHUP only
// drops the carrier, which the door sees and ends on with an errorlevel of
// its own; in a local call, which has no carrier, the door goes on. SIGTERM
// and SIGINT end the call all the same, as a lost carrier.
TEST(Signals, WithTheCarrierWatchOffAHangUpOnlyDropsTheCarrier)
{
    struct Case {
        const char *name;
        bool local;
        int sig;
        int errorlevel;  // -1: the door goes on, and the sysop's key ends it (10)
        // clang-format off
    } cases[] = {
        {"caller, SIGHUP", false, SIGHUP, 7},
        {"local call, SIGHUP", true, SIGHUP, -1},
        {"caller, SIGTERM", false, SIGTERM, 1},
        {"local call, SIGTERM", true, SIGTERM, 1},
        {"caller, SIGINT", false, SIGINT, 1},
    };
    // clang-format on
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        call c = prepare(k.local);
        door_options o = options(c.work, c.drop, !k.local, k.local);
        o.binary = VN_WATCH_DOOR_BIN;
        o.env = {"VN_LOG=" + c.work + "/door.log"};
        door d = start_door(o);
        vt_screen vt;
        if (k.local)
            ASSERT_TRUE(console_shows(d.console, vt, "watching"));
        else
            ASSERT_NE(read_until_text(d.caller, "watching").find("watching"), std::string::npos);
        kill(d.pid, k.sig);
        if (k.errorlevel >= 0) {
            EXPECT_EQ(wait_door(d, 3000), k.errorlevel) << read_file(c.work + "/door.log");
        } else {
            usleep(300000);
            int status;
            EXPECT_EQ(waitpid(d.pid, &status, WNOHANG), 0) << "the door ended on it";
            send(d.console, "x");
            EXPECT_EQ(wait_door(d, 3000), 10);
        }
        // The drop file goes back whoever ends the call.
        EXPECT_EQ(written(c).size(), 29u);
        close_door(d);
    }
}

TEST(Signals, AnInterruptInTheSysopsShellIsTheShells)
{
    struct Case {
        const char *name;
        const char *script;
        bool typed;  // the sysop types Ctrl-C once the shell is up
    } cases[] = {
        {"Ctrl-C typed", "echo shell-up\nexec sleep 10\n", true},
        {"kill -INT 0", "echo shell-up\nkill -INT 0\n", false},
        {"kill -QUIT 0", "echo shell-up\nkill -QUIT 0\n", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        call c = prepare(true);
        std::string shell = c.work + "/shell.sh";
        write_file(shell, std::string("#!/bin/sh\n") + k.script);
        chmod(shell.c_str(), 0755);
        door_options o = options(c.work, c.drop, false, true);
        o.env = {"COMSPEC=" + shell};
        door d = start_door(o);
        vt_screen vt;
        ASSERT_TRUE(console_shows(d.console, vt, "Continue..."));
        send(d.console, "\x1bj");
        // Seen go by: the door may redraw over it at once.
        ASSERT_TRUE(console_passes(d.console, vt, "shell-up"));
        if (k.typed) {
            // Once the shell is the command (a ^C before that would find no
            // command to interrupt), the sysop types ^C: the terminal is
            // cooked, so this is SIGINT to the door's process group.
            ASSERT_TRUE(child_runs(d.pid, "sleep"));
            send(d.console, "\x03");
        }
        // The shell ends; the door comes back and goes on to its key.
        EXPECT_TRUE(console_shows(d.console, vt, "...Thanks for waiting", 5000));
        send(d.console, "x");
        EXPECT_EQ(wait_door(d, 5000), 10);
        EXPECT_EQ(written(c).size(), 29u);
        close_door(d);
    }
}

TEST(Signals, EndingSignalsGiveTheTerminalAndTheLineBack)
{
    const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ,  SIGPROF, SIGVTALRM,
                           SIGQUIT, SIGTRAP, SIGSYS,  SIGIO,   SIGRTMIN, SIGRTMAX};
    const struct termios fresh = fresh_pty_modes();
    for (bool local : {true, false}) {
        for (int sig : signals) {
            SCOPED_TRACE(std::string(local ? "local call, " : "caller on a socket, ") + strsignal(sig));
            call c = prepare(local);
            door_options o = options(c.work, c.drop, !local, true);
            o.console_by_name = !local;  // with a caller, the sysop watches at VN_CONSOLE
            door d = start_door(o);
            vt_screen vt;
            ASSERT_TRUE(console_shows(d.console, vt, "Continue..."));
            struct termios during;
            ASSERT_EQ(tcgetattr(d.console, &during), 0);
            EXPECT_FALSE(same_modes(during, fresh));  // raw while the door runs
            if (!local) {
                int flags = fcntl(d.door_end, F_GETFL);
                EXPECT_NE(flags & O_NONBLOCK, 0);  // the door's, shared with the BBS's copy
            }
            kill(d.pid, sig);
            EXPECT_EQ(wait_door(d, 3000), 128 + sig);  // the BBS still sees the signal
            struct termios after;
            ASSERT_EQ(tcgetattr(d.console, &after), 0);
            EXPECT_TRUE(same_modes(after, fresh));
            // Colours reset, the cursor shown again, Alt keys as 8-bit meta
            // again (xterm's own default).
            std::string tail = read_all(d.console, 200);
            EXPECT_NE(tail.find("\x1b[0m\x1b[?25h\x1b[?1036l"), std::string::npos);
            if (!local) {
                EXPECT_EQ(fcntl(d.door_end, F_GETFL) & O_NONBLOCK, 0);
            }
            close_door(d);
        }
    }
}
