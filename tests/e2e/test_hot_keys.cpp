// The sysop at a console (VN_CONSOLE on a pty) while a caller is on a
// socketpair: the hot keys, chat, the shell key, and the hang-ups a BBS
// gives, each ending with its errorlevel and the drop file written back.
#include "console_session.h"

using namespace e2e;

namespace {

using session = console_session;

session start(const std::string &minutes = "120", std::vector<std::string> env = {})
{
    return start_console_call({minutes, env});
}

}  // namespace

TEST(HotKeys, EndingKeys)
{
    struct Case {
        const char *name;
        std::string keys;
        int errorlevel;
        bool line_dropped;
        const char *security;
        // clang-format off
    } cases[] = {
        {"Alt-H", "\x1bh", 2, true, "50"},
        {"Alt-D", "\x1b" "d", 5, false, "50"},
        {"Alt-L", "\x1bl", 2, true, "0"},
    };
    // clang-format on
    for (const Case &c : cases) {
        session s = start();
        at_prompt(s);
        send(s.d.console, c.keys);
        EXPECT_EQ(wait_door(s.d), c.errorlevel) << c.name;
        // A dropped line is shut down: the caller reads the end of it.
        char byte;
        struct pollfd p = {s.d.caller, POLLIN, 0};
        bool closed = poll(&p, 1, 200) == 1 && read(s.d.caller, &byte, 1) == 0;
        EXPECT_EQ(closed, c.line_dropped) << c.name;
        std::vector<std::string> lines = written(s);
        ASSERT_EQ(lines.size(), 29u) << c.name;
        EXPECT_EQ(lines[14], c.security) << c.name;
        close_door(s.d);
    }
}

TEST(HotKeys, MoreAndLessTimeChangeTheMinutesWrittenBack)
{
    struct Case {
        std::string keys;
        const char *minutes;
    } cases[] = {
        {"\x1b[A\x1b[A\x1b[A", "123"},
        {"\x1b[B\x1b[B", "118"},
        {"\x1bOA\x1b[B\x1bOA", "121"},
    };
    for (const Case &c : cases) {
        session s = start();
        at_prompt(s);
        send(s.d.console, c.keys);
        usleep(100000);
        send(s.d.caller, "x");
        EXPECT_EQ(wait_door(s.d), 10);
        std::vector<std::string> lines = written(s);
        ASSERT_EQ(lines.size(), 29u);
        EXPECT_EQ(lines[18], c.minutes);
        close_door(s.d);
    }
}

TEST(HotKeys, StatusPages)
{
    session s = start();
    at_prompt(s);
    struct Case {
        std::string key;
        const char *shows;
    } cases[] = {
        {"\x1bOQ", "Voice#:"}, {"\x1bOR", "Uploads :"},         {"\x1bOS", "Last Caller:"}, {"\x1b[15~", "blank"},
        {"\x1b[17~", "blank"}, {"\x1b[20~", "[C]hat [H]angup"}, {"\x1bOP", "[Node: 1]"},
    };
    vt_screen &vt = s.vt;
    ASSERT_TRUE(vt.shows("[Node: 1]"));
    for (const Case &c : cases) {
        send(s.d.console, c.key);
        if (std::string(c.shows) == "blank") {
            // Pages 5 and 6 show nothing from a DOOR.SYS without a reason
            // for chat.
            console_shows(s.d.console, vt, "never", 300);
            EXPECT_EQ(vt.row_text(24), std::string(80, ' ')) << c.key.substr(1);
            continue;
        }
        EXPECT_TRUE(console_shows(s.d.console, vt, c.shows)) << c.shows << "\n" << vt.row_text(24);
    }
    // F10 switches the status line off (rows 24 and 25 blank), F1 back on.
    send(s.d.console, "\x1b[21~");
    usleep(150000);
    console_shows(s.d.console, vt, "never", 100);
    EXPECT_EQ(vt.row_text(24), std::string(80, ' '));
    send(s.d.console, "\x1bOP");
    EXPECT_TRUE(console_shows(s.d.console, vt, "[Node: 1]"));
    send(s.d.caller, "x");
    EXPECT_EQ(wait_door(s.d), 10);
    close_door(s.d);
}

TEST(HotKeys, ChatBothWays)
{
    session s = start();
    at_prompt(s);
    send(s.d.console, "\x1b"
                      "c");
    std::string all = read_until_text(s.d.caller, "Sysop breaking in for chat...");
    EXPECT_NE(all.find("breaking in"), std::string::npos);
    // The caller types; both screens show it in the caller's colour (white).
    all += read_all(s.d.caller, 100);
    send(s.d.caller, "hi");
    all += read_until_text(s.d.caller, "hi");
    EXPECT_NE(all.find("\x1b[37mhi"), std::string::npos) << all;
    EXPECT_TRUE(console_shows(s.d.console, s.vt, "hi"));
    // The sysop types; the caller gets it in the sysop's colour (light red).
    send(s.d.console, "yo");
    all += read_until_text(s.d.caller, "yo");
    EXPECT_NE(all.find("\x1b[31myo"), std::string::npos) << all;
    EXPECT_TRUE(console_shows(s.d.console, s.vt, "hiyo"));
    // The caller's Esc does not end chat; the sysop's does.
    send(s.d.caller, "\x1b");
    usleep(50000);
    send(s.d.console, "\x1b");
    EXPECT_NE(read_until_text(s.d.caller, "Chat mode ended...").find("Chat mode ended"), std::string::npos);
    send(s.d.caller, "x");
    EXPECT_EQ(wait_door(s.d), 10);
    close_door(s.d);
}

TEST(HotKeys, HangUpsEndWithCarrierLost)
{
    enum how { close_socket, sighup, sigterm };
    for (how h : {close_socket, sighup, sigterm}) {
        session s = start();
        at_prompt(s);
        auto t0 = clock_type::now();
        if (h == close_socket) {
            close(s.d.caller);
            s.d.caller = -1;
        } else {
            kill(s.d.pid, h == sighup ? SIGHUP : SIGTERM);
        }
        EXPECT_EQ(wait_door(s.d, 5000), 1) << h;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
        // The goal is 100 ms (bench/); here only that it does not hang.
        EXPECT_LT(ms, 2000) << h;
        std::vector<std::string> lines = written(s);
        ASSERT_EQ(lines.size(), 29u) << h;
        EXPECT_EQ(lines[18], "120") << h;
        close_door(s.d);
    }
}

TEST(HotKeys, NoMinutesLeft)
{
    session s = start("0");
    std::string text = read_until_text(s.d.caller, "today...\n\r\n\r");
    EXPECT_NE(text.find("Sorry, you have used up your time for today...\n\r\n\r"), std::string::npos);
    EXPECT_EQ(wait_door(s.d), 3);
    close_door(s.d);
}

TEST(HotKeys, CallerCannotTypeSysopKeys)
{
    session s = start();
    at_prompt(s);
    // ESC h from the caller is two characters, not Alt-H: the first ends
    // the door as its key, normally.
    send(s.d.caller, "\x1bh");
    EXPECT_EQ(wait_door(s.d), 10);
    close_door(s.d);
}

// A BBS may start the door with an environment of its own that has
// neither COMSPEC nor SHELL: the shell key runs /bin/sh then, and the log
// says what ran and why.
TEST(HotKeys, ShellKeyWithNeitherComspecNorShellRunsBinSh)
{
    if (access("/bin/sh", X_OK) != 0)
        GTEST_SKIP() << "no /bin/sh here";
    unsetenv("COMSPEC");
    unsetenv("SHELL");
    std::string log = temp_dir() + "/door.log";
    session s = start("120", {"VN_LOG=" + log});
    at_prompt(s);
    send(s.d.console, "\x1bj");
    ASSERT_NE(read_until_text(s.d.caller, "Please wait a moment...").find("Please wait"), std::string::npos);
    send(s.d.console, "echo sh-ran-$((6*7))\n");
    std::string shown = read_until(
        s.d.console, [&](const std::string &text) { return text.find("sh-ran-42") != std::string::npos; }, 3000);
    EXPECT_NE(shown.find("sh-ran-42"), std::string::npos) << "nothing ran";
    send(s.d.console, "exit\n");
    std::string after = read_until_text(s.d.caller, "Thanks for waiting\n\r\n\r", 3000);
    EXPECT_NE(after.find("...Thanks for waiting"), std::string::npos);
    // The door is back at its prompt: the sysop's shell did not end it.
    usleep(100000);
    int status;
    EXPECT_EQ(waitpid(s.d.pid, &status, WNOHANG), 0);
    send(s.d.caller, "x");
    EXPECT_EQ(wait_door(s.d), 10);
    close_door(s.d);
    std::string logged = read_file(log);
    EXPECT_NE(logged.find("shell: neither COMSPEC nor SHELL is set: /bin/sh"), std::string::npos) << logged;
    EXPECT_NE(logged.find("shell: /bin/sh, on the door's terminal"), std::string::npos) << logged;
}

TEST(HotKeys, ShellKeyRunsComspec)
{
    std::string scripts = temp_dir();
    std::string marker = scripts + "/ran";
    write_file(scripts + "/shell.sh", "#!/bin/sh\ncd /\necho shell-was-here\ntouch " + marker + "\nsleep 0.3\n");
    chmod((scripts + "/shell.sh").c_str(), 0755);
    session s = start("120", {"COMSPEC=" + scripts + "/shell.sh"});
    at_prompt(s);
    // The whole screen first, status line included, or a loaded machine
    // compares with half a frame.
    ASSERT_TRUE(console_shows(s.d.console, s.vt, "[F9]=Help"));
    vt_screen before = s.vt;
    send(s.d.console, "\x1bj");
    // The shell's output is on the console only while it runs.
    read_until(
        s.d.console, [&](const std::string &text) { return text.find("shell-was-here") != std::string::npos; }, 3000);
    // Typed by the caller while the shell runs: thrown away afterwards.
    send(s.d.caller, "q");
    std::string after = read_until_text(s.d.caller, "Thanks for waiting\n\r\n\r", 3000);
    EXPECT_NE(after.find("...Thanks for waiting"), std::string::npos);
    // The sysop's screen comes back as it was, status line included.
    ASSERT_TRUE(console_shows(s.d.console, s.vt, "...Thanks for waiting"));
    // The status rows may come in a later frame than the text above them.
    EXPECT_TRUE(console_shows(s.d.console, s.vt, "[F9]=Help"));
    EXPECT_FALSE(s.vt.shows("shell-was-here"));
    EXPECT_TRUE(s.vt.shows("Please wait a moment..."));
    for (int row : {1, 5, 6, 9, 10, 24, 25})
        EXPECT_EQ(s.vt.row_text(row), before.row_text(row)) << "row " << row;
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    // The door still waits for a key: the caller's q was dropped.
    usleep(100000);
    int status;
    EXPECT_EQ(waitpid(s.d.pid, &status, WNOHANG), 0);
    send(s.d.caller, "x");
    EXPECT_EQ(wait_door(s.d), 10);
    // The directory came back: the drop file is where the door started.
    EXPECT_EQ(written(s).size(), 29u);
    close_door(s.d);
}
