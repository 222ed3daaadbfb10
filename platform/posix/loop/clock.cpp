// The PC tick clock from the monotonic clock, and the wall-clock time of day.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <time.h>

// The PC timer ran at 1193182 Hz divided by 65536.
static const uint64_t TICK_HZ_NUM = 1193182;
static const uint64_t TICK_HZ_DEN = 65536;

static uint64_t monotonic_ns(void)
{
    return static_cast<uint64_t>(posix_now_ns());
}

// floor(ns * NUM / (DEN * 1e9)) in 64 bits: the whole seconds and the rest
// are scaled apart, and the rest's fraction of a tick cannot carry.
uint32_t posix_ticks_from_ns(uint64_t ns)
{
    uint64_t seconds = ns / 1000000000u, rest = ns % 1000000000u;
    return static_cast<uint32_t>((seconds * TICK_HZ_NUM + rest * TICK_HZ_NUM / 1000000000u) / TICK_HZ_DEN);
}

int64_t posix_ms_until(uint64_t now_ns, uint32_t deadline)
{
    const unsigned __int128 tick_ns = TICK_HZ_DEN * 1000000000u;  // times TICK_HZ_NUM
    unsigned __int128 now = static_cast<unsigned __int128>(now_ns) * TICK_HZ_NUM;
    unsigned __int128 ticks = now / tick_ns;
    int32_t left = static_cast<int32_t>(deadline - static_cast<uint32_t>(ticks));
    if (left <= 0)
        return 0;
    // The moment the count reaches the deadline: the start of that tick.
    unsigned __int128 target = (ticks + static_cast<uint32_t>(left)) * tick_ns;
    unsigned __int128 wait_ns = (target - now + TICK_HZ_NUM - 1) / TICK_HZ_NUM;
    return static_cast<int64_t>((wait_ns + 999999) / 1000000);
}

int64_t posix_wait_ms(uint32_t deadline)
{
    return posix_ms_until(monotonic_ns(), deadline);
}

int64_t posix_now_ms(void)
{
    return static_cast<int64_t>(monotonic_ns() / 1000000u);
}

uint32_t posix_ticks_at(int64_t now_ns, int64_t *tick_end)
{
    // Asked when a calm spell ends (plat_quiet), not before every piece of
    // output: worked out afresh each time.
    const uint64_t ns = static_cast<uint64_t>(now_ns);
    if (tick_end) {
        const unsigned __int128 tick_ns = TICK_HZ_DEN * 1000000000u;  // times TICK_HZ_NUM
        unsigned __int128 count = static_cast<unsigned __int128>(ns) * TICK_HZ_NUM / tick_ns;
        *tick_end = static_cast<int64_t>(((count + 1) * tick_ns + TICK_HZ_NUM - 1) / TICK_HZ_NUM);
    }
    return posix_ticks_from_ns(ns);
}

uint32_t plat_ticks(void)
{
    return posix_ticks_from_ns(monotonic_ns());
}

void plat_time_of_day(int *hour, int *minute)
{
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) {
        *hour = *minute = 0;
        return;
    }
    *hour = local.tm_hour;
    *minute = local.tm_min;
}
