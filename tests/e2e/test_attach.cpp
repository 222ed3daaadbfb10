// The sysop attaching to a door that already runs with a caller on a
// socketpair and no terminal of its own: the listing, the whole screen on
// the sysop's terminal, the hot keys, chat, the shell, detaching and
// taking over, a resize; who may attach; and the socket gone after every
// kind of end.
#include "attach_runner.h"

#include <sys/fsuid.h>

using namespace e2e;

namespace {

// The paths of one test call and its door. Nothing here cleans up by itself, so a test ends the
// door and closes it, through end_normally or with wait_door and close_door.
struct call {
    std::string work, drop, run, log;
    door d;

    std::string socket(const std::string &name = "node1.sock") const { return run + "/" + name; }
    // The lines of the drop file as they stand now, so call it after the door has ended to see
    // what was written back. An empty or missing DOOR.SYS makes it try the lower-case name.
    std::vector<std::string> written() const
    {
        std::string text = read_file(drop + "/DOOR.SYS");
        if (text.empty())
            text = read_file(drop + "/door.sys");
        return crlf_split(text);
    }
};

// A door with a caller at its prompt, listening in a run directory of the
// test's own.
call start_call(const std::string &door_sys = door_sys_on_node("1"), std::vector<std::string> env = {},
                const std::string &work_dir = "")
{
    call c;
    c.work = work_dir.empty() ? temp_dir() : work_dir;
    static int calls;
    c.drop = c.work + "/node" + std::to_string(++calls);
    c.run = c.work + "/run";
    c.log = c.work + "/log";
    mkdir(c.drop.c_str(), 0755);
    write_door_texts(c.work);
    write_file(c.drop + "/DOOR.SYS", door_sys);
    door_options o = attachable(c.work, c.drop, c.run, c.log);
    o.env.insert(o.env.end(), env.begin(), env.end());
    c.d = start_at_prompt(o);
    return c;
}

// vn-attach N on a terminal of its own, once the door has drawn on it.
attacher attach_to(const call &c, const std::string &node = "1", int rows = 25, int cols = 80)
{
    // The 0 is the uid vn-attach runs under, root; AnotherUserCannotAttach passes nobody in its
    // place.
    attacher a = start_attach(c.run, {node}, 0, rows, cols);
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Continue...")) << a.vt.raw;
    return a;
}

bool door_running(const call &c)
{
    // waitpid gives 0 only while the child still runs. If it has ended, this call reaps it, and a
    // later wait_door can no longer get its errorlevel.
    int status;
    return waitpid(c.d.pid, &status, WNOHANG) == 0;
}

}  // namespace

TEST(Attach, ListShowsEachDoorByItsNode)
{
    // The node comes from DOOR.SYS's fourth line; without a number there
    // it is the DORINFO node, 1.
    struct Case {
        std::string line4;
        std::string socket;
        std::string node;
    } cases[] = {{"1", "node1.sock", "1"}, {"3", "node3.sock", "3"}, {"COM1", "node1.sock", "1"}};
    for (const Case &k : cases) {
        call c = start_call(door_sys_on_node(k.line4));
        EXPECT_TRUE(file_exists(c.socket(k.socket))) << k.line4;
        run_result r = run_attach(c.run);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string row = listed_row(r.out, k.node);
        ASSERT_FALSE(row.empty()) << r.out;
        EXPECT_NE(r.out.find("NODE"), std::string::npos);
        EXPECT_NE(row.find("John Smith"), std::string::npos) << row;
        EXPECT_NE(row.find("quotes"), std::string::npos) << row;
        EXPECT_NE(row.find(" " + std::to_string(c.d.pid) + " "), std::string::npos) << row;
        EXPECT_NE(row.find(" 120 "), std::string::npos) << row;
        EXPECT_EQ(row.substr(row.size() - 3), " no") << row;
        end_by_key(c.d);
    }
}

TEST(Attach, ListSaysWhoIsAttachedAndSecondDoorOnANodeGetsItsPid)
{
    call first = start_call();
    call second = start_call(door_sys_on_node("1", "JANE DOE"), {}, first.work);
    std::string own = "node1-" + std::to_string(second.d.pid) + ".sock";
    EXPECT_TRUE(file_exists(first.socket()));
    EXPECT_TRUE(file_exists(second.socket(own)));

    // 1-PID names the second door; its screen is drawn.
    attacher a = start_attach(second.run, {"1-" + std::to_string(second.d.pid)});
    ASSERT_TRUE(console_shows(a.tty, a.vt, "Jane Doe of Springfield")) << a.vt.raw;
    run_result r = run_attach(first.run);
    std::string one = listed_row(r.out, "1"), two = listed_row(r.out, "1-" + std::to_string(second.d.pid));
    ASSERT_FALSE(one.empty()) << r.out;
    ASSERT_FALSE(two.empty()) << r.out;
    EXPECT_NE(one.find("John Smith"), std::string::npos);
    EXPECT_EQ(one.substr(one.size() - 3), " no");
    EXPECT_NE(two.find("Jane Doe"), std::string::npos);
    EXPECT_EQ(two.substr(two.size() - 4), " yes");

    end_by_key(second.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
    end_by_key(first.d);
}

TEST(Attach, TmuxShowsTheCallersScreenAndTheStatusLine)
{
    ASSERT_FALSE(shell_output("command -v tmux").empty()) << "tmux is not installed (make test installs it)";
    call c = start_call();
    std::string tmux = "tmux -S " + c.work + "/tmux.sock";
    std::string run = "env VN_RUN_DIR=" + c.run + " " VN_ATTACH_BIN " 1; echo \\$? > " + c.work + "/rc; sleep 30";
    shell_output(tmux + " -f /dev/null new-session -d -s att -x 80 -y 25 \"env TERM=xterm LANG=C.UTF-8 sh -c '" + run +
                 "'\"");
    std::vector<std::string> rows;
    for (int i = 0; i < 250; i++) {
        rows = tmux_rows(c.work + "/tmux.sock", "att");
        if (rows.size() >= 25 && rows[11].find("Continue...") != std::string::npos)
            break;
        usleep(20000);
    }
    ASSERT_GE(rows.size(), 25u);
    {
        SCOPED_TRACE("vn-attach's terminal");
        expect_first_screen(rows, "John Smith of Springfield, Il at 38400 BPS");
    }

    // The sysop's F9 on the attached terminal; the caller's key ends the
    // call and vn-attach with its errorlevel.
    shell_output(tmux + " send-keys -t att F9");
    bool help = false;
    for (int i = 0; i < 250 && !help; i++) {
        for (const std::string &row : tmux_rows(c.work + "/tmux.sock", "att"))
            help = help || row.find("[C]hat [H]angup") != std::string::npos;
        usleep(20000);
    }
    EXPECT_TRUE(help);
    end_by_key(c.d);
    for (int i = 0; i < 250 && read_file(c.work + "/rc").empty(); i++)
        usleep(20000);
    EXPECT_EQ(read_file(c.work + "/rc"), "10\n");
    shell_output(tmux + " kill-server");
}

TEST(Attach, HotKeysActOnTheDoor)
{
    call c = start_call();
    attacher a = attach_to(c);
    // F2: the second status page.
    send(a.tty, "\x1bOQ");
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Voice#:")) << a.vt.row_text(24);
    // Up twice, Down once: a minute more, shown on page 1 and written back.
    // Each key is seen to act before the next goes, so the door cannot end
    // on the caller's key with some of them still unread.
    send(a.tty, "\x1bOP\x1b[A");
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Time: 121 mins")) << a.vt.row_text(25);
    send(a.tty, "\x1b[A");
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Time: 122 mins")) << a.vt.row_text(25);
    send(a.tty, "\x1b[B");
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Time: 121 mins")) << a.vt.row_text(25);
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    EXPECT_NE(a.vt.raw.find("ended with errorlevel 10"), std::string::npos);
    std::vector<std::string> lines = c.written();
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[18], "121");
    close_attach(a);
}

TEST(Attach, ChatBothWays)
{
    call c = start_call();
    attacher a = attach_to(c);
    send(a.tty, "\x1b"
                "c");
    std::string all = read_until_text(c.d.caller, "Sysop breaking in for chat...");
    EXPECT_NE(all.find("breaking in"), std::string::npos);
    all += read_all(c.d.caller, 100);
    send(c.d.caller, "hi");
    all += read_until_text(c.d.caller, "hi");
    EXPECT_TRUE(console_shows(a.tty, a.vt, "hi"));
    send(a.tty, "yo");
    all += read_until_text(c.d.caller, "yo");
    EXPECT_NE(all.find("\x1b[31myo"), std::string::npos) << all;  // the sysop's colour
    EXPECT_TRUE(console_shows(a.tty, a.vt, "hiyo"));
    send(a.tty, "\x1b");
    EXPECT_NE(read_until_text(c.d.caller, "Chat mode ended...").find("Chat mode ended"), std::string::npos);
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
}

TEST(Attach, HangUpKeyEndsTheCallAndVnAttachWithErrorlevel2)
{
    call c = start_call();
    attacher a = attach_to(c);
    send(a.tty, "\x1bh");
    EXPECT_EQ(wait_door(c.d), 2);
    char byte;
    // A readable socket from which read returns 0 is at its end. Polling first makes a socket left
    // open fail after a second, where a bare read would block the test.
    struct pollfd p = {c.d.caller, POLLIN, 0};
    EXPECT_TRUE(poll(&p, 1, 1000) == 1 && read(c.d.caller, &byte, 1) == 0) << "the caller's socket is not shut down";
    EXPECT_EQ(wait_attach(a), 2);
    EXPECT_NE(a.vt.raw.find("the door on node 1 ended with errorlevel 2"), std::string::npos) << a.vt.raw;
    // The terminal is given back: cooked, the cursor shown, the main screen.
    struct termios t;
    // The terminal's settings can still be read here because a.tty stays open until close_attach.
    ASSERT_EQ(tcgetattr(a.tty, &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_NE(a.vt.raw.find("\x1b[?25h\x1b[?1049l"), std::string::npos);
    close_attach(a);
    close_door(c.d);
}

TEST(Attach, CtrlBracketDetachesAndTheDoorGoesOn)
{
    call c = start_call();
    attacher a = attach_to(c);
    send(a.tty, "\x1d");
    EXPECT_EQ(wait_attach(a), 0);
    EXPECT_NE(a.vt.raw.find("detached from node 1; the door goes on"), std::string::npos) << a.vt.raw;
    struct termios t;
    ASSERT_EQ(tcgetattr(a.tty, &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON);
    usleep(100000);
    EXPECT_TRUE(door_running(c));
    std::string row = listed_row(run_attach(c.run).out, "1");
    EXPECT_EQ(row.substr(row.size() - 3), " no") << row;
    // Attached again, and gone again by closing the terminal.
    attacher b = attach_to(c);
    close(b.tty);
    b.tty = -1;
    int status;
    for (int i = 0; i < 300 && waitpid(b.pid, &status, WNOHANG) == 0; i++)
        usleep(10000);
    b.pid = -1;
    for (int i = 0; i < 100 && row.substr(row.size() - 3) != " no"; i++) {
        usleep(10000);
        row = listed_row(run_attach(c.run).out, "1");
    }
    EXPECT_EQ(row.substr(row.size() - 3), " no") << row;
    EXPECT_TRUE(door_running(c));
    end_by_key(c.d);
    close_attach(a);
}

TEST(Attach, SecondAttachTakesTheConsoleOver)
{
    call c = start_call();
    attacher first = attach_to(c);
    attacher second = attach_to(c);
    EXPECT_EQ(wait_attach(first), 0);
    EXPECT_NE(first.vt.raw.find("another vn-attach took node 1 over"), std::string::npos) << first.vt.raw;
    // The keys are the second's now.
    send(second.tty, "\x1b[20~");  // F9
    EXPECT_TRUE(console_shows(second.tty, second.vt, "[C]hat [H]angup"));
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(second), 10);
    close_attach(first);
    close_attach(second);
}

TEST(Attach, CallerHangingUpEndsVnAttachWithTheErrorlevel)
{
    call c = start_call();
    attacher a = attach_to(c);
    // The caller's end is closed to play a dropped line. That gives errorlevel 1, where the
    // sysop's hang-up key gives 2. The descriptor is set to -1 because it must not be closed again
    // by number later.
    close(c.d.caller);
    c.d.caller = -1;
    EXPECT_EQ(wait_door(c.d), 1);
    EXPECT_EQ(wait_attach(a), 1);
    EXPECT_NE(a.vt.raw.find("the door on node 1 ended with errorlevel 1"), std::string::npos) << a.vt.raw;
    EXPECT_FALSE(file_exists(c.socket()));
    close_attach(a);
    close_door(c.d);
}

TEST(Attach, ResizeRedrawsWhatFits)
{
    call c = start_call();
    attacher a = attach_to(c);
    struct winsize small = {20, 60, 0, 0};
    ASSERT_EQ(ioctl(a.tty, TIOCSWINSZ, &small), 0);
    // The redraw clears the terminal first; what follows is what fits.
    std::string before = a.vt.raw;
    console_shows(a.tty, a.vt, "never", 500);
    std::string redraw = a.vt.raw.substr(before.size());
    size_t clear = redraw.rfind("\x1b[2J");
    ASSERT_NE(clear, std::string::npos) << "no redraw";
    vt_screen after;
    after.feed(redraw.substr(clear));
    EXPECT_TRUE(after.shows("A stitch in time"));
    EXPECT_TRUE(after.shows("Press Any Key To Continue"));
    for (int r = 21; r <= 25; r++)
        EXPECT_EQ(after.row_text(r), std::string(80, ' ')) << "row " << r;
    for (int r = 0; r < 20; r++)
        for (int col = 60; col < 80; col++)
            EXPECT_EQ(after.cell[r][col], " ") << "row " << r + 1 << " column " << col + 1;
    // Back to 80x25: the status line again.
    struct winsize whole = {25, 80, 0, 0};
    ASSERT_EQ(ioctl(a.tty, TIOCSWINSZ, &whole), 0);
    vt_screen again;
    EXPECT_TRUE(console_shows(a.tty, again, "[Node: 1]"));
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
}

TEST(Attach, ShellKeyRunsOnTheSysopsTerminalInTheDoorsDirectory)
{
    std::string work = temp_dir();
    std::string marker = work + "/ran";
    write_file(work + "/shell.sh", "#!/bin/sh\necho shell-was-here\npwd > " + marker + "\nsleep 0.3\n");
    chmod((work + "/shell.sh").c_str(), 0755);
    call c = start_call(door_sys_on_node("1"), {"COMSPEC=" + work + "/shell.sh"}, work);
    attacher a = attach_to(c);
    // The whole screen first, status line included, or a loaded machine
    // compares with half a frame.
    ASSERT_TRUE(console_shows(a.tty, a.vt, "[F9]=Help"));
    vt_screen before = a.vt;
    send(a.tty, "\x1bj");
    EXPECT_TRUE(console_shows(a.tty, a.vt, "shell-was-here"));
    send(c.d.caller, "q");  // typed meanwhile: thrown away
    std::string after = read_until_text(c.d.caller, "Thanks for waiting\n\r\n\r", 3000);
    EXPECT_NE(after.find("...Thanks for waiting"), std::string::npos);
    ASSERT_TRUE(console_shows(a.tty, a.vt, "...Thanks for waiting"));
    // The redraw may come in pieces: the status line is its last rows.
    EXPECT_TRUE(console_shows(a.tty, a.vt, "[F9]=Help"));
    EXPECT_FALSE(a.vt.shows("shell-was-here"));
    for (int row : {1, 5, 6, 24, 25})
        EXPECT_EQ(a.vt.row_text(row), before.row_text(row)) << "row " << row;
    EXPECT_EQ(read_file(marker), work + "\n");
    usleep(100000);
    EXPECT_TRUE(door_running(c));
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
}

TEST(Attach, RootMayWatchAnotherUsersDoorButItsShellKeyRunsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the door runs as another user";
    // The door runs as nobody, in a directory of nobody's.
    std::string work = temp_dir();
    ASSERT_EQ(chown(work.c_str(), nobody, nobody), 0);
    std::string marker = work + "/ran";
    write_file(work + "/shell.sh", "#!/bin/sh\ntouch " + marker + "\n");
    chmod((work + "/shell.sh").c_str(), 0755);
    call c;
    c.work = work;
    c.drop = work + "/node";
    c.run = work + "/run";
    c.log = work + "/log";
    mkdir(c.drop.c_str(), 0755);
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    write_file(c.drop + "/DOOR.SYS", door_sys_on_node("1"));
    for (const std::string &f : {c.drop, c.drop + "/DOOR.SYS"})
        ASSERT_EQ(chown(f.c_str(), nobody, nobody), 0);
    door_options o = attachable(c.work, c.drop, c.run, c.log);
    o.env.push_back("COMSPEC=" + work + "/shell.sh");
    o.run_as = nobody;
    c.d = start_door(o);
    ASSERT_NE(read_until_text(c.d.caller, "Continue...").find("Continue..."), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(c.run.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);

    // Root names the door's user: a run directory of another user is
    // otherwise refused.
    attacher a = start_attach(c.run, {"--uid", std::to_string(nobody), "1"});
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Continue...")) << a.vt.raw;
    send(a.tty, "\x1bj");
    std::string after = read_until_text(c.d.caller, "Thanks for waiting", 3000);
    EXPECT_NE(after.find("Thanks for waiting"), std::string::npos);
    EXPECT_FALSE(file_exists(marker)) << "root ran a command that nobody's door asked for";
    send(a.tty, "\x1b[20~");  // the console is still root's
    EXPECT_TRUE(console_shows(a.tty, a.vt, "[C]hat [H]angup"));
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
}

TEST(Attach, AnotherUserCannotAttach)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: vn-attach runs as another user";
    call c = start_call();
    // vn-attach as nobody, listing and on a terminal: the directory keeps
    // it out.
    run_result r = run_attach(c.run, {}, nobody);
    EXPECT_EQ(r.status, 69) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot be opened: Permission denied"), std::string::npos) << r.err;
    attacher refused = start_attach(c.run, {"1"}, nobody);
    EXPECT_EQ(wait_attach(refused), 69);
    EXPECT_NE(refused.vt.raw.find("cannot be opened: Permission denied"), std::string::npos) << refused.vt.raw;
    close_attach(refused);
    // A client of another uid that reaches the socket all the same (here
    // by root's file access under nobody's uid): closed at once, logged.
    for (int want : {0, 1}) {
        pid_t pid = fork();
        if (pid == 0) {
            if (setresuid(0, nobody, 0) != 0)
                _exit(2);
            setfsuid(0);
            int fd = connect_socket(c.socket());
            if (fd < 0)
                _exit(3);
            std::string bytes = attach_hello(1, want, 25, 80);
            // The door may close before the hello is written: refused all
            // the same, so a write cut short by that is no failure.
            ssize_t n = write(fd, bytes.data(), bytes.size());
            if (n != static_cast<ssize_t>(bytes.size()) && !(n < 0 && (errno == EPIPE || errno == ECONNRESET)))
                _exit(5);
            std::string answer = read_all(fd, 2000);
            _exit(answer.empty() ? 0 : 4);
        }
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the door answered uid nobody: " << status;
    }
    std::string log = read_file(c.log);
    EXPECT_NE(log.find("console socket: refused uid 65534"), std::string::npos) << log;
    // The door is root's: only root may attach, said so, not "uid 0 and root".
    EXPECT_NE(log.find("only root may attach"), std::string::npos) << log;
    EXPECT_EQ(log.find("only uid 0 and root"), std::string::npos) << log;
    EXPECT_EQ(log.find("console: vn-attach attached"), std::string::npos) << log;
    // The door never noticed.
    EXPECT_TRUE(door_running(c));
    attacher a = attach_to(c);
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
}

TEST(Attach, MalformedMessagesCloseOnlyTheirConnection)
{
    call c = start_call();
    attacher a = attach_to(c);
    std::string attach = attach_hello(1, 1, 25, 80);
    std::string flagged = attach, no_magic = attach;
    flagged[1] = 1;
    no_magic.replace(4, 4, "XXXX");
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"longer than the door takes", std::string("\x02\x00\x01\x02", 4)},
        {"a flag byte", flagged},
        {"keys before hello", std::string("\x02\x00\x01\x00x", 5)},
        {"no magic", no_magic},
        {"hello too short", std::string("\x01\x00\x04\x00VNAT", 8)},
        {"a size of 0", attach_hello(1, 1, 0, 80)},
        {"want 7", attach_hello(1, 7, 25, 80)},
        {"a second hello", attach + attach},
        {"a type of the door's", attach + std::string("\x83\x00\x01\x00x", 5)},
        {"keys of 300 bytes", attach + std::string("\x02\x00\x2c\x01", 4) + std::string(300, 'k')},
        {"a size of 10000 rows", attach + std::string("\x03\x00\x04\x00\x10\x27\x50\x00", 8)},
        {"shell done with no shell", attach + std::string("\x05\x00\x01\x00\x01", 5)},
    };
    for (const Case &k : cases) {
        int fd = connect_socket(c.socket());
        ASSERT_GE(fd, 0);
        send(fd, k.bytes);
        // Anything the door says first (a welcome) is read; then the end.
        std::string got = read_all(fd, 2000);
        int status;
        EXPECT_EQ(waitpid(c.d.pid, &status, WNOHANG), 0) << k.what;
        close(fd);
        if (k.bytes.size() > attach.size() && k.bytes.compare(0, attach.size(), attach) == 0) {
            // It had the console: the first vn-attach was told and is gone;
            // attach again for the next case.
            EXPECT_EQ(wait_attach(a), 0) << k.what;
            close_attach(a);
            a = attach_to(c);
        } else {
            // The attached console is untouched.
            send(a.tty, "\x1b[20~");
            EXPECT_TRUE(console_shows(a.tty, a.vt, "[C]hat [H]angup")) << k.what;
            send(a.tty, "\x1bOP");
            EXPECT_TRUE(console_shows(a.tty, a.vt, "[Node: 1]")) << k.what;
        }
    }
    EXPECT_NE(read_file(c.log).find("malformed message"), std::string::npos);
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
}

TEST(Attach, ATerminalOfTheDoorsOwnStaysTheConsole)
{
    // A local call's terminal, and the one VN_CONSOLE names for a caller's.
    for (bool local : {true, false}) {
        std::string work = temp_dir();
        write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
        write_file(work + "/DOOR.SYS", local ? door_sys("COM0:", "0", "SYSOP AT HOME") : door_sys_on_node("1"));
        door_options o = options(work, work, !local, true);
        o.console_by_name = !local;
        o.env = {"VN_RUN_DIR=" + work + "/run"};
        door d = start_door(o);
        vt_screen own;
        ASSERT_TRUE(console_shows(d.console, own, "Continue...")) << local;
        std::string row = listed_row(run_attach(work + "/run").out, "1");
        EXPECT_EQ(row.substr(row.size() - 6), " local") << row;
        attacher a = start_attach(work + "/run", {"1"});
        // The refusal has the same status, 69, as a run directory that cannot be opened, so the
        // message is checked to tell them apart.
        EXPECT_EQ(wait_attach(a), 69) << local;
        EXPECT_NE(a.vt.raw.find("has a terminal of its own"), std::string::npos) << a.vt.raw;
        close_attach(a);
        // The door's own terminal still has the keys.
        send(d.console, "\x1b[20~");
        EXPECT_TRUE(console_shows(d.console, own, "[C]hat [H]angup")) << local;
        send(local ? d.console : d.caller, "x");
        EXPECT_EQ(wait_door(d), 10) << local;
        close_door(d);
    }
}

TEST(Attach, SilentConnectionsAreDroppedInTime)
{
    call c = start_call();
    // More connections than the door keeps waiting for a hello: the one too
    // many is closed at once, the others after a while.
    std::vector<int> silent;
    for (int i = 0; i < 6; i++)
        silent.push_back(connect_socket(c.socket()));
    auto t0 = clock_type::now();
    int closed_at_once = 0;
    for (int fd : silent) {
        struct pollfd p = {fd, POLLIN, 0};
        closed_at_once += poll(&p, 1, 200) == 1;
    }
    EXPECT_EQ(closed_at_once, 1);
    for (int fd : silent) {
        EXPECT_EQ(read_all(fd, 5000), "");
        close(fd);
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    EXPECT_GE(waited, 1500);
    EXPECT_LT(waited, 4000);
    // The sysop gets in afterwards.
    attacher a = attach_to(c);
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
}

TEST(Attach, SocketAndDirectoryGoAtEveryEnd)
{
    // Failure messages print these as numbers, 0 for key to 3 for sigint.
    enum how { key, hang_up, sigterm, sigint };
    struct Case {
        how h;
        int errorlevel;
    } cases[] = {{key, 10}, {hang_up, 1}, {sigterm, 1}, {sigint, 1}};
    for (const Case &k : cases) {
        call c = start_call();
        ASSERT_TRUE(file_exists(c.socket()));
        attacher a = attach_to(c);  // attached or not, it goes
        if (k.h == key) {
            send(c.d.caller, "x");
        } else if (k.h == hang_up) {
            close(c.d.caller);
            c.d.caller = -1;
        } else {
            kill(c.d.pid, k.h == sigterm ? SIGTERM : SIGINT);
        }
        EXPECT_EQ(wait_door(c.d), k.errorlevel) << k.h;
        EXPECT_FALSE(file_exists(c.socket())) << k.h;
        // The door is the only one in its run directory, so the directory has to go along with the
        // socket.
        EXPECT_FALSE(file_exists(c.run)) << k.h;
        wait_attach(a);
        close_attach(a);
        close_door(c.d);
    }
}

TEST(Attach, AKilledDoorsSocketIsReplacedByTheNextDoorOnTheNode)
{
    call killed = start_call();
    kill(killed.d.pid, SIGKILL);
    wait_door(killed.d);
    close_door(killed.d);
    ASSERT_TRUE(file_exists(killed.socket())) << "nothing stale to replace";
    // The listing shows no dead door.
    run_result r = run_attach(killed.run);
    EXPECT_EQ(listed_row(r.out, "1"), "") << r.out;

    call next = start_call(door_sys_on_node("1"), {}, killed.work);
    EXPECT_TRUE(file_exists(next.socket()));
    std::string row = listed_row(run_attach(next.run).out, "1");
    EXPECT_NE(row.find(" " + std::to_string(next.d.pid) + " "), std::string::npos) << row;
    attacher a = attach_to(next);
    end_by_key(next.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
    EXPECT_FALSE(file_exists(next.run));
}

TEST(Attach, ABusyDoorKeepsItsNameWhileOthersStartOnItsNode)
{
    // The door holding node1.sock takes no connection while it is stopped:
    // its queue fills with the looks of the doors that start meanwhile.
    call busy = start_call();
    struct stat held;
    ASSERT_EQ(stat(busy.socket().c_str(), &held), 0);
    kill(busy.d.pid, SIGSTOP);
    std::vector<call> others;
    for (int i = 0; i < 24; i++)
        others.push_back(start_call(door_sys_on_node("1"), {}, busy.work));
    struct stat now;
    ASSERT_EQ(stat(busy.socket().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, held.st_ino) << "a live door's socket was replaced";
    for (const call &c : others)
        EXPECT_TRUE(file_exists(c.socket("node1-" + std::to_string(c.d.pid) + ".sock"))) << c.d.pid;
    kill(busy.d.pid, SIGCONT);
    run_result r = run_attach(busy.run);
    EXPECT_NE(listed_row(r.out, "1").find(" " + std::to_string(busy.d.pid) + " "), std::string::npos) << r.out;
    for (const call &c : others)
        EXPECT_FALSE(listed_row(r.out, "1-" + std::to_string(c.d.pid)).empty()) << r.out;
    for (call &c : others)
        end_by_key(c.d);
    end_by_key(busy.d);
    EXPECT_FALSE(file_exists(busy.run));
}

namespace {

// A door whose run directory `make` left unsafe: no socket, and the log
// says why.
void expect_refused_run_directory(void (*make)(const std::string &run), const char *what, const char *logged)
{
    std::string work = temp_dir();
    make(work + "/run");
    call c = start_call(door_sys_on_node("1"), {}, work);
    EXPECT_FALSE(file_exists(c.socket())) << what;
    std::string log = read_file(c.log);
    EXPECT_NE(log.find(std::string("not listening: the run directory ") + c.run + " " + logged), std::string::npos)
        << what << "\n"
        << log;
    end_by_key(c.d);
}

}  // namespace

TEST(Attach, AnUnsafeRunDirectoryIsRefusedAndTheDoorRunsHeadless)
{
    struct Case {
        const char *what;
        void (*make)(const std::string &run);
        const char *logged;
    } cases[] = {
        {"writable by others",
         [](const std::string &run) {
             ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
             ASSERT_EQ(chmod(run.c_str(), 0777), 0);
         },
         "is writable by others"},
        {"writable by its group",
         [](const std::string &run) {
             ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
             ASSERT_EQ(chmod(run.c_str(), 0770), 0);
         },
         "is writable by others"},
        {"a symbolic link",
         [](const std::string &run) {
             ASSERT_EQ(mkdir((run + ".real").c_str(), 0700), 0);
             ASSERT_EQ(symlink((run + ".real").c_str(), run.c_str()), 0);
         },
         "is a symbolic link"},
    };
    for (const Case &k : cases)
        expect_refused_run_directory(k.make, k.what, k.logged);
}

TEST(Attach, AnotherUsersRunDirectoryIsRefusedAndTheDoorRunsHeadless)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the run directory is given to another user";
    expect_refused_run_directory(
        [](const std::string &run) {
            ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
            ASSERT_EQ(chown(run.c_str(), nobody, nobody), 0);
        },
        "another user's", "is owned by uid 65534, not by uid 0");
}
