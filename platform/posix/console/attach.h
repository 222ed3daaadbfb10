// What the door and vn-attach share: where the doors' sockets live, their
// names, and the protocol spoken on them. Plain POSIX, no kit.
//
// Every message is a 4-byte header and a payload:
//
//   type (1 byte)  0 (1 byte)  payload length (2 bytes, little-endian)
//
// vn-attach's types are below 80h, the door's from 80h. The first message
// on a connection is vn-attach's HELLO; the door answers a listing with
// INFO and closes, an attach with WELCOME (the same payload as INFO) and
// then SCREEN after SCREEN, or with BYE, and a watch with INFO, another
// INFO whenever the minutes, the idle time's step (posix_attach_idle_step)
// or the console changes, and a BYE when the door ends. A message of a
// type the receiver does not take at that moment, of the wrong length for
// its type, or longer than the receiver's limit is malformed and closes
// the connection.
//
// Version 2 added the watch and the idle time. The door answers a hello of
// either version in that version; a door of version 1 answers a hello of
// 2 with BYE (version), and vn-attach says hello again in version 1.
//
//   HELLO       "VNAT", version (1), want (1: 0 a listing, 1 the console,
//               2 a watch, from version 2), rows (2), columns (2)
//   KEYS        1 to 256 bytes the sysop typed, as the terminal sent them
//   SIZE        rows (2), columns (2), 1 to 9999 each
//   DETACH      empty
//   SHELL_DONE  1 byte: 1 the command ran, 0 it did not
//   INFO        version (1), console (1: 0 none, 1 attached, 2 a terminal of
//               the door's own), node (2), pid (4), minutes left (2, signed),
//               start (8, signed, seconds since 1970), the caller's name
//               (a length byte, at most 35 bytes), the program's name (a
//               length byte, at most 31); from version 2 the seconds
//               since the caller's last key (4, 0xFFFFFFFF unknown)
//   WELCOME     as INFO
//   SCREEN      1 to 16384 bytes for the terminal, as the renderer drew them
//   BYE         why (1), errorlevel (1)
//   SHELL       the directory's length (2), the directory, the command
//               (the rest, not empty)
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

enum {
    VN_ATTACH_VERSION = 2,
    VN_ATTACH_OLDEST = 1,  // the oldest version a door still answers
    VN_ATTACH_HEADER = 4,
    VN_ATTACH_HELLO_LEN = 10,
    VN_ATTACH_KEYS_MAX = 256,
    VN_ATTACH_TO_DOOR_MAX = 512,      // the longest payload the door takes
    VN_ATTACH_TO_CLIENT_MAX = 16384,  // the longest payload vn-attach takes
    VN_ATTACH_NAME_MAX = 35,
    VN_ATTACH_PROGRAM_MAX = 31,
    VN_ATTACH_SIZE_MAX = 9999,
    VN_ATTACH_PATH_MAX = 108,  // sockaddr_un's sun_path, NUL included
    VN_ATTACH_INFO_MAX = 24 + VN_ATTACH_NAME_MAX + VN_ATTACH_PROGRAM_MAX,
};

enum {
    VN_ATTACH_HELLO = 0x01,
    VN_ATTACH_KEYS = 0x02,
    VN_ATTACH_SIZE = 0x03,
    VN_ATTACH_DETACH = 0x04,
    VN_ATTACH_SHELL_DONE = 0x05,
    VN_ATTACH_INFO = 0x81,
    VN_ATTACH_WELCOME = 0x82,
    VN_ATTACH_SCREEN = 0x83,
    VN_ATTACH_BYE = 0x84,
    VN_ATTACH_SHELL = 0x85,
};

// VN_ATTACH_WANT_ASCII goes beside VN_ATTACH_WANT_CONSOLE: the attaching
// terminal takes no UTF-8, so the door draws its one-column ASCII stand-ins.
enum {
    VN_ATTACH_WANT_INFO = 0,
    VN_ATTACH_WANT_CONSOLE = 1,
    VN_ATTACH_WANT_WATCH = 2,
    VN_ATTACH_WANT_ASCII = 0x80,
};

enum { VN_ATTACH_NO_CONSOLE = 0, VN_ATTACH_ATTACHED = 1, VN_ATTACH_OWN_TERMINAL = 2 };

// Why a BYE came.
enum {
    VN_ATTACH_BYE_TAKEN_OVER = 1,    // another vn-attach took the console
    VN_ATTACH_BYE_ENDED = 2,         // the door ended with the errorlevel
    VN_ATTACH_BYE_GONE = 3,          // the door ended, its errorlevel unknown
    VN_ATTACH_BYE_OWN_TERMINAL = 4,  // the console is a terminal of the door's own
    VN_ATTACH_BYE_VERSION = 5,       // the errorlevel byte is the door's version
};

// ---- messages ------------------------------------------------------------------

// Takes a connection's bytes apart into messages, in a buffer of the
// receiver's own (`cap`: the header and the longest payload it takes).
struct posix_attach_reader {
    uint8_t *buf;
    size_t cap;
    size_t have;
    int complete;  // buf holds a whole message, handed out by the last call
};

struct posix_attach_msg {
    uint8_t type;
    const uint8_t *payload;
    size_t len;
};

void posix_attach_reader_init(posix_attach_reader *r, uint8_t *buf, size_t cap);
// Takes bytes from *in (advancing it and *n) until a message is whole: 1
// with the message in `msg` (valid until the next call), 0 when every byte
// was taken and the message is not whole yet, -1 when the header is
// malformed or announces more than the buffer holds.
int posix_attach_read(posix_attach_reader *r, const uint8_t **in, size_t *n, posix_attach_msg *msg);

// Writes a message into `out` (VN_ATTACH_HEADER + len bytes); its size.
size_t posix_attach_put(uint8_t *out, uint8_t type, const void *payload, size_t len);
// Only the header, for a payload already in place behind it.
void posix_attach_header(uint8_t *out, uint8_t type, size_t len);

static inline unsigned posix_attach_u16(const uint8_t *p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

struct posix_attach_hello {
    int version;
    int want;
    int rows, cols;
};
size_t posix_attach_hello_encode(const posix_attach_hello *h, uint8_t *payload);
// 0 unless the payload is a HELLO's (any version: the caller looks at it).
int posix_attach_hello_decode(const uint8_t *payload, size_t len, posix_attach_hello *h);

struct posix_attach_info {
    int console;  // VN_ATTACH_NO_CONSOLE, _ATTACHED, _OWN_TERMINAL
    int node;
    long pid;
    int minutes;
    int64_t started;
    char name[VN_ATTACH_NAME_MAX + 1];
    char program[VN_ATTACH_PROGRAM_MAX + 1];
    long idle;    // seconds since the caller's last key; -1 unknown
    int version;  // the version it came in (decoded) or goes in (encoded)
};
size_t posix_attach_info_encode(const posix_attach_info *info, uint8_t *payload);
// Takes the INFO of version 1 or 2 (info->version says which).
int posix_attach_info_decode(const uint8_t *payload, size_t len, posix_attach_info *info);

// The step of the idle time that a watch is told of: under 10 seconds 0,
// then by tens of seconds, from a minute on by minutes, from an hour on by
// ten minutes. The step's first second; -1 for unknown.
long posix_attach_idle_step(long seconds);
// The second at which the next step begins.
long posix_attach_idle_next(long seconds);

// ---- where the sockets live ------------------------------------------------------

// The run directory: $VN_RUN_DIR, else $XDG_RUNTIME_DIR/vn-door, else
// /tmp/vn-door-<uid>. 0 when the path does not leave room for a socket's
// name in a sockaddr_un.
int posix_attach_dir(char *out, size_t size);
// Where root finds the doors of user `uid`: $VN_RUN_DIR, else
// /run/user/<uid>/vn-door when /run/user/<uid> is that user's under a
// root-owned /run/user, else /tmp/vn-door-<uid>.
int posix_attach_dir_of(uid_t uid, char *out, size_t size);
// Opens the run directory, making it (mode 0700) first when `create`: a
// descriptor, or -1 with `*why` saying what is wrong (and errno ENOENT
// when there is no such directory). A directory that is a symbolic link,
// is writable by its group or others, or is owned by another user than
// `expect` is refused; with `strict` (vn-attach) so is one that anybody
// but its owner may enter or read.
int posix_attach_dir_open(const char *path, int create, uid_t expect, int strict, const char **why);
// Non-zero while `dirfd` is still the directory at `path` (a door that
// ended may have removed it since it was opened).
int posix_attach_dir_current(const char *path, int dirfd);

// A door's socket name: node<N>.sock, or node<N>-<pid>.sock when another
// door held the first. Parsing sets *pid to 0 for the first form.
int posix_attach_name(char *out, size_t size, int node, long pid);
int posix_attach_parse_name(const char *name, int *node, long *pid);

// The name of node N's lock, node<N>.lock: the door that has node<N>.sock
// holds an flock on it for its life and keeps its pid in it (as text).
int posix_attach_lock_name(char *out, size_t size, int node);

// ---- vn-attach's end of a connection (attach_client.cpp) ------------------------

// Connects to the socket `name` in the run directory at `dir` without
// waiting: a non-blocking descriptor, or -1 with errno (ECONNREFUSED or
// ENOENT: nobody listens there any more; EAGAIN: the door's queue is full,
// it has not taken the connections before; EACCES: not ours to use).
int posix_attach_connect(const char *dir, const char *name);
// The user of the process that listens behind `fd`; 0 when it cannot be
// had.
int posix_attach_peer_uid(int fd, uid_t *uid);
// Sends one whole message, waiting up to `wait_ms` for room: 1, or 0 with
// errno (ETIMEDOUT when the door took nothing for that long).
int posix_attach_send(int fd, uint8_t type, const void *payload, size_t len, int wait_ms);
// The hello in `version` (VN_ATTACH_VERSION, or 1 for a door of version 1).
int posix_attach_send_hello(int fd, int version, int want, int rows, int cols, int wait_ms);
// A BYE (version) from a door that speaks only `*version`, older than ours.
int posix_attach_older_door(const posix_attach_msg *m, int *version);

// The door's messages on a connection, taken apart from what is read.
struct posix_attach_inbox {
    posix_attach_reader rd;
    uint8_t buf[VN_ATTACH_HEADER + VN_ATTACH_TO_CLIENT_MAX];
    uint8_t raw[8192];
    size_t pos, len;
};
void posix_attach_inbox_init(posix_attach_inbox *in);
// The next whole message from what was read already: 1 (in `msg`, valid
// until the next call), 0 (read more), -1 malformed.
int posix_attach_inbox_take(posix_attach_inbox *in, posix_attach_msg *msg);
// One read of what the socket has, without waiting: 1 (bytes, or none
// yet), 0 when the door closed the connection, -1 on an error (errno).
// Call it only once `take` has given out every message.
int posix_attach_inbox_fill(int fd, posix_attach_inbox *in);
// Waits up to `wait_ms` for the next message: 1 with it, 0 when none came
// in time (errno ETIMEDOUT), the door closed (errno ECONNRESET) or the
// read failed; -1 malformed.
int posix_attach_inbox_next(int fd, posix_attach_inbox *in, posix_attach_msg *msg, int wait_ms);
