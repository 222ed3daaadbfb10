// Shared set-up for the kit's unit tests on the fake machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "fake/fake_platform.h"
#include "test_files.h"
#include "kit/kit.h"
#include "platform/platform.h"

// A kit started without a drop file, as a door with vn_disable bit 0 does,
// then given a caller on a line with the terminal flags asked for.
inline void start_kit(uint32_t baud = 0, int ansi = 0, int avatar = 0)
{
    fake_reset();
    kit_reset();
    vn_control.vn_disable = 1;
    // Without a drop file the door gives the caller's minutes itself; none
    // would end the call at the first kernel pass.
    vn_control.user_timelimit = 60;
    vn_init();
    vn_control.baud = baud;
    vn_control.user_ansi = static_cast<uint8_t>(ansi);
    vn_control.user_avatar = static_cast<uint8_t>(avatar);
    fake_line_take();
}

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// Row `row` (1..25) of the local screen as text.
inline std::string screen_row(int row)
{
    std::string s;
    for (int col = 0; col < SCR_COLS; col++)
        s += static_cast<char>(scr_row(row - 1)[col].ch);
    return s;
}

// Runs `body`, which must end the door; returns the errorlevel.
template <typename F> int exit_code_of(F body)
{
    try {
        body();
    } catch (const fake_exit &e) {
        return e.code;
    }
    ADD_FAILURE() << "the door did not end";
    return -1;
}

// Sets a file's modification time (seconds since the epoch).
inline void set_mtime(const std::string &path, time_t when)
{
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    utimes(path.c_str(), tv);
}

// Starts the kit on the drop files of `dir`, with the vn_disable bits and
// the node given; returns the errorlevel when start-up ends the door, or -1
// when it goes on.
inline int start_on(const std::string &dir, uint8_t disable = 0, int node = 0)
{
    fake_reset();
    kit_reset();
    vn_control.vn_disable = disable;
    vn_control.vn_rbbs_node = static_cast<uint8_t>(node);
    snprintf(vn_control.info_path, sizeof vn_control.info_path, "%s", dir.c_str());
    try {
        vn_init();
    } catch (const fake_exit &e) {
        return e.code;
    }
    return -1;
}
