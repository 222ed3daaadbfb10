// Telnet on the caller's line (VN_TELNET=1), as pure code: no OS, no
// allocation, so the fuzzer and the tables of tests link it alone.
//
// Receiving turns the wire into the caller's bytes and the answers the door
// owes; sending doubles IAC and keeps a lone CR a CR. Options follow RFC
// 1143's Q method: the door agrees to BINARY both ways, SGA both ways, ECHO
// on its own side and NAWS on the caller's (whose sizes it then takes, and
// only then), refuses the rest, and never answers a request for
// a state already in force, so two sides can never loop. The door never
// asks to turn an option off, so the method's WANTNO state and its queue
// never arise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/posix/posix_conf.h"

enum {
    TELNET_SE = 240,
    TELNET_NOP = 241,
    TELNET_SB = 250,
    TELNET_WILL = 251,
    TELNET_WONT = 252,
    TELNET_DO = 253,
    TELNET_DONT = 254,
    TELNET_IAC = 255,

    TELNET_BINARY = 0,
    TELNET_ECHO = 1,
    TELNET_SGA = 3,
    TELNET_TTYPE = 24,
    TELNET_NAWS = 31,
};

// What each side of an option is, for the door (`us`) and the caller (`him`).
enum { TELNET_NO = 0, TELNET_YES = 1, TELNET_WANTYES = 2 };

// The door's opening requests: WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY.
#define POSIX_TELNET_START_BYTES 15
// The most answers a call of posix_telnet_rx on `len` bytes writes: one
// three-byte answer per command, and a command begun in an earlier call
// may end with the first byte.
#define POSIX_TELNET_REPLY_ROOM(len) ((len) + 2)

struct posix_telnet {
    uint8_t us[256], him[256];  // TELNET_NO, TELNET_YES, TELNET_WANTYES
    uint8_t state;              // where the parser stands (telnet.cpp)
    uint8_t verb;               // WILL/WONT/DO/DONT waiting for its option
    uint8_t after_cr;           // a LF or NUL next belongs to the CR given
    uint8_t sb_option;
    uint8_t sb[VN_TELNET_SB_BYTES];
    uint16_t sb_len;      // bytes kept of the subnegotiation
    uint32_t sb_total;    // bytes in it so far, kept or not
    uint16_t cols, rows;  // the caller's screen (NAWS agreed); 0 unknown
    uint32_t sizes;       // screen sizes the caller has sent
    uint32_t given_up;    // subnegotiations given up as endless
};

// A parser with every option off and nothing pending.
void posix_telnet_reset(posix_telnet *t);

// Writes the door's opening requests to `out` (POSIX_TELNET_START_BYTES)
// and notes them as asked; returns how many bytes.
size_t posix_telnet_start(posix_telnet *t, uint8_t *out);

// Takes `len` bytes from the wire, all of them, and writes the caller's
// own bytes to `data` (at most `len`; `data` may be `in` itself) and the
// answers owed to `reply` (room: POSIX_TELNET_REPLY_ROOM(len)), their
// count to `*reply_len`. Returns the count of data bytes. A command split
// across calls is put together.
size_t posix_telnet_rx(posix_telnet *t, const uint8_t *in, size_t len, uint8_t *data, uint8_t *reply,
                       size_t *reply_len);

// Encodes `len` bytes for the wire into `out` (room: 2 * len): IAC doubled,
// and while BINARY is not in force toward the caller a CR that no LF
// follows in `in` as CR NUL. Returns the count written.
size_t posix_telnet_tx(const posix_telnet *t, const uint8_t *in, size_t len, uint8_t *out);

// Non-zero while the caller has agreed to take 8-bit bytes from the door.
int posix_telnet_binary_out(const posix_telnet *t);

// Answers owed to a caller who takes nothing: one per option and side (WILL
// or WONT for the door's, DO or DONT for the caller's), the newest, as only
// the latest state of an option matters. However long a caller asks
// without reading, they fit in 512 answers.
#define POSIX_TELNET_OWED_MAX 512
struct posix_telnet_owed {
    uint8_t verb[POSIX_TELNET_OWED_MAX];    // 0 none; by side * 256 + option
    uint16_t order[POSIX_TELNET_OWED_MAX];  // the keys owed, oldest first
    uint16_t first, count;
};

// Notes the three-byte answers in `replies` (as posix_telnet_rx wrote
// them; `len` a multiple of 3) as owed, each replacing an older one for
// its option and side.
void posix_telnet_owe(posix_telnet_owed *o, const uint8_t *replies, size_t len);
// Writes as many owed answers as `room` takes whole, oldest first, and
// forgets them; returns the bytes written.
size_t posix_telnet_owed_take(posix_telnet_owed *o, uint8_t *out, size_t room);
