// The sysop's console on a pty: which terminal is chosen, raw mode, keys,
// drawing, the shell in cooked mode, and the terminal given back at exit
// and on a fatal signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "console/keys.h"
#include "platform/platform.h"
#include "posix/posix_test.h"
#include "platform/posix/posix.h"
#include "console/render.h"
#include "console/screen.h"

namespace {

// What the terminal has been sent so far (waits a little for the first byte).
std::string drain(int fd, int first_ms = 500)
{
    // The first byte may take `first_ms`; after that, 50 ms of silence ends the reading, as does
    // end of file or an error. There is no limit on the whole, so a sender that never pauses would
    // keep this going.
    std::string got;
    char buf[4096];
    for (int wait_ms = first_ms;; wait_ms = 50) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, wait_ms) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The test plays the terminal on `master`, while the console opens the slave by its name. The
// fixture holds its own slave descriptor throughout, so the modes can still be read after the
// console, or a child that had it, is gone.
struct console_test : ::testing::Test {
    int master = -1, slave = -1;
    struct termios before;

    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        scr_init();
    }

    void TearDown() override
    {
        // Goes before the closes, while there is still a terminal to give back. It also runs after
        // tests that closed the console themselves or never opened one, so it has to bear both.
        posix_console_close();
        close(master);
        close(slave);
        // The environment belongs to the whole test process; a name left set would choose the
        // console of the next test.
        unsetenv("VN_CONSOLE");
        unsetenv("COMSPEC");
        unsetenv("SHELL");
    }

    // A failed ASSERT in here leaves only this helper, not the test that called it.
    void open_on_pty(void)
    {
        setenv("VN_CONSOLE", ttyname(slave), 1);
        plat_console_open(0);
        ASSERT_GE(posix_console_in(), 0);
    }

    void type(const char *bytes)
    {
        ASSERT_EQ(write(master, bytes, strlen(bytes)), static_cast<ssize_t>(strlen(bytes)));
    }

    // Typed bytes need not be decoded at once, so this waits first. Whether the wait succeeded is
    // not checked here; the caller's comparison of the key has to show it.
    uint16_t next_key(void)
    {
        eventually([] { return plat_key_waiting() != 0; });
        return plat_key_read();
    }

    // Either flag still set means not raw. The modes belong to the terminal and not to a
    // descriptor, so asking through `slave` shows what the console set through its own.
    bool is_raw(void)
    {
        struct termios t;
        tcgetattr(slave, &t);
        return !(t.c_lflag & (ICANON | ECHO));
    }
};

TEST_F(console_test, a_call_with_a_caller_uses_the_named_tty_only)
{
    // Even a terminal on stdin belongs to the caller in such a call.
    int saved_stdin = dup(0);
    dup2(slave, 0);
    plat_console_open(0);
    EXPECT_EQ(posix_console_in(), -1);
    // The byte does arrive on the terminal that is now stdin, yet no key may come of it.
    type("x");
    EXPECT_EQ(plat_key_waiting(), 0);
    EXPECT_EQ(plat_key_read(), 0);
    EXPECT_EQ(plat_spawn("true"), 0);  // headless: nothing runs
    plat_console_flush();
    // Stdin is the test process's own and must be put back for the tests that follow.
    dup2(saved_stdin, 0);
    close(saved_stdin);
}

TEST_F(console_test, a_local_call_without_a_terminal_is_headless)
{
    int saved_stdin = dup(0);
    // /dev/null is no terminal, so even a local call, the argument 1 below, finds none to use.
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    plat_console_open(1);
    EXPECT_EQ(posix_console_in(), -1);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    close(null_fd);
}

TEST_F(console_test, raw_while_open_and_given_back_at_close)
{
    open_on_pty();
    EXPECT_TRUE(is_raw());
    posix_console_close();
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_NE(drain(master).find(scr_render_reset_sequence()), std::string::npos);
}

TEST_F(console_test, keys_are_decoded)
{
    open_on_pty();
    // Five bytes for three keys: the arrow's three must be taken as one and not as an escape
    // followed by two letters.
    type("a\x1b[A\r");
    EXPECT_EQ(next_key(), scr_keys_plain('a'));
    EXPECT_EQ(next_key(), KEY_UP);
    EXPECT_EQ(next_key(), KEY_ENTER);
    EXPECT_EQ(plat_key_waiting(), 0);
}

TEST_F(console_test, a_lone_escape_counts_after_a_pause_and_wakes_wait)
{
    open_on_pty();
    type("\x1b");
    // 18 ticks are about a second, so this allows some 30 seconds. The signed difference keeps the
    // comparison right when the 32-bit count wraps. Were plat_wait to sleep through to the
    // deadline, the check after the loop would fail.
    uint32_t deadline = plat_ticks() + 18 * 30;
    while (!plat_key_waiting() && static_cast<int32_t>(deadline - plat_ticks()) > 0)
        plat_wait(deadline);
    EXPECT_GT(static_cast<int32_t>(deadline - plat_ticks()), 0);
    EXPECT_EQ(plat_key_read(), KEY_ESC);
}

TEST_F(console_test, flush_draws_the_screen_model)
{
    open_on_pty();
    // Throws away what opening the console sent, so that the text found below comes from the
    // flush.
    drain(master, 0);
    scr_puts("HELLO SYSOP");
    plat_console_flush();
    EXPECT_NE(drain(master).find("HELLO SYSOP"), std::string::npos);
    plat_console_flush();  // nothing changed, nothing sent
    EXPECT_EQ(drain(master, 50), "");
}

TEST_F(console_test, a_resize_wakes_wait_and_redraws_everything)
{
    open_on_pty();
    scr_puts("DRAWN ONCE");
    plat_console_flush();
    ASSERT_NE(drain(master).find("DRAWN ONCE"), std::string::npos);
    struct winsize ws = {30, 100, 0, 0};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    // The handler's work is seen only through plat_wait, which must return before its deadline.
    // The text on the screen has not changed since the last flush, so finding it again below means
    // that it was redrawn.
    raise(SIGWINCH);  // the pty is not our controlling terminal, so it sends none
    uint32_t deadline = plat_ticks() + 18 * 30;
    plat_wait(deadline);
    EXPECT_GT(static_cast<int32_t>(deadline - plat_ticks()), 0);
    plat_console_flush();
    EXPECT_NE(drain(master).find("DRAWN ONCE"), std::string::npos);
}

TEST_F(console_test, shell_runs_cooked_on_the_console_then_raw_again)
{
    open_on_pty();
    // Sends and discards the first drawing, to leave only the shell's part in `shown`.
    plat_console_flush();
    drain(master);
    // The parts are joined by &&, so the word appears only if stdin and stdout are both terminals
    // and the mode is cooked. The blank in ' icanon' matters: stty writes "-icanon" for raw mode,
    // which must not match.
    const char *probe = "test -t 0 && test -t 1 && stty -a | grep -q ' icanon' && echo cooked-ok";
    EXPECT_EQ(plat_spawn(probe), 1);
    std::string shown = drain(master);
    EXPECT_NE(shown.find("cooked-ok"), std::string::npos) << shown;
    EXPECT_NE(shown.find(scr_render_reset_sequence()), std::string::npos);
    EXPECT_TRUE(is_raw());
    // The whole screen is drawn again at the next flush.
    scr_puts("AFTER");
    plat_console_flush();
    EXPECT_NE(drain(master).find("AFTER"), std::string::npos);
}

TEST_F(console_test, spawn_without_a_command_runs_nothing)
{
    open_on_pty();
    EXPECT_EQ(plat_spawn(nullptr), 0);
    EXPECT_EQ(plat_spawn(""), 0);
    EXPECT_TRUE(is_raw());
}

TEST_F(console_test, interpreter_is_comspec_then_shell_then_bin_sh)
{
    struct shell_case {
        const char *comspec, *shell, *expected;
    };
    // An empty variable counts as one not set. The last two rows depend on the machine: without an
    // executable /bin/sh the answer is null, and EXPECT_STREQ takes two nulls as equal.
    const shell_case cases[] = {
        {"/bin/comspec", "/bin/shell", "/bin/comspec"},
        {nullptr, "/bin/shell", "/bin/shell"},
        {"", "/bin/shell", "/bin/shell"},
        {nullptr, nullptr, access("/bin/sh", X_OK) == 0 ? "/bin/sh" : nullptr},
        {"", "", access("/bin/sh", X_OK) == 0 ? "/bin/sh" : nullptr},
    };
    for (const shell_case &c : cases) {
        // Each row sets or removes both names, so nothing is left over from the row before.
        c.comspec ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
        c.shell ? setenv("SHELL", c.shell, 1) : unsetenv("SHELL");
        const char *got = plat_shell();
        EXPECT_STREQ(got, c.expected);
    }
}

TEST_F(console_test, stdout_text_is_written_whole)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Text still buffered by stdio has to leave before descriptor 1 becomes the pipe, or it could
    // end up among the bytes compared.
    fflush(stdout);
    int saved = dup(1);
    dup2(fds[1], 1);
    plat_stdout("Critical Error: test\n");
    // With stdout restored and fds[1] closed no writer is left on the pipe, so drain ends at end
    // of file and need not wait for silence.
    dup2(saved, 1);
    close(saved);
    close(fds[1]);
    EXPECT_EQ(drain(fds[0]), "Critical Error: test\n");
    close(fds[0]);
}

// Runs `child` in a forked process with the console on our pty and returns
// its wait status; the terminal's output is collected meanwhile.
int run_child(const std::function<void()> &child, int master, std::string *shown)
{
    // `child` is expected to end the process itself; 99 tells that it returned. The output is read
    // before waitpid because a child blocked on a full pty would never exit.
    pid_t pid = fork();
    if (pid == 0) {
        child();
        _exit(99);
    }
    *shown = drain(master, 2000);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(console_test, exit_gives_the_terminal_back_with_the_code)
{
    setenv("VN_CONSOLE", ttyname(slave), 1);
    std::string shown;
    int status = run_child(
        [] {
            // The test does not flush, so the exit has to draw the last text before it resets the
            // terminal. Of the code 0x103 only the low eight bits reach the parent, which makes 3.
            plat_console_open(0);
            scr_puts("LAST WORDS");
            plat_exit(0x103);
        },
        master, &shown);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(shown.find("LAST WORDS"), std::string::npos);
    EXPECT_NE(shown.find(scr_render_reset_sequence()), std::string::npos);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(console_test, exit_sends_what_the_line_still_holds)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    posix_fds_note_given_again();  // as if the door had been started with it
    const std::string data(150000, 'w');
    pid_t pid = fork();
    if (pid == 0) {
        // Each side closes the end it does not use. The parent's close matters most: its own copy
        // of sv[0] would keep the loop below from ever seeing end of file.
        close(sv[1]);
        if (plat_line_init(0) != PLAT_DRIVER_PRESENT)
            _exit(98);
        // The exit follows at once, so whatever the socket has not yet taken of the 150000 bytes
        // must go out during plat_exit.
        line_send(0, data);
        plat_exit(7);
    }
    close(sv[0]);
    // TearDown does not remove this name, so it is done here, after the fork has given the child
    // its copy.
    unsetenv("FOSSIL_COM1");
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(sv[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(got.size(), data.size());
}

TEST_F(console_test, fatal_signal_gives_the_terminal_back)
{
    setenv("VN_CONSOLE", ttyname(slave), 1);
    std::string shown;
    int status = run_child(
        [] {
            plat_console_open(0);
            abort();
        },
        master, &shown);
    // The child must still die of the signal itself: giving the terminal back and then exiting
    // normally would hide the abort from whoever waits for the door.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_NE(shown.find(scr_render_reset_sequence()), std::string::npos);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
