// Fuzzes scr_render_frame: the input is a script of screen-model operations
// (caller's bytes through scr_write/scr_putch, arbitrary cells, windows,
// attributes, cursor moves, block copies), terminal resizes, invalidations,
// reset sequences, the character set (UTF-8 or ASCII) and frames drawn with
// caps from 1 byte up, some left unfinished while the model changes. Every byte the renderer sends goes
// through a strict terminal of our own, which accepts only what render.cpp
// writes:
//   CSI row ; col H (inside the terminal and the screen), CSI H, CSI 2J,
//   CSI ? 25 l, CSI ? 25 h, CSI 0 m and CSI 0 ; fg ; bg [; 5] m with fg
//   30-37 or 90-97 and bg 40-47, BEL (at most 16 a frame), and glyphs: valid
//   UTF-8, each the glyph of a code page 437 byte, which is no control code
//   (ASCII alone, when that is the character set);
// and anything else aborts. Properties besides:
//   - a frame ends, in a bounded number of calls for its cap;
//   - a glyph is drawn only with the cursor hidden, in colours the renderer
//     set, never at a pending wrap (past the terminal's last column);
//   - when a frame ends, the terminal shows every cell of the model that it
//     has room for, glyph and colour, its cursor is at the model's and shown;
//     a smaller terminal shows one view of the window that holds the cursor,
//     the rows below the window at its bottom when it has fewer rows; and a
//     frame asked for at once after is empty.
#include <algorithm>

#include "console/render.h"
#include "console/screen.h"
#include "fuzz_util.h"

namespace {

enum { MAX_BELLS = 16, ATTR_DEFAULT = -1, ATTR_UNKNOWN = -2 };

bool mid_frame_change;  // the model changed while a frame was drawn
bool ascii;             // the frames are in ASCII

// The code point of each code page 437 byte's glyph, each checked once to
// be one character of valid UTF-8 that is no control code; and all of them
// in order, for telling a glyph from any other character.
uint32_t glyph_of[256];
uint32_t glyphs_sorted[256];

// The code point of the UTF-8 character `s` (of `len` bytes), 0 when it is
// not well formed.
uint32_t decode(const unsigned char *s, size_t len)
{
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t want = s[0] < 0x80             ? 1
                  : (s[0] & 0xE0) == 0xC0 ? 2
                  : (s[0] & 0xF0) == 0xE0 ? 3
                  : (s[0] & 0xF8) == 0xF0 ? 4
                                          : 0;
    if (want == 0 || len != want)
        return 0;
    uint32_t cp = want == 1 ? s[0] : s[0] & (0x7F >> want);
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    if (cp < least[want] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return cp;
}

void learn_glyphs(void)
{
    if (glyph_of[0])
        return;
    for (int ch = 0; ch < 256; ch++) {
        const char *g = scr_cp437_utf8(static_cast<uint8_t>(ch));
        uint32_t cp = decode(reinterpret_cast<const unsigned char *>(g), strlen(g));
        FUZZ_CHECK(cp != 0, "the glyph of %02x is not one character of UTF-8: %s", ch, fuzz_show(g).c_str());
        FUZZ_CHECK(cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F), "the glyph of %02x is control code U+%X", ch, cp);
        glyph_of[ch] = glyphs_sorted[ch] = cp;
    }
    std::sort(glyphs_sorted, glyphs_sorted + 256);
}

bool is_glyph(uint32_t cp)
{
    return std::binary_search(glyphs_sorted, glyphs_sorted + 256, cp);
}

// The terminal: what the renderer's bytes make of a screen.
struct terminal {
    int rows = SCR_ROWS, cols = SCR_COLS;
    // The part of it the renderer may draw on: at most the screen's size.
    uint32_t glyph[SCR_ROWS][SCR_COLS];  // code points; 0 where not known
    int attr[SCR_ROWS][SCR_COLS];
    int row = 0, col = 0;  // 1-based; 0 = not known
    bool wrap_pending = false;
    bool cursor_shown = true;
    int cur_attr = ATTR_UNKNOWN;
    int bells = 0;        // in the frame being drawn
    std::string pending;  // a sequence split between calls

    // What a terminal of that size shows that nobody knows: after a resize,
    // or whatever scribbled on it.
    void unknown(int r, int c)
    {
        rows = r;
        cols = c;
        for (int y = 0; y < SCR_ROWS; y++)
            for (int x = 0; x < SCR_COLS; x++) {
                glyph[y][x] = 0;
                attr[y][x] = ATTR_UNKNOWN;
            }
        row = col = 0;
        wrap_pending = false;
        cur_attr = ATTR_UNKNOWN;
    }

    int shown_rows() const { return rows < SCR_ROWS ? rows : SCR_ROWS; }
    int shown_cols() const { return cols < SCR_COLS ? cols : SCR_COLS; }

    void sgr(const std::string &params)
    {
        if (params == "0") {
            cur_attr = ATTR_DEFAULT;
            return;
        }
        static const int pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI RGB -> PC BGR
        int v[4] = {0, 0, 0, 0}, n = 0;
        for (size_t i = 0; i < params.size(); i++) {
            char ch = params[i];
            if (ch == ';') {
                FUZZ_CHECK(i > 0 && params[i - 1] != ';' && ++n < 4, "SGR %s", params.c_str());
            } else {
                FUZZ_CHECK(ch >= '0' && ch <= '9' && v[n] < 100, "SGR %s", params.c_str());
                v[n] = v[n] * 10 + (ch - '0');
            }
        }
        FUZZ_CHECK((n == 2 || n == 3) && v[0] == 0, "SGR %s: not 0;fg;bg[;5]", params.c_str());
        FUZZ_CHECK((v[1] >= 30 && v[1] <= 37) || (v[1] >= 90 && v[1] <= 97), "SGR %s: foreground", params.c_str());
        FUZZ_CHECK(v[2] >= 40 && v[2] <= 47, "SGR %s: background", params.c_str());
        FUZZ_CHECK(n == 2 || v[3] == 5, "SGR %s: only blink may follow", params.c_str());
        int fg = v[1] >= 90 ? v[1] - 90 : v[1] - 30;
        cur_attr = pc[fg] | (v[1] >= 90 ? 0x08 : 0) | pc[v[2] - 40] << 4 | (n == 3 ? 0x80 : 0);
    }

    void csi(const std::string &body)
    {
        char final = body.back();
        std::string params = body.substr(0, body.size() - 1);
        if (final == 'm') {
            sgr(params);
        } else if (final == 'H' && params.empty()) {
            row = col = 1;
            wrap_pending = false;
        } else if (final == 'H') {
            size_t semi = params.find(';');
            FUZZ_CHECK(semi != std::string::npos && semi > 0 && semi + 1 < params.size() &&
                           params.find_first_not_of("0123456789;") == std::string::npos &&
                           params.find(';', semi + 1) == std::string::npos,
                       "cursor move %s", params.c_str());
            int r = atoi(params.c_str()), c = atoi(params.c_str() + semi + 1);
            FUZZ_CHECK(r >= 1 && r <= shown_rows() && c >= 1 && c <= shown_cols(),
                       "cursor moved to %d;%d on a %dx%d terminal", r, c, rows, cols);
            row = r;
            col = c;
            wrap_pending = false;
        } else if (final == 'J') {
            FUZZ_CHECK(params == "2", "erase %sJ", params.c_str());
            for (int y = 0; y < SCR_ROWS; y++)
                for (int x = 0; x < SCR_COLS; x++) {
                    glyph[y][x] = ' ';
                    attr[y][x] = cur_attr;
                }
        } else if (final == 'l' || final == 'h') {
            FUZZ_CHECK(params == "?25", "mode %s%c", params.c_str(), final);
            cursor_shown = final == 'h';
        } else {
            FUZZ_CHECK(false, "CSI %s", fuzz_show(body).c_str());
        }
    }

    void draw(const std::string &s, size_t at, size_t len)
    {
        uint32_t g = decode(reinterpret_cast<const unsigned char *>(s.data() + at), len);
        FUZZ_CHECK(g != 0, "bad UTF-8: %s", fuzz_show(s.substr(at, len)).c_str());
        FUZZ_CHECK(is_glyph(g), "U+%X is no code page 437 glyph", g);
        FUZZ_CHECK(!ascii || g < 0x80, "U+%X sent to a terminal of ASCII", g);
        FUZZ_CHECK(!cursor_shown, "a glyph drawn with the cursor shown");
        FUZZ_CHECK(row >= 1 && col >= 1, "a glyph drawn where the cursor is not known");
        FUZZ_CHECK(!wrap_pending, "a glyph drawn at a pending wrap, row %d", row);
        FUZZ_CHECK(cur_attr >= 0, "a glyph drawn in colours the renderer did not set");
        FUZZ_CHECK(row <= shown_rows() && col <= shown_cols(), "a glyph drawn at %d;%d, outside the screen", row, col);
        glyph[row - 1][col - 1] = g;
        attr[row - 1][col - 1] = cur_attr;
        if (col < cols)
            col++;
        else
            wrap_pending = true;
    }

    // One call's output. A sequence cut by the cap waits for the next.
    void feed(const std::string &bytes)
    {
        std::string s = pending + bytes;
        pending.clear();
        size_t i = 0;
        while (i < s.size()) {
            unsigned char b = static_cast<unsigned char>(s[i]);
            if (b == 0x1B) {
                if (i + 1 >= s.size()) {
                    pending = s.substr(i);
                    return;
                }
                FUZZ_CHECK(s[i + 1] == '[', "ESC followed by %02x", static_cast<unsigned char>(s[i + 1]));
                size_t j = i + 2;
                while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
                       static_cast<unsigned char>(s[j]) <= 0x3F)
                    j++;
                if (j >= s.size()) {
                    FUZZ_CHECK(j - i < 24, "an endless control sequence");
                    pending = s.substr(i);
                    return;
                }
                FUZZ_CHECK(s[j] >= 0x40 && s[j] <= 0x7E, "control sequence ended by %02x",
                           static_cast<unsigned char>(s[j]));
                csi(s.substr(i + 2, j - i - 1));
                i = j + 1;
            } else if (b == 0x07) {
                bells++;
                FUZZ_CHECK(bells <= MAX_BELLS || mid_frame_change, "more than %d bells in a frame", MAX_BELLS);
                i++;
            } else {
                FUZZ_CHECK(b >= 0x20 && b != 0x7F, "control code %02x sent", b);
                size_t len = b < 0x80             ? 1
                             : (b & 0xE0) == 0xC0 ? 2
                             : (b & 0xF0) == 0xE0 ? 3
                             : (b & 0xF8) == 0xF0 ? 4
                                                  : 0;
                FUZZ_CHECK(len != 0, "byte %02x starts no UTF-8 character", b);
                if (i + len > s.size()) {
                    pending = s.substr(i);
                    return;
                }
                draw(s, i, len);
                i += len;
            }
        }
    }
};

terminal term;

// The frame bytes that fit one whole frame, a generous bound: the clear,
// every cell as the longest piece, the bells, the cursor.
const size_t FRAME_MOST = 32 + SCR_ROWS * SCR_COLS * 48 + MAX_BELLS + 32;

// One call; true when it wrote anything.
bool frame_call(size_t cap)
{
    static char out[1 << 16];
    size_t n = scr_render_frame(out, cap);
    FUZZ_CHECK(n <= cap, "wrote %zu bytes into %zu", n, cap);
    term.feed(std::string(out, n));
    return n > 0;
}

uint32_t shown_as(uint8_t ch)
{
    return ascii ? static_cast<uint8_t>(scr_cp437_ascii(ch)) : glyph_of[ch];
}

void check_shows_model(void)
{
    FUZZ_CHECK(term.pending.empty(), "a frame ended inside a sequence: %s", fuzz_show(term.pending).c_str());
    const int rows = term.shown_rows(), cols = term.shown_cols();
    scr_text_info ti;
    scr_gettextinfo(&ti);
    // The window's rows and columns on show follow from where the cursor
    // is: the model's cursor (always in the window) is the terminal's.
    int crow = scr_cursor_row() - 1, ccol = scr_cursor_col() - 1;
    int below = term.rows < SCR_ROWS ? SCR_ROWS - ti.winbottom : 0;
    int pinned = below < rows - 1 ? below : rows - 1;
    int area = SCR_ROWS - below, shown = rows - pinned;
    FUZZ_CHECK(term.row >= 1 && term.row <= shown && term.col >= 1 && term.col <= cols && !term.wrap_pending,
               "cursor at %d;%d on a view of %dx%d", term.row, term.col, shown, cols);
    FUZZ_CHECK(crow < area, "the model's cursor below the window");
    int top = crow - (term.row - 1), left = ccol - (term.col - 1);
    FUZZ_CHECK(top >= 0 && top <= area - shown && left >= 0 && left <= SCR_COLS - cols,
               "the view from row %d col %d does not fit the screen", top + 1, left + 1);
    FUZZ_CHECK(term.rows < SCR_ROWS || top == 0, "a view on a terminal of full height");
    for (int r = 0; r < rows; r++) {
        int mr = r < shown ? top + r : area + (r - shown);
        int from = mr < ti.winbottom ? left : 0;
        for (int c = 0; c < cols; c++) {
            const scr_cell &cell = scr_row(mr)[from + c];
            FUZZ_CHECK(term.glyph[r][c] == shown_as(cell.ch),
                       "row %d col %d shows U+%X, the model's row %d col %d holds %02x", r + 1, c + 1, term.glyph[r][c],
                       mr + 1, from + c + 1, cell.ch);
            FUZZ_CHECK(term.attr[r][c] == cell.attr, "row %d col %d in colours %d, the model's are %02x", r + 1, c + 1,
                       term.attr[r][c], cell.attr);
        }
    }
    FUZZ_CHECK(term.cursor_shown, "the cursor hidden after a frame");
}

// Calls until the frame is done, as the console does.
void whole_frame(size_t cap)
{
    size_t calls = 0, most = FRAME_MOST / cap + 8;
    while (frame_call(cap))
        FUZZ_CHECK(++calls <= most, "a frame not done after %zu calls of %zu bytes", calls, cap);
    check_shows_model();
    FUZZ_CHECK(!frame_call(4096), "a frame right after a frame was not empty");
    term.bells = 0;
    mid_frame_change = false;
}

size_t cap_of(uint8_t b)
{
    static const size_t caps[] = {1, 2, 3, 5, 8, 13, 19, 20, 31, 47, 48, 49, 64, 100, 4096, 1 << 16};
    return caps[b % 16];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    learn_glyphs();
    scr_init();
    scr_bells = 0;
    scr_render_set_size(SCR_ROWS, SCR_COLS);
    ascii = false;
    scr_render_set_charset(SCR_CHARSET_UTF8);
    scr_render_invalidate();
    term.unknown(SCR_ROWS, SCR_COLS);
    term.cursor_shown = true;
    mid_frame_change = false;
    whole_frame(1 << 16);

    bool open = false;  // a frame was left unfinished
    while (!in.done()) {
        uint8_t op = in.byte();
        bool model = true;
        switch (op % 16) {
        case 0: {
            std::string b = in.bytes(in.byte());
            scr_write(reinterpret_cast<const uint8_t *>(b.data()), static_cast<int>(b.size()));
            break;
        }
        case 1: scr_putch(in.byte()); break;
        case 2: {
            uint8_t x = in.byte(), y = in.byte(), ch = in.byte(), attr = in.byte();
            scr_setcell(x % 84 - 1, y % 28 - 1, ch, attr);
            break;
        }
        case 3: {
            uint8_t l = in.byte(), t = in.byte(), r = in.byte(), b = in.byte();
            scr_window(l % 84 - 1, t % 28 - 1, r % 84 - 1, b % 28 - 1);
            break;
        }
        case 4: scr_textattr(in.byte()); break;
        case 5: {
            uint8_t x = in.byte(), y = in.byte();
            scr_gotoxy(x % 84 - 1, y % 28 - 1);
            break;
        }
        case 6: scr_clrscr(); break;
        case 7: {
            uint8_t l = in.byte() % 80 + 1, t = in.byte() % 25 + 1, w = in.byte() % 8 + 1, h = in.byte() % 4 + 1;
            uint8_t cells[8 * 4 * 2];
            for (uint8_t &c : cells)
                c = in.byte();
            scr_puttext(l, t, l + w - 1, t + h - 1, cells);
            break;
        }
        case 8: {
            uint8_t l = in.byte(), t = in.byte(), r = in.byte(), b = in.byte(), dl = in.byte(), dt = in.byte();
            scr_movetext(l % 82, t % 27, r % 82, b % 27, dl % 82, dt % 27);
            break;
        }
        case 9: {
            // The terminal resized, between frames (the rest of a piece cut
            // by the cap would land on the new one); now and then huge.
            uint8_t r = in.byte(), c = in.byte();
            if (open)
                break;
            if (r == 254) {
                // The other character set: all drawn again.
                ascii = !ascii;
                scr_render_set_charset(ascii ? SCR_CHARSET_ASCII : SCR_CHARSET_UTF8);
                term.unknown(term.rows, term.cols);
                break;
            }
            int rows = r == 255 ? 100000 : r % 40, cols = c == 255 ? 100000 : c % 120;
            scr_render_set_size(rows, cols);
            int cr = rows < 1 ? 1 : rows > 9999 ? 9999 : rows, cc = cols < 1 ? 1 : cols > 9999 ? 9999 : cols;
            if (cr != term.rows || cc != term.cols)
                term.unknown(cr, cc);
            break;
        }
        case 10:
            // Between frames something scribbled on the terminal (a shell):
            // nothing on it is known. Inside a frame the renderer is only
            // told to draw it all again.
            scr_render_invalidate();
            if (!open)
                term.unknown(term.rows, term.cols);
            model = false;
            break;
        case 11:
            whole_frame(cap_of(in.byte()));
            open = false;
            model = false;
            break;
        case 12:
            // Part of a frame; the model may change before the rest.
            open = frame_call(cap_of(in.byte())) || open;
            model = false;
            break;
        case 13:
            // The console gives the terminal back between frames.
            if (!open) {
                term.feed(scr_render_reset_sequence());
                term.cursor_shown = true;
            }
            model = false;
            break;
        case 14: scr_bells += in.byte() % 40; break;
        case 15: {
            std::string b = in.bytes(in.byte() % 16);
            scr_puts(b.c_str());
            break;
        }
        }
        if (model && open)
            mid_frame_change = true;
    }
    whole_frame(1 << 16);
    return 0;
}
