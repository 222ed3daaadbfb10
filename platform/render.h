// Mirrors the screen model on a terminal: code page 437 glyphs as UTF-8,
// colours and blink as SGR, only the cells that changed, the cursor placed.
// Pure code: it writes terminal bytes into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// The UTF-8 form of a code page 437 byte (all 256, with the glyphs of the
// control range), NUL-terminated, at most 4 bytes.
const char *cp437_utf8(uint8_t ch);

// Forget what the terminal shows: the next frame draws every cell
// (after a resize, after the shell, at the start).
void render_invalidate(void);
// Sets the size of the terminal; cells outside it are not drawn.
void render_set_size(int rows, int cols);
// Writes the bytes that bring the terminal up to date into `out` (at most
// `cap`); returns their count. A frame that does not fit is continued by
// the next call (so a caller loops until 0 is returned).
size_t render_frame(char *out, size_t cap);
// The bytes that give the terminal back: colours reset, cursor shown.
const char *render_reset_sequence(void);
