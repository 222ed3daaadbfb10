// The process as the kit finds it: a BBS that closed standard input,
// output or error gets /dev/null there, so that the kit's own descriptors
// (its wake-up pipe, a drop file) never take those numbers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

bool is_dev_null(int fd)
{
    struct stat st, null_st;
    return fstat(fd, &st) == 0 && stat("/dev/null", &null_st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null_st.st_rdev;
}

// Runs `body` in a child with the descriptors in `closed` closed; its
// result is the child's exit code (100 + signal when one ended it).
int in_child(std::initializer_list<int> closed, const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (int fd : closed)
            close(fd);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(ProcessStart, ClosedStandardDescriptorsComeBackOnDevNull)
{
    const std::initializer_list<int> cases[] = {{0, 1, 2}, {0}, {1}, {2}, {1, 2}};
    for (const auto &closed : cases) {
        int code = in_child(closed, [&] {
            int open_before[3];
            for (int fd = 0; fd <= 2; fd++)
                open_before[fd] = fcntl(fd, F_GETFD) != -1;
            plat_process_init();
            for (int fd = 0; fd <= 2; fd++) {
                if (fcntl(fd, F_GETFD) == -1)
                    return 1 + fd;  // still closed
                if (!open_before[fd] && !is_dev_null(fd))
                    return 4 + fd;  // something else took the number
                if (!open_before[fd] && (fcntl(fd, F_GETFD) & FD_CLOEXEC))
                    return 7 + fd;  // a child would lose it
            }
            if (posix_wake_fd() <= 2)
                return 10;
            int fd = open("/dev/null", O_RDONLY);
            return fd > 2 ? 0 : 11;
        });
        std::string which;
        for (int fd : closed)
            which += std::to_string(fd) + " ";
        EXPECT_EQ(code, 0) << "closed: " << which;
    }
}
