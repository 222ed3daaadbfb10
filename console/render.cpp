// The renderer: mirrors the screen model on the sysop's terminal (see render.h).
//
// It keeps a shadow of what the terminal shows (cell by cell, with a flag for
// cells whose content on the terminal is not known), the terminal's cursor
// position and SGR state as far as it knows them. A frame is the sequence of
// pieces
//   [clear]  after scr_render_invalidate/scr_render_set_size/at the start:
//            SGR 0, cursor hidden, CSI 2J, CSI H;
//   cells    every cell inside the terminal size whose shadow differs from the
//            model (or is unknown), row by row, left to right; each piece is
//            [CSI ?25l] [CSI row;col H] [SGR] glyph — the cursor is hidden
//            while cells are drawn, moved only when it is not already there,
//            the SGR sent only when the attribute differs from the last one;
//   bells    one BEL per pending scr_bells (at most RENDER_MAX_BELLS a frame,
//            the rest are dropped: a caller's flood of bells rings a few
//            times, not thousands), then scr_bells is 0;
//   cursor   CSI row;col H to the model's cursor (clamped into the terminal),
//            CSI ?25h if it was hidden.
// A frame that does not fit in `cap` stops between pieces (a cell boundary);
// the next call rescans and continues, so the concatenated output of a frame
// split over many calls is the same as that of one big call. A piece longer
// than a whole `cap` is split and its tail is sent first by the next call,
// so every call with cap > 0 makes progress.
//
// Colours: PC attribute bits 0-2 foreground (blue, green, red), bit 3 bright
// foreground, bits 4-6 background, bit 7 blink. Every SGR is complete and
// explicit: CSI 0 ; fg ; bg [; 5] m with fg 30-37 (90-97 when bright — no
// bold, so the font stays the same), bg 40-47. Attribute 07h is sent as
// 37;40, not as the terminal's default colours, so the door looks like the
// PC screen whatever the terminal's colour scheme.
//
// Glyphs: every cell is sent as the UTF-8 of its code page 437 glyph, so no
// byte of the model (whatever a caller sent) reaches the terminal as a
// control code.
#include "console/render.h"

#include <cstring>

#include "console/screen.h"

namespace {

enum { RENDER_MAX_BELLS = 16, MAX_SIZE = 9999 };
static_assert(sizeof(scr_cell) == 2, "rows of cells are compared with memcmp");

scr_cell shadow[SCR_ROWS][SCR_COLS];
bool known[SCR_ROWS][SCR_COLS];
int unknown_in_row[SCR_ROWS];  // cells of the row (inside the terminal) not known

int term_rows = SCR_ROWS, term_cols = SCR_COLS;
bool need_clear = true;     // the next frame starts with a clear
bool frame_open = false;    // a frame was started and not finished
uint32_t last_gen;          // scr_generation when the last frame finished
int term_row, term_col;     // terminal cursor; 0 = not known
int term_attr = -1;         // terminal SGR as a PC attribute; -1 = not known
bool cursor_hidden = false;

// The tail of a piece that did not fit in a whole call.
char carry[64];
size_t carry_len, carry_pos;

// Output of one scr_render_frame call.
struct sink {
    char *out;
    size_t cap, n;

    // Takes a whole piece, or (when nothing was written in this call yet) as
    // much as fits with the rest carried to the next call. Returns false when
    // the piece was not taken: the caller must not commit its effects.
    bool piece(const char *p, size_t len)
    {
        if (len <= cap - n) {
            memcpy(out + n, p, len);
            n += len;
            return true;
        }
        if (n != 0)
            return false;
        memcpy(out, p, cap);
        n = cap;
        carry_len = len - cap;
        carry_pos = 0;
        memcpy(carry, p + cap, carry_len);
        return true;
    }
};

// A tiny builder for a piece.
struct piece_buf {
    char b[48];
    size_t n = 0;
    void add(const char *s) { while (*s) b[n++] = *s++; }
    void add_int(int v)
    {
        char tmp[8];
        int k = 0;
        do {
            tmp[k++] = (char)('0' + v % 10);
            v /= 10;
        } while (v && k < 8);
        while (k)
            b[n++] = tmp[--k];
    }
    void move(int row, int col)
    {
        add("\x1b[");
        add_int(row);
        b[n++] = ';';
        add_int(col);
        b[n++] = 'H';
    }
    void sgr(uint8_t attr)
    {
        static const uint8_t ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC BGR -> ANSI RGB
        add("\x1b[0;");
        add_int((attr & 0x08 ? 90 : 30) + ansi[attr & 7]);
        b[n++] = ';';
        add_int(40 + ansi[(attr >> 4) & 7]);
        if (attr & 0x80)
            add(";5");
        b[n++] = 'm';
    }
};

inline bool same(const scr_cell &a, const scr_cell &b)
{
    return a.ch == b.ch && a.attr == b.attr;
}

}  // namespace

void scr_render_invalidate(void)
{
    need_clear = true;
}

void scr_render_set_size(int rows, int cols)
{
    rows = rows < 1 ? 1 : rows > MAX_SIZE ? MAX_SIZE : rows;
    cols = cols < 1 ? 1 : cols > MAX_SIZE ? MAX_SIZE : cols;
    if (rows != term_rows || cols != term_cols) {
        term_rows = rows;
        term_cols = cols;
        need_clear = true;  // a resized terminal has reflowed or lost what it showed
    }
}

const char *scr_render_reset_sequence(void)
{
    // Whoever asks is about to send these bytes: the terminal's colours and
    // cursor are then no longer what the renderer last set.
    term_attr = -1;
    cursor_hidden = false;
    return "\x1b[0m\x1b[?25h";
}

size_t scr_render_frame(char *out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    sink s{out, cap, 0};

    if (carry_pos < carry_len) {
        size_t k = carry_len - carry_pos;
        if (k > cap)
            k = cap;
        memcpy(out, carry + carry_pos, k);
        carry_pos += k;
        s.n = k;
        if (carry_pos < carry_len)
            return s.n;
        carry_len = carry_pos = 0;
    }

    if (!frame_open) {
        if (!need_clear && scr_generation == last_gen && scr_bells <= 0)
            return s.n;
        frame_open = true;
    }

    if (need_clear) {
        static const char clear[] = "\x1b[0m\x1b[?25l\x1b[2J\x1b[H";
        if (!s.piece(clear, sizeof clear - 1))
            return s.n;
        need_clear = false;
        memset(known, 0, sizeof known);
        for (int &u : unknown_in_row)
            u = term_cols < SCR_COLS ? term_cols : SCR_COLS;
        term_row = term_col = 1;
        term_attr = -1;
        cursor_hidden = true;
    }

    int rows = term_rows < SCR_ROWS ? term_rows : SCR_ROWS;
    int cols = term_cols < SCR_COLS ? term_cols : SCR_COLS;
    for (int r = 0; r < rows; ++r) {
        // Most rows are unchanged: one comparison of the row.
        if (unknown_in_row[r] == 0 && memcmp(shadow[r], scr_rows[r], (size_t)cols * sizeof(scr_cell)) == 0)
            continue;
        for (int c = 0; c < cols; ++c) {
            const scr_cell &cell = scr_rows[r][c];
            if (known[r][c] && same(shadow[r][c], cell))
                continue;
            piece_buf p;
            if (!cursor_hidden)
                p.add("\x1b[?25l");
            if (term_row != r + 1 || term_col != c + 1)
                p.move(r + 1, c + 1);
            if (term_attr != cell.attr)
                p.sgr(cell.attr);
            p.add(scr_cp437_utf8(cell.ch));
            if (!s.piece(p.b, p.n))
                return s.n;
            shadow[r][c] = cell;
            if (!known[r][c]) {
                known[r][c] = true;
                --unknown_in_row[r];
            }
            cursor_hidden = true;
            term_attr = cell.attr;
            term_row = r + 1;
            // After the last column a terminal holds a pending wrap (or has
            // wrapped): its cursor is then not known.
            if (c + 1 < term_cols)
                term_col = c + 2;
            else
                term_row = term_col = 0;
        }
    }

    if (scr_bells > RENDER_MAX_BELLS)
        scr_bells = RENDER_MAX_BELLS;
    while (scr_bells > 0) {
        if (!s.piece("\a", 1))
            return s.n;
        --scr_bells;
    }

    int row = scr_cursor_row(), col = scr_cursor_col();
    if (row > rows)
        row = rows;
    if (col > cols)
        col = cols;
    piece_buf p;
    if (term_row != row || term_col != col)
        p.move(row, col);
    if (cursor_hidden)
        p.add("\x1b[?25h");
    if (p.n && !s.piece(p.b, p.n))
        return s.n;
    term_row = row;
    term_col = col;
    cursor_hidden = false;
    frame_open = false;
    last_gen = scr_generation;
    return s.n;
}
