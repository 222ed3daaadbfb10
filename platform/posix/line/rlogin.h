// rlogin (RFC 1282) on the caller's line, for a door server that BBSes
// reach by rlogin. The client opens with a NUL and three NUL-ended
// strings (two user names and "terminal/speed"); the server answers one
// NUL. Afterwards the client may send its window size in-band as FF FF
// 73 73 and four 16-bit big-endian numbers (rows, columns, x and y
// pixels); every other byte is the caller's, 8-bit clean.
//
// The handshake parser and the window-size filter (rlogin_wire.cpp) are
// pure code; the line's side of it (rlogin.cpp) reads, waits and answers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

enum {
    POSIX_RLOGIN_HANDSHAKE_MAX = 1024,  // bytes, the NULs counted; more ends the call
    POSIX_RLOGIN_SIZE_BYTES = 12,       // a window-size message
    POSIX_RLOGIN_HELD_MAX = 3,          // bytes of a message's start a read may release late
};

// ---- the handshake ------------------------------------------------------------

enum posix_rlogin_state {
    POSIX_RLOGIN_MORE = 0,    // wants more bytes
    POSIX_RLOGIN_DONE,        // the NUL and three strings are in
    POSIX_RLOGIN_TOO_LONG,    // more than POSIX_RLOGIN_HANDSHAKE_MAX bytes without its end
    POSIX_RLOGIN_NOT_RLOGIN,  // the first byte is no NUL: another protocol (telnet) or none
};

struct posix_rlogin_handshake {
    uint8_t bytes[POSIX_RLOGIN_HANDSHAKE_MAX];
    size_t len;
    int nuls;   // NULs among bytes
    int state;  // posix_rlogin_state
};

void posix_rlogin_handshake_reset(posix_rlogin_handshake *h);
// Takes the handshake's bytes from `bytes`: all `count` while it wants
// more, up to its last NUL once that comes, none after it ends (done or
// not). Returns how many it took; the rest are the caller's first keys.
size_t posix_rlogin_handshake_feed(posix_rlogin_handshake *h, const uint8_t *bytes, size_t count);

// The three strings of a handshake that is done, in the order sent.
struct posix_rlogin_fields {
    const char *first;     // the client's "local user": the password for BBS clients that send it first
    const char *second;    // the client's "remote user"
    const char *terminal;  // "ansi-bbs/38400"
};
// Fills `f` (pointers into h->bytes); 0 when the handshake is not done.
int posix_rlogin_fields_of(const posix_rlogin_handshake *h, posix_rlogin_fields *f);

// The terminal type's name before its '/' (its length in `*name_len`) and
// the speed after it: its leading digits, at most UINT32_MAX; 0 when
// there are none.
uint32_t posix_rlogin_speed(const char *terminal, size_t *name_len);

// 1 when `given` is `secret`, in a time that depends on the secret's
// length alone, so the password field cannot be guessed a byte at a time.
int posix_rlogin_same_secret(const char *given, const char *secret);

// ---- the window-size messages among the caller's keys -------------------------

struct posix_rlogin_keys {
    uint8_t held[POSIX_RLOGIN_SIZE_BYTES];  // a message begun at the end of a read
    size_t held_len;
    unsigned long sizes;                    // messages taken
    uint16_t rows, cols, xpixels, ypixels;  // the last one
};

void posix_rlogin_keys_reset(posix_rlogin_keys *k);
// Bytes the caller's client sent, into `out` with the window-size
// messages taken off, across reads: a message's start at the end of one
// read waits for the next. `out` has room for count + the bytes that
// posix_rlogin_keys_release says may come first. Returns the bytes of out.
size_t posix_rlogin_keys_take(posix_rlogin_keys *k, const uint8_t *in, size_t count, uint8_t *out);
// How many held bytes the next posix_rlogin_keys_take may give back before
// its own (a start that was no message after all): 0 to POSIX_RLOGIN_HELD_MAX.
size_t posix_rlogin_keys_release(const posix_rlogin_keys *k);

// ---- the line's side (rlogin.cpp) ----------------------------------------------

struct line;
// VN_RLOGIN=1: the lines speak rlogin; unset or 0 they do not.
int posix_rlogin_wanted(int port);
// Takes the client's handshake on a line just opened (nothing queued on
// it yet), within VN_RLOGIN_HANDSHAKE_MS and through the event loop, and
// answers it; refuses one without VN_RLOGIN_SECRET in its password field.
// 0 when the call must end: the caller was told why in one line.
int posix_rlogin_open(line *ln);
// read() for an rlogin line: at most `room` bytes of the caller's, the
// window-size messages taken off (and kept in the line); -1 with EAGAIN
// when a read held nothing else.
ssize_t posix_rlogin_read(line *ln, uint8_t *buf, size_t room);
