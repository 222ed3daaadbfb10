// Giving the time slice away: the kit's waits, each one a wait of the
// event loop (loop.cpp) with what ends it.
#include "platform/platform.h"
#include "platform/posix/loop/loop.h"
#include "platform/posix/posix.h"

// What the kit left for the caller leaves, and the sysop's screen is
// brought up to date, before any wait.
static void before_waiting(void)
{
    posix_signals_install();
    posix_signals_report();
    posix_lines_push();
    plat_console_flush();
}

void plat_wait(uint32_t deadline)
{
    before_waiting();
    posix_loop_wait w = {posix_loop_until(deadline), POSIX_LOOP_LINE | POSIX_LOOP_KEY | POSIX_LOOP_WAKE, nullptr,
                         nullptr};
    posix_loop_run(&w);
    posix_lines_look_again();
    posix_console_look_again();
}

// The page's beeps: whatever is typed waits, but vn-attach is answered and
// drawn on meanwhile, so the sysop hears them. Either hang-up signal ends
// them: the caller is gone.
void plat_sleep(uint32_t deadline)
{
    before_waiting();
    posix_loop_wait w = {posix_loop_until(deadline), POSIX_LOOP_WAKE, nullptr, nullptr};
    while (!posix_hangup && !posix_line_dropped && posix_wait_ms(deadline) > 0 &&
           posix_loop_run(&w) != POSIX_LOOP_HANGUP) {
    }
}

int plat_hung_up(void)
{
    return (posix_hangup ? PLAT_HUNG_END : 0) | (posix_line_dropped ? PLAT_HUNG_LINE : 0);
}
