// A fatal signal at each step of a write-back, made to come exactly there
// through the system-call table: the door dies of it, its temporary file
// goes with it, and the drop file is the old one or the new one, whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

int signal_to_raise;

// The signals raised here in their default, as a BBS starts the door, and
// before any test of this program installs the door's handlers over them:
// run in the background or under nohup, the tests would get them ignored,
// and the door leaves an ignored signal ignored.
const bool signals_as_a_bbs_leaves_them = [] {
    for (int sig : {SIGUSR1, SIGQUIT, SIGABRT})
        signal(sig, SIG_DFL);
    return true;
}();

// Each step raises the signal just before the system does its part.
ssize_t write_then_die(int fd, const void *buf, size_t len)
{
    raise(signal_to_raise);
    return write(fd, buf, len);
}

int fsync_then_die(int fd)
{
    raise(signal_to_raise);
    return fsync(fd);
}

int close_then_die(int fd)
{
    raise(signal_to_raise);
    return close(fd);
}

int rename_then_die(const char *from, const char *to)
{
    raise(signal_to_raise);
    return rename(from, to);
}

// After the rename: the directory opened to flush it.
int open_then_die(const char *path, int flags, mode_t mode)
{
    raise(signal_to_raise);
    return open(path, flags, mode);
}

struct step {
    const char *name;
    void (*set)(posix_syscalls &sys);
    bool renamed;  // the new file is in place by then
};

const step steps[] = {
    {"write", [](posix_syscalls &s) { s.write = write_then_die; }, false},
    {"fsync", [](posix_syscalls &s) { s.fsync = fsync_then_die; }, false},
    {"close", [](posix_syscalls &s) { s.close = close_then_die; }, false},
    {"rename", [](posix_syscalls &s) { s.rename = rename_then_die; }, false},
    {"after the rename", [](posix_syscalls &s) { s.open = open_then_die; }, true},
};

std::set<std::string> names(const std::string &dir)
{
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

TEST(write_back_signal, the_temporary_goes_with_the_door)
{
    const std::string old_text = "old\r\n", new_text = "new\r\n";
    // Signals that end the door (SIGINT, as SIGHUP and SIGTERM, only ends the call).
    for (int sig : {SIGUSR1, SIGQUIT, SIGABRT}) {
        for (const step &st : steps) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " at " + st.name);
            std::string dir = temp_dir();
            write_file(dir + "/DOOR.SYS", old_text);
            pid_t pid = fork();
            if (pid == 0) {
                struct rlimit none = {0, 0};
                setrlimit(RLIMIT_CORE, &none);
                posix_signals_install();
                FILE *fp = plat_replace_begin((dir + "/DOOR.SYS").c_str());
                if (!fp)
                    _exit(2);
                fputs(new_text.c_str(), fp);
                signal_to_raise = sig;
                posix_syscalls sys = posix_sys_system;
                st.set(sys);
                posix_sys = sys;
                plat_replace_commit(fp);
                _exit(3);  // the signal did not end it
            }
            int status;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(names(dir), std::set<std::string>{"DOOR.SYS"});
            EXPECT_EQ(read_file(dir + "/DOOR.SYS"), st.renamed ? new_text : old_text);
        }
    }
}

}  // namespace
