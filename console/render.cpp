// The renderer: mirrors the screen model on the sysop's terminal (see render.h).
//
// It keeps a shadow of what the terminal shows (cell by cell in the
// terminal's own rows and columns, with a flag for cells whose content on the
// terminal is not known), the terminal's cursor position and SGR state as far
// as it knows them. A frame is the sequence of pieces
//   [clear]  after scr_render_invalidate/scr_render_set_size/a new character
//            set/at the start: the SGR of attribute 07h, cursor hidden,
//            CSI 2J, CSI H (a terminal erases in the current background, so
//            a terminal larger than the screen is black around it, as the
//            PC's screen is, not in the terminal's own background);
//   cells    every cell of the terminal whose shadow differs from the model's
//            cell shown there (or is unknown), row by row, left to right;
//            each piece is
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
// Glyphs: every cell is sent as the UTF-8 of its code page 437 glyph, or as
// its ASCII stand-in on a terminal that shows ASCII alone, so no byte of the
// model (whatever a caller sent) reaches the terminal as a control code and
// every glyph takes one column.
//
// A terminal smaller than the screen shows a view of it: the rows below the
// window (the status line) stay the terminal's bottom rows, and the window's
// rows and columns shown follow the cursor, moving only when the cursor
// leaves them, so the view stands still while text is written inside it.
#include "console/render.h"

#include <cstring>

#include "console/screen.h"

namespace {

enum { RENDER_MAX_BELLS = 16, MAX_SIZE = 9999 };
static_assert(sizeof(scr_cell) == 2, "rows of cells are compared with memcmp");

// What the renderer knows of the terminal, in one place so that it is
// reset in one assignment (scr_render_reset).
struct render_state {
    scr_cell shadow[SCR_ROWS][SCR_COLS];
    bool known[SCR_ROWS][SCR_COLS];
    int unknown_in_row[SCR_ROWS];  // cells of the row (inside the terminal) not known

    int term_rows = SCR_ROWS, term_cols = SCR_COLS;
    scr_charset charset = SCR_CHARSET_UTF8;
    int view_top, view_left;  // the window's first row and column shown (from 0)
    bool need_clear = true;   // the next frame starts with a clear
    bool frame_open = false;  // a frame was started and not finished
    uint32_t last_gen;        // scr_generation when the last frame finished
    int term_row, term_col;   // terminal cursor; 0 = not known
    int term_attr = -1;       // terminal SGR as a PC attribute; -1 = not known
    bool cursor_hidden = false;

    // The tail of a piece that did not fit in a whole call.
    char carry[64];
    size_t carry_len, carry_pos;
};

render_state rs;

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
        rs.carry_len = len - cap;
        rs.carry_pos = 0;
        memcpy(rs.carry, p + cap, rs.carry_len);
        return true;
    }
};

// A tiny builder for a piece.
struct piece_buf {
    char b[48];
    size_t n = 0;
    void add(const char *s)
    {
        while (*s)
            b[n++] = *s++;
    }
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

// Which cells of the model the terminal's rows show: row r of the terminal
// is model row src_row[r] from column src_col[r] on.
struct view {
    int rows, cols;  // the terminal's part that shows the screen
    int src_row[SCR_ROWS], src_col[SCR_ROWS];
    int cursor_row, cursor_col;  // the terminal's cursor, from 1
};

// Moves `first` (the first of `shown` places of `total`) the least that
// brings `at` into view.
int follow(int first, int at, int shown, int total)
{
    if (at < first)
        first = at;
    else if (at >= first + shown)
        first = at - shown + 1;
    if (first > total - shown)
        first = total - shown;
    return first < 0 ? 0 : first;
}

void lay_out(view &v)
{
    v.rows = rs.term_rows < SCR_ROWS ? rs.term_rows : SCR_ROWS;
    v.cols = rs.term_cols < SCR_COLS ? rs.term_cols : SCR_COLS;
    int crow = scr_cursor_row() - 1, ccol = scr_cursor_col() - 1;
    scr_text_info ti;
    scr_gettextinfo(&ti);
    // The rows below the window are the status line's: they keep to the
    // bottom; one row at least is left for the window's text.
    int below = rs.term_rows < SCR_ROWS ? SCR_ROWS - ti.winbottom : 0;
    int pinned = below < v.rows - 1 ? below : v.rows - 1;
    int area = SCR_ROWS - below, shown = v.rows - pinned;
    if (crow < area)
        rs.view_top = follow(rs.view_top, crow, shown, area);
    else if (rs.view_top > area - shown)
        rs.view_top = area - shown;
    if (rs.view_top < 0 || rs.term_rows >= SCR_ROWS)
        rs.view_top = 0;
    rs.view_left = rs.term_cols < SCR_COLS ? follow(rs.view_left, ccol, v.cols, SCR_COLS) : 0;
    // The status line's columns stay put, also on a terminal of full height.
    for (int r = 0; r < shown; ++r) {
        v.src_row[r] = rs.view_top + r;
        v.src_col[r] = rs.view_top + r < ti.winbottom ? rs.view_left : 0;
    }
    for (int r = 0; r < pinned; ++r) {
        v.src_row[shown + r] = area + r;
        v.src_col[shown + r] = 0;
    }
    // The cursor where its cell is shown, else at the nearest edge.
    int r = crow < area ? crow - rs.view_top : shown + (crow - area);
    int c = ccol - (crow < ti.winbottom ? rs.view_left : 0);
    r = r < 0 ? 0 : r >= v.rows ? v.rows - 1 : r;
    c = c < 0 ? 0 : c >= v.cols ? v.cols - 1 : c;
    v.cursor_row = r + 1;
    v.cursor_col = c + 1;
}

}  // namespace

void scr_render_set_charset(scr_charset set)
{
    if (set != rs.charset) {
        rs.charset = set;
        rs.need_clear = true;
    }
}

void scr_render_invalidate(void)
{
    rs.need_clear = true;
}

void scr_render_reset(void)
{
    rs = render_state{};
}

void scr_render_set_size(int rows, int cols)
{
    rows = rows < 1 ? 1 : rows > MAX_SIZE ? MAX_SIZE : rows;
    cols = cols < 1 ? 1 : cols > MAX_SIZE ? MAX_SIZE : cols;
    if (rows != rs.term_rows || cols != rs.term_cols) {
        rs.term_rows = rows;
        rs.term_cols = cols;
        rs.view_top = rs.view_left = 0;
        rs.need_clear = true;  // a resized terminal has reflowed or lost what it showed
    }
}

const char *scr_render_reset_sequence(void)
{
    // Whoever asks is about to send these bytes: the terminal's colours and
    // cursor are then no longer what the renderer last set.
    rs.term_attr = -1;
    rs.cursor_hidden = false;
    return "\x1b[0m\x1b[?25h";
}

size_t scr_render_frame(char *out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    sink s{out, cap, 0};

    if (rs.carry_pos < rs.carry_len) {
        size_t k = rs.carry_len - rs.carry_pos;
        if (k > cap)
            k = cap;
        memcpy(out, rs.carry + rs.carry_pos, k);
        rs.carry_pos += k;
        s.n = k;
        if (rs.carry_pos < rs.carry_len)
            return s.n;
        rs.carry_len = rs.carry_pos = 0;
    }

    if (!rs.frame_open) {
        if (!rs.need_clear && scr_generation == rs.last_gen && scr_bells <= 0)
            return s.n;
        rs.frame_open = true;
    }

    if (rs.need_clear) {
        static const char clear[] = "\x1b[0;37;40m\x1b[?25l\x1b[2J\x1b[H";
        if (!s.piece(clear, sizeof clear - 1))
            return s.n;
        rs.need_clear = false;
        memset(rs.known, 0, sizeof rs.known);
        for (int &u : rs.unknown_in_row)
            u = rs.term_cols < SCR_COLS ? rs.term_cols : SCR_COLS;
        rs.term_row = rs.term_col = 1;
        rs.term_attr = 0x07;
        rs.cursor_hidden = true;
    }

    view v;
    lay_out(v);
    const int rows = v.rows, cols = v.cols;
    for (int r = 0; r < rows; ++r) {
        const scr_cell *src = scr_rows[v.src_row[r]] + v.src_col[r];
        // Most rows are unchanged: one comparison of the row.
        if (rs.unknown_in_row[r] == 0 && memcmp(rs.shadow[r], src, (size_t)cols * sizeof(scr_cell)) == 0)
            continue;
        for (int c = 0; c < cols; ++c) {
            const scr_cell &cell = src[c];
            if (rs.known[r][c] && same(rs.shadow[r][c], cell))
                continue;
            piece_buf p;
            if (!rs.cursor_hidden)
                p.add("\x1b[?25l");
            if (rs.term_row != r + 1 || rs.term_col != c + 1)
                p.move(r + 1, c + 1);
            if (rs.term_attr != cell.attr)
                p.sgr(cell.attr);
            if (rs.charset == SCR_CHARSET_ASCII)
                p.b[p.n++] = scr_cp437_ascii(cell.ch);
            else
                p.add(scr_cp437_utf8(cell.ch));
            if (!s.piece(p.b, p.n))
                return s.n;
            rs.shadow[r][c] = cell;
            if (!rs.known[r][c]) {
                rs.known[r][c] = true;
                --rs.unknown_in_row[r];
            }
            rs.cursor_hidden = true;
            rs.term_attr = cell.attr;
            rs.term_row = r + 1;
            // After the last column a terminal holds a pending wrap (or has
            // wrapped): its cursor is then not known.
            if (c + 1 < rs.term_cols)
                rs.term_col = c + 2;
            else
                rs.term_row = rs.term_col = 0;
        }
    }

    if (scr_bells > RENDER_MAX_BELLS)
        scr_bells = RENDER_MAX_BELLS;
    while (scr_bells > 0) {
        if (!s.piece("\a", 1))
            return s.n;
        --scr_bells;
    }

    int row = v.cursor_row, col = v.cursor_col;
    piece_buf p;
    if (rs.term_row != row || rs.term_col != col)
        p.move(row, col);
    if (rs.cursor_hidden)
        p.add("\x1b[?25h");
    if (p.n && !s.piece(p.b, p.n))
        return s.n;
    rs.term_row = row;
    rs.term_col = col;
    rs.cursor_hidden = false;
    rs.frame_open = false;
    rs.last_gen = scr_generation;
    return s.n;
}
