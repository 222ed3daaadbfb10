// Mirrors the screen model on a terminal: code page 437 glyphs in the
// terminal's character set, colours and blink as SGR, only the cells that
// changed, the cursor placed. Pure code: it writes terminal bytes into a
// caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// The UTF-8 form of a code page 437 byte (all 256, with the glyphs of the
// control range), NUL-terminated, at most 4 bytes.
const char *scr_cp437_utf8(uint8_t ch);
// The printable ASCII character that stands in for a code page 437 glyph.
char scr_cp437_ascii(uint8_t ch);
// The code page 437 byte of a Unicode character: the character itself below
// 80h, else one of 80h-FFh, or 0 when the code page has no such character
// (the glyphs of the control range are not taken back).
uint8_t scr_cp437_from_unicode(uint32_t cp);

// What a terminal can show: UTF-8, or ASCII alone (every glyph then drawn as
// its stand-in, one column wide all the same).
enum scr_charset { SCR_CHARSET_UTF8, SCR_CHARSET_ASCII };
// The character set the frames are written in (UTF-8 until set). A change
// invalidates.
void scr_render_set_charset(scr_charset charset);

// Forget what the terminal shows: the next frame draws every cell
// (after a resize, after the shell, at the start).
void scr_render_invalidate(void);
// Back to the state at load: 80x25, UTF-8, nothing known (tests, kit_reset).
void scr_render_reset(void);
// Sets the size of the terminal (default 25 x 80). A new size invalidates.
// On a terminal with fewer rows the rows below the screen's window (the
// status line) are drawn as the terminal's bottom rows, and the rows above
// them show the part of the window around the cursor; with fewer columns the
// window's part shown follows the cursor too, the bottom rows show their
// left part. A larger terminal shows the screen at its top left, the rest
// cleared to the screen's black.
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
