// The tick clock's conversions: monotonic nanoseconds to PC ticks, and the
// time plat_wait sleeps until a tick deadline.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

struct ticks_case {
    uint64_t ns;
    uint32_t ticks;
};

TEST(clock, nanoseconds_become_pc_ticks)
{
    const ticks_case cases[] = {
        {0, 0},
        {1000000000ull, 18},                   // 18.2065 a second
        {3600000000000ull, 65543},             // an hour
        {86400000000000ull, 1573042},          // a day
        {235902801622149848ull, 4294967294u},  // just before the last 32-bit tick
        {235902801622149849ull, 4294967295u},
        {235902801622149849ull + 54925402ull, 0},  // and the count wraps
    };
    for (const ticks_case &c : cases)
        EXPECT_EQ(posix_ticks_from_ns(c.ns), c.ticks) << c.ns;
}

struct until_case {
    uint64_t now_ns;
    uint32_t deadline;
    int64_t ms;
};

TEST(clock, wait_lasts_until_the_deadline_tick_begins)
{
    const uint64_t last_tick_ns = 235902801622149849ull;  // tick 0xFFFFFFFF begins
    const until_case cases[] = {
        {0, 1, 55},
        {0, 18, 989},
        {54925402, 2, 55},               // just inside tick 1: a whole tick to go
        {1000000000ull, 19, 44},         // part of tick 18 is gone
        {1000000000ull, 18, 0},          // reached
        {1000000000ull, 10, 0},          // passed
        {last_tick_ns, 2, 165},          // three ticks ahead across the wrap
        {last_tick_ns, 0xFFFFFFF0u, 0},  // behind, across no wrap
    };
    for (const until_case &c : cases)
        EXPECT_EQ(posix_ms_until(c.now_ns, c.deadline), c.ms) << c.now_ns << " " << c.deadline;
}

// The kept bounds of the last tick answer as the conversion does: at a
// tick's first and last nanosecond, across the wrap, and readings that go
// back to a tick before or jump far ahead.
TEST(clock, kept_tick_bounds_answer_as_the_conversion)
{
    const uint64_t starts[] = {54925402ull, 1000000000ull, 235902801622149849ull, 3600000000000ull};
    std::vector<int64_t> readings;
    for (uint64_t start : starts)
        for (int64_t d : {-2, -1, 0, 1, 2, 54925400, 54925401, 54925402, 54925403, 109850804, -54925403})
            if (static_cast<int64_t>(start) + d >= 0)  // the monotonic clock is never below 0
                readings.push_back(static_cast<int64_t>(start) + d);
    for (int round = 0; round < 2; ++round)
        for (int64_t ns : readings) {
            int64_t end = 0;
            EXPECT_EQ(posix_ticks_at(ns, &end), posix_ticks_from_ns(static_cast<uint64_t>(ns))) << ns;
            EXPECT_GT(end, ns);
            EXPECT_NE(posix_ticks_from_ns(static_cast<uint64_t>(end)),
                      posix_ticks_from_ns(static_cast<uint64_t>(end - 1)));
        }
    for (auto it = readings.rbegin(); it != readings.rend(); ++it)
        EXPECT_EQ(posix_ticks_at(*it, nullptr), posix_ticks_from_ns(static_cast<uint64_t>(*it))) << *it;
}

TEST(clock, ticks_do_not_go_back)
{
    uint32_t first = plat_ticks();
    uint32_t second = plat_ticks();
    EXPECT_GE(static_cast<int32_t>(second - first), 0);
}

TEST(clock, time_of_day_is_a_clock_time)
{
    int hour = -1, minute = -1;
    plat_time_of_day(&hour, &minute);
    EXPECT_GE(hour, 0);
    EXPECT_LE(hour, 23);
    EXPECT_GE(minute, 0);
    EXPECT_LE(minute, 59);
}

}  // namespace
