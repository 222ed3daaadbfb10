// The 80x25 screen model: a table of console behaviours, the edges of every
// call, and golden dumps of whole screens (tests/golden/screen_*.txt).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "golden.h"
#include "screen_view.h"
#include "test_files.h"

namespace {

// Fills the screen with a pattern that shows whether a row or column moved:
// row y, column x holds 'A' + (y - 1) at column 1 and the column's last digit.
void pattern()
{
    // The digit repeats every ten columns, so column 10 holds '0' and columns 11 and 21 both hold
    // '1'. Row 25 starts with 'Y'. Only sideways moves by a multiple of ten could hide in the
    // digits, and column 1 gives the row away.
    for (int y = 1; y <= SCR_ROWS; ++y)
        for (int x = 1; x <= SCR_COLS; ++x)
            scr_setcell(x, y, x == 1 ? (uint8_t)('A' + y - 1) : (uint8_t)('0' + x % 10), 0x07);
}

// Row and column are 1-based screen positions, even when the case sets a window. With a window at
// column 11, row 6, scr_gotoxy(2, 3) lands on column 11 + 2 - 1 = 12, row 6 + 3 - 1 = 8. The
// length of text sets how many cells are compared, so trailing spaces assert that the cells after
// the text are blank.
struct text_at {
    int row, col;
    const char *text;
};

// One row of the table in CaseTable. Each run starts from a fresh scr_init, so a case must not
// lean on the one before it. An empty expect list means that just the cursor is checked.
struct screen_case {
    const char *name;
    std::function<void()> run;
    int wherex, wherey;           // window-relative cursor after run
    std::vector<text_at> expect;  // screen text after run
};

class Screen : public ::testing::Test {
protected:
    // The screen is global state that outlives a test, so every test of this fixture starts by
    // resetting it. The ScreenBulk and ScreenEcho tests do not use the fixture and call scr_init
    // themselves.
    void SetUp() override { scr_init(); }
};

TEST_F(Screen, InitIsBlankScreen)
{
    scr_init();
    for (int y = 1; y <= SCR_ROWS; ++y)
        for (int x = 1; x <= SCR_COLS; ++x) {
            // scr_row counts rows from 0 and its result is indexed from column 0, while the calls
            // that take coordinates count from 1. Hence the - 1 on both here and in the tests
            // below.
            ASSERT_EQ(scr_row(y - 1)[x - 1].ch, ' ');
            ASSERT_EQ(scr_row(y - 1)[x - 1].attr, 0x07);
        }
    scr_text_info ti;
    scr_gettextinfo(&ti);
    EXPECT_EQ(ti.winleft, 1);
    EXPECT_EQ(ti.wintop, 1);
    EXPECT_EQ(ti.winright, 80);
    EXPECT_EQ(ti.winbottom, 25);
    EXPECT_EQ(ti.attribute, 0x07);
    EXPECT_EQ(ti.normattr, 0x07);
    EXPECT_EQ(ti.currmode, 3);
    EXPECT_EQ(ti.screenheight, 25);
    EXPECT_EQ(ti.screenwidth, 80);
    EXPECT_EQ(ti.curx, 1);
    EXPECT_EQ(ti.cury, 1);
    EXPECT_EQ(scr_bells, 0);
}

TEST_F(Screen, CaseTable)
{
    // clang-format off
    const std::vector<screen_case> cases = {
        {"plain text advances", [] { scr_puts("Hello"); }, 6, 1, {{1, 1, "Hello "}}},
        {"bell draws nothing, counts", [] { scr_puts("a\ab\a"); }, 3, 1, {{1, 1, "ab "}}},
        {"backspace moves left, erases nothing", [] { scr_puts("abc\b\bX"); }, 3, 1, {{1, 1, "aXc"}}},
        {"backspace stops at the left edge", [] { scr_puts("\b\b\bZ"); }, 2, 1, {{1, 1, "Z "}}},
        {"line feed: down, no carriage return", [] { scr_puts("ab\ncd"); }, 5, 2,
         {{1, 1, "ab    "}, {2, 1, "  cd  "}}},
        {"carriage return to the left edge", [] { scr_puts("abcd\rXY"); }, 3, 1, {{1, 1, "XYcd"}}},
        {"CR LF", [] { scr_puts("one\r\ntwo"); }, 4, 2, {{1, 1, "one"}, {2, 1, "two"}}},
        {"NUL, ESC and FFh are drawn as cells", [] { scr_putch(0); scr_putch(0x1B); scr_putch(0xFF); }, 4, 1,
         {{1, 4, " "}}},  // (their cells: ControlBytesOtherThanTheFourAreCells)
        {"wrap right after the last column",
         [] { scr_gotoxy(79, 1); scr_puts("xy"); }, 1, 2, {{1, 79, "xy"}, {2, 1, " "}}},
        {"wrap then text on the next row",
         [] { scr_gotoxy(80, 3); scr_puts("abc"); }, 3, 4, {{3, 80, "a"}, {4, 1, "bc "}}},
        {"bottom-right cell scrolls at once",
         [] { scr_puts("top"); scr_gotoxy(80, 25); scr_putch('Z'); }, 1, 25,
         {{24, 80, "Z"}, {25, 1, " "}, {1, 1, "   "}}},
        {"line feed on the bottom row scrolls",
         [] { scr_puts("first\r\nsecond"); scr_gotoxy(1, 25); scr_puts("last\n"); }, 5, 25,
         {{1, 1, "second"}, {24, 1, "last"}, {25, 1, "     "}}},
        {"gotoxy outside the window leaves the cursor",
         [] {
             // Park the cursor at a known place first. The calls after it are each off the screen
             // on at least one axis, and an implementation that clamped instead of ignoring them
             // would end somewhere other than 5, 6.
             scr_gotoxy(5, 6);
             scr_gotoxy(0, 3); scr_gotoxy(81, 3); scr_gotoxy(3, 0); scr_gotoxy(3, 26);
             // The extreme values catch a range check made after adding the window's origin, where
             // the sum could overflow.
             scr_gotoxy(INT_MIN, INT_MAX); scr_gotoxy(-1, -1);
         },
         5, 6, {}},
        {"gotoxy is window-relative",
         [] { scr_window(11, 6, 30, 10); scr_gotoxy(2, 3); scr_putch('W'); }, 3, 3, {{8, 12, "W"}}},
        {"gotoxy past the window's size is ignored",
         [] { scr_window(11, 6, 30, 10); scr_gotoxy(3, 2); scr_gotoxy(21, 1); scr_gotoxy(1, 6); }, 3, 2, {}},
        {"wrap at the window's right edge",
         [] { scr_window(11, 6, 15, 10); scr_puts("abcdefg"); }, 3, 2,
         {{6, 11, "abcde"}, {7, 11, "fg "}, {6, 16, " "}, {7, 10, " "}}},
        {"backspace stops at the window's left edge",
         [] { scr_window(11, 6, 15, 10); scr_puts("ab\b\b\b\bX"); }, 2, 1, {{6, 10, " Xb"}}},
        {"carriage return goes to the window's left edge",
         [] { scr_window(11, 6, 15, 10); scr_puts("abc\rZ"); }, 2, 1, {{6, 11, "Zbc"}}},
        {"window whose corners are wrong is ignored",
         [] {
             // An accepted window moves the cursor to its top left corner, so finding it still at
             // 7, 7 after all the calls shows that none of them took effect.
             scr_gotoxy(7, 7);
             scr_window(0, 1, 10, 10); scr_window(1, 0, 10, 10); scr_window(1, 1, 81, 10);
             // The last two calls here have the corners crossed by just one: right 9 against left
             // 10, then bottom 9 against top 10.
             scr_window(1, 1, 10, 26); scr_window(10, 1, 9, 10); scr_window(1, 10, 10, 9);
             scr_window(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
         },
         7, 7, {}},
        // The wrap is immediate, so a character written in the last cell of a
        // window's bottom row scrolls at once: a one-cell window stays blank.
        {"window of one cell",
         [] { scr_window(40, 12, 40, 12); scr_puts("abc"); }, 1, 1, {{12, 39, "   "}}},
    };
    // clang-format on
    for (const screen_case &c : cases) {
        // The checks below are EXPECTs, so the loop goes on after a failure; the trace tells which
        // case it came from.
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so the reset between cases has to be made here.
        scr_init();
        c.run();
        EXPECT_EQ(scr_wherex(), c.wherex);
        EXPECT_EQ(scr_wherey(), c.wherey);
        for (const text_at &t : c.expect) {
            EXPECT_EQ(row_text(t.row, t.col, (int)strlen(t.text)), t.text) << "row " << t.row << " col " << t.col;
        }
    }
}

TEST_F(Screen, ControlBytesOtherThanTheFourAreCells)
{
    for (int b = 0; b < 256; ++b) {
        // These four are bell, backspace, line feed and carriage return, the bytes that act
        // instead of filling a cell.
        if (b == 7 || b == 8 || b == 10 || b == 13)
            continue;
        scr_init();
        // An attribute other than the 0x07 of a blank screen proves the cell was written even for
        // byte 0x20, whose character is the same as the blank that was there.
        scr_textattr(0x1E);
        scr_putch((uint8_t)b);
        ASSERT_EQ(scr_row(0)[0].ch, b);
        ASSERT_EQ(scr_row(0)[0].attr, 0x1E);
        ASSERT_EQ(scr_wherex(), 2);
    }
    scr_init();
    // The loop above skips byte 7, so the bell is checked here: scr_init puts the count back to 0,
    // and three bells raise it to 3 without moving the cursor or touching a cell.
    scr_puts("\a\a\a");
    EXPECT_EQ(scr_bells, 3);
    EXPECT_EQ(scr_wherex(), 1);
    EXPECT_EQ(scr_row(0)[0].ch, ' ');
}

TEST_F(Screen, ScrollInsideAWindowLeavesTheRestAlone)
{
    pattern();
    // Taken before the window is set, so the comparison at the end covers the effect of the
    // window, the text and the scroll together.
    std::string before = dump();
    scr_window(21, 6, 40, 9);  // 20 columns, 4 rows
    scr_textattr(0x1F);
    for (int i = 0; i < 4; ++i) {
        // The fourth row gets no CR LF: it sits on the window's bottom row, where a line feed
        // would already scroll and spoil the count of one scroll below.
        scr_puts("row");
        scr_putch((uint8_t)('0' + i));
        if (i < 3)
            scr_puts("\r\n");
    }
    // Rows 6..9 of the window hold row0..row3; one more line feed scrolls.
    scr_puts("\n");
    // "row3" leaves the cursor at column 5. The line feed keeps the column, and on the bottom row
    // it moves the text up rather than the cursor down, so the row stays 4.
    EXPECT_EQ(scr_wherex(), 5);
    EXPECT_EQ(scr_wherey(), 4);
    // Each row moved up one, the pattern after the text with it.
    EXPECT_EQ(row_text(6, 21, 20), "row15678901234567890");
    // Four letters cover columns 21 to 24; the remaining 16 cells still show the pattern from
    // column 25, digit 5, to column 40, digit 0.
    EXPECT_EQ(row_text(7, 21, 20), "row25678901234567890");
    EXPECT_EQ(row_text(8, 21, 20), "row35678901234567890");
    EXPECT_EQ(row_text(9, 21, 20), std::string(20, ' '));
    EXPECT_EQ(attr_at(21, 9), 0x1F);  // new row in the current attribute
    EXPECT_EQ(attr_at(40, 9), 0x1F);
    // Everything outside the window is as before, cell by cell.
    std::string after = dump();
    for (int y = 1; y <= SCR_ROWS; ++y)
        for (int x = 1; x <= SCR_COLS; ++x) {
            if (y >= 6 && y <= 9 && x >= 21 && x <= 40)
                continue;
            // A dump has one character per cell plus a newline after each row, so a row takes 81
            // characters: column 1 of row 2 is at index 81.
            size_t i = (size_t)(y - 1) * (SCR_COLS + 1) + (x - 1);
            ASSERT_EQ(after[i], before[i]) << "x " << x << " y " << y;
            // The dump carries no attributes, so they need a check of their own.
            ASSERT_EQ(attr_at(x, y), 0x07);
        }
}

TEST_F(Screen, WrapAtTheWindowBottomRightScrollsTheWindow)
{
    pattern();
    scr_window(61, 21, 65, 22);  // 5 x 2
    // The wrap happens as soon as a row's last cell is filled. The 'e' moves the cursor to row 2,
    // and the 'j' in the last cell scrolls at once, leaving "fghij" on the first row and the
    // cursor at the start of a blank second row.
    scr_puts("abcdefghij");      // fills both rows exactly: scrolls once
    EXPECT_EQ(row_text(21, 61, 5), "fghij");
    EXPECT_EQ(row_text(22, 61, 5), "     ");
    EXPECT_EQ(scr_wherex(), 1);
    EXPECT_EQ(scr_wherey(), 2);
    // The neighbours of the window: columns 60 and 66 of its first row, and the row just below it,
    // still hold the digits of the pattern.
    EXPECT_EQ(row_text(21, 60, 1), "0");
    EXPECT_EQ(row_text(21, 66, 1), "6");
    EXPECT_EQ(row_text(23, 61, 5), "12345");
}

TEST_F(Screen, ClrscrClearsOnlyTheWindow)
{
    pattern();
    scr_window(5, 3, 8, 4);
    scr_textattr(0x4E);
    // Moves the cursor away from 1, 1, so that the checks after scr_clrscr can tell that it was
    // sent back there.
    scr_puts("xx");
    scr_clrscr();
    EXPECT_EQ(scr_wherex(), 1);
    EXPECT_EQ(scr_wherey(), 1);
    // scr_wherex and scr_wherey count from the window's corner, scr_cursor_col and scr_cursor_row
    // from the screen's. The same cell is 1, 1 for the first pair and 5, 3 for the second.
    EXPECT_EQ(scr_cursor_col(), 5);
    EXPECT_EQ(scr_cursor_row(), 3);
    // Reads columns 4 to 9, one more than the window on each side: the four cells of columns 5 to
    // 8 are blank and the digits 4 and 9 survive.
    EXPECT_EQ(row_text(3, 4, 6), "4    9");
    EXPECT_EQ(row_text(4, 4, 6), "4    9");
    EXPECT_EQ(row_text(2, 4, 6), "456789");
    EXPECT_EQ(row_text(5, 4, 6), "456789");
    EXPECT_EQ(row_text(3, 1, 1), "C");
    // Clearing fills with the current attribute, not the default one. Two opposite corners of the
    // window show it, and the cell just right of it keeps 0x07.
    EXPECT_EQ(attr_at(5, 3), 0x4E);
    EXPECT_EQ(attr_at(8, 4), 0x4E);
    EXPECT_EQ(attr_at(9, 4), 0x07);
}

TEST_F(Screen, WindowPutsTheCursorTopLeftAndTextInfoFollows)
{
    scr_gotoxy(30, 10);
    scr_window(10, 5, 50, 20);
    scr_textattr(0x70);
    scr_gotoxy(4, 7);
    scr_text_info ti;
    scr_gettextinfo(&ti);
    EXPECT_EQ(ti.winleft, 10);
    EXPECT_EQ(ti.wintop, 5);
    EXPECT_EQ(ti.winright, 50);
    EXPECT_EQ(ti.winbottom, 20);
    EXPECT_EQ(ti.attribute, 0x70);
    EXPECT_EQ(ti.curx, 4);
    EXPECT_EQ(ti.cury, 7);
    // Window origin plus relative position minus 1: 10 + 4 - 1 = 13 across and 5 + 7 - 1 = 11
    // down.
    EXPECT_EQ(scr_cursor_col(), 13);
    EXPECT_EQ(scr_cursor_row(), 11);
    // The cursor stands at 4, 7, which does not exist in this 2 x 2 window, so setting it has to
    // move the cursor home.
    scr_window(2, 2, 3, 3);
    EXPECT_EQ(scr_wherex(), 1);
    EXPECT_EQ(scr_wherey(), 1);
    EXPECT_EQ(scr_cursor_col(), 2);
    EXPECT_EQ(scr_cursor_row(), 2);
}

TEST_F(Screen, GettextPuttextRoundTrip)
{
    pattern();
    // A character and an attribute the pattern does not use at this place. The attribute matters
    // because comparing dumps would not notice that it was lost.
    scr_setcell(10, 5, 'Q', 0x9C);
    // Two bytes per cell, character then attribute, row after row. A row of 8 columns takes 16
    // bytes, which is why row 6 starts at buf[16].
    uint8_t buf[2 * 8 * 4];
    ASSERT_EQ(scr_gettext(10, 5, 17, 8, buf), 1);
    EXPECT_EQ(buf[0], 'Q');
    EXPECT_EQ(buf[1], 0x9C);
    EXPECT_EQ(buf[2], '1');   // column 11
    EXPECT_EQ(buf[16], '0');  // row 6, column 10
    std::string saved = dump();
    // The window is used just to wipe the rectangle. It is still set when scr_puttext restores the
    // block, which shows that the block calls take screen coordinates and not window-relative
    // ones.
    scr_window(10, 5, 17, 8);
    scr_clrscr();
    EXPECT_NE(dump(), saved);
    ASSERT_EQ(scr_puttext(10, 5, 17, 8, buf), 1);
    EXPECT_EQ(dump(), saved);
    EXPECT_EQ(attr_at(10, 5), 0x9C);

    // Whole screen.
    static uint8_t all[SCR_ROWS * SCR_COLS * 2];
    ASSERT_EQ(scr_gettext(1, 1, 80, 25, all), 1);
    // Blanks the whole screen and drops the window, so whatever the dump then matches must have
    // come from the buffer.
    scr_init();
    ASSERT_EQ(scr_puttext(1, 1, 80, 25, all), 1);
    EXPECT_EQ(dump(), saved);
    // puttext elsewhere: the rectangle goes to the new place.
    ASSERT_EQ(scr_puttext(71, 22, 78, 25, buf), 1);
    EXPECT_EQ(row_text(22, 71, 8), "Q1234567");
}

TEST_F(Screen, RectanglesOffTheScreenAreRefused)
{
    pattern();
    std::string saved = dump();
    // Filler that a refused scr_gettext must leave alone.
    uint8_t buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // Left, top, right, bottom. The list has sides one step off each edge of the screen, corners
    // crossed by one, and extreme values that would overflow if a width or height were computed
    // before the range checks.
    const int bad[][4] = {
        {0, 1, 1, 1}, {1, 0, 1, 1},       {80, 1, 81, 1},     {1, 25, 1, 26},   {2, 1, 1, 1},
        {1, 2, 1, 1}, {INT_MIN, 1, 1, 1}, {1, 1, INT_MAX, 1}, {-5, -5, -1, -1}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
    };
    for (const auto &r : bad) {
        EXPECT_EQ(scr_gettext(r[0], r[1], r[2], r[3], buf), 0);
        EXPECT_EQ(scr_puttext(r[0], r[1], r[2], r[3], buf), 0);
        EXPECT_EQ(scr_movetext(r[0], r[1], r[2], r[3], 1, 1), 0);
    }
    EXPECT_EQ(buf[0], 0xAA);
    // The rectangle is legal here, so the refusal is due to the null buffer alone.
    EXPECT_EQ(scr_gettext(1, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(scr_puttext(1, 1, 1, 1, nullptr), 0);
    // Destination not inside the screen.
    EXPECT_EQ(scr_movetext(1, 1, 10, 10, 72, 1), 0);
    // A 10 x 10 block placed at row 17 would end on row 17 + 9 = 26. In the same way column 72
    // would end on 81, while 71 and 16, the legal limits tried below, end exactly on 80 and 25.
    EXPECT_EQ(scr_movetext(1, 1, 10, 10, 1, 17), 0);
    EXPECT_EQ(scr_movetext(1, 1, 10, 10, 0, 1), 0);
    EXPECT_EQ(scr_movetext(1, 1, 10, 10, INT_MAX, INT_MAX), 0);
    EXPECT_EQ(scr_movetext(1, 1, 10, 10, INT_MIN, INT_MIN), 0);
    // Has to come before the legal moves below, which change the screen.
    EXPECT_EQ(dump(), saved);
    // The largest legal ones.
    EXPECT_EQ(scr_movetext(1, 1, 10, 10, 71, 16), 1);
    EXPECT_EQ(scr_movetext(1, 1, 80, 25, 1, 1), 1);
}

TEST_F(Screen, MovetextOverlapping)
{
    // Reference: copy through a separate buffer.
    auto check = [](int l, int t, int r, int b, int dl, int dt) {
        scr_init();
        // The character alone repeats: column 4 of row 1 and column 1 of row 2 both hold 7. Their
        // attributes are 29 and 9, so the pair still tells a cell copied from the wrong place.
        for (int y = 1; y <= SCR_ROWS; ++y)
            for (int x = 1; x <= SCR_COLS; ++x)
                scr_setcell(x, y, (uint8_t)(x + y * 3), (uint8_t)(x * 7 + y));
        scr_cell expect[SCR_ROWS][SCR_COLS];
        for (int y = 0; y < SCR_ROWS; ++y)
            memcpy(expect[y], scr_row(y), sizeof expect[y]);
        // Reads the source from the screen, which has not been moved yet, and writes to the copy,
        // so overlap cannot disturb the reference. For the first check, column 10 of row 5 goes to
        // expect[3][9], which is column 10 of row 4.
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x)
                expect[dt + y - t - 1][dl + x - l - 1] = scr_row(y - 1)[x - 1];
        // A failed ASSERT leaves the lambda but not the test, so the remaining checks still run.
        ASSERT_EQ(scr_movetext(l, t, r, b, dl, dt), 1);
        for (int y = 0; y < SCR_ROWS; ++y)
            for (int x = 0; x < SCR_COLS; ++x) {
                // The whole screen is compared, not just the destination: source cells that the
                // move does not cover must keep their contents.
                ASSERT_EQ(scr_row(y)[x].ch, expect[y][x].ch) << l << "," << t << "->" << dl << "," << dt;
                ASSERT_EQ(scr_row(y)[x].attr, expect[y][x].attr);
            }
    };
    // An in-place copy has to pick its order by direction: going up, rows must be taken from the
    // top; going down, from the bottom; and likewise for columns. A wrong order would read cells
    // it had already overwritten, hence a check for every direction.
    check(10, 5, 30, 15, 10, 4);  // up one row
    check(10, 5, 30, 15, 10, 6);  // down one row
    check(10, 5, 30, 15, 9, 5);   // left
    check(10, 5, 30, 15, 11, 5);  // right
    check(10, 5, 30, 15, 12, 8);  // down and right
    check(10, 5, 30, 15, 5, 2);   // up and left
    check(10, 5, 30, 15, 15, 3);  // up and right
    check(10, 5, 30, 15, 3, 9);   // down and left
    check(1, 1, 80, 25, 1, 1);    // onto itself
    // The bottom row is not part of the destination and keeps its old text, so it then appears
    // twice.
    check(1, 2, 80, 25, 1, 1);    // the whole screen up a row
    check(1, 1, 80, 24, 1, 2);    // the whole screen down a row
}

TEST_F(Screen, MovetextAndPuttextDoNotMoveTheCursor)
{
    scr_gotoxy(12, 13);
    uint8_t buf[4] = {'a', 7, 'b', 7};
    scr_puttext(1, 1, 2, 1, buf);
    scr_movetext(1, 1, 2, 1, 5, 5);
    scr_setcell(40, 20, 'c', 7);
    EXPECT_EQ(scr_wherex(), 12);
    EXPECT_EQ(scr_wherey(), 13);
    // Shows that the copy and the move did happen, so the cursor did not stay put merely because
    // the calls were refused.
    EXPECT_EQ(row_text(5, 5, 2), "ab");
}

TEST_F(Screen, SetcellOffTheScreenIsIgnored)
{
    std::string saved = dump();
    // A call that is ignored must not count as a change either, so the generation is compared
    // along with the cells.
    uint32_t gen = scr_generation;
    const int bad[][2] = {{0, 1}, {1, 0}, {81, 1}, {1, 26}, {-1, -1}, {INT_MIN, INT_MIN}, {INT_MAX, 1}};
    for (const auto &p : bad)
        scr_setcell(p[0], p[1], 'X', 0x4F);
    EXPECT_EQ(dump(), saved);
    EXPECT_EQ(scr_generation, gen);
    // The two opposite corners are the extreme legal positions. Writing the bottom right one with
    // scr_setcell does not wrap or scroll, unlike scr_putch there.
    scr_setcell(80, 25, 'X', 0x4F);
    scr_setcell(1, 1, 'Y', 0x1F);
    EXPECT_EQ(scr_row(24)[79].ch, 'X');
    EXPECT_EQ(scr_row(24)[79].attr, 0x4F);
    EXPECT_EQ(scr_row(0)[0].ch, 'Y');
    EXPECT_EQ(scr_wherex(), 1);
}

TEST_F(Screen, GenerationMovesOnEveryChange)
{
    // Tests that the counter differs afterwards, not by how much, so one call may count for
    // several changes.
    auto moves = [](const char *what, const std::function<void()> &f) {
        uint32_t g = scr_generation;
        f();
        EXPECT_NE(scr_generation, g) << what;
    };
    moves("putch", [] { scr_putch('a'); });
    // A bell alters neither a cell nor the cursor, yet it counts as a change.
    moves("bell", [] { scr_putch(7); });
    moves("line feed", [] { scr_putch(10); });
    moves("carriage return", [] { scr_putch(13); });
    moves("backspace", [] {
        scr_puts("ab");
        scr_putch(8);
    });
    moves("gotoxy", [] { scr_gotoxy(10, 10); });
    moves("clrscr", [] { scr_clrscr(); });
    moves("window", [] { scr_window(2, 2, 10, 10); });
    moves("setcell", [] { scr_setcell(1, 1, 'z', 7); });
    moves("puttext", [] {
        uint8_t b[2] = {'q', 7};
        scr_puttext(1, 1, 1, 1, b);
    });
    moves("movetext", [] { scr_movetext(1, 1, 1, 1, 2, 2); });
    // A reset counts as a change too: the counter may not come out of scr_init with the value it
    // had before.
    moves("init", [] { scr_init(); });
}

TEST_F(Screen, DumpFormat)
{
    scr_setcell(1, 1, 'A', 7);
    // The next three bytes lie outside the printable ASCII range and are dumped as '.'. The '~' is
    // the last character that is printed as itself.
    scr_setcell(2, 1, 0x1F, 7);
    scr_setcell(3, 1, 0x7F, 7);
    scr_setcell(4, 1, 0xB3, 7);
    scr_setcell(5, 1, '~', 7);
    scr_setcell(80, 25, '#', 7);
    char buf[SCR_DUMP_SIZE];
    // Filled first, so that the NUL found by strlen is one that scr_dump wrote.
    memset(buf, 'x', sizeof buf);
    scr_dump(buf);
    // SCR_DUMP_SIZE includes the terminating NUL, so the text is one shorter.
    EXPECT_EQ(strlen(buf), (size_t)SCR_DUMP_SIZE - 1);
    std::string s(buf);
    EXPECT_EQ(s.substr(0, 6), "A...~ ");
    EXPECT_EQ(s[80], '\n');
    EXPECT_EQ(s.substr(s.size() - 2), "#\n");
}

TEST_F(Screen, RandomOperationsStayInBounds)
{
    // Whatever the arguments, the window and the cursor stay valid (ASan
    // watches the arrays).
    uint32_t seed = 12345;
    // The seed is fixed, so a run can be repeated, and unsigned arithmetic wraps without overflow.
    // Shifting right by 8 leaves 24 bits, so the result is not negative and the % below gives 0 or
    // more.
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (int)(seed >> 8);
    };
    // One call in five gives -5 to 84, around the edges of the screen; one gives INT_MIN or just
    // above, one INT_MAX or just below; two give 0 to 29, which keeps legal windows and rectangles
    // turning up.
    auto arg = [&]() {
        switch (rnd() % 5) {
        case 0: return rnd() % 90 - 5;
        case 1: return INT_MIN + rnd() % 3;
        case 2: return INT_MAX - rnd() % 3;
        default: return rnd() % 30;
        }
    };
    // Holds a full screen, the largest rectangle that scr_gettext accepts, so no legal call can
    // run past it.
    static uint8_t buf[SCR_ROWS * SCR_COLS * 2];
    for (int i = 0; i < 200000; ++i) {
        switch (rnd() % 10) {
        // C++ does not fix the order in which arguments are evaluated, so the same seed may give
        // different calls on another compiler. The checks below hold for any arguments and do not
        // depend on it.
        case 0: scr_window(arg(), arg(), arg(), arg()); break;
        case 1: scr_gotoxy(arg(), arg()); break;
        case 2: scr_setcell(arg(), arg(), (uint8_t)rnd(), (uint8_t)rnd()); break;
        case 3: scr_gettext(arg(), arg(), arg(), arg(), buf); break;
        case 4: scr_puttext(arg(), arg(), arg(), arg(), buf); break;
        case 5: scr_movetext(arg(), arg(), arg(), arg(), arg(), arg()); break;
        case 6:
            if (rnd() % 50 == 0)
                scr_clrscr();
            break;
        case 7: scr_textattr((uint8_t)rnd()); break;
        default: scr_putch((uint8_t)rnd()); break;
        }
        scr_text_info ti;
        scr_gettextinfo(&ti);
        ASSERT_GE(ti.winleft, 1);
        ASSERT_LE(ti.winleft, ti.winright);
        ASSERT_LE(ti.winright, 80);
        ASSERT_GE(ti.wintop, 1);
        ASSERT_LE(ti.wintop, ti.winbottom);
        ASSERT_LE(ti.winbottom, 25);
        ASSERT_GE(ti.curx, 1);
        // Both edges belong to the window, so its width is right - left + 1 and the cursor may
        // stand on the last column but not past it.
        ASSERT_LE(ti.curx, ti.winright - ti.winleft + 1);
        ASSERT_GE(ti.cury, 1);
        ASSERT_LE(ti.cury, ti.winbottom - ti.wintop + 1);
    }
}

// ---- Golden dumps ----------------------------------------------------------

void expect_golden(const std::string &name)
{
    // Golden files hold characters only; a wrong attribute has to be caught by the other tests.
    compare_golden(name, dump());
}

// Text outside a window, a frame drawn with setcell, text in the window
// wrapping and scrolling; rows and columns outside the window stay put.
TEST_F(Screen, GoldenWindowScroll)
{
    for (int y = 1; y <= SCR_ROWS; ++y) {
        char line[16];
        snprintf(line, sizeof line, "row %02d", y);
        // Every label is placed with scr_gotoxy rather than a line end, since a line feed on row
        // 25 would scroll the labels away.
        scr_gotoxy(1, y);
        scr_puts(line);
        scr_gotoxy(75, y);
        // Skips "row " and writes just the two digits, in columns 75 and 76.
        scr_puts(line + 4);
    }
    for (int x = 29; x <= 52; ++x) {
        scr_setcell(x, 7, '-', 7);
        scr_setcell(x, 13, '-', 7);
    }
    for (int y = 8; y <= 12; ++y) {
        scr_setcell(29, y, '|', 7);
        scr_setcell(52, y, '|', 7);
    }
    scr_window(30, 8, 51, 12);  // 22 x 5
    scr_clrscr();
    // The sentence has 44 characters, exactly two rows of 22. The wrap has already put the cursor
    // on the third row when the CR LF arrives, so that row stays blank and the next line starts on
    // the fourth.
    scr_puts("The quick brown fox jumps over the lazy dog.\r\n");
    scr_puts("Line two\r\nLine three\r\nLine four\r\nLine five\r\n");
    // The tab is drawn as a cell, since it is not one of the four control bytes. After "back", two
    // backspaces stand on the 'c', and "k." overwrites the last two letters, leaving "bak.".
    scr_puts("Bell\a, tab\there, back\b\bk.");
    expect_golden("screen_window_scroll.txt");
}

// The control bytes: CR, LF, BS draw nothing; bell counts; NUL, ESC, DEL and
// the upper half are cells (dumped as '.').
TEST_F(Screen, GoldenControls)
{
    // The line feed keeps column 10, so "goes down" starts there. After the carriage return, "CR
    // back" fills columns 1 to 7 of the same row, which reads "CR back  goes down".
    scr_puts("Line feed\ngoes down\rCR back\r\n");
    scr_puts("abc\b\b\bXY\r\n");
    // An array, since scr_puts would stop at the 0. The bytes 0x1B, '[', '2', 'J' form a
    // clear-screen sequence on an ANSI terminal; here they must come out as plain cells.
    const uint8_t raw[] = {'[', 0, 0x1B, '[', '2', 'J', 0x7F, 0x9B, 0xB3, 0xFF, ']', '\r', '\n'};
    for (uint8_t b : raw)
        scr_putch(b);
    // A terminal would take this as a window title. The model draws the text, and the '\a' that
    // would end the title rings the one bell expected below.
    scr_puts("\x1b]0;title\a|\r\n");
    scr_gotoxy(70, 5);
    // Columns 70 to 80 take 11 characters, "wraps here ", and "and on" continues at column 1 of
    // row 6.
    scr_puts("wraps here and on");
    scr_gotoxy(1, 25);
    scr_puts("bottom line\r\n");  // scrolls the whole screen once
    EXPECT_EQ(scr_bells, 1);
    expect_golden("screen_controls.txt");
}

// gettext/puttext and movetext over overlapping blocks.
TEST_F(Screen, GoldenBlocks)
{
    const char *art[] = {"+------+", "|ABCDEF|", "|GHIJKL|", "+------+"};
    for (int i = 0; i < 4; ++i) {
        scr_gotoxy(3, 2 + i);
        scr_puts(art[i]);
    }
    uint8_t buf[8 * 4 * 2];
    ASSERT_EQ(scr_gettext(3, 2, 10, 5, buf), 1);
    ASSERT_EQ(scr_puttext(20, 2, 27, 5, buf), 1);  // a copy
    ASSERT_EQ(scr_puttext(40, 2, 47, 5, buf), 1);
    // The target covers columns 42 to 49 of rows 3 to 6. Row 2 and columns 40 and 41 of the old
    // block are outside it and stay on the screen.
    ASSERT_EQ(scr_movetext(40, 2, 47, 5, 42, 3), 1);  // down-right over itself
    ASSERT_EQ(scr_puttext(60, 10, 67, 13, buf), 1);
    ASSERT_EQ(scr_movetext(60, 10, 67, 13, 57, 8), 1);  // up-left over itself
    ASSERT_EQ(scr_puttext(73, 22, 80, 25, buf), 1);     // bottom-right corner
    expect_golden("screen_blocks.txt");
}

}  // namespace

// The bulk write and the row rotation of full-width scrolls must give
// exactly what byte-by-byte output gives, in any window.
TEST(ScreenBulk, WriteMatchesPutchInAnyWindow)
{
    // The whole screen, a full-width window with rows below it that must not move, an inner one,
    // one of two rows, and a single column at the right edge where every drawn byte wraps.
    struct window {
        int l, t, r, b;
    } windows[] = {{1, 1, 80, 25}, {1, 1, 80, 23}, {5, 3, 40, 10}, {1, 20, 80, 21}, {80, 1, 80, 25}};
    // Unlike a dump, the raw bytes of the cells include the attributes. The cursor is added so
    // that two equal screens with different cursors do not match.
    auto snapshot = [] {
        std::string s;
        for (int y = 0; y < SCR_ROWS; ++y)
            s.append(reinterpret_cast<const char *>(scr_row(y)), SCR_COLS * sizeof(scr_cell));
        s += std::to_string(scr_wherex()) + "," + std::to_string(scr_wherey());
        return s;
    };
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
    for (const window &w : windows) {
        std::string text;
        for (int i = 0; i < 5000; ++i) {
            int r = next() % 20;
            // One byte in twenty each is a line feed, a carriage return or a backspace. The rest
            // run from 0x20 to 0xE7, so no control byte gets in by chance.
            text += r == 0 ? '\n' : r == 1 ? '\r' : r == 2 ? '\b' : static_cast<char>(' ' + next() % 200);
        }
        scr_init();
        scr_window(w.l, w.t, w.r, w.b);
        for (char ch : text)
            scr_putch(static_cast<uint8_t>(ch));
        std::string one_by_one = snapshot();
        scr_init();
        scr_window(w.l, w.t, w.r, w.b);
        for (size_t i = 0; i < text.size();) {
            // Pieces of 1 to 300 bytes, cut at the end of the text, so the joins between writes
            // fall in the middle of lines and next to control bytes.
            size_t n = std::min<size_t>(1 + next() % 300, text.size() - i);
            scr_write(reinterpret_cast<const uint8_t *>(text.data() + i), static_cast<int>(n));
            i += n;
        }
        EXPECT_EQ(snapshot(), one_by_one) << w.l << "," << w.t << "," << w.r << "," << w.b;
    }
}

// The run path against byte-by-byte output where they could part: runs
// around the vector widths, ending at a window's right edge or one short of
// it, control bytes inside and at the ends of a vector, every byte value,
// narrow windows and windows touching column 80, bells counted, the
// attribute changing between writes. Each piece is a buffer of its own
// size, so a read past its end shows under ASan.
TEST(ScreenBulk, RunsMatchPutchAtEveryEdge)
{
    // Widths of 8, 15, 16, 17 and 32 sit at or beside the vector widths, next to the one-cell,
    // one-column and nearly full-width windows.
    struct window {
        int l, t, r, b;
    } windows[] = {
        {1, 1, 80, 25}, {1, 1, 80, 23}, {1, 24, 80, 25}, {80, 1, 80, 25}, {1, 1, 1, 1},     {3, 2, 10, 6},
        {3, 2, 17, 6},  {3, 2, 18, 6},  {65, 5, 80, 9},  {64, 5, 80, 9},  {40, 10, 71, 10}, {2, 1, 79, 25},
    };
    struct state {
        std::string cells;
        int x, y, bells;
    };
    auto now = [] {
        std::string s;
        for (int y = 0; y < SCR_ROWS; ++y)
            s.append(reinterpret_cast<const char *>(scr_row(y)), SCR_COLS * sizeof(scr_cell));
        return state{s, scr_wherex(), scr_wherey(), scr_bells};
    };
    uint32_t seed = 2024;
    // Gives 0 to n - 1; n must not be 0.
    auto next = [&](uint32_t n) { return seed = seed * 1103515245u + 12345u, (seed >> 8) % n; };
    const uint8_t controls[] = {7, 8, 10, 13};
    // May return an empty piece: kind 2 can draw a length of 0, and so can kind 0 in a window one
    // column wide, where the length is 1 + 0 - 1.
    auto piece = [&](int width) {
        std::vector<uint8_t> p;
        int kind = static_cast<int>(next(4));
        if (kind == 0) {  // a run of glyphs of a length near a vector's or the window's
            const int lengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 79, 80, 81};
            int n = next(2) ? lengths[next(16)] : width + static_cast<int>(next(3)) - 1;
            for (int i = 0; i < n; ++i)
                p.push_back(static_cast<uint8_t>(' ' + next(95)));
        } else if (kind == 1) {  // a control byte at a chosen place in a vector
            int n = 1 + static_cast<int>(next(40)), at = static_cast<int>(next(static_cast<uint32_t>(n)));
            // The other bytes are 14 to 255, above the highest control byte, so the chosen one is
            // the only one in the piece.
            for (int i = 0; i < n; ++i)
                p.push_back(i == at ? controls[next(4)] : static_cast<uint8_t>(14 + next(242)));
        } else if (kind == 2) {  // any bytes, controls often
            int n = static_cast<int>(next(60));
            for (int i = 0; i < n; ++i)
                p.push_back(next(5) == 0 ? controls[next(4)] : static_cast<uint8_t>(next(256)));
        } else {  // a line as the kit writes them
            int n = static_cast<int>(next(static_cast<uint32_t>(width + 2)));
            for (int i = 0; i < n; ++i)
                p.push_back(static_cast<uint8_t>('A' + next(26)));
            p.push_back(13);
            p.push_back(10);
        }
        return p;
    };
    for (const window &w : windows) {
        SCOPED_TRACE(std::to_string(w.l) + "," + std::to_string(w.t) + "," + std::to_string(w.r) + "," +
                     std::to_string(w.b));
        for (int round = 0; round < 300; ++round) {
            scr_init();
            pattern();
            scr_window(w.l, w.t, w.r, w.b);
            scr_gotoxy(1 + static_cast<int>(next(static_cast<uint32_t>(w.r - w.l + 1))),
                       1 + static_cast<int>(next(static_cast<uint32_t>(w.b - w.t + 1))));
            // The two random arguments above may be evaluated in either order, so the position is
            // read back and the second pass uses this record instead of drawing again.
            state start = now();
            std::vector<std::vector<uint8_t>> pieces;
            std::vector<uint8_t> attrs;
            // Everything random is drawn before the first pass, so both passes play the same
            // pieces and attributes.
            for (int i = 0, n = 1 + static_cast<int>(next(8)); i < n; ++i) {
                pieces.push_back(piece(w.r - w.l + 1));
                attrs.push_back(static_cast<uint8_t>(next(256)));
            }
            // Byte by byte, noting after which pieces the model changed.
            std::vector<bool> moved;
            for (size_t i = 0; i < pieces.size(); ++i) {
                // Taken before scr_textattr, here and in the second pass alike, so both compare
                // the same span.
                uint32_t g = scr_generation;
                scr_textattr(attrs[i]);
                for (uint8_t b : pieces[i])
                    scr_putch(b);
                moved.push_back(scr_generation != g);
            }
            state one_by_one = now();
            // The same from the same start, a piece per scr_write.
            scr_init();
            pattern();
            scr_window(w.l, w.t, w.r, w.b);
            scr_gotoxy(start.x, start.y);
            for (size_t i = 0; i < pieces.size(); ++i) {
                uint32_t g = scr_generation;
                scr_textattr(attrs[i]);
                std::unique_ptr<uint8_t[]> own(new uint8_t[pieces[i].size() + 1]);
                // data() of an empty vector may be null, which memcpy does not allow even for a
                // length of 0.
                if (!pieces[i].empty())
                    memcpy(own.get(), pieces[i].data(), pieces[i].size());
                scr_write(own.get(), static_cast<int>(pieces[i].size()));
                // Whether the model changed must agree, not by how many steps: a bulk write need
                // not count once per byte.
                ASSERT_EQ(scr_generation != g, moved[i]) << "round " << round << " piece " << i;
            }
            state bulk = now();
            ASSERT_EQ(bulk.x, one_by_one.x) << "round " << round;
            ASSERT_EQ(bulk.y, one_by_one.y) << "round " << round;
            ASSERT_EQ(bulk.bells, one_by_one.bells) << "round " << round;
            // Compared inside ASSERT_TRUE so that a failure names the round rather than printing
            // two screens of raw bytes.
            ASSERT_TRUE(bulk.cells == one_by_one.cells) << "round " << round;
        }
    }
}

// scr_puts is the same as a putch of each byte up to the NUL.
TEST(ScreenBulk, PutsMatchesPutch)
{
    const char *texts[] = {"", "a", "line\r\n", "\a\b\b\n\r", "0123456789abcdef0123456789abcdefX\r\n\n\n"};
    for (const char *t : texts) {
        scr_init();
        scr_window(70, 20, 80, 25);
        // The window is 11 x 6, so this is its bottom row with three cells left. The 33 characters
        // of the longest text scroll after the third one and twice more, and its line feeds then
        // scroll again.
        scr_gotoxy(9, 6);
        for (const char *p = t; *p; ++p)
            scr_putch(static_cast<uint8_t>(*p));
        std::string expect = dump() + std::to_string(scr_wherex()) + std::to_string(scr_wherey());
        scr_init();
        scr_window(70, 20, 80, 25);
        scr_gotoxy(9, 6);
        scr_puts(t);
        EXPECT_EQ(dump() + std::to_string(scr_wherex()) + std::to_string(scr_wherey()), expect) << t;
    }
}

// The kit's echo log against scr_write of the same bytes: texts long
// enough for the skip (lines ending in CR LF, LF CR, LF alone, lines that
// wrap, bells and backspaces), starting on a full screen with the cursor
// high or low, in windows of every shape, the attribute changing and the
// cursor moved between pieces, more than the log holds, and about as
// many lines as the window's height twice, where the skip is at its edge.
// The bells of skipped text still count.
TEST(ScreenEcho, LogMatchesWrite)
{
    struct window {
        int l, t, r, b;
    } windows[] = {{1, 1, 80, 25}, {1, 1, 80, 23}, {5, 3, 40, 10}, {1, 25, 80, 25}, {80, 1, 80, 25}};
    struct state {
        std::string cells;
        int x, y, bells;
        bool operator==(const state &o) const { return cells == o.cells && x == o.x && y == o.y && bells == o.bells; }
    };
    auto now = [] {
        std::string s;
        for (int y = 0; y < SCR_ROWS; ++y)
            s.append(reinterpret_cast<const char *>(scr_row(y)), SCR_COLS * sizeof(scr_cell));
        return state{s, scr_wherex(), scr_wherey(), scr_bells};
    };
    uint32_t seed = 77;
    auto next = [&](uint32_t n) { return seed = seed * 1103515245u + 12345u, (seed >> 8) % n; };
    const char *const ends[] = {"\r\n", "\n\r", "\n", "\r\n\r"};
    for (const window &w : windows)
        for (int start_row : {1, 3, 99})
            for (int kind = 0; kind < 5 + 40; ++kind) {
                std::vector<std::vector<uint8_t>> pieces;
                size_t total = kind == 4 ? 3 * SCR_ECHO_LOG : 6000;
                // Kinds 0 to 4 are bounded by bytes, kinds 5 to 44 by lines: from the window's
                // height less one up to 39 more. For 25 rows that is 24 to 63 lines, passing
                // through twice the height. In the one-row window kind 5 makes no pieces at all,
                // which tests an empty log.
                size_t lines = kind < 5 ? SIZE_MAX : static_cast<size_t>(w.b - w.t) + static_cast<size_t>(kind - 5);
                for (size_t sum = 0; sum < total && pieces.size() < lines;) {
                    std::vector<uint8_t> p;
                    // Kind 1 makes lines of 100 to 199 bytes, longer than any window is wide, so
                    // each of them wraps.
                    int len = kind == 1 ? 100 + static_cast<int>(next(100))
                                        : static_cast<int>(next(kind < 5 ? 90 : 30));
                    for (int i = 0; i < len; ++i) {
                        uint32_t r = next(200);
                        p.push_back(kind == 2 && r < 3   ? 7
                                    : kind == 3 && r < 5 ? 8
                                                         : static_cast<uint8_t>(' ' + next(200)));
                    }
                    for (const char *e = ends[next(4)]; *e; ++e)
                        p.push_back(static_cast<uint8_t>(*e));
                    sum += p.size();
                    pieces.push_back(p);
                }
                // Run before both passes, so they start from the same cells, cursor, attribute and
                // bell count.
                auto setup = [&] {
                    scr_init();
                    pattern();
                    scr_window(w.l, w.t, w.r, w.b);
                    scr_gotoxy(2, start_row);
                    scr_textattr(0x1E);
                };
                auto play = [&](bool echo) {
                    uint32_t keep = seed;
                    // A fixed seed makes both passes change the attribute and move the cursor
                    // after the same pieces. The outer seed is put back afterwards, so the next
                    // round's pieces do not repeat.
                    seed = 5;
                    for (size_t i = 0; i < pieces.size(); ++i) {
                        const std::vector<uint8_t> &p = pieces[i];
                        if (echo)
                            scr_echo(p.data(), static_cast<int>(p.size()));
                        else
                            scr_write(p.data(), static_cast<int>(p.size()));
                        if (next(500) == 0)
                            scr_textattr(static_cast<uint8_t>(next(256)));
                        if (next(2000) == 0)
                            scr_gotoxy(1, 1);
                    }
                    seed = keep;
                };
                setup();
                play(false);
                state written = now();
                setup();
                play(true);
                state echoed = now();
                EXPECT_TRUE(echoed == written)
                    << "window " << w.l << "," << w.t << "," << w.r << "," << w.b << " row " << start_row << " kind "
                    << kind << ": cursor " << echoed.x << "," << echoed.y << " against " << written.x << ","
                    << written.y << ", bells " << echoed.bells << " against " << written.bells;
                // Taking the state has read the screen, and reading applies the log, so nothing
                // may be left in it.
                EXPECT_EQ(scr_echo_len, 0);
            }
}

// Every reader sees the log applied: the cursor, a row, the text info, a
// rectangle, the dump; and a call that changes the model comes after it.
TEST(ScreenEcho, ReadersSeeTheLogApplied)
{
    // Eight bytes without the terminating NUL. Once applied, "abc" is on row 1, "def" on row 2,
    // and the cursor is at column 4 of row 2, which the readers below check as 4 * 100 + 2 = 402.
    const uint8_t text[] = "abc\r\ndef";
    struct reader {
        const char *what;
        std::function<void()> read;
    } readers[] = {
        {"wherex", [] { EXPECT_EQ(scr_wherex(), 4); }},
        {"wherey", [] { EXPECT_EQ(scr_wherey(), 2); }},
        {"cursor", [] { EXPECT_EQ(scr_cursor_col() * 100 + scr_cursor_row(), 402); }},
        {"row", [] { EXPECT_EQ(scr_row(1)[0].ch, 'd'); }},
        {"sync",
         [] {
             // scr_rows is read directly, with no call in between that could apply the log, so
             // scr_sync has to come first.
             scr_sync();
             EXPECT_EQ(scr_rows[0][2].ch, 'c');
         }},
        {"textinfo",
         [] {
             scr_text_info i;
             scr_gettextinfo(&i);
             EXPECT_EQ(i.curx * 100 + i.cury, 402);
         }},
        {"gettext",
         [] {
             uint8_t b[2];
             ASSERT_EQ(scr_gettext(3, 2, 3, 2, b), 1);
             EXPECT_EQ(b[0], 'f');
         }},
        {"dump",
         [] {
             char d[SCR_DUMP_SIZE];
             scr_dump(d);
             EXPECT_EQ(std::string(d, 3), "abc");
         }},
        {"putch after",
         [] {
             // The '!' must land behind the logged "def", at index 3 of the second row; written
             // ahead of the log it would be at the top left.
             scr_putch('!');
             EXPECT_EQ(scr_row(1)[3].ch, '!');
         }},
        {"gotoxy after",
         [] {
             scr_gotoxy(1, 1);
             scr_putch('X');
             EXPECT_EQ(scr_row(0)[0].ch, 'X');
             // The 'd' on row 2 shows that moving the cursor applied the log and did not drop it.
             EXPECT_EQ(scr_row(1)[0].ch, 'd');
         }},
        {"attribute after",
         [] {
             scr_textattr(0x4F);
             scr_putch('!');
             // Logged bytes keep the attribute that was current when they were echoed; only the
             // '!' written after the change gets the new one.
             EXPECT_EQ(scr_row(1)[2].attr, 0x07);
             EXPECT_EQ(scr_row(1)[3].attr, 0x4F);
         }},
    };
    for (const reader &r : readers) {
        SCOPED_TRACE(r.what);
        scr_init();
        scr_echo(text, static_cast<int>(sizeof text - 1));
        // Makes sure that all of the text is still waiting in the log, so that the reader is what
        // brings it to the screen.
        EXPECT_EQ(scr_echo_len, static_cast<int>(sizeof text - 1));
        r.read();
    }
}
