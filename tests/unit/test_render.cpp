// The renderer: the CP437 glyph table and its ASCII stand-ins, the frames it
// writes (checked byte for byte in small cases, and through a tiny terminal
// emulator that must end up showing what the model holds), colours, the
// views of smaller terminals, continuation, golden captures of whole
// terminals, and that no caller byte reaches the terminal as a control code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "golden.h"

namespace {

// ---- A tiny terminal: what the renderer's bytes make a VT100-ish screen
// show. It understands only what the renderer may send and records
// anything else as an error.
struct mini_term {
    int rows, cols;
    std::vector<std::string> glyph;  // rows*cols
    std::vector<int> attr;           // PC attribute rebuilt from the SGR; -1 = default colours
    // Cursor position, counted from 1 as in the CUP sequence; the vectors above are indexed from
    // 0.
    int row = 1, col = 1;
    // Set after a glyph lands in the last column: the cursor stays there, and the next glyph moves
    // to the following row first.
    bool wrap_pending = false;
    bool cursor_shown = true;
    int cur_attr = -1;
    int bells = 0;
    // Problems are collected rather than asserted on the spot, and matches_model reports the first
    // one.
    std::vector<std::string> errors;
    std::string pending;  // an unfinished escape or UTF-8 sequence across feeds

    mini_term(int r = SCR_ROWS, int c = SCR_COLS) : rows(r), cols(c), glyph(r * c, " "), attr(r * c, -1) {}

    // Erased cells take the current colours. After a reset that is -1, which no model attribute
    // equals, so matches_model fails for a cell the renderer cleared but did not draw again.
    void clear()
    {
        for (auto &g : glyph)
            g = " ";
        for (auto &a : attr)
            a = cur_attr;
    }

    void sgr(const std::string &params)
    {
        // The renderer always sends full SGRs: 0 (reset) or 0;fg;bg[;5].
        std::vector<int> p;
        int v = 0;
        bool have = false;
        for (char ch : params) {
            if (ch == ';') {
                p.push_back(have ? v : 0);
                v = 0;
                have = false;
            } else {
                v = v * 10 + (ch - '0');
                have = true;
            }
        }
        p.push_back(have ? v : 0);
        if (p[0] != 0) {
            errors.push_back("SGR not starting with 0: " + params);
            return;
        }
        if (p.size() == 1) {
            cur_attr = -1;
            return;
        }
        static const int pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI -> PC
        int a = 0;
        bool fg = false, bg = false;
        for (size_t i = 1; i < p.size(); ++i) {
            int x = p[i];
            if (x >= 30 && x <= 37) {
                a |= pc[x - 30];
                fg = true;
            } else if (x >= 90 && x <= 97) {
                a |= pc[x - 90] | 0x08;
                fg = true;
            } else if (x >= 40 && x <= 47) {
                a |= pc[x - 40] << 4;
                bg = true;
            } else if (x == 5)
                a |= 0x80;
            else
                errors.push_back("unexpected SGR " + std::to_string(x));
        }
        if (!fg || !bg)
            errors.push_back("SGR without both colours: " + params);
        cur_attr = a;
    }

    // Carries out one complete sequence. Anything outside the small set the renderer needs is
    // recorded as an error, so a new sequence in the renderer has to be taught here too.
    void csi(const std::string &params, char final)
    {
        if (final == 'H') {
            // CSI H without parameters means row 1, column 1.
            int r = 1, c = 1;
            if (!params.empty() && sscanf(params.c_str(), "%d;%d", &r, &c) != 2)
                errors.push_back("bad CUP " + params);
            if (r < 1 || r > rows || c < 1 || c > cols)
                errors.push_back("CUP outside the terminal " + params);
            row = r;
            col = c;
            // An explicit move cancels the postponed wrap; the renderer depends on this after it
            // has written the last column.
            wrap_pending = false;
        } else if (final == 'm') {
            sgr(params);
        } else if (final == 'J' && params == "2") {
            clear();
        } else if ((final == 'h' || final == 'l') && params == "?25") {
            cursor_shown = final == 'h';
        } else {
            errors.push_back("unexpected CSI " + params + final);
        }
    }

    void put_glyph(const std::string &g)
    {
        // The wrap from the previous glyph happens now. On the bottom row a real terminal would
        // scroll and shift the whole picture, so that is an error.
        if (wrap_pending) {
            wrap_pending = false;
            col = 1;
            if (row < rows)
                ++row;
            else
                errors.push_back("terminal would scroll");
        }
        if (row < 1 || row > rows || col < 1 || col > cols) {
            errors.push_back("glyph outside the terminal");
            return;
        }
        glyph[(row - 1) * cols + (col - 1)] = g;
        attr[(row - 1) * cols + (col - 1)] = cur_attr;
        if (col < cols)
            ++col;
        else
            wrap_pending = true;
    }

    void feed(const std::string &bytes)
    {
        std::string s = pending + bytes;
        pending.clear();
        size_t i = 0;
        while (i < s.size()) {
            unsigned char b = (unsigned char)s[i];
            if (b == 0x1B) {
                if (i + 1 >= s.size()) {
                    pending = s.substr(i);
                    return;
                }
                if (s[i + 1] != '[') {
                    errors.push_back("ESC not followed by [");
                    i += 2;
                    continue;
                }
                size_t j = i + 2;
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?'))
                    ++j;
                if (j >= s.size()) {
                    pending = s.substr(i);
                    return;
                }
                csi(s.substr(i + 2, j - i - 2), s[j]);
                i = j + 1;
            } else if (b == 0x07) {
                ++bells;
                ++i;
            } else if (b < 0x20 || b == 0x7F) {
                errors.push_back("control byte " + std::to_string(b));
                ++i;
            } else {
                size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
                if (b >= 0x80 && b < 0xC0) {
                    errors.push_back("stray UTF-8 continuation byte");
                    ++i;
                    continue;
                }
                if (i + n > s.size()) {
                    pending = s.substr(i);
                    return;
                }
                put_glyph(s.substr(i, n));
                i += n;
            }
        }
    }

    // Every cell that the terminal has shows the model's glyph and colours:
    // the terminal's row r shows model row `top` + r - 1 from column `left`,
    // but its last `pinned` rows, which show the model's last rows from
    // column 1. What lies beyond the model is blank in attribute 07h.
    ::testing::AssertionResult matches_model(int top = 1, int left = 1, int pinned = 0, bool ascii = false) const
    {
        if (!errors.empty())
            return ::testing::AssertionFailure() << "terminal errors, first: " << errors[0];
        if (!pending.empty())
            return ::testing::AssertionFailure() << "unfinished sequence at the end of the frame";
        int shown_rows = std::min(rows, (int)SCR_ROWS);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const std::string &g = glyph[(r - 1) * cols + (c - 1)];
                int a = attr[(r - 1) * cols + (c - 1)];
                int mr = r > shown_rows - pinned ? SCR_ROWS - (shown_rows - r) : top + r - 1;
                int mc = r > shown_rows - pinned ? c : left + c - 1;
                if (r > SCR_ROWS || c > SCR_COLS) {
                    if (g != " " || a != 0x07)
                        return ::testing::AssertionFailure()
                               << "outside the screen, row " << r << " col " << c << " shows '" << g << "' attr " << a;
                    continue;
                }
                const scr_cell &cell = scr_row(mr - 1)[mc - 1];
                std::string want = ascii ? std::string(1, scr_cp437_ascii(cell.ch)) : scr_cp437_utf8(cell.ch);
                if (g != want || a != cell.attr)
                    return ::testing::AssertionFailure() << "terminal row " << r << " col " << c << ": shows '" << g
                                                         << "' attr " << a << ", model row " << mr << " col " << mc
                                                         << " has char " << (int)cell.ch << " attr " << (int)cell.attr;
            }
        int crow = scr_cursor_row(), ccol = scr_cursor_col();
        bool in_pinned = crow > SCR_ROWS - pinned;
        int want_row = in_pinned ? shown_rows - (SCR_ROWS - crow) : crow - top + 1;
        int want_col = in_pinned ? ccol : ccol - left + 1;
        want_row = std::max(1, std::min(want_row, shown_rows - (in_pinned ? 0 : pinned)));
        want_col = std::max(1, std::min(want_col, std::min(cols, (int)SCR_COLS)));
        if (row != want_row || col != want_col || wrap_pending)
            return ::testing::AssertionFailure()
                   << "cursor at " << row << ";" << col << ", want " << want_row << ";" << want_col;
        if (!cursor_shown)
            return ::testing::AssertionFailure() << "cursor left hidden";
        return ::testing::AssertionSuccess();
    }

    // The terminal as text: its glyphs row by row, then the background of
    // every cell (a digit, '.' for the terminal's own), then the cursor.
    std::string capture() const
    {
        std::string out;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c)
                out += glyph[r * cols + c];
            out += '\n';
        }
        out += '\n';
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                int a = attr[r * cols + c];
                out += a < 0 ? '.' : (char)('0' + ((a >> 4) & 7));
            }
            out += '\n';
        }
        out += "\ncursor " + std::to_string(row) + ";" + std::to_string(col) + "\n";
        return out;
    }
};

// Everything scr_render_frame writes until it returns 0, `cap` bytes a call.
std::string frame(size_t cap = 1 << 16)
{
    std::string all;
    std::vector<char> buf(cap);
    // Bounds the loop so that a renderer that keeps returning bytes fails the test instead of
    // hanging it.
    for (int guard = 0; guard < 1000000; ++guard) {
        size_t n = scr_render_frame(buf.data(), cap);
        EXPECT_LE(n, cap);
        if (n == 0)
            return all;
        all.append(buf.data(), n);
    }
    ADD_FAILURE() << "scr_render_frame never returned 0";
    return all;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override
    {
        scr_init();
        scr_render_set_charset(SCR_CHARSET_UTF8);
        scr_render_set_size(SCR_ROWS, SCR_COLS);
        scr_render_invalidate();
    }
};

const char CLEAR[] = "\x1b[0;37;40m\x1b[?25l\x1b[2J\x1b[H";

// Fills the model with varied characters and attributes.
void busy_screen(uint32_t seed)
{
    // The same seed gives the same screen, which the tests that compare frames byte for byte rely
    // on.
    for (int y = 1; y <= SCR_ROWS; ++y)
        for (int x = 1; x <= SCR_COLS; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // About one cell in five gets an arbitrary attribute and the rest 0x07, so a frame
            // holds both long runs of one colour and frequent changes.
            uint8_t attr = (seed >> 24) % 5 == 0 ? (uint8_t)(seed >> 8) : 0x07;
            scr_setcell(x, y, (uint8_t)(seed >> 16), attr);
        }
    scr_gotoxy(17, 9);
}

// ---- The glyph table --------------------------------------------------------

TEST(Cp437, SpotChecks)
{
    EXPECT_STREQ(scr_cp437_utf8(0x00), " ");
    EXPECT_STREQ(scr_cp437_utf8(0x01), "\u263A");  // ☺
    EXPECT_STREQ(scr_cp437_utf8(0x07), "\u2022");  // •
    EXPECT_STREQ(scr_cp437_utf8(0x0A), "\u25D9");  // ◙
    EXPECT_STREQ(scr_cp437_utf8(0x1B), "\u2190");  // ←
    EXPECT_STREQ(scr_cp437_utf8(0x1F), "\u25BC");  // ▼
    EXPECT_STREQ(scr_cp437_utf8(0x20), " ");
    EXPECT_STREQ(scr_cp437_utf8('A'), "A");
    EXPECT_STREQ(scr_cp437_utf8('~'), "~");
    EXPECT_STREQ(scr_cp437_utf8(0x7F), "\u2302");  // ⌂
    EXPECT_STREQ(scr_cp437_utf8(0x80), "\u00C7");  // Ç
    EXPECT_STREQ(scr_cp437_utf8(0x9B), "\u00A2");  // ¢
    EXPECT_STREQ(scr_cp437_utf8(0xB3), "\u2502");  // │
    EXPECT_STREQ(scr_cp437_utf8(0xC9), "\u2554");  // ╔
    EXPECT_STREQ(scr_cp437_utf8(0xDB), "\u2588");  // █
    EXPECT_STREQ(scr_cp437_utf8(0xE1), "\u00DF");  // ß
    EXPECT_STREQ(scr_cp437_utf8(0xFE), "\u25A0");  // ■
    EXPECT_STREQ(scr_cp437_utf8(0xFF), "\u00A0");  // no-break space
}

// Decodes one UTF-8 code point; -1 if `s` is not exactly one well-formed one.
long one_code_point(const char *s)
{
    const unsigned char *p = (const unsigned char *)s;
    size_t n = strlen(s);
    long cp;
    size_t len;
    if (p[0] < 0x80) {
        cp = p[0];
        len = 1;
    } else if ((p[0] & 0xE0) == 0xC0) {
        cp = p[0] & 0x1F;
        len = 2;
    } else if ((p[0] & 0xF0) == 0xE0) {
        cp = p[0] & 0x0F;
        len = 3;
    } else if ((p[0] & 0xF8) == 0xF0) {
        cp = p[0] & 0x07;
        len = 4;
    } else
        return -1;
    if (n != len)
        return -1;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return -1;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    static const long min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len])
        return -1;  // overlong
    return cp;
}

TEST(Cp437, EveryGlyphIsOnePrintableCodePoint)
{
    std::vector<long> seen;
    for (int b = 0; b < 256; ++b) {
        const char *g = scr_cp437_utf8((uint8_t)b);
        ASSERT_NE(g, nullptr);
        ASSERT_LE(strlen(g), 4u);
        long cp = one_code_point(g);
        ASSERT_GE(cp, 0x20) << "byte " << b;          // no C0 control
        ASSERT_NE(cp, 0x7F) << "byte " << b;          // no DEL
        ASSERT_FALSE(cp >= 0x80 && cp <= 0x9F) << b;  // no C1 control
        if (b >= 0x20 && b < 0x7F) {
            ASSERT_EQ(cp, b);
        }
        if (b != 0x00 && b != 0x20) {
            for (long s : seen)
                ASSERT_NE(s, cp) << "byte " << b << " repeats a glyph";
        }
        if (b != 0x00)
            seen.push_back(cp);
    }
}

TEST(Cp437, UpperHalfMatchesTheCodePage)
{
    // The standard mapping (Unicode's CP437.TXT) for 80h-FFh.
    static const uint16_t upper[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_EQ(one_code_point(scr_cp437_utf8((uint8_t)b)), upper[b - 0x80]) << "byte " << b;
    static const uint16_t low[32] = {
        0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
        0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
        0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    };
    for (int b = 0; b < 0x20; ++b)
        EXPECT_EQ(one_code_point(scr_cp437_utf8((uint8_t)b)), low[b]) << "byte " << b;
}

// ---- Frames -----------------------------------------------------------------

TEST_F(Render, FirstFrameClearsAndDrawsEverything)
{
    scr_puts("Hello");
    std::string f = frame();
    ASSERT_EQ(f.compare(0, sizeof CLEAR - 1, CLEAR), 0);
    // Then every cell in order, in the colour the clear set: no cursor moves
    // inside a row; a CUP at each row start after the first.
    const std::string first = "Hello ";
    EXPECT_EQ(f.substr(sizeof CLEAR - 1, first.size()), first);
    mini_term t;
    t.feed(f);
    EXPECT_TRUE(t.matches_model());
    // Nothing changed: nothing to draw.
    char buf[64];
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(scr_render_frame(buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], 'z');
}

TEST_F(Render, AChangeDrawsOnlyThatCell)
{
    frame();
    // scr_setcell takes column then row, while the escape sequence has row then column: (10, 5)
    // appears as 5;10.
    scr_setcell(10, 5, 'X', 0x07);
    // No colour is sent, because 0x07 is still active from the full frame. The cursor is hidden
    // while drawing, then returned to the model's position and shown again.
    EXPECT_EQ(frame(), "\x1b[?25l\x1b[5;10HX\x1b[1;1H\x1b[?25h");
    EXPECT_EQ(frame(), "");
    // Two neighbours: one cursor move; a different colour: one SGR.
    scr_setcell(20, 7, 'a', 0x1E);
    scr_setcell(21, 7, 'b', 0x1E);
    EXPECT_EQ(frame(), "\x1b[?25l\x1b[7;20H\x1b[0;93;44mab\x1b[1;1H\x1b[?25h");
    // Setting a cell to what it already shows draws nothing but the frame
    // still ends quietly (the cursor is where it belongs: no bytes at all).
    scr_setcell(20, 7, 'a', 0x1E);
    EXPECT_EQ(frame(), "");
}

TEST_F(Render, CursorOnlyMoves)
{
    frame();
    scr_gotoxy(40, 12);
    // With no cell to draw, the move goes out without the hide and show around it.
    EXPECT_EQ(frame(), "\x1b[12;40H");
    scr_window(11, 3, 70, 20);
    scr_gotoxy(2, 2);
    // Window coordinates start at the window's corner: column 11 + 2 - 1 = 12, row 3 + 2 - 1 = 4.
    EXPECT_EQ(frame(), "\x1b[4;12H");
    EXPECT_EQ(frame(), "");
}

TEST_F(Render, TypingFollowsTheCursor)
{
    frame();
    scr_gotoxy(3, 4);
    frame();
    scr_puts("ok");
    // Drawing two glyphs carries the terminal's cursor to where the model's cursor ended up, so no
    // move is needed before or after them.
    EXPECT_EQ(frame(), "\x1b[?25lok\x1b[?25h");  // the cursor was already there
}

TEST_F(Render, Colours)
{
    struct {
        uint8_t attr;
        const char *sgr;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"},   {0x0F, "\x1b[0;97;40m"},   {0x00, "\x1b[0;30;40m"}, {0x01, "\x1b[0;34;40m"},
        {0x02, "\x1b[0;32;40m"},   {0x03, "\x1b[0;36;40m"},   {0x04, "\x1b[0;31;40m"}, {0x05, "\x1b[0;35;40m"},
        {0x06, "\x1b[0;33;40m"},   {0x08, "\x1b[0;90;40m"},   {0x0C, "\x1b[0;91;40m"}, {0x0E, "\x1b[0;93;40m"},
        {0x1F, "\x1b[0;97;44m"},   {0x4E, "\x1b[0;93;41m"},   {0x70, "\x1b[0;30;47m"}, {0x20, "\x1b[0;30;42m"},
        {0x30, "\x1b[0;30;46m"},   {0x50, "\x1b[0;30;45m"},   {0x60, "\x1b[0;30;43m"}, {0x87, "\x1b[0;37;40;5m"},
        {0xCF, "\x1b[0;97;41;5m"}, {0xFF, "\x1b[0;97;47;5m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sgr + 1);
        scr_init();
        scr_render_invalidate();
        frame();
        scr_setcell(2, 2, 'c', c.attr);
        scr_setcell(4, 2, 'd', 0x71);  // then another colour
        std::string want = std::string("\x1b[?25l\x1b[2;2H") + (c.attr == 0x07 ? "" : c.sgr) + "c" +
                           "\x1b[2;4H\x1b[0;34;47md\x1b[1;1H\x1b[?25h";
        EXPECT_EQ(frame(), want);
    }
}

TEST_F(Render, BellsArePassedOnOnce)
{
    frame();
    scr_puts("\a\a\a");
    // Bells alone bring no cursor sequences with them, and once written they are taken off the
    // model's counter.
    EXPECT_EQ(frame(), "\a\a\a");
    EXPECT_EQ(scr_bells, 0);
    EXPECT_EQ(frame(), "");
    // A flood rings a bounded number of times.
    for (int i = 0; i < 100000; ++i)
        scr_putch(7);
    std::string f = frame();
    EXPECT_GT(f.size(), 0u);
    // The excess bells are dropped, not saved for later frames: the counter must be 0 afterwards.
    EXPECT_LE(f.size(), 16u);
    EXPECT_EQ(f.find_first_not_of('\a'), std::string::npos);
    EXPECT_EQ(scr_bells, 0);
}

TEST_F(Render, InvalidateRedrawsEverything)
{
    busy_screen(7);
    frame();
    scr_render_invalidate();
    std::string f = frame();
    ASSERT_EQ(f.compare(0, sizeof CLEAR - 1, CLEAR), 0);
    mini_term t;
    t.feed(f);
    EXPECT_TRUE(t.matches_model());
}

TEST_F(Render, ASmallTerminalShowsTheViewAroundTheCursor)
{
    scr_render_set_size(10, 40);
    busy_screen(99);
    scr_gotoxy(60, 20);
    std::string f = frame();
    mini_term t(10, 40);
    t.feed(f);
    // Rows 11-20 and columns 21-60: the cursor in the last row and column.
    EXPECT_TRUE(t.matches_model(11, 21));
    EXPECT_EQ(t.row, 10);
    EXPECT_EQ(t.col, 40);
    // Changes outside the view draw nothing.
    scr_setcell(20, 15, 'Q', 0x07);
    scr_setcell(30, 10, 'Q', 0x07);
    scr_setcell(61, 12, 'Q', 0x07);
    EXPECT_EQ(frame(), "");
    // Inside, they do, where the view shows them.
    scr_setcell(21, 11, 'Q', 0x4F);
    f = frame();
    EXPECT_EQ(f, "\x1b[?25l\x1b[1;1H\x1b[0;97;41mQ\x1b[10;40H\x1b[?25h");
    t.feed(f);
    EXPECT_TRUE(t.matches_model(11, 21));
    // The cursor moving inside the view moves the view not.
    scr_gotoxy(30, 15);
    EXPECT_EQ(frame(), "\x1b[5;10H");
    // Leaving it, the view follows as far as it must.
    scr_gotoxy(5, 3);
    t.feed(frame());
    EXPECT_TRUE(t.matches_model(3, 5));
    EXPECT_EQ(t.row, 1);
    EXPECT_EQ(t.col, 1);
    scr_gotoxy(80, 25);
    t.feed(frame());
    EXPECT_TRUE(t.matches_model(16, 41));
    EXPECT_EQ(t.row, 10);
    EXPECT_EQ(t.col, 40);
}

// The status line below the window, the rows of text above it.
void status_screen()
{
    busy_screen(17);
    scr_window(1, 1, SCR_COLS, 23);
    for (int x = 1; x <= SCR_COLS; ++x) {
        scr_setcell(x, 24, (uint8_t)('a' + x % 26), 0x70);
        scr_setcell(x, 25, (uint8_t)('A' + x % 26), 0x70);
    }
}

TEST_F(Render, TheStatusRowsStayAtTheBottom)
{
    scr_render_set_size(20, 60);
    status_screen();
    scr_gotoxy(7, 22);
    mini_term t(20, 60);
    t.feed(frame());
    // Rows 5-22 above, rows 24 and 25 as the terminal's last two.
    EXPECT_TRUE(t.matches_model(5, 1, 2));
    EXPECT_EQ(t.row, 18);
    EXPECT_EQ(t.col, 7);
    // The window scrolls: the view stays, the status rows are left alone.
    scr_gotoxy(1, 23);
    t.feed(frame());
    EXPECT_TRUE(t.matches_model(6, 1, 2));
    scr_puts("new line\r\n");
    std::string f = frame();
    EXPECT_EQ(f.find("\x1b[19;"), std::string::npos) << "a status row was drawn again";
    EXPECT_EQ(f.find("\x1b[20;"), std::string::npos) << "a status row was drawn again";
    t.feed(f);
    EXPECT_TRUE(t.matches_model(6, 1, 2));
    // A change of the status line is drawn at the bottom.
    scr_setcell(3, 25, 'S', 0x70);
    EXPECT_EQ(frame(), "\x1b[?25l\x1b[20;3H\x1b[0;30;47mS\x1b[18;1H\x1b[?25h");
    // A narrow terminal shows the status rows from their first column.
    scr_render_set_size(25, 60);
    scr_gotoxy(75, 10);
    mini_term narrow(25, 60);
    narrow.feed(frame());
    EXPECT_TRUE(narrow.matches_model(1, 16, 2));
    // With the status line off the window is the whole screen: all of it
    // follows the cursor.
    scr_render_set_size(20, 60);
    scr_window(1, 1, SCR_COLS, SCR_ROWS);
    scr_gotoxy(1, 25);
    mini_term off(20, 60);
    off.feed(frame());
    EXPECT_TRUE(off.matches_model(6, 1));
}

TEST_F(Render, ALargerTerminalIsBlackAroundTheScreen)
{
    busy_screen(23);
    scr_render_set_size(50, 132);
    mini_term t(50, 132);
    t.attr.assign(t.attr.size(), 0x70);  // a terminal of light background
    t.feed(frame());
    EXPECT_TRUE(t.matches_model());
    // Drawing later leaves the outside alone.
    scr_setcell(80, 25, 'z', 0x1F);
    t.feed(frame());
    EXPECT_TRUE(t.matches_model());
}

TEST_F(Render, ResizeRedrawsWhatFits)
{
    busy_screen(3);
    frame();
    scr_render_set_size(30, 100);  // larger than the model: all 80x25 drawn
    std::string f = frame();
    ASSERT_EQ(f.compare(0, sizeof CLEAR - 1, CLEAR), 0);
    mini_term t(30, 100);
    t.feed(f);
    EXPECT_TRUE(t.matches_model());
    scr_render_set_size(5, 20);  // the cursor at 17;9
    f = frame();
    mini_term small(5, 20);
    small.feed(f);
    EXPECT_TRUE(small.matches_model(5, 1));
    scr_render_set_size(0, -3);  // nonsense: at least one cell, the cursor's
    f = frame();
    mini_term tiny(1, 1);
    tiny.feed(f);
    EXPECT_TRUE(tiny.matches_model(9, 17));
}

TEST_F(Render, AnAsciiTerminalGetsOneByteStandIns)
{
    scr_render_set_charset(SCR_CHARSET_ASCII);
    busy_screen(8);
    std::string f = frame();
    ASSERT_EQ(f.compare(0, sizeof CLEAR - 1, CLEAR), 0);
    for (unsigned char b : f)
        ASSERT_LT(b, 0x80);
    mini_term t;
    t.feed(f);
    EXPECT_TRUE(t.matches_model(1, 1, 0, true));
    scr_init();
    scr_puts("\xC9\xCD\xBB \xB0\xB1\xB2\xDB Se\xA4or \xF8 \xB3\xC4\xC5");
    f = frame();
    EXPECT_NE(f.find("+=+ #### Senor o |-+"), std::string::npos) << f;
    // Back to UTF-8: everything drawn again.
    scr_render_set_charset(SCR_CHARSET_UTF8);
    f = frame();
    ASSERT_EQ(f.compare(0, sizeof CLEAR - 1, CLEAR), 0);
    EXPECT_NE(f.find("╔═╗ ░▒▓█ Señor ° │─┼"), std::string::npos);
}

// ---- Golden captures: a door's screen as whole terminals show it -----------

// A header box, shades, accented letters and colours above, the status line
// below, the cursor after the prompt.
void door_screen()
{
    scr_init();
    scr_textattr(0x1F);
    scr_puts("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n");
    scr_puts("\xBA Se\xA4or \xF8 \xB0\xB1\xB2\xDB \xBA\r\n");
    scr_puts("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r\n");
    scr_textattr(0x07);
    for (int i = 4; i <= 21; ++i) {
        char line[96];
        snprintf(line, sizeof line, "Line %02d of the caller's text, written out to column seventy-nine: %d\r\n", i,
                 i % 10);
        scr_textattr(i % 4 == 0 ? 0x0E : 0x07);
        scr_puts(line);
    }
    scr_textattr(0x0B);
    scr_puts("Press Any Key To Continue...");
    for (int x = 1; x <= SCR_COLS; ++x)
        scr_setcell(x, 24, ' ', 0x70);
    for (int x = 1; x <= SCR_COLS; ++x)
        scr_setcell(x, 25, ' ', 0x70);
    const char *row24 = "Se\xA4or Ada of London at 38400 BPS";
    const char *row25 = "Security: 50     Time: 120 mins                      [F9]=Help";
    for (int i = 0; row24[i]; ++i)
        scr_setcell(1 + i, 24, (uint8_t)row24[i], 0x70);
    for (int i = 0; row25[i]; ++i)
        scr_setcell(1 + i, 25, (uint8_t)row25[i], 0x70);
    const char *node = "[Node: 1]";
    for (int i = 0; node[i]; ++i)
        scr_setcell(70 + i, 24, (uint8_t)node[i], 0x70);
    scr_window(1, 1, SCR_COLS, 23);
    scr_gotoxy(29, 22);
}

TEST_F(Render, GoldenTerminals)
{
    struct {
        int rows, cols;
        scr_charset set;
        const char *file;
    } cases[] = {
        {20, 60, SCR_CHARSET_UTF8, "terminal_60x20_utf8.txt"},
        {25, 80, SCR_CHARSET_UTF8, "terminal_80x25_utf8.txt"},
        {50, 132, SCR_CHARSET_UTF8, "terminal_132x50_utf8.txt"},
        {20, 60, SCR_CHARSET_ASCII, "terminal_60x20_ascii.txt"},
        {25, 80, SCR_CHARSET_ASCII, "terminal_80x25_ascii.txt"},
        {50, 132, SCR_CHARSET_ASCII, "terminal_132x50_ascii.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        scr_render_set_size(25, 80);
        frame();
        scr_render_set_charset(c.set);
        scr_render_set_size(c.rows, c.cols);
        door_screen();
        mini_term t(c.rows, c.cols);
        t.feed(frame());
        EXPECT_TRUE(t.errors.empty()) << t.errors[0];
        compare_golden(c.file, t.capture());
    }
    scr_render_set_charset(SCR_CHARSET_UTF8);
}

TEST_F(Render, SmallCapContinuesTheSameFrame)
{
    // The smallest caps are shorter than a single escape sequence, so sequences and glyphs get
    // split between calls; the joined bytes must not differ from the frame written in one go.
    const size_t caps[] = {1, 2, 3, 5, 7, 16, 29, 30, 64, 100, 1000};
    // A full redraw.
    busy_screen(42);
    std::string whole = frame();
    for (size_t cap : caps) {
        SCOPED_TRACE(cap);
        scr_render_invalidate();
        EXPECT_EQ(frame(cap), whole);
    }
    // A frame of changes from the same starting point.
    auto changes = [] {
        for (int i = 0; i < 300; ++i)
            scr_setcell(1 + (i * 37) % 80, 1 + (i * 11) % 25, (uint8_t)(i * 7), (uint8_t)(i * 13));
        scr_puts("\a\a");
        scr_gotoxy(70, 3);
    };
    busy_screen(42);
    scr_render_invalidate();
    frame();
    changes();
    std::string diff = frame();
    ASSERT_GT(diff.size(), 300u);
    for (size_t cap : caps) {
        SCOPED_TRACE(cap);
        // Model, colour and cursor are brought back to the same starting point before each cap;
        // otherwise the renderer would find other differences and the bytes could not be compared.
        busy_screen(42);
        scr_render_invalidate();
        frame();
        changes();
        EXPECT_EQ(frame(cap), diff);
    }
}

TEST_F(Render, StopsAtACellBoundaryWhenTheCapIsReasonable)
{
    busy_screen(5);
    char buf[200];
    std::string all;
    for (;;) {
        size_t n = scr_render_frame(buf, sizeof buf);
        if (n == 0)
            break;
        std::string chunk(buf, n);
        // A chunk never ends inside an escape sequence or a UTF-8 glyph.
        size_t esc = chunk.rfind('\x1b');
        if (esc != std::string::npos) {
            // Starts behind ESC [ and skips the parameter bytes. Finding no other byte means that
            // the final letter fell into the next chunk.
            size_t end = chunk.find_first_not_of("0123456789;?", esc + 2);
            EXPECT_TRUE(esc + 1 < chunk.size() && end != std::string::npos) << "chunk ends inside a sequence";
        }
        unsigned char last = (unsigned char)chunk.back();
        // A byte from C0h up is a lead byte, so as the last byte it has lost its continuation
        // bytes.
        EXPECT_FALSE(last >= 0xC0) << "chunk ends inside a glyph";
        if (last >= 0x80) {
            // Walks back over the continuation bytes to the lead byte and compares the length it
            // announces with the bytes present.
            size_t k = chunk.size() - 1;
            while (k > 0 && ((unsigned char)chunk[k] & 0xC0) == 0x80)
                --k;
            unsigned char lead = (unsigned char)chunk[k];
            size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            EXPECT_EQ(chunk.size() - k, len) << "chunk ends inside a glyph";
        }
        all += chunk;
    }
    mini_term t;
    t.feed(all);
    EXPECT_TRUE(t.matches_model());
}

// Alters the model while a frame is still being written in 50-byte portions. A cell changed after
// the renderer has passed it must be picked up later, and one changed before that must not be
// drawn twice wrongly.
TEST_F(Render, ChangesBetweenPartialCallsAreNotLost)
{
    busy_screen(11);
    char buf[50];
    mini_term t;
    for (int i = 0; i < 20000; ++i) {
        size_t n = scr_render_frame(buf, sizeof buf);
        t.feed(std::string(buf, n));
        // An early 0 does not end the loop, so changes keep arriving for at least 100 calls.
        if (n == 0 && i > 100)
            break;
        if (i % 3 == 0)
            scr_setcell(1 + (i * 7) % 80, 1 + (i * 3) % 25, (uint8_t)i, (uint8_t)(i >> 2));
        if (i % 17 == 0)
            scr_gotoxy(1 + i % 80, 1 + i % 25);
    }
    // Collects what the last changes left undrawn; the comparison is fair only once the renderer
    // has nothing more to send.
    t.feed(frame());
    EXPECT_TRUE(t.matches_model());
}

TEST_F(Render, RandomModelsAndCapsStayInStep)
{
    uint32_t seed = 2024;
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // Drops the low bits, which repeat after short periods in this kind of generator, and
        // leaves 23 bits, so the int cannot be negative.
        return (int)(seed >> 9);
    };
    mini_term t;
    t.feed(frame());
    for (int round = 0; round < 300; ++round) {
        int ops = rnd() % 40;
        for (int i = 0; i < ops; ++i) {
            switch (rnd() % 6) {
            case 0: scr_setcell(1 + rnd() % 80, 1 + rnd() % 25, (uint8_t)rnd(), (uint8_t)rnd()); break;
            case 1: scr_textattr((uint8_t)rnd()); break;
            // Left and right are taken from 1..40 and 41..80, top and bottom from 1..12 and
            // 13..25, so the window is valid whatever the numbers.
            case 2: scr_window(1 + rnd() % 40, 1 + rnd() % 12, 41 + rnd() % 40, 13 + rnd() % 13); break;
            // The 40 by 12 block fits at every target: the furthest one ends at 41 + 39 = 80 and
            // 14 + 11 = 25. Source and target often overlap.
            case 3: scr_movetext(1, 1, 40, 12, 1 + rnd() % 41, 1 + rnd() % 14); break;
            default: scr_putch((uint8_t)rnd()); break;
            }
        }
        size_t cap = 1 + (size_t)(rnd() % 300);
        t.feed(frame(cap));
        // One emulator lives through all rounds, so a cell missed in one frame stays wrong on it
        // until it is drawn again.
        ASSERT_TRUE(t.matches_model()) << "round " << round;
    }
}

// ---- Caller bytes never reach the terminal as control codes ----------------

TEST_F(Render, CallerControlSequencesAreDrawnAsGlyphs)
{
    frame();
    const std::string hostile = std::string("\x1b[2J") +
                                "\x9b"
                                "31m" +
                                "\x1b]0;pwned\a" +
                                "\x9d"
                                "8;;x\x1b\\" +
                                "\x1bP+q\x1b\\" + "\x1b[?1049h" + "\x90\x98\x9e\x9f" + std::string(1, '\0') + "end";
    for (char ch : hostile)
        scr_putch((uint8_t)ch);
    std::string f = frame();

    // Every ESC is one of the renderer's own: CSI r;c H, CSI H, CSI ...m,
    // CSI 2J, CSI ?25h, CSI ?25l.
    for (size_t i = f.find('\x1b'); i != std::string::npos; i = f.find('\x1b', i + 1)) {
        ASSERT_LT(i + 1, f.size());
        ASSERT_EQ(f[i + 1], '[') << "at " << i;
        size_t j = i + 2;
        std::string params;
        while (j < f.size() && (isdigit((unsigned char)f[j]) || f[j] == ';' || f[j] == '?'))
            params += f[j++];
        ASSERT_LT(j, f.size());
        char final = f[j];
        bool ok = (final == 'H') || (final == 'm' && params.find('?') == std::string::npos) ||
                  (final == 'J' && params == "2") || ((final == 'h' || final == 'l') && params == "?25");
        EXPECT_TRUE(ok) << "foreign sequence: ESC [" << params << final;
    }
    // No other C0 control than ESC and the model's own bell, no C1 control,
    // well-formed UTF-8.
    int bels = 0;
    for (size_t i = 0; i < f.size();) {
        unsigned char b = (unsigned char)f[i];
        if (b == 0x07) {
            ++bels;
            ++i;
            continue;
        }
        if (b == 0x1B) {
            ++i;
            continue;
        }
        ASSERT_GE(b, 0x20) << "control byte " << (int)b << " at " << i;
        ASSERT_NE(b, 0x7F);
        size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        ASSERT_FALSE(b >= 0x80 && b < 0xC0) << "stray continuation byte at " << i;
        long cp = one_code_point(f.substr(i, n).c_str());
        ASSERT_GE(cp, 0) << "bad UTF-8 at " << i;
        ASSERT_FALSE(cp >= 0x80 && cp <= 0x9F) << "C1 control at " << i;
        i += n;
    }
    EXPECT_EQ(bels, 1);  // the BEL in the OSC was a bell in the model
    EXPECT_EQ(scr_bells, 0);
    // The glyphs: ← for ESC, ¢ for 9Bh, ¥ for 9Dh, É for 90h.
    EXPECT_NE(f.find("\u2190[2J"), std::string::npos);
    EXPECT_NE(f.find("\u00A231m"), std::string::npos);
    EXPECT_NE(f.find("\u2190]0;pwned"), std::string::npos);
    EXPECT_NE(f.find("\u00A58;;x\u2190\\"), std::string::npos);
    EXPECT_NE(f.find("\u2190[?1049h"), std::string::npos);
    EXPECT_NE(f.find("\u00C9"), std::string::npos);
    mini_term t;
    t.feed(std::string(CLEAR));  // (a fresh terminal, then the whole screen)
    scr_render_invalidate();
    t.feed(frame());
    EXPECT_TRUE(t.matches_model());
}

TEST_F(Render, ResetSequence)
{
    frame();
    // Asking for the sequence also makes the renderer forget the active colour. Otherwise the 'x'
    // below, in the 0x07 already in use, would be sent without a colour.
    EXPECT_STREQ(scr_render_reset_sequence(), "\x1b[0m\x1b[?25h");
    // After the terminal was given back, colours are sent again.
    scr_setcell(1, 1, 'x', 0x07);
    std::string f = frame();
    EXPECT_NE(f.find("\x1b[0;37;40mx"), std::string::npos);
}

TEST_F(Render, NothingChangedIsCheap)
{
    busy_screen(1);
    frame();
    char buf[16];
    for (int i = 0; i < 1000000; ++i)
        ASSERT_EQ(scr_render_frame(buf, sizeof buf), 0u);
    // With nothing to draw, a null buffer and a capacity of 0 both just give 0.
    EXPECT_EQ(scr_render_frame(nullptr, 100), 0u);
    EXPECT_EQ(scr_render_frame(buf, 0), 0u);
}

}  // namespace
