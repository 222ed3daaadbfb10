// The kit's tuning in one place: sizes of its buffers, its clock's periods
// and its limits. Each may be set on the compiler's command line instead
// (-DKIT_INPUT_RING=128); the defaults are what the kit was built around.
// Sizes that a drop-file format or the control record fixes are not here:
// they are facts of the format, not choices (kit/dropfiles/dropfile.h, exitinfo.cpp).
#pragma once

// ---- Time (PC timer ticks, about 18.2 a second) ----------------------------

// A counted minute of the caller's time.
#ifndef KIT_TICKS_PER_MINUTE
#define KIT_TICKS_PER_MINUTE 1092
#endif
// Ticks to a second, for the inactivity timeout given in seconds.
#ifndef KIT_TICKS_PER_SECOND
#define KIT_TICKS_PER_SECOND 18
#endif
// How long before the inactivity timeout the caller is warned (5 s).
#ifndef KIT_INACTIVITY_WARNING
#define KIT_INACTIVITY_WARNING 90
#endif
// The status line's changing fields are redrawn this often.
#ifndef KIT_STATUS_PERIOD
#define KIT_STATUS_PERIOD 100
#endif
// Between two beeps of the sysop page.
#ifndef KIT_PAGE_BEEP
#define KIT_PAGE_BEEP 18
#endif

// ---- Limits ------------------------------------------------------------------

// The sysop's more-time key stops at a day.
#ifndef KIT_MAX_MINUTES
#define KIT_MAX_MINUTES 1440
#endif

// ---- Buffers -----------------------------------------------------------------

// The input ring; it holds one byte less than its size.
#ifndef KIT_INPUT_RING
#define KIT_INPUT_RING 64
#endif
// vn_printf's formatted text, NUL included; a longer one is cut.
#ifndef KIT_PRINTF_BUFFER
#define KIT_PRINTF_BUFFER 255
#endif
// Output for the line that vn_printf gathers from a text's pieces and
// colour codes before handing it over; a longer one goes in parts.
#ifndef KIT_LINE_BATCH
#define KIT_LINE_BATCH 512
#endif
// Output a pass makes while the line has no room for it, kept for the line
// until the pass is over; no more than the line takes whole.
#ifndef KIT_HELD_BYTES
#define KIT_HELD_BYTES 2048
#endif
// A pass, or the exit, waits for room for that output no longer than the
// line has taken nothing (a second); then what does not fit is dropped.
#ifndef KIT_HELD_STALL
#define KIT_HELD_STALL 18
#endif
// A path the kit builds (kit_makepath), NUL included.
#ifndef KIT_PATH_MAX
#define KIT_PATH_MAX 80
#endif
// A drop file's own name, NUL included ("DORINFO1.DEF" and the like).
#ifndef KIT_NAME_ROOM
#define KIT_NAME_ROOM 16
#endif
// The time warning once filled in.
#ifndef KIT_WARNING_TEXT
#define KIT_WARNING_TEXT 80
#endif
// One formatted line of a text drop file.
#ifndef KIT_DROP_LINE_BUFFER
#define KIT_DROP_LINE_BUFFER 512
#endif
// What a DOOR.SYS holds after its 29th line, carried back at exit; whole
// lines only, so a longer rest loses its last lines, never half of one.
#ifndef KIT_DOOR_SYS_TAIL
#define KIT_DOOR_SYS_TAIL 4096
#endif
// One line for the sysop's log.
#ifndef KIT_LOG_LINE
#define KIT_LOG_LINE 400
#endif
// The current directory saved around the shell.
#ifndef KIT_CWD_BUFFER
#define KIT_CWD_BUFFER 4096
#endif
