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
    PLAT_TX_GONE = -1,             // plat_line_tx_now: the caller is gone
};

// Opens or adopts the line that `port` names (FOSSIL_COM<port+1>);
// PLAT_DRIVER_PRESENT on success, 0 when there is no such line, and
// PLAT_LINE_REFUSED when the line logs its caller in itself (rlogin) and
// that failed: the caller has been told why in one line, and the call
// ends with errorlevel 1.
enum { PLAT_LINE_REFUSED = -1 };
int plat_line_init(int port);
// The caller a door server's line names when there is no drop file: an
// rlogin line (VN_RLOGIN=1) has the client's handshake, and the door
// server's settings give the rest.
struct plat_login {
    char name[36];      // the handshake's user name, control bytes as '?'
    char terminal[40];  // its terminal type without the speed ("ansi-bbs")
    uint32_t speed;     // its speed, never 0
    uint16_t node;      // the node taken from the pool (VN_NODES); 0 without a run directory
    int16_t minutes;    // VN_MINUTES
    uint16_t security;  // VN_SECURITY
};
enum {
    PLAT_LOGIN_NONE = 0,     // the line does not log its caller in: nothing opened
    PLAT_LOGIN_DONE = 1,     // the line is open and `out` filled
    PLAT_LOGIN_REFUSED = 2,  // refused (no handshake, the secret, no name, no free node); told
    PLAT_LOGIN_NO_LINE = 3,  // plat_line_init found no line
};
// Asked instead of reading a drop file: for a line that logs its caller
// in, opens it (plat_line_init) and takes a node for the call, which is
// held until the process ends.
int plat_line_login(int port, plat_login *out);
// Speed and 8N1 on a serial device; nothing on other lines.
void plat_line_set_params(int port, uint8_t params);
// Offers bytes to the caller without waiting: returns how many the line
// took, at least min(count, PLAT_TX_WHOLE) or none, so a short piece of
// output is never split by a wait; or PLAT_TX_GONE once the caller is gone
// (the line takes nothing more). This and plat_line_wait_room are the only
// ways out to the caller.
int plat_line_tx_now(int port, const uint8_t *bytes, int count);
// Waits until plat_line_tx_now would take `count` bytes, or for what ends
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
// The caller's emulation, as the drop file says.
enum { PLAT_EMU_PLAIN = 0, PLAT_EMU_ANSI = 1, PLAT_EMU_AVATAR = 2 };
// Chooses the character set of the caller's terminal (VN_CHARSET) once the
// emulation is known: CP437, or UTF-8 for an ANSI or plain caller. For
// `auto` it asks an ANSI terminal, waiting up to a second for its answer.
void plat_line_charset(int port, int emulation);
// Drains the transmit buffer, restores a tty, releases the line.
void plat_line_deinit(int port);
// The drop file says the caller is on descriptor `handle`. When it is an
// open stream socket, the line of `port` is that socket unless
// FOSSIL_COM<port+1> says otherwise; anything else is not offered (and an
// earlier offer is withdrawn). `relayed` says the BBS relays the caller
// through the other end of that socket and holds this end too: a hang-up
// then closes the door's copy and leaves the socket working for the BBS.
// Made before plat_line_init.
void plat_line_offer_handle(int port, int handle, int relayed);

// The kernel's look before a piece of output, one reading of the clock for
// all of it: 1 when a whole pass now would find nothing new (no hang-up
// signal, no local key, plat_ticks() still `tick`, the sysop's screen not
// due for drawing, and on `port`, unless it is below 0, no byte waiting and
// the caller still there); else 0.
int plat_quiet(int port, uint32_t tick);

// ---- The sysop's console -------------------------------------------------

// Chooses the local console: the terminal on stdin/stdout for a local call,
// else the tty named by VN_CONSOLE, else none (headless).
void plat_console_open(int local_call);
// Lets the sysop attach a terminal to the running door (vn-attach): the
// door listens on a socket named by its node. `caller` (the caller's name),
// `minutes_left` and `idle_seconds` (since the caller's last key) are asked
// again for every listing and node monitor, so all must stay valid for the
// whole call. Called once, after plat_console_open.
void plat_console_offer(int node, const char *caller, int (*minutes_left)(void), int (*idle_seconds)(void));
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
// What the BBS has said by a signal: PLAT_HUNG_END (SIGTERM, SIGINT, or a
// local call's terminal gone) ends the call; PLAT_HUNG_LINE (SIGHUP) is
// the carrier dropped, on every line. 0 while neither came.
enum { PLAT_HUNG_END = 1, PLAT_HUNG_LINE = 2 };
int plat_hung_up(void);

// ---- Files ---------------------------------------------------------------
// Paths come from the kit in DOS form (backslashes, ".\"); names match
// without regard to case.

// Looks up an ordinary file; on success fills its DOS-packed last-write
// date and time (local time) and returns 1.
int plat_file_stamp(const char *dos_path, uint16_t *dos_date, uint16_t *dos_time);
// fopen() of an existing file found without regard to case.
FILE *plat_open(const char *dos_path, const char *mode);
// Calls `found` with the name, as it is on disk, of each ordinary file in
// the directory `dos_dir` whose name matches `pattern` without regard to
// case ('?' matching any one character), in no particular order; returns
// how many there were.
typedef void (*plat_found_file)(const char *name, void *context);
int plat_find_files(const char *dos_dir, const char *pattern, plat_found_file found, void *context);
// The name on disk of `dos_path`: of the names that differ from it only in
// case (itself among them) the newest; equally new, itself, else the first
// in byte order. 1 with the
// name in `out` (a path the other file calls take as it is); 0 when there
// is none or it does not fit.
int plat_file_name(const char *dos_path, char *out, size_t room);
// The path the machine knows `dos_path` by, for the sysop's log and
// messages: slashes for backslashes, and a relative path put after the
// current directory (its "./" steps dropped). Fills `out`, cut to `room`;
// the mapped path alone when the current directory cannot be had.
void plat_shown_path(const char *dos_path, char *out, size_t room);
// Starts replacing the file at exactly `dos_path` (no case matching: the
// name plat_file_name found): returns a stream for the new contents.
// plat_replace_commit() writes them to a temporary file beside the file,
// flushes it to disk and renames it over the file, or, where the file has
// other links or no rename can replace it, rewrites it in place keeping
// its inode, mode and owner (the old bytes put back if that fails);
// plat_replace_abort() drops them. A symbolic link is followed and its target replaced (the
// temporary beside the target); a missing file is made under the name.
// Null, logged, when there is nothing to replace there: a link that names
// nothing or loops, a directory or device, a directory that is not there.
FILE *plat_replace_begin(const char *dos_path);
// Starts rewriting the existing file at exactly `dos_path` in place (a BBS
// may hold it open): at plat_replace_commit() the bytes written go over
// the file's first bytes, the rest stays, and nothing is created or cut.
FILE *plat_rewrite_begin(const char *dos_path);
int plat_replace_commit(FILE *fp);
void plat_replace_abort(FILE *fp);
// The errno of the first system call that failed in the last replace or
// rewrite, from its begin to its commit; 0 when none failed (a refusal,
// contents too long).
int plat_replace_errno(void);
// Removes from `dos_dir` the temporary files of replaces that never ended
// (their door was killed): only this platform's own, only those whose door
// is gone, only regular files.
void plat_replace_remove_stale(const char *dos_dir);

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
