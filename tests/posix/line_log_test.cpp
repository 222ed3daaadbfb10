// The line's failures in the sysop's log, as the real door writes them:
// the writer thread's failed write with its errno, and the kind of line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/posix/posix.h"
#include "test_files.h"

namespace {

// Runs the door in `work` with its line on `line_fd` and VN_LOG set; its
// exit code, or -1 when it did not end within ten seconds.
int run_door(const std::string &work, int line_fd, int other_fd)
{
    pid_t pid = fork();
    if (pid == 0) {
        close(other_fd);
        if (chdir(work.c_str()) != 0)
            _exit(120);
        setenv("FOSSIL_COM1", ("fd:" + std::to_string(line_fd)).c_str(), 1);
        posix_fds_note_given_again();  // as if the door had been started with it
        setenv("VN_LOG", (work + "/door.log").c_str(), 1);
        unsetenv("VN_CONSOLE");
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(VN_QUOTES_BIN, "quotes", ".", static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1000; i++) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(line_log, a_write_to_a_caller_who_left_is_logged_with_errno)
{
    std::string work = temp_dir();
    write_file(work + "/DOOR.SYS",
               // clang-format off
               crlf({"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN DOE", "Springfield, IL",
                     "555-123-4567", "555-765-4321", "SECRET", "50", "17", "12/20/26", "7200", "120", "GR", "24",
                     "N", "", "0", "01/01/70", "42", "3", "9", "0"}));
    // clang-format on
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The caller takes nothing from the start: the door's first write
    // fails with EPIPE, and the door ends as for a lost carrier.
    ASSERT_EQ(shutdown(sv[0], SHUT_RD), 0);
    int errorlevel = run_door(work, sv[1], sv[0]);
    close(sv[0]);
    close(sv[1]);
    std::string log = read_file(work + "/door.log");
    EXPECT_EQ(errorlevel, 1) << log;
    EXPECT_NE(log.find("line COM1: fd:"), std::string::npos) << log;
    EXPECT_NE(log.find("(socket)"), std::string::npos) << log;
    EXPECT_NE(log.find("line COM1: write: "), std::string::npos) << log;
    EXPECT_NE(log.find("(errno " + std::to_string(EPIPE) + ")"), std::string::npos) << log;
}

}  // namespace
