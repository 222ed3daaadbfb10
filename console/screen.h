// The model of the PC's 80x25 text screen as the kit sees it: cells of
// character and attribute, a current window, attribute and cursor, and the
// console operations the kit uses. Pure code, shared by the real and the
// fake platform; the renderer (render.h) mirrors it on a terminal.
//
// Coordinates are counted from 1, as on the PC console: columns 1..80,
// rows 1..25; window positions are relative to the window's top left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum { SCR_COLS = 80, SCR_ROWS = 25 };

struct scr_cell {
    uint8_t ch;
    uint8_t attr;
};

// What the console's text-information query returns.
struct scr_text_info {
    uint8_t winleft, wintop, winright, winbottom;
    uint8_t attribute, normattr;
    uint8_t currmode;
    uint8_t screenheight, screenwidth;
    uint8_t curx, cury;  // cursor, relative to the window
};

// The kit's echo of its output: as scr_write, but gathered in a log of
// SCR_ECHO_LOG bytes that is applied in order before anything else reads or
// changes the model. Every other scr_ call applies it first; code that reads
// scr_rows, scr_generation or scr_bells directly (the renderer) calls
// scr_sync before. Applying a long log draws only what can still be on the
// screen, so text that scrolls away unseen costs a copy: an 80-byte line
// echoed costs 35 instructions where scr_write costs 310 (callgrind, 1 MiB
// of lines); a log of 16 KiB would add 30 a line for the rows it redraws.
enum { SCR_ECHO_LOG = 65536 };
extern int scr_echo_len;  // bytes in the log
extern uint8_t scr_echo_log[SCR_ECHO_LOG];
void scr_apply_echo(void);
// scr_echo of what does not fit the log.
void scr_echo_more(const uint8_t *bytes, int count);
inline void scr_echo(const uint8_t *bytes, int count)
{
    if (count > 0 && count <= SCR_ECHO_LOG - scr_echo_len) {
        memcpy(scr_echo_log + scr_echo_len, bytes, static_cast<size_t>(count));
        scr_echo_len += count;
    } else {
        scr_echo_more(bytes, count);
    }
}
inline void scr_sync(void)
{
    if (scr_echo_len)
        scr_apply_echo();
}

// The cells of screen row y (0 is the top row), SCR_COLS of them. A scroll
// of a full-width window moves rows by swapping these pointers rather than
// copying cells, so take a row's pointer anew after any output.
extern scr_cell *scr_rows[SCR_ROWS];
inline scr_cell *scr_row(int y)
{
    scr_sync();
    return scr_rows[y];
}
// Bumped on every change to a cell, the cursor or the window (and on a bell),
// so a renderer can tell quickly that there is nothing to draw (after
// scr_sync).
extern uint32_t scr_generation;
// Bells sounded and not yet passed on by the renderer (after scr_sync).
extern int scr_bells;

// Blank screen in attribute 07h, window the whole screen, cursor top left.
void scr_init(void);
// Ignored when the corners do not make a window inside the screen
// (1 <= left <= right <= 80, 1 <= top <= bottom <= 25); else the cursor goes
// to the window's top left.
void scr_window(int left, int top, int right, int bottom);
void scr_textattr(uint8_t attr);
// Bell, backspace (stops at the window's left edge), line feed (no carriage
// return), carriage return; any other byte (NUL, ESC ... included) is drawn
// as its glyph. As on the PC console the wrap is immediate: after a byte is
// written in the window's last column the cursor is at once at the left edge
// of the next row, and the window scrolls up when that row is below it (so
// writing the window's bottom-right cell scrolls). New rows are blank in the
// current attribute; nothing outside the window moves.
void scr_putch(uint8_t ch);
// scr_putch for each of `count` bytes, NULs included.
void scr_write(const uint8_t *bytes, int count);
// Stops at the NUL.
void scr_puts(const char *text);
// Clears the window in the current attribute; cursor to its top left.
void scr_clrscr(void);
// Window-relative; a position outside the window leaves the cursor.
void scr_gotoxy(int x, int y);
int scr_wherex(void);
int scr_wherey(void);
void scr_gettextinfo(scr_text_info *info);
// Rectangles in screen coordinates, two bytes a cell (character, then
// attribute), rows from the top. Return 0 (doing nothing) for a rectangle
// not inside the screen, 1 otherwise. movetext copies as memmove does
// (overlapping source and destination are fine).
int scr_gettext(int left, int top, int right, int bottom, uint8_t *dest);
int scr_puttext(int left, int top, int right, int bottom, const uint8_t *src);
int scr_movetext(int left, int top, int right, int bottom, int destleft, int desttop);
// One cell, screen coordinates; the cursor does not move. Ignored off the
// screen.
void scr_setcell(int x, int y, uint8_t ch, uint8_t attr);
// Absolute cursor position, counted from 1 (for the renderer).
int scr_cursor_col(void);
int scr_cursor_row(void);

// Text dump of the 80x25 characters, one row a line, each line ending in
// '\n'; bytes outside 20h..7Eh are written as '.'. `out` takes
// SCR_DUMP_SIZE bytes, NUL included.
enum { SCR_DUMP_SIZE = SCR_ROWS * (SCR_COLS + 1) + 1 };
void scr_dump(char *out);
