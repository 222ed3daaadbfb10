// What the POSIX platform's parts share: the signal flags and the wake-up
// pipe, the descriptors the event loop watches, the console and line hooks the
// exit and fatal-signal paths use. Not seen by the kit.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

// ---- signals.cpp ----------------------------------------------------------

// Set by SIGTERM or SIGINT, or when a local call loses its terminal: every
// line reports no carrier from then on, and any call ends.
extern volatile sig_atomic_t posix_hangup;
// Set by SIGHUP: every line reports no carrier from then on and sends
// nothing more; the call ends on it only while the kit watches the
// carrier. The SIGHUPs are counted too, each one a wake-up for the kit.
extern volatile sig_atomic_t posix_line_dropped;
extern volatile sig_atomic_t posix_line_drops;
// Set by SIGWINCH: the console's next flush measures and redraws.
extern volatile sig_atomic_t posix_resized;

// Installs the handlers once; later calls do nothing.
void posix_signals_install(void);
// `handler` for `sig`, interrupted system calls restarted, nothing else
// blocked while it runs: how the door and vn-attach take their signals.
void posix_catch_signal(int sig, void (*handler)(int));
// Read end of the pipe a handler writes to, so a poll() wakes at once;
// -1 before posix_signals_install().
int posix_wake_fd(void);
// Non-zero while every wake-up has reached the pipe: a wait may then sleep
// long, as a signal or the writer will end it.
int posix_wake_sure(void);
void posix_wake_drain(void);
// Wakes the event loop at once (a plat_wait returns); from a handler or
// any thread.
void posix_wake(void);
// While the sysop's shell runs (on), a child's end wakes the event loop;
// off gives SIGCHLD back what it did before.
void posix_signals_child(int on);
// Logs what went wrong inside a handler since the last call (a handler
// itself cannot log).
void posix_signals_report(void);

// ---- clock.cpp -------------------------------------------------------------

// PC timer ticks for a monotonic time in nanoseconds (the low 32 bits).
uint32_t posix_ticks_from_ns(uint64_t ns);
// Milliseconds from `now_ns` until the tick count reaches `deadline`,
// rounded up; 0 when it has (a signed 32-bit difference, as the kit counts).
int64_t posix_ms_until(uint64_t now_ns, uint32_t deadline);
int64_t posix_wait_ms(uint32_t deadline);
int64_t posix_now_ms(void);
// Linux's coarse clock (a few ms of resolution, against 55 ms a tick)
// costs a tenth of the fine one, and the kit reads the clock before every
// piece of output; elsewhere the plain monotonic clock. In line for that
// reason (80-byte lines with no line at all: the kit 0.357 ms a MiB
// against 0.377 with a call).
#if defined(CLOCK_MONOTONIC_COARSE)
#define POSIX_TICK_CLOCK CLOCK_MONOTONIC_COARSE
#else
#define POSIX_TICK_CLOCK CLOCK_MONOTONIC
#endif
static inline int64_t posix_now_ns(void)
{
    struct timespec ts;
    clock_gettime(POSIX_TICK_CLOCK, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// posix_ticks_from_ns of a posix_now_ns() reading; the ns at which the
// next tick begins in `*tick_end` (when not null).
uint32_t posix_ticks_at(int64_t now_ns, int64_t *tick_end);

// ---- syscalls.cpp -----------------------------------------------------------

// Every call of the POSIX layer whose failure the door must survive goes
// through this table (the list is syscalls.def), so that a test can make
// any one of them fail the way the OS fails it. It
// holds the system's own calls, and nothing but a test's own code changes
// it: no setting of the door's reaches it. Set it only while no line is
// open (the writer threads read it).
struct sockaddr;
struct stat;
struct termios;
struct posix_syscalls {
#define POSIX_SYSCALL(type, name, parameters, arguments) type(*name) parameters;
#include "platform/posix/syscalls.def"
#undef POSIX_SYSCALL
};
extern posix_syscalls posix_sys;
// The system's own calls, as posix_sys holds them at load.
extern const posix_syscalls posix_sys_system;

// Calls through posix_sys made again while a signal cuts them short
// (EINTR), as nothing of theirs has happened then.
int posix_retry_open(const char *path, int flags, mode_t mode);
int posix_retry_fstat(int fd, struct stat *st);
int posix_retry_tcgetattr(int fd, struct termios *t);
int posix_retry_tcsetattr(int fd, int when, const struct termios *t);
int posix_retry_tcflush(int fd, int queue);
int posix_retry_ioctl(int fd, unsigned long request, void *arg);
int posix_retry_fsync(int fd);
int posix_retry_fcntl(int fd, int command, int arg);
int posix_retry_ftruncate(int fd, off_t length);
int posix_retry_dup2(int from, int to);
int posix_retry_flock(int fd, int operation);
// mkstemp, with `name` as it was before each try.
int posix_retry_mkstemp(char *name);
// close() once: after EINTR the descriptor is gone all the same (Linux,
// and POSIX leaves it open to say), so that is no failure; a retry could
// close a descriptor someone else has just been given.
int posix_close_fd(int fd);
// Calls through posix_sys that tell VN_LOG of a failure (with errno, which
// they keep), so that a call site needs no more than the call. A name that
// is not there (ENOENT, ENOTDIR) is an answer, not a failure; so is a
// directory that other doors still use (rmdir's ENOTEMPTY and EEXIST).
// Not for a signal handler or a forked child.
int posix_stat(const char *path, struct stat *st);
int posix_lstat(const char *path, struct stat *st);
int posix_fstatat(int dir, const char *name, struct stat *st, int flags);
int posix_fchmod(int fd, mode_t mode);
DIR *posix_opendir(const char *path);
// NULL at the end of the directory and when reading it fails.
struct dirent *posix_readdir(DIR *dir);
int posix_rmdir(const char *path);
char *posix_getcwd(char *buf, size_t size);
int posix_chdir(const char *path);
pid_t posix_waitpid(pid_t pid, int *status, int options);
// execl through posix_sys.execv (at most 8 arguments, the name among
// them); for a forked child, so it tells nothing itself.
int posix_execl(const char *path, const char *arg, ...);

// ---- line.cpp --------------------------------------------------------------

// Adds a pollfd (POLLIN) for each open line still worth watching; returns
// how many were added, at most `room`.
int posix_line_poll_fds(struct pollfd *fds, int room);
// The next status asks the OS again (the event loop saw a line stir, or time
// passed while it slept).
void posix_lines_look_again(void);
// Non-zero when a line's read-ahead holds bytes for the kit.
int posix_lines_news(void);
// When a line's UTF-8 lead byte, held for its continuation, is given up
// as a key (monotonic ns); -1 when none is held.
int64_t posix_lines_held_until(void);
// When plat_line_status(port) would next find more than that the caller
// is there (monotonic ns: the next look at the OS), or `now_ns` or earlier
// when it would now; the OS asked again only when the last empty look is
// older than VN_LINE_QUIET_NS (plat_quiet).
int64_t posix_line_quiet(int port, int64_t now_ns);
// Non-zero when a line's caller is gone (looks at the writer too).
int posix_lines_gone(void);
// Before the event loop polls: the door's own bytes and telnet's owed
// answers go as far as the rings take them, and the writer is asked to
// wake the loop once the rest would fit.
void posix_lines_prepare(void);
// Reads what the callers sent and drops it (the sysop's shell runs): telnet
// is still answered, and the end of a line is noticed.
void posix_lines_drop_input(void);
// What the lines hold for their callers leaves now, without waiting for
// more to come (the kit is about to wait).
void posix_lines_push(void);
// Drains, restores and releases every open line (exit).
void posix_lines_close(void);
// Gives the lines' ttys back from a signal handler (async-signal-safe).
void posix_lines_restore_in_signal(void);

// ---- console.cpp -----------------------------------------------------------

// Non-zero when the locale (LC_CTYPE, LANG) says the terminal takes UTF-8;
// the locale is left as it was.
int posix_terminal_utf8(void);

// Non-zero when a decoded key is waiting (reads nothing).
int posix_console_ready(void);
// When plat_console_update next draws the terminal (monotonic ns; INT64_MAX
// headless, 0 after a resize).
int64_t posix_console_draw_due(void);
// When plat_key_waiting next reads the keyboard (monotonic ns; INT64_MAX
// with no keyboard but the decoder's, 0 while a sequence is partial).
int64_t posix_console_look_due(void);
// Reads what the terminal has, decodes it, expires a stale partial sequence.
void posix_console_pump(void);
// The next plat_key_waiting reads the terminal again.
void posix_console_look_again(void);
// Milliseconds until a held-back partial sequence counts as typed; -1 none.
int posix_console_timeout_ms(void);
// The terminal's descriptors, for the event loop and a child: -1 when headless.
int posix_console_in(void);
int posix_console_out(void);
// Cooked mode with colours reset and cursor shown / raw mode and a full
// redraw at the next flush (around the shell).
void posix_console_cooked(void);
void posix_console_raw(void);
// The terminal is left to the sysop's shell, which goes on after the call
// ends: the door is headless from now on and touches it no more.
void posix_console_leave(void);
// Flushes, resets and restores the terminal as it was found (exit).
void posix_console_close(void);
// Restores the terminal from a signal handler (async-signal-safe).
void posix_console_restore_in_signal(void);
// Bytes typed on an attached console (vn-attach), decoded as the
// terminal's are; and a fresh start for a console that comes or goes.
void posix_console_keys(const uint8_t *bytes, size_t count);
void posix_console_keys_reset(void);

// ---- attach.cpp --------------------------------------------------------------
// The door's socket for vn-attach, and the console it lends: a door with a
// caller and no terminal of its own is drawn on the sysop's terminal and
// takes its keys while vn-attach is attached.

// Non-zero once the socket is listening.
int posix_attach_listening(void);
// Non-zero while vn-attach is attached as the console.
int posix_attach_attached(void);
// Adds a pollfd for the socket and each connection (POLLOUT too while
// frames wait to go); how many were added, at most `room`.
int posix_attach_poll_fds(struct pollfd *fds, int room);
// Milliseconds until a connection that has not said hello is given up
// (posix_attach_service does it); -1 none.
int posix_attach_timeout_ms(void);
// Accepts, reads and writes whatever is ready, gives up silent
// connections; never blocks.
void posix_attach_service(void);
// Tells the node monitors watching what changed since they were told:
// the minutes, the idle time's step, the console. Made before every wait.
void posix_attach_watch(void);
// Reads what the attached console typed; never blocks.
void posix_attach_pump(void);
// The screen model's changes to the attached console.
void posix_attach_draw(void);
// Runs `command` on the attached console's terminal (vn-attach runs it
// there and tells when it ended); 0 when nobody is attached or it did not
// run.
int posix_attach_spawn(const char *command);
// The door ends: the last frame and the errorlevel (-1: not known) to
// vn-attach, the socket and, when it is empty, its directory removed.
void posix_attach_end(int errorlevel);
// Removes the socket from a signal handler (async-signal-safe).
void posix_attach_remove_in_signal(void);
// Frames sent to the console attached now (the log's figure at detach).
unsigned long posix_attach_frames(void);

// ---- files.cpp -------------------------------------------------------------

// Removes the temporary file of a replace under way, if there is one; for
// the fatal-signal path (async-signal-safe).
void posix_replace_remove_in_signal(void);

// ---- process.cpp -----------------------------------------------------------

// Writes all of `len` bytes, waiting out EINTR and EAGAIN; 0 on failure,
// with errno saying why.
int posix_write_all(int fd, const void *buf, size_t len);
// Puts /dev/null on standard input, output and error where they are
// closed, so that no descriptor the door opens takes their numbers. Notes
// first which descriptors the process began with.
void posix_std_fds_open(void);
// Notes once which descriptors are open: those the process began with,
// when called before the door opens any of its own.
void posix_fds_note_given(void);
// Notes them anew, for a test that makes its line in its own process.
void posix_fds_note_given_again(void);
// 1 when `fd` was open when the process began (or lies past the numbers
// noted): a descriptor the BBS may have passed, not one the door opened.
int posix_fd_given(int fd);

// ---- log.cpp ---------------------------------------------------------------

// A line for VN_LOG, formatted; `posix_log_errno` adds errno's text.
void posix_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void posix_log_errno(const char *format, ...) __attribute__((format(printf, 1, 2)));
