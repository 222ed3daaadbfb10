// What the POSIX platform's parts share: the signal flags and the wake-up
// pipe, the descriptors plat_wait watches, the console and line hooks the
// exit and fatal-signal paths use. Not seen by the kit.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

// ---- signals.cpp ----------------------------------------------------------

// Set by SIGHUP, SIGTERM or SIGINT: every line reports no carrier from then on.
extern volatile sig_atomic_t posix_hangup;
// Set by SIGWINCH: the console's next flush measures and redraws.
extern volatile sig_atomic_t posix_resized;

// Installs the handlers once; later calls do nothing.
void posix_signals_install(void);
// Read end of the pipe a handler writes to, so a poll() wakes at once;
// -1 before posix_signals_install().
int posix_wake_fd(void);
void posix_wake_drain(void);
// Makes a plat_wait return at once; from a handler or any thread.
void posix_wake(void);

// ---- clock.cpp -------------------------------------------------------------

// PC timer ticks for a monotonic time in nanoseconds (the low 32 bits).
uint32_t posix_ticks_from_ns(uint64_t ns);
// Milliseconds from `now_ns` until the tick count reaches `deadline`,
// rounded up; 0 when it has (a signed 32-bit difference, as the kit counts).
int64_t posix_ms_until(uint64_t now_ns, uint32_t deadline);
int64_t posix_wait_ms(uint32_t deadline);
int64_t posix_now_ms(void);
int64_t posix_now_ns(void);

// ---- line.cpp --------------------------------------------------------------

// The line's reads and writes go through here, so that a test can make
// one of them fail the way a real line fails. Set it only while no line
// is open: the writer threads read it.
struct posix_syscalls {
    ssize_t (*read)(int fd, void *buf, size_t len);
    ssize_t (*writev)(int fd, const struct iovec *iov, int count);
};
extern posix_syscalls posix_sys;

// Adds a pollfd (POLLIN) for each open line still worth watching; returns
// how many were added, at most `room`.
int posix_line_poll_fds(struct pollfd *fds, int room);
// The next status asks the OS again (plat_wait saw a line stir, or time
// passed while it slept).
void posix_lines_look_again(void);
// Non-zero when a line's read-ahead holds bytes.
int posix_line_ready(void);
// What the lines hold for their callers leaves now, without waiting for
// more to come (the kit is about to wait).
void posix_lines_push(void);
// Drains, restores and releases every open line (exit).
void posix_lines_close(void);
// Gives the lines' ttys back from a signal handler (async-signal-safe).
void posix_lines_restore_in_signal(void);

// ---- console.cpp -----------------------------------------------------------

// Non-zero when a decoded key is waiting (reads nothing).
int posix_console_ready(void);
// Reads what the terminal has, decodes it, expires a stale partial sequence.
void posix_console_pump(void);
// The next plat_key_waiting reads the terminal again.
void posix_console_look_again(void);
// Milliseconds until a held-back partial sequence counts as typed; -1 none.
int posix_console_timeout_ms(void);
// The terminal's descriptors, for plat_wait and a child: -1 when headless.
int posix_console_in(void);
int posix_console_out(void);
// Cooked mode with colours reset and cursor shown / raw mode and a full
// redraw at the next flush (around the shell).
void posix_console_cooked(void);
void posix_console_raw(void);
// Flushes, resets and restores the terminal as it was found (exit).
void posix_console_close(void);
// Restores the terminal from a signal handler (async-signal-safe).
void posix_console_restore_in_signal(void);

// ---- process.cpp -----------------------------------------------------------

// Writes all of `len` bytes, waiting out EINTR and EAGAIN; 0 on failure.
int posix_write_all(int fd, const void *buf, size_t len);
// Puts /dev/null on standard input, output and error where they are
// closed, so that no descriptor the door opens takes their numbers.
void posix_std_fds_open(void);

// ---- log.cpp ---------------------------------------------------------------

// A line for VN_LOG, formatted; `posix_log_errno` adds errno's text.
void posix_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void posix_log_errno(const char *format, ...) __attribute__((format(printf, 1, 2)));
