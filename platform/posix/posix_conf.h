// The POSIX layer's tuning in one place, as luaconf.h is Lua's: buffer
// sizes, timeouts and rates. Each value says what it trades; change them
// here, not in the files that use them.
#pragma once

// ---- the caller's line (line.cpp) -----------------------------------------

// Ports a door may name, COM1 to COM8 (FOSSIL_COM1 ... FOSSIL_COM8).
#define VN_LINE_PORTS 8
// Bytes one read() takes from the OS; the kit takes them one at a time.
#define VN_LINE_READ_AHEAD 512
// A look at the OS that found nothing stands this long: the kit looks
// before every piece of output (plat_quiet), and a read() each time would
// cost more than all else it does.
#define VN_LINE_QUIET_NS 1000000
// Reads a purge makes at most, so a peer sending without pause cannot hold
// the door there.
#define VN_LINE_PURGE_READS 4096

// The door's own bytes (telnet's opening requests, the charset probe's)
// held while the transmit buffer has no room; more are dropped, logged.
// Telnet's answers wait apart, one per option (telnet.h).
#define VN_LINE_OWN_BYTES 256

// Reads one turn of the event loop makes at most on a line whose keys are
// dropped (while the sysop's shell runs).
#define VN_LINE_DROP_READS 64

// Bytes of the kit's output the line's filters (telnet, UTF-8) take per
// pass; their buffers are 2 and 7 times as large.
#define VN_LINE_FILTER_CHUNK 1024

// ---- telnet on the line (telnet.cpp) --------------------------------------

// Bytes of a subnegotiation kept: the screen size needs 4, a terminal type
// about 40; the rest is counted and dropped.
#define VN_TELNET_SB_BYTES 64
// A subnegotiation without its end after this many bytes is given up, and
// what follows is the caller's again, so a broken client cannot swallow
// every key.
#define VN_TELNET_SB_LIMIT 4096
// Screen sides beyond this are taken as this.
#define VN_TELNET_MAX_SIDE 999

// ---- the caller's character set (charset.cpp, line.cpp) -------------------

// How long VN_CHARSET=auto waits for the terminal's cursor report.
#define VN_CHARSET_PROBE_MS 1000
// A report that comes later than that, within this time, is still taken off
// the caller's keys (it is no key).
#define VN_CHARSET_LATE_MS 10000

// ---- the transmit buffer and its writer (line_tx.cpp) ---------------------

// One buffer per open line: what a caller who reads slowly has not taken
// yet waits here; a caller at 115200 bps takes 11.5 KiB a second.
#define VN_TX_BYTES 262144
// The kit's newest bytes gather in a stage of its own, which it fills
// without a lock; a full one goes in one write from the kit's thread when
// nothing is queued, so no other thread touches the bytes (bench/line_cpu,
// 1 MiB on TCP: the door's CPU 1.29 ms a MiB against 2.26 with a stage of
// 4 KiB under the lock for the writer to send; 16 MiB sustained: 2.5x
// write()'s CPU with 64 KiB against 2.8x with 32 KiB).
#define VN_TX_STAGE 65536
// When the ring holds this much the writer writes at once; a write takes at
// most half the ring, so the kit fills the other half meanwhile.
#define VN_TX_COALESCE 65536
// What waits in the stage or the ring leaves at the latest this long after
// the writer first found it there, so output reaches the caller while the
// door computes without calling the kit; and at once when the kit waits.
#define VN_TX_LINGER_US 2000
// ... and already at the writer's next look when the kit has added
// nothing since the last: it has paused. The writer looks this often while
// the kit adds bytes, and goes idle after a look that finds nothing queued
// and the kit idle.
#define VN_TX_QUIET_US 100
// The longest a closing line's drain, or the writer for a full socket,
// waits before it looks again (at a hang-up signal, a stop, a drop).
#define VN_TX_SLICE_MS 20
// Room kept back from the kit's output (plat_line_tx_now) for the door's
// own answers (telnet's, the charset probe's): they still fit while the
// kit waits for a caller who takes nothing.
#define VN_TX_RESERVE 4096
// A kit short of room first waits this long for the writer alone: room
// comes within it while the caller reads, and the wait costs no system
// call but the wake-up. Only then does it wait in the event loop, with the
// kernel's work (a hang-up signal or a key waits this much longer).
#define VN_TX_ROOM_SOON_US 5000
// A wait in the event loop for room is woken once this much is free (or
// more, if it asked for more): a slow caller costs a wake-up per this many
// bytes, not one per line of text.
#define VN_TX_ROOM_WAKE 32768
// A drain as the line closes gives up on a peer that takes nothing for
// this long ...
#define VN_TX_DRAIN_STALL_MS 10000
// ... and sooner before DTR is lowered: the call is being ended, and a
// caller who takes nothing for a second will not read the goodbye. Both
// count from the last byte the caller took. After a hang-up signal nothing
// waits at all: the caller is gone.
#define VN_TX_DROP_STALL_MS 1000

// ---- waiting (the event loop, loop.cpp) ------------------------------------

// Longest single poll(); the deadline is looked at again after it. Every
// wake-up that matters comes by the pipe or a deadline, so this is only a
// backstop: at 5 s, 1000 waiting doors took 0.84-0.87 % of a core, at 60 s
// 0.41-0.43 % (bench/many_doors).
#define VN_WAIT_CAP_MS 60000
// ... and without a sure wake-up pipe for the signals (none could be
// made, or a wake-up did not reach it), so that a hang-up is seen this soon.
#define VN_WAIT_UNWOKEN_MS 100
// Descriptors one wait watches: the signal pipe, the console, the lines,
// the socket for vn-attach and its connections.
#define VN_WAIT_FDS 24

// ---- the sysop's console (console.cpp) ------------------------------------

// A partial key sequence with no more bytes for this long counts as typed.
#define VN_ESCAPE_DELAY_MS 35
// As on the line: a look at the keyboard that found nothing stands a while,
// and within it only every so many key checks read the clock.
#define VN_CONSOLE_QUIET_NS 1000000
#define VN_CONSOLE_QUIET_LOOKS 16
// A burst of output redraws the sysop's terminal at most every this often
// (a hundred times a second); every wait draws it whole.
#define VN_CONSOLE_UPDATE_GAP_NS 10000000
// Bytes of terminal codes written per write() while drawing.
#define VN_CONSOLE_FRAME_BYTES 16384
// Bytes of the keyboard read per read().
#define VN_CONSOLE_KEY_READ 256

// ---- the console vn-attach borrows (attach.cpp) ---------------------------

// Connections that have not said hello yet (listings, attaches on their
// way); a new one beyond them closes the one that has waited longest.
#define VN_ATTACH_PENDING 4
// ... and the time they get to say it.
#define VN_ATTACH_HELLO_MS 2000
// Node monitors watching at once; one more closes the one that watched
// longest.
#define VN_ATTACH_WATCHERS 4
// The time the attached console gets to finish a message it has begun.
#define VN_ATTACH_MESSAGE_MS 2000
// Frames waiting for a slow vn-attach: more than a whole redraw of the
// 80x25 screen. While they wait, the screen's changes gather in the model
// and go as one frame once they are out, so a stuck vn-attach never holds
// the door.
#define VN_ATTACH_OUT_BYTES 65536
// Bytes read from a connection per recv().
#define VN_ATTACH_READ 1024
// At the door's end, the last frame and the errorlevel get this long to
// reach vn-attach.
#define VN_ATTACH_END_MS 500

// ---- files (files.cpp) -----------------------------------------------------

// A drop file written back is made in memory first, then written to its
// temporary file in one go; the largest any format makes is under 10 KB.
// A bigger one fails the write-back (logged) and leaves the old file.
#define VN_REPLACE_BYTES 65536

// ---- the process (process.cpp) --------------------------------------------

// A blocked terminal or standard output gets this long to take more bytes.
#define VN_WRITE_ALL_WAIT_MS 5000
// Descriptor numbers below this are noted at start as given by the BBS or
// not; a line or a drop file's handle must be one it gave.
#define VN_GIVEN_FDS 65536

// ---- rlogin on the line, the door server's nodes (rlogin.cpp, node_pool.cpp)

// How long a client has for its whole handshake; one that has not sent it
// by then is told so and the call ends, so a silent connection holds a
// process this long at most.
#define VN_RLOGIN_HANDSHAKE_MS 5000
// The speed of a caller whose terminal type names none: any but 0, which
// would be a local call.
#define VN_RLOGIN_SPEED 38400
// A caller without a drop file: minutes and security when VN_MINUTES and
// VN_SECURITY are unset, and the nodes when VN_NODES is.
#define VN_RLOGIN_MINUTES 60
#define VN_RLOGIN_SECURITY 10
#define VN_NODES_FIRST 1
#define VN_NODES_LAST 64
