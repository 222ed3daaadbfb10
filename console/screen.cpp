// The 80x25 text-screen model (see screen.h).
//
// Invariants kept by every call, whatever its arguments:
//   1 <= win_left <= win_right <= SCR_COLS, 1 <= win_top <= win_bottom <= SCR_ROWS;
//   the cursor is inside the window: 1 <= cur_x <= width, 1 <= cur_y <= height.
// So no cell is ever addressed outside the screen. Arguments are validated
// with comparisons only (no arithmetic on them before they are known to be
// small), so huge or negative values cannot overflow.
//
// Wrap: as on the PC console (and Borland's conio with direct video), the
// cursor wraps at once after a character is written in the window's last
// column: it goes to the left edge of the next row, and when that row would
// be below the window, the window scrolls up one row immediately. So writing
// the bottom-right cell of the window scrolls the window.
#include "console/screen.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static scr_cell cell_store[SCR_ROWS][SCR_COLS];
scr_cell *scr_rows[SCR_ROWS];
uint32_t scr_generation;
int scr_bells;
int scr_echo_len;
uint8_t scr_echo_log[SCR_ECHO_LOG];

namespace {

int win_left = 1, win_top = 1, win_right = SCR_COLS, win_bottom = SCR_ROWS;
uint8_t cur_attr = 0x07;
int cur_x = 1, cur_y = 1;  // window-relative, counted from 1

inline int win_width()
{
    return win_right - win_left + 1;
}
inline int win_height()
{
    return win_bottom - win_top + 1;
}

inline void changed()
{
    ++scr_generation;
}

// The model is a blank screen from load on, before anyone calls scr_init.
struct init_at_load {
    init_at_load() { scr_init(); }
} init_at_load_instance;

// A rectangle in screen coordinates that lies inside the screen.
bool rect_ok(int left, int top, int right, int bottom)
{
    return left >= 1 && top >= 1 && right <= SCR_COLS && bottom <= SCR_ROWS && left <= right && top <= bottom;
}

static_assert(sizeof(scr_cell) == 2, "a cell is its character, then its attribute");

// `n` cells of one character and attribute. Stores of whole vectors: a
// loop of two-byte cells is not turned into wide stores by the compiler,
// and every scroll fills a row.
void fill_cells(scr_cell *cells, int n, scr_cell value)
{
    int i = 0;
#if defined(__SSE2__)
    uint16_t word;
    memcpy(&word, &value, 2);
    const __m128i words = _mm_set1_epi16(static_cast<short>(word));
    if (n == SCR_COLS) {  // a whole row, the usual case: a loop the compiler unrolls
        for (int k = 0; k < SCR_COLS; k += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + k), words);
        return;
    }
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + i), words);
#endif
    for (; i < n; ++i)
        cells[i] = value;
}

void blank_row_span(int row, int left, int right)  // screen coordinates
{
    fill_cells(scr_rows[row - 1] + (left - 1), right - left + 1, scr_cell{' ', cur_attr});
}

// Scrolls the window up one row; the new bottom row is blank in the
// current attribute. Rows and columns outside the window do not move.
void scroll_up()
{
    if (win_width() == SCR_COLS) {
        // Whole rows: rotate them, so a scroll costs no copying.
        scr_cell *top = scr_rows[win_top - 1];
        memmove(&scr_rows[win_top - 1], &scr_rows[win_top], (size_t)(win_bottom - win_top) * sizeof top);
        scr_rows[win_bottom - 1] = top;
    } else {
        size_t bytes = (size_t)win_width() * sizeof(scr_cell);
        for (int y = win_top; y < win_bottom; ++y)
            memcpy(&scr_rows[y - 1][win_left - 1], &scr_rows[y][win_left - 1], bytes);
    }
    blank_row_span(win_bottom, win_left, win_right);
}

void line_feed()
{
    if (cur_y < win_height())
        ++cur_y;
    else
        scroll_up();
}

}  // namespace

void scr_init(void)
{
    scr_echo_len = 0;  // all it would do is undone here
    scr_cell blank = {' ', 0x07};
    for (int y = 0; y < SCR_ROWS; ++y) {
        scr_rows[y] = cell_store[y];
        for (auto &cell : cell_store[y])
            cell = blank;
    }
    win_left = 1;
    win_top = 1;
    win_right = SCR_COLS;
    win_bottom = SCR_ROWS;
    cur_attr = 0x07;
    cur_x = cur_y = 1;
    scr_bells = 0;
    changed();
}

void scr_window(int left, int top, int right, int bottom)
{
    scr_sync();
    if (!rect_ok(left, top, right, bottom))
        return;
    win_left = left;
    win_top = top;
    win_right = right;
    win_bottom = bottom;
    cur_x = cur_y = 1;
    changed();
}

void scr_textattr(uint8_t attr)
{
    // The log's text is in the attribute it was echoed in.
    if (attr != cur_attr)
        scr_sync();
    cur_attr = attr;
}

// The bytes scr_putch acts on rather than draws.
static bool is_control(uint8_t ch)
{
    return ch == 7 || ch == 8 || ch == 10 || ch == 13;
}

// Acts on one of the four control bytes; false when nothing changed.
static bool control(uint8_t ch)
{
    switch (ch) {
    case 7:
        ++scr_bells;  // a change, so a renderer does not skip the bell
        return true;
    case 8:
        if (cur_x == 1)
            return false;
        --cur_x;
        return true;
    case 10: line_feed(); return true;
    default:  // 13
        cur_x = 1;
        return true;
    }
}

void scr_putch(uint8_t ch)
{
    scr_sync();
    if (is_control(ch)) {
        if (control(ch))
            changed();
        return;
    }
    scr_cell &cell = scr_rows[win_top + cur_y - 2][win_left + cur_x - 2];
    cell.ch = ch;
    cell.attr = cur_attr;
    if (cur_x < win_width()) {
        ++cur_x;
    } else {
        cur_x = 1;
        line_feed();
    }
    changed();
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 is a control byte.
static inline int control_mask(__m128i v)
{
    __m128i c = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(7)), _mm_cmpeq_epi8(v, _mm_set1_epi8(8))),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(10)), _mm_cmpeq_epi8(v, _mm_set1_epi8(13))));
    return _mm_movemask_epi8(c);
}

// Bit i set when byte i of the 16 is below 14: text rarely has one, and
// no other byte can be a control byte.
static inline int low_mask(__m128i v)
{
    const __m128i thirteen = _mm_set1_epi8(13);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, thirteen), v));
}
#endif

// Glyphs in `run` before the first control byte, at most `limit`. No byte
// at or past `limit` is read.
static int glyph_run(const uint8_t *run, int limit)
{
    int n = 0;
#if defined(__SSE2__)
    for (; n + 16 <= limit; n += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + n));
        if (low_mask(v)) {
            if (int m = control_mask(v))
                return n + __builtin_ctz(static_cast<unsigned>(m));
        }
    }
    if (n < limit && limit >= 16) {
        // The last 16 bytes, overlapping those already judged glyphs.
        int at = limit - 16;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + at));
        int m = low_mask(v) ? control_mask(v) : 0;
        return m ? at + __builtin_ctz(static_cast<unsigned>(m)) : limit;
    }
#endif
    while (n < limit && !is_control(run[n]))
        ++n;
    return n;
}

#if defined(__SSE2__)
// Cells for the 16 glyphs at `run`.
static inline void put16(scr_cell *cells, const uint8_t *run, __m128i attrs)
{
    __m128i glyphs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells), _mm_unpacklo_epi8(glyphs, attrs));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + 8), _mm_unpackhi_epi8(glyphs, attrs));
}

// Cells for the 8 glyphs at `run`.
static inline void put8(scr_cell *cells, const uint8_t *run, __m128i attrs)
{
    __m128i glyphs = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(run));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells), _mm_unpacklo_epi8(glyphs, attrs));
}
#endif

// Cells for `n` glyphs in one attribute. A tail shorter than a vector is
// written as the last whole vector of the run, again over cells just
// written with the same values.
static void put_glyphs(scr_cell *cells, const uint8_t *run, int n, uint8_t attr)
{
#if defined(__SSE2__)
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
    if (n >= 16) {
        for (int i = 0; i + 16 <= n; i += 16)
            put16(cells + i, run + i, attrs);
        if (n % 16)
            put16(cells + n - 16, run + n - 16, attrs);
        return;
    }
    if (n >= 8) {
        put8(cells, run, attrs);
        put8(cells + n - 8, run + n - 8, attrs);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        cells[i] = scr_cell{run[i], attr};
}

// As scr_putch for each byte, a run of glyphs up to the window's right edge
// at a time.
void scr_write(const uint8_t *bytes, int count)
{
    scr_sync();
    bool change = false;
    int i = 0;
    while (i < count) {
        if (is_control(bytes[i])) {
            change = control(bytes[i++]) || change;
            continue;
        }
        int room = win_width() - cur_x + 1;
        int n = glyph_run(bytes + i, count - i < room ? count - i : room);
        put_glyphs(scr_rows[win_top + cur_y - 2] + (win_left + cur_x - 2), bytes + i, n, cur_attr);
        i += n;
        if (n == room) {
            cur_x = 1;
            line_feed();
        } else {
            cur_x += n;
        }
        change = true;
    }
    if (change)
        changed();
}

void scr_echo_more(const uint8_t *bytes, int count)
{
    if (count <= 0)
        return;
    scr_sync();
    if (count > SCR_ECHO_LOG) {
        scr_write(bytes, count);
        return;
    }
    memcpy(scr_echo_log, bytes, static_cast<size_t>(count));
    scr_echo_len = count;
}

// Where applying `n` bytes of the log may start, as if all before it had
// been applied: 0 for the start. Plain text moves the cursor down only, so
// once it has reached the window's last row and `height` more line feeds
// follow, every row it showed before has scrolled away. The point chosen
// follows a carriage return, so its column is the first; the text before
// it needs only its bells counted.
static int echo_skip(const uint8_t *text, int n, int height, int row)
{
    // The height-th line feed from the end.
    const uint8_t *p = text + n;
    for (int feeds = 0; feeds < height; feeds++) {
        p = static_cast<const uint8_t *>(memrchr(text, 10, static_cast<size_t>(p - text)));
        if (!p)
            return 0;
    }
    const uint8_t *cr = static_cast<const uint8_t *>(memrchr(text, 13, static_cast<size_t>(p - text)));
    if (!cr)
        return 0;
    int skip = static_cast<int>(cr - text) + 1;
    // The cursor is on the last row by then: enough line feeds before it.
    const uint8_t *q = text;
    for (int feeds = row; feeds < height; feeds++) {
        q = static_cast<const uint8_t *>(memchr(q, 10, static_cast<size_t>(text + skip - q)));
        if (!q)
            return 0;
        q++;
    }
    return skip;
}

void scr_apply_echo(void)
{
    int n = scr_echo_len;
    scr_echo_len = 0;
    int skip = echo_skip(scr_echo_log, n, win_height(), cur_y);
    if (skip) {
        for (const uint8_t *b = scr_echo_log, *end = scr_echo_log + skip;
             (b = static_cast<const uint8_t *>(memchr(b, 7, static_cast<size_t>(end - b)))) != nullptr; b++)
            ++scr_bells;
        // Every row of the window scrolls away before the end: what it holds
        // now does not matter, and the rows that come in are blank.
        for (int y = win_top; y <= win_bottom; ++y)
            blank_row_span(y, win_left, win_right);
        cur_x = 1;
        cur_y = win_height();
    }
    scr_write(scr_echo_log + skip, n - skip);
}

void scr_puts(const char *text)
{
    scr_sync();
    if (!text)
        return;
    for (size_t left = strlen(text); left > 0;) {
        int n = left < INT_MAX ? static_cast<int>(left) : INT_MAX;
        scr_write(reinterpret_cast<const uint8_t *>(text), n);
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void scr_clrscr(void)
{
    scr_sync();
    for (int y = win_top; y <= win_bottom; ++y)
        blank_row_span(y, win_left, win_right);
    cur_x = cur_y = 1;
    changed();
}

void scr_gotoxy(int x, int y)
{
    scr_sync();
    if (x < 1 || y < 1 || x > win_width() || y > win_height())
        return;
    cur_x = x;
    cur_y = y;
    changed();
}

int scr_wherex(void)
{
    scr_sync();
    return cur_x;
}

int scr_wherey(void)
{
    scr_sync();
    return cur_y;
}

void scr_gettextinfo(scr_text_info *info)
{
    scr_sync();
    if (!info)
        return;
    info->winleft = (uint8_t)win_left;
    info->wintop = (uint8_t)win_top;
    info->winright = (uint8_t)win_right;
    info->winbottom = (uint8_t)win_bottom;
    info->attribute = cur_attr;
    info->normattr = 0x07;
    info->currmode = 3;  // C80
    info->screenheight = SCR_ROWS;
    info->screenwidth = SCR_COLS;
    info->curx = (uint8_t)cur_x;
    info->cury = (uint8_t)cur_y;
}

int scr_gettext(int left, int top, int right, int bottom, uint8_t *dest)
{
    scr_sync();
    if (!dest || !rect_ok(left, top, right, bottom))
        return 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const scr_cell &cell = scr_rows[y - 1][x - 1];
            *dest++ = cell.ch;
            *dest++ = cell.attr;
        }
    return 1;
}

int scr_puttext(int left, int top, int right, int bottom, const uint8_t *src)
{
    scr_sync();
    if (!src || !rect_ok(left, top, right, bottom))
        return 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            scr_cell &cell = scr_rows[y - 1][x - 1];
            cell.ch = *src++;
            cell.attr = *src++;
        }
    changed();
    return 1;
}

int scr_movetext(int left, int top, int right, int bottom, int destleft, int desttop)
{
    scr_sync();
    if (!rect_ok(left, top, right, bottom) || destleft < 1 || desttop < 1 || destleft > SCR_COLS || desttop > SCR_ROWS)
        return 0;
    int width = right - left + 1, height = bottom - top + 1;
    if (destleft + width - 1 > SCR_COLS || desttop + height - 1 > SCR_ROWS)
        return 0;
    // Row by row in the order that never reads a row already overwritten;
    // memmove within a row handles the horizontal overlap.
    size_t bytes = (size_t)width * sizeof(scr_cell);
    if (desttop <= top) {
        for (int i = 0; i < height; ++i)
            memmove(&scr_rows[desttop - 1 + i][destleft - 1], &scr_rows[top - 1 + i][left - 1], bytes);
    } else {
        for (int i = height - 1; i >= 0; --i)
            memmove(&scr_rows[desttop - 1 + i][destleft - 1], &scr_rows[top - 1 + i][left - 1], bytes);
    }
    changed();
    return 1;
}

void scr_setcell(int x, int y, uint8_t ch, uint8_t attr)
{
    scr_sync();
    if (x < 1 || y < 1 || x > SCR_COLS || y > SCR_ROWS)
        return;
    scr_rows[y - 1][x - 1] = scr_cell{ch, attr};
    changed();
}

int scr_cursor_col(void)
{
    scr_sync();
    return win_left + cur_x - 1;
}

int scr_cursor_row(void)
{
    scr_sync();
    return win_top + cur_y - 1;
}

void scr_dump(char *out)
{
    scr_sync();
    if (!out)
        return;
    for (int y = 0; y < SCR_ROWS; ++y) {
        for (int x = 0; x < SCR_COLS; ++x) {
            uint8_t ch = scr_rows[y][x].ch;
            *out++ = (ch >= 0x20 && ch <= 0x7E) ? (char)ch : '.';
        }
        *out++ = '\n';
    }
    *out = '\0';
}
