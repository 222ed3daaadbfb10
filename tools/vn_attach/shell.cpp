// The door's shell key, run here: the command runs on this terminal, in
// the terminal's foreground with the terminal in its own mode, and in the
// door's directory. Only for the door's own user: vn-attach run by root on
// another user's door runs nothing the door asks for.
#include "tools/vn_attach/vn_attach.h"

#include "platform/posix/posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vn_attach {

namespace {

int runs_directly(const char *command)
{
    struct stat st;
    return stat(command, &st) == 0 && S_ISREG(st.st_mode) && access(command, X_OK) == 0;
}

}  // namespace

int run_shell(const posix_attach_msg &m, uid_t door_uid)
{
    if (m.len < 2)
        return -1;
    size_t dir_len = posix_attach_u16(m.payload);
    if (2 + dir_len >= m.len)
        return -1;
    std::string dir(reinterpret_cast<const char *>(m.payload) + 2, dir_len);
    std::string command(reinterpret_cast<const char *>(m.payload) + 2 + dir_len, m.len - 2 - dir_len);
    if (dir.find('\0') != std::string::npos || command.find('\0') != std::string::npos)
        return -1;
    if (door_uid != geteuid())
        return 0;
    posix_write_all(1, "\x1b[0m\x1b[?25h", 10);
    terminal_cooked();
    struct sigaction ignore, old_int, old_quit, old_tstp;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGTSTP, &ignore, &old_tstp);
    sigset_t ttou, old_mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old_mask);
    pid_t pid = posix_sys.fork();
    if (pid == 0) {
        setpgid(0, 0);
        tcsetpgrp(0, getpgrp());
        for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGWINCH, SIGHUP, SIGTERM, SIGCONT, SIGPIPE})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (posix_sys.chdir(dir.c_str()) != 0) {
            // The door's directory is not ours to enter: the command runs where we are.
        }
        if (runs_directly(command.c_str()))
            posix_execl(command.c_str(), command.c_str(), static_cast<char *>(nullptr));
        else
            posix_execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        setpgid(pid, pid);
        tcsetpgrp(0, pid);
        int status;
        while (posix_sys.waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        tcsetpgrp(0, getpgrp());
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTSTP, &old_tstp, nullptr);
    terminal_raw();
    return pid > 0;
}

}  // namespace vn_attach
