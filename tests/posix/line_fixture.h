// COM1 on one end of a socketpair, the test holding the other: what the
// tests of the real line start from, and the state each leaves behind
// undone (the line, its descriptors, the variables that named it, a
// hang-up or a signal's wake-up), so that no test is the next one's input.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix.h"

struct socketpair_line : ::testing::Test {
    int ours = -1, peer = -1;

    // The pair, and FOSSIL_COM1 naming the kit's end; the line not yet open.
    void make_pair(int type = SOCK_STREAM)
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, type, 0, sv), 0);
        ours = sv[0];
        peer = sv[1];
        setenv("FOSSIL_COM1", ("fd:" + std::to_string(ours)).c_str(), 1);
    }

    void TearDown() override
    {
        plat_line_deinit(0);
        if (ours >= 0)
            close(ours);
        if (peer >= 0)
            close(peer);
        unsetenv("FOSSIL_COM1");
        unsetenv("FOSSIL_COM2");
        unsetenv("VN_TELNET");
        unsetenv("VN_CHARSET");
        posix_hangup = 0;
        posix_wake_drain();
    }
};
