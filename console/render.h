// Mirrors the screen model on a terminal: code page 437 glyphs as UTF-8,
// colours and blink as SGR, only the cells that changed, the cursor placed.
// Pure code: it writes terminal bytes into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// The UTF-8 form of a code page 437 byte (all 256, with the glyphs of the
// control range), NUL-terminated, at most 4 bytes.
const char *scr_cp437_utf8(uint8_t ch);

// Forget what the terminal shows: the next frame draws every cell
// (after a resize, after the shell, at the start).
void scr_render_invalidate(void);
// Sets the size of the terminal (default 25 x 80); cells outside it are not
// drawn and the cursor is clamped into it. A new size invalidates.
void scr_render_set_size(int rows, int cols);
// Writes the bytes that bring the terminal up to date into `out` (at most
// `cap`); returns their count. A frame that does not fit is continued by
// the next call (so a caller loops until 0 is returned); it stops between
// cells when `cap` is more than a few dozen bytes, and still makes progress
// with any cap > 0. Returns 0 at once when nothing changed. Colours are
// sent as complete SGRs (0;fg;bg[;5], bright foreground as 90-97); each
// pending bell as a BEL (at most 16 a frame), then scr_bells is 0.
size_t scr_render_frame(char *out, size_t cap);
// The bytes that give the terminal back: colours reset, cursor shown
// (ESC [ 0 m ESC [ ? 25 h). Asking for them also makes the next frame send
// its colours again.
const char *scr_render_reset_sequence(void);

