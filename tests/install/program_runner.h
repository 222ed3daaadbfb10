// Starts any door program as a BBS does, where the e2e runner starts the
// quote door: the same options (work directory, drop directory, caller on
// a socketpair, sysop on a pty), any binary and arguments.
#pragma once

#include "e2e/door_runner.h"

#include <string>
#include <vector>

namespace install_tests {

using e2e::door;
using e2e::door_options;

inline door start_program(const std::string &binary, const std::vector<std::string> &args, const door_options &o)
{
    door d;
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
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(binary.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    d.pid = fork();
    if (d.pid == 0) {
        if (chdir(o.work_dir.c_str()) != 0)
            _exit(120);
        if (o.caller_line) {
            close(pair[0]);
            char line[32], name[32];
            snprintf(line, sizeof line, "fd:%d", pair[1]);
            for (int port = 1; port <= 9; port++) {
                snprintf(name, sizeof name, "FOSSIL_COM%d", port);
                setenv(name, line, 1);
            }
        }
        for (const auto &e : o.env)
            putenv(strdup(e.c_str()));
        int null = open("/dev/null", O_RDWR);
        if (o.local_console && !o.console_by_name) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
        } else {
            if (o.local_console)
                setenv("VN_CONSOLE", slave_name, 1);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (!o.stderr_file.empty()) {
            int err = open(o.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0)
                dup2(err, 2);
        }
        if (master >= 0)
            close(master);
        execv(binary.c_str(), argv.data());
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
