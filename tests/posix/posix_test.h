// What the tests of the POSIX layer share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"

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

// Sends bytes on `port` as the kit does, without its kernel: offered, and
// waited for room while the line refuses them; nothing waits once the
// caller is gone.
inline void line_send(int port, const void *data, size_t size)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    int count = static_cast<int>(size);
    while (count > 0) {
        int n = plat_line_tx_now(port, bytes, count);
        if (n == PLAT_TX_GONE)
            return;
        if (n == 0) {
            plat_line_wait_room(port, count, plat_ticks() + 18);
            continue;
        }
        bytes += n;
        count -= n;
    }
}

inline void line_send(int port, const std::string &bytes)
{
    line_send(port, bytes.data(), bytes.size());
}
