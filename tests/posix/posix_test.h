// What the tests of the POSIX layer share.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls a condition for up to five seconds (the writer thread and the
// kernel work on their own time).
inline bool eventually(const std::function<bool()> &cond)
{
    for (int i = 0; i < 5000; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}
