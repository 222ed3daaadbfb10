// The seam between the kit and the machine: every service the kit needs
// from outside (the caller's line, the sysop's console, time, waiting,
// files, the command interpreter, process exit) is one of these calls.
// platform/posix/ implements them for real; tests/fake/ scripts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- The caller's line (the serial driver's place) ----------------------

enum {
    PLAT_DRIVER_PRESENT = 0x1954,  // what a successful initialise returns
    PLAT_STATUS_DATA = 0x0100,     // status: a received byte is waiting
    PLAT_STATUS_CARRIER = 0x0080,  // status: the caller is still there
    PLAT_TX_WHOLE = 4096,          // plat_line_tx_now takes pieces up to this whole
};

// Opens or adopts the line that `port` names (FOSSIL_COM<port+1>);
// PLAT_DRIVER_PRESENT on success, 0 when there is no such line.
int plat_line_init(int port);
// Speed and 8N1 on a serial device; nothing on other lines.
void plat_line_set_params(int port, uint8_t params);
// Queues bytes for the caller, waiting only while the transmit ring is full
// (and never after a hang-up signal: the bytes are then dropped).
void plat_line_tx(int port, const uint8_t *bytes, int count);
// Queues what the transmit ring takes now, without waiting; returns how many
// bytes that was. It takes at least min(count, PLAT_TX_WHOLE) or nothing, so
// a short piece of output is never split by a wait. Part of the ring is kept
// back for plat_line_tx, so that the kit's own messages still fit while a
// caller takes nothing. A line that is gone takes (drops) every byte.
int plat_line_tx_now(int port, const uint8_t *bytes, int count);
// Blocks until plat_line_tx_now would take `count` bytes, or for what ends
// plat_wait: input on the line or the keyboard, a hang-up signal, the line
// gone, or plat_ticks() reaching `deadline`.
void plat_line_wait_room(int port, int count, uint32_t deadline);
// PLAT_STATUS_DATA and PLAT_STATUS_CARRIER bits; never blocks.
uint16_t plat_line_status(int port);
// One received byte; only called after status reported one waiting.
uint8_t plat_line_rx(int port);
// Drops what the caller sent and nobody has read yet.
void plat_line_purge(int port);
// Lowering DTR hangs the caller up.
void plat_line_dtr(int port, int up);
// Drains the transmit ring, restores a tty, releases the line.
void plat_line_deinit(int port);

// ---- The sysop's console -------------------------------------------------

// Chooses the local console: the terminal on stdin/stdout for a local call,
// else the tty named by VN_CONSOLE, else none (headless).
void plat_console_open(int local_call);
// Non-zero when a local key is waiting.
int plat_key_waiting(void);
// The next local key as a PC key value (scan code high, character low);
// 0 when none is waiting.
uint16_t plat_key_read(void);
// Brings the sysop's terminal up to date with the screen model.
void plat_console_flush(void);
// The same, unless the terminal was brought up to date a moment ago: the
// kernel's passes come by the thousand in a burst of output.
void plat_console_update(void);

// ---- Time ----------------------------------------------------------------

// Ticks at the PC timer rate (about 18.2065 a second) from a monotonic clock.
uint32_t plat_ticks(void);
// The wall-clock time of day, for display.
void plat_time_of_day(int *hour, int *minute);

// ---- Waiting -------------------------------------------------------------

// Blocks until the line or the local keyboard has input, a hang-up or
// signal arrives, or plat_ticks() reaches `deadline`.
void plat_wait(uint32_t deadline);

// Blocks until plat_ticks() reaches `deadline` or a hang-up signal comes,
// whatever input arrives meanwhile (the page's beeps).
void plat_sleep(uint32_t deadline);
// Non-zero once the BBS has hung the call up by a signal (SIGHUP, SIGTERM,
// SIGINT).
int plat_hung_up(void);

// ---- Files ---------------------------------------------------------------
// Paths come from the kit in DOS form (backslashes, ".\"); names match
// without regard to case.

// Looks up an ordinary file; on success fills its DOS-packed last-write
// date and time (local time) and returns 1.
int plat_file_stamp(const char *dos_path, uint16_t *dos_date, uint16_t *dos_time);
// fopen() of an existing file found without regard to case.
FILE *plat_open(const char *dos_path, const char *mode);
// Starts replacing a file: returns a temporary file in the same directory.
// plat_replace_commit() flushes it to disk and renames it over the file
// (the existing case variant, if any); plat_replace_abort() removes it.
FILE *plat_replace_begin(const char *dos_path);
int plat_replace_commit(FILE *fp);
void plat_replace_abort(FILE *fp);

// ---- The sysop's log ----------------------------------------------------

// Appends `text` as one line to the file VN_LOG names; nothing when it is
// unset or cannot be opened. Never reaches the caller's line.
void plat_log(const char *text);

// ---- Process -------------------------------------------------------------

// Readies the process before the kit opens anything: standard input,
// output and error open (on /dev/null when the BBS closed them, so that no
// file of the kit takes their numbers), the hang-up signals handled.
void plat_process_init(void);

// Text for standard output (critical errors).
void plat_stdout(const char *text);
// Text for standard error, where a BBS's log or the sysop sees it; skipped
// when standard error is the very file standard output wrote it to.
void plat_stderr(const char *text);
// The command interpreter for the shell key: COMSPEC, else SHELL; null
// when neither is set.
const char *plat_shell(void);
// Runs `command` through the command interpreter on the local terminal,
// with the terminal in cooked mode; 1 if it ran, 0 if it could not start.
int plat_spawn(const char *command);
// The current directory, saved and restored around the shell.
int plat_getcwd(char *buf, size_t size);
void plat_chdir(const char *path);
// Gives the local terminal back as it was found and ends the process.
[[noreturn]] void plat_exit(int code);
