// The event loop: the one place the POSIX layer waits. It alone holds the
// poll set, the deadlines, the wake-up pipe and what the signals report;
// the sources it serves are a fixed table in loop.cpp (the wake-up pipe,
// the local console, the lines, the socket for vn-attach), each with its
// descriptors, its own deadline and what it does when either comes. A wait
// says what ends it; whatever else is ready meanwhile is served all the
// same, so no source can keep another unserved.
#pragma once

#include <stdint.h>

// What ends a wait, besides its deadline, a hang-up signal and its own
// condition.
enum {
    POSIX_LOOP_LINE = 1,   // a line has news: bytes read ahead, or its descriptor stirred
    POSIX_LOOP_KEY = 2,    // a local key is ready
    POSIX_LOOP_WAKE = 4,   // the wake-up pipe stirred (a signal, the writer, a line found gone)
    POSIX_LOOP_SHELL = 8,  // the sysop's shell runs: the terminal is its own and is not read,
                           // and what the callers type is read and dropped
    POSIX_LOOP_GONE = 16,  // a line's caller is gone
};

// Why a wait ended.
enum {
    POSIX_LOOP_TIME = 1,
    POSIX_LOOP_HANGUP,
    POSIX_LOOP_NEWS,
    POSIX_LOOP_KEYED,
    POSIX_LOOP_WOKEN,
    POSIX_LOOP_DONE,
    POSIX_LOOP_LEFT,    // the caller is gone (POSIX_LOOP_GONE)
    POSIX_LOOP_FAILED,  // poll() failed (logged)
};

struct posix_loop_wait {
    int64_t until_ns;  // monotonic ns (posix_now_ns); -1 for none
    int ends;          // POSIX_LOOP_LINE ...
    // The waiter's own end (room on the line, the shell done), asked
    // before every poll and after it; null for none.
    int (*done)(void *arg);
    void *arg;
};

// Serves every source until the wait ends; returns why. Something already
// there (bytes read ahead, a key, the condition) ends it after one poll
// with timeout 0, in which every other source is served.
int posix_loop_run(const posix_loop_wait *w);
// The monotonic ns at which plat_ticks() reaches `deadline`.
int64_t posix_loop_until(uint32_t deadline);
// A turn for the sources whose own deadline has come, without waiting: the
// kernel's passes give it one while output is sent. Reads the clock only
// every few calls.
void posix_loop_turn(void);
