// The door on the sysop's terminal: a local call in tmux (the screen as a
// real terminal shows it), and the critical errors, which leave the
// terminal as it was.
#include "door_runner.h"

using namespace e2e;

namespace {

// Rows of the screen of the tmux session named "door"; the name must match the one given to
// new-session below.
std::vector<std::string> capture(const tmux_session &t)
{
    return tmux_rows(t.socket, "door");
}

}  // namespace

TEST(LocalConsole, TmuxShowsDoorAndStatusLine)
{
    ASSERT_FALSE(shell_output("command -v tmux").empty()) << "tmux is not installed (make test installs it)";
    std::string work = temp_dir();
    std::string drop = work + "/local";
    mkdir(drop.c_str(), 0755);
    write_file(work + "/HEADER.TXT", "\xDA\xC4\xBF Hello @\x0Eworld\r\n");
    write_file(work + "/QUOTES.TXT", "\r\nA stitch in time\r\nsaves nine.\r\n");
    write_file(drop + "/DOOR.SYS", door_sys("COM0:", "0", "SYSOP AT HOME"));
    tmux_session t(work);
    // The command passes through two shells: the backslash keeps the outer one, where it stands in
    // double quotes, from expanding $?, so the inner sh writes the door's own errorlevel to rc.
    // The sleep keeps the session open after the door has ended.
    std::string run = "cd " + work + " && " VN_QUOTES_BIN " local; echo \\$? > rc; sleep 30";
    shell_output(
        t.cmd("-f /dev/null new-session -d -s door -x 80 -y 25 \"env TERM=xterm LANG=C.UTF-8 sh -c '" + run + "'\""));
    ASSERT_TRUE(tmux_shows(t, "Press Any Key")) << shell_output(t.cmd("capture-pane -p -t door"));
    std::vector<std::string> rows = capture(t);
    ASSERT_GE(rows.size(), 25u);
    {
        SCOPED_TRACE("the local terminal");
        expect_first_screen(rows, "Sysop At Home of Springfield, Il at 0 BPS");
    }
    // Rows count from 0, so this is the 25th and last row of the 80 by 25 screen, where the status
    // line stands.
    EXPECT_NE(rows[24].find("[ANSI]"), std::string::npos);

    // The sysop switches to the help page, then a key ends the door.
    shell_output(t.cmd("send-keys -t door F9"));
    EXPECT_TRUE(tmux_shows(t, "[C]hat [H]angup"));
    shell_output(t.cmd("send-keys -t door x"));
    // The door is not a child of the test, so its end shows only in rc: up to 250 looks 20 ms
    // apart, about 5 seconds. An rc that exists but is still empty counts as not yet written.
    for (int i = 0; i < 250 && read_file(work + "/rc").empty(); i++)
        usleep(20000);
    EXPECT_EQ(read_file(work + "/rc"), "10\n");
}

TEST(LocalConsole, CriticalErrorsLeaveTheTerminalAlone)
{
    // An empty door_sys means that no file is written at all; the second case has a file that
    // stops after two lines.
    struct Case {
        std::string door_sys;
        std::vector<std::string> env;
        std::string message;
    } cases[] = {
        {"", {}, "Critical Error [Silvermoth]: Door information file missing."},
        {"COM1:\r\n38400\r\n", {}, "Critical Error [Silvermoth]: Invalid door caller information file"},
    };
    for (const Case &c : cases) {
        std::string work = temp_dir();
        if (!c.door_sys.empty())
            write_file(work + "/DOOR.SYS", c.door_sys);
        door_options o = options(work, work, false, true);
        o.env = c.env;
        door d = start_door(o);
        struct termios before;
        ASSERT_EQ(tcgetattr(d.console, &before), 0);
        std::string out = read_until_text(d.console, "\r\n\r\n", 5000);
        EXPECT_EQ(wait_door(d), 0);
        // The whole output is compared, so a screen clear or colour code sent before the message
        // would fail here too.
        EXPECT_EQ(out, c.message + "\r\n\r\n");
        struct termios after;
        ASSERT_EQ(tcgetattr(d.console, &after), 0);
        // The local flags hold echo and line editing, the output flags newline handling: a door
        // that left them changed would spoil the shell the sysop returns to.
        EXPECT_EQ(before.c_lflag, after.c_lflag);
        EXPECT_EQ(before.c_oflag, after.c_oflag);
        if (!c.door_sys.empty()) {
            EXPECT_EQ(read_file(work + "/DOOR.SYS"), c.door_sys);
        }
        close_door(d);
    }
}

TEST(LocalConsole, NoDriverMessageAndNothingWritten)
{
    std::string work = temp_dir();
    std::string content = door_sys("COM1:", "38400", "JOHN SMITH");
    write_file(work + "/DOOR.SYS", content);
    door_options o = options(work, work, false, false);
    o.env = {"FOSSIL_COM1=none"};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Standard output is the caller's line here (stdio); read it from a pipe.
    pid_t pid = fork();
    if (pid == 0) {
        chdir(work.c_str());
        // Set after the fork, so the test's own environment stays as it was for the tests that
        // follow.
        setenv("FOSSIL_COM1", "none", 1);
        dup2(out[1], 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        execl(VN_QUOTES_BIN, "quotes", ".", (char *)nullptr);
        // Reached only if execl fails; 127 then fails the check for status 0, and _exit leaves the
        // test's copied stdio buffers unflushed.
        _exit(127);
    }
    // The read below meets the end of the pipe only when no writer is left, and this process holds
    // one.
    close(out[1]);
    std::string text = read_all(out[0], 5000);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, "Critical Error [Silvermoth]: Fossil driver not installed.\n\n");
    EXPECT_EQ(read_file(work + "/DOOR.SYS"), content);
    close(out[0]);
}

TEST(WriteBack, KillAtAnyMomentLeavesAWholeDoorSys)
{
    std::string work = temp_dir();
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    std::string old_content = door_sys("COM1:", "38400", "JOHN SMITH", "120", "GR");
    for (int round = 0; round < 40; round++) {
        write_file(work + "/DOOR.SYS", old_content);
        // Without this, a door.sys left by the round before would be read as this round's result.
        unlink((work + "/door.sys").c_str());
        door d = start_door(options(work, work));
        read_until_text(d.caller, "Continue...");
        send(d.caller, "x");
        // The kill moves 37 microseconds later each round, from 0 in round 0 through 370 in round
        // 10 to 1443 in round 39, to land at different points of the exit and its write-back.
        usleep((round * 37) % 1500);
        kill(d.pid, SIGKILL);
        wait_door(d);
        close_door(d);
        // The door writes back under the lower-case name, so that is looked for first; without it
        // the file the BBS left must still be there.
        std::string now = read_file(work + "/door.sys");
        if (now.empty())
            now = read_file(work + "/DOOR.SYS");
        std::vector<std::string> lines = crlf_split(now);
        bool whole_old = now == old_content;
        // A new file is told from the old by the name, which went in as JOHN SMITH, and by its
        // first line, 1 for COM1:. The line count comes first, as it guards the indexes in a file
        // cut short or missing.
        bool whole_new = lines.size() == 29 && lines[0] == "1" && lines[9] == "John Smith";
        EXPECT_TRUE(whole_old || whole_new) << "round " << round << ": " << now.size() << " bytes";
    }
}

TEST(LocalConsole, SignalEndsALocalCall)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        std::string work = temp_dir();
        write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
        write_file(work + "/DOOR.SYS", door_sys("COM0:", "0", "SYSOP AT HOME"));
        door d = start_door(options(work, work, false, true));
        vt_screen vt;
        ASSERT_TRUE(console_shows(d.console, vt, "Continue..."));
        kill(d.pid, sig);
        EXPECT_EQ(wait_door(d, 3000), 1) << sig;
        std::string text = read_file(work + "/DOOR.SYS");
        if (text.empty())
            text = read_file(work + "/door.sys");
        std::vector<std::string> lines = crlf_split(text);
        ASSERT_EQ(lines.size(), 29u);
        // A local call, COM0: in the file the door was given, is written back as -1, so this also
        // shows that the file was rewritten after the signal.
        EXPECT_EQ(lines[0], "-1");
        close_door(d);
    }
}
