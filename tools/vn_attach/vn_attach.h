// vn-attach's parts: the listing (list.cpp), the node monitor
// (monitor.cpp), attaching (attach.cpp), the
// sysop's terminal (terminal.cpp), the door's shell key (shell.cpp) and
// the command line (main.cpp). The protocol, the run directory and the
// connection itself are the POSIX layer's (platform/posix/console/attach.h).
#pragma once

#include "platform/posix/console/attach.h"

#include <cstdio>
#include <string>
#include <sys/types.h>

namespace vn_attach {

// Exit statuses of our own, apart from the errorlevels a door ends with.
enum { EXIT_USAGE = 64, EXIT_UNAVAILABLE = 69 };
// How long a door gets: to answer a listing (all doors at once), and to
// take an attach and send its first screen.
enum { LIST_WAIT_MS = 300, ATTACH_WAIT_MS = 3000 };
// The listing's width, the narrowest terminal's.
enum { LIST_WIDTH = 80 };

extern const char *const me;
// The user whose doors we talk to: our own, or the one root names (--uid).
extern uid_t expected_uid;

[[noreturn]] void fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

struct run_dir {
    char path[VN_ATTACH_PATH_MAX] = "";
    int fd = -1;
};

// 0 when there is no such directory (no door has run); fails on one that
// is not safe to use: a socket there could be someone else's.
int open_run_dir(run_dir *d);

// A connection to the socket `name`, made without waiting: its descriptor,
// or -1 with errno. Fails (exits) on a socket we may not use, or one that
// is not the expected user's or not held by a process of that user.
int connect_door(const run_dir &d, const char *name, uid_t *door_uid);

// The caller's name as the door's screen shows it: code page 437, every
// byte a glyph, padded to `width` glyphs.
std::string cp437_field(const char *text, size_t width);

// `text` (UTF-8) cut to `width` glyphs.
std::string cut_glyphs(const std::string &text, size_t width);

// What `vn-attach ARG` takes for a socket: N, or N-PID.
std::string node_arg(int node, long pid);

int list_doors(void);
// The live table of the doors on this terminal (monitor.cpp).
int monitor_doors(void);
// Attaches and says how it ended on standard output or error.
int attach(int node, long pid);
// Attaches this terminal (raw already or not); the exit status, with what
// to say about the end in attach_said() (empty: nothing).
int attach_once(int node, long pid);
const std::string &attach_said(void);

// ---- the sysop's terminal (terminal.cpp) ----

// The terminal's size, 80x25 when it says none.
void terminal_size(int *rows, int *cols);
// Writes all of `bytes` to the terminal; one that takes nothing more is
// seen gone when it is read.
void terminal_write(const void *bytes, size_t len);
// Sets the terminal's title (OSC 2) until the terminal is given back.
void terminal_title(const std::string &text);
// Raw mode, and the terminal as it was found (async-signal-safe).
int terminal_raw(void);
void terminal_cooked(void);
void terminal_give_back(void);
// The terminal is gone: there is nothing to give back.
void terminal_lost(void);
// The signals vn-attach takes while attached, each a byte on a pipe: its
// read end.
int catch_signals(void);

// Passes on the kinds of code the door's renderer makes and nothing else.
struct screen_filter {
    enum { TEXT, ESC, CSI, UTF8 } state = TEXT;
    char seq[24];
    size_t len = 0, need = 0;
    std::string out;

    void feed(unsigned char b);

private:
    void csi_end(char final);
    void utf8_end(void);
};

// ---- the door's shell key (shell.cpp) ----

// Runs the SHELL message's command on this terminal: 1 it ran, 0 it did
// not (not the door's own user), -1 a malformed message.
int run_shell(const posix_attach_msg &m, uid_t door_uid);

}  // namespace vn_attach
