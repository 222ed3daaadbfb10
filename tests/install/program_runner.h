// Starts any door program with the drop directory as its argument, as the
// e2e runner starts the quote door: in the work directory, the caller on a
// socketpair (FOSSIL_COM1..9=fd:N), the sysop on a pty (the local call's
// terminal, or VN_CONSOLE). Other options of door_options are not used.
#pragma once

#include "e2e/door_runner.h"

#include <string>

namespace install_tests {

inline e2e::door start_program(const std::string &binary, const e2e::door_options &o)
{
    e2e::door d;
    int pair[2] = {-1, -1};
    if (o.caller_line) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    }
    int master = -1, slave = -1;
    char slave_name[128] = "";
    if (o.local_console) {
        struct winsize ws = {25, 80, 0, 0};
        EXPECT_EQ(openpty(&master, &slave, slave_name, nullptr, &ws), 0);
    }
    d.pid = fork();
    if (d.pid == 0) {
        if (chdir(o.work_dir.c_str()) != 0)
            _exit(120);
        // Only the door's ends: the test's end of the line must close when the test closes it.
        if (o.caller_line)
            close(pair[0]);
        if (master >= 0)
            close(master);
        char line[32], name[32];
        snprintf(line, sizeof line, "fd:%d", pair[1]);
        for (int port = 1; o.caller_line && port <= 9; port++) {
            snprintf(name, sizeof name, "FOSSIL_COM%d", port);
            setenv(name, line, 1);
        }
        int null = open("/dev/null", O_RDWR);
        int terminal = o.local_console && !o.console_by_name;
        if (terminal) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
        } else if (o.local_console) {
            setenv("VN_CONSOLE", slave_name, 1);
        }
        for (int fd = 0; fd <= 2; fd++)
            dup2(terminal ? slave : null, fd);
        execl(binary.c_str(), binary.c_str(), o.drop_dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (o.caller_line) {
        d.door_end = pair[1];
        d.caller = pair[0];
    }
    if (o.local_console) {
        close(slave);
        d.console = master;
    }
    return d;
}

}  // namespace install_tests
