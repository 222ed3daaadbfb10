// The sysop's status line: golden dumps of rows 24 and 25 for each page and
// info type (tests/golden/status_*.txt), the refresh, the date and flag
// fields, attributes, and the caller's text area around the drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "golden.h"
#include "kit.h"
#include "screen_view.h"
#include "test_files.h"

namespace {

// Rows 24 and 25 of the dump, each with its '\n'.
std::string status_rows()
{
    // A dumped row is 80 characters and a newline, so row 24 starts at 23 * 81 = 1863.
    return dump().substr(23 * (SCR_COLS + 1));
}

// Raw cells of all the rows, so a changed attribute shows up as well as a changed character.
std::string screen_bytes()
{
    std::string s;
    for (int y = 0; y < SCR_ROWS; ++y)
        s.append(reinterpret_cast<const char *>(scr_row(y)), SCR_COLS * sizeof(scr_cell));
    return s;
}

// Cuts text to size - 1 characters and ends it with a NUL. The size must be at least 1, or size -
// 1 wraps round.
void copy_field(char *field, size_t size, const char *text)
{
    strncpy(field, text, size - 1);
    // strncpy writes no NUL when the text fills the space it was given.
    field[size - 1] = '\0';
}
// The field must be a real array: for a pointer, sizeof would give the pointer's own size.
#define SET(f, text) copy_field((f), sizeof(f), (text))

// Rows 1 to 23 hold a pattern that shows any scroll or stray write.
void fill_caller_area()
{
    // Column 1 names the row, 'A' for row 1 to 'W' for row 23, and the other columns hold the last
    // digit of their number. A test can therefore tell from one cell how far the screen has moved.
    for (int y = 1; y <= 23; ++y)
        for (int x = 1; x <= SCR_COLS; ++x)
            scr_setcell(x, y, x == 1 ? (uint8_t)('A' + y - 1) : (uint8_t)('0' + x % 10), 0x07);
}

// A caller with every field the pages show.
void sample_caller(int info_type)
{
    // Writes straight into the global vn_control. Only info_type differs between calls, so a
    // golden case can call it again for its own type and then change single fields.
    vn_control_t &c = vn_control;
    c.vn_info_type = (int8_t)info_type;
    SET(c.user_name, "Ada Lovelace");
    SET(c.user_location, "London, UK");
    c.baud = 115200;
    c.user_security = 100;
    c.user_timelimit = 45;
    SET(c.user_homephone, "555-123-4567");
    SET(c.user_dataphone, "555-765-4321");
    SET(c.user_lastdate, "12-25-92");
    c.user_numcalls = 321;
    SET(c.user_firstcall, "01-02-90");
    SET(c.user_birthday, "07-04-61");
    c.user_uploads = 12;
    c.user_downloads = 345;
    c.user_upk = 678;
    c.user_downk = 9012;
    // The four bytes give different patterns: two bits, the top bit alone, all bits and none.
    c.user_flags[0] = 0x05;
    c.user_flags[1] = 0x80;
    c.user_flags[2] = 0xFF;
    c.user_flags[3] = 0x00;
    SET(c.system_last_caller, "Charles Babbage of Marylebone");
    // More than 65535, so a count cut to sixteen bits would show.
    c.system_calls = 70000;
    // The event has a time and an errorlevel but is switched off; tests that want it shown set
    // this to 1.
    c.event_status = 0;
    SET(c.event_starttime, "03:30");
    c.event_errorlevel = 200;
    c.user_messages = 42;
    c.user_lastread = 1234;
    c.user_net_credit = 500;
    SET(c.user_handle, "Countess");
    SET(c.user_comment, "Writes the first programs");
    SET(c.user_reasonforchat, "About the engine");
}

// Rows 24 and 25 against tests/golden/`name`.
void expect_golden(const std::string &name)
{
    compare_golden(name, status_rows());
}

class StatusLine : public ::testing::Test {
protected:
    // Also called by the refresh tests between table rows to start afresh. The caller's values go
    // in after the resets, the keyboard is on so that no alert is drawn, and the window leaves
    // rows 24 and 25 to the status line.
    void SetUp() override
    {
        fake_reset();
        kit_reset();
        kit_set_second_defaults();
        vn_control.vn_user_keyboard_on = 1;
        scr_window(1, 1, SCR_COLS, 23);
        sample_caller(1);
    }
};

// ---- Golden pages ---------------------------------------------------------

struct golden_case {
    // Also the source of the test's name, so it must be unique and have the form status_*.txt.
    const char *file;
    int page;
    int info_type;
    // May be null; it runs after sample_caller, so its changes win.
    std::function<void()> setup;
};

// GoogleTest finds this by argument type and uses it in messages; without it a case would be
// printed as raw bytes.
void PrintTo(const golden_case &g, std::ostream *os)
{
    *os << g.file;
}

class StatusGolden : public StatusLine, public ::testing::WithParamInterface<golden_case> {};

TEST_P(StatusGolden, RowsMatch)
{
    const golden_case &g = GetParam();
    // SetUp has already filled in type 1; this puts the case's own type in place before the setup
    // changes anything.
    sample_caller(g.info_type);
    if (g.setup)
        g.setup();
    fill_caller_area();
    // The first 1863 characters, rows 1 to 23, taken just before the drawing so that they can be
    // compared after it.
    std::string top = dump().substr(0, 23 * (SCR_COLS + 1));
    vn_set_statusline(g.page);
    EXPECT_EQ(kit_state.status_line, g.page);
    expect_golden(g.file);
    EXPECT_EQ(dump().substr(0, 23 * (SCR_COLS + 1)), top) << "the caller's rows changed";
}

// The same page is dumped for several info types where its contents depend on the type.
const golden_case golden_cases[] = {
    {"status_p1.txt", 1, 1, nullptr},
    {"status_p1_indicators.txt", 1, 1,
     [] {
         vn_control.user_ansi = 1;
         vn_control.user_avatar = 1;
         vn_control.sysop_next = 1;
         vn_control.user_wantchat = 1;
         // The sense is reversed: 0 is what makes the keyboard alert appear.
         vn_control.vn_user_keyboard_on = 0;
     }},
    {"status_p2_type6.txt", 2, 6, nullptr},
    {"status_p2_type2.txt", 2, 2, nullptr},
    {"status_p2_type3.txt", 2, 3, nullptr},
    {"status_p3_type6.txt", 3, 6, nullptr},
    {"status_p3_type1.txt", 3, 1, nullptr},
    {"status_p3_type0.txt", 3, 0, nullptr},
    {"status_p4_type1.txt", 4, 1, nullptr},
    {"status_p4_type1_event.txt", 4, 1,
     [] {
         vn_control.event_status = 1;
         vn_control.event_errorlevel = 9;  // the longest form that fits
     }},
    {"status_p4_type6.txt", 4, 6, nullptr},
    {"status_p5_type2.txt", 5, 2, nullptr},
    {"status_p5_type3.txt", 5, 3, nullptr},
    {"status_p5_type1.txt", 5, 1, nullptr},
    {"status_p5_type9.txt", 5, 9, nullptr},
    {"status_p1_node12.txt", 1, 9,
     [] {
         vn_control.vn_rbbs_node = 12;
         // SetUp made this call with the earlier node number. Repeating it after the change lets
         // defaults that depend on the node take up 12.
         kit_set_second_defaults();
     }},
    {"status_p6_reason.txt", 6, 2, [] { vn_control.user_wantchat = 1; }},
    {"status_p9.txt", 9, 1, nullptr},
    {"status_p10.txt", 10, 1, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Pages, StatusGolden, ::testing::ValuesIn(golden_cases),
                         [](const ::testing::TestParamInfo<golden_case> &info) {
                             std::string n = info.param.file;
                             // Drops the 7 characters of "status_" and the 4 of ".txt":
                             // "status_p1.txt" has 13, so 13 - 11 = 2 are kept, "p1". GoogleTest
                             // accepts only letters, digits and underscores here, so the dot must
                             // go.
                             n = n.substr(7, n.size() - 11);  // status_*.txt
                             return n;
                         });

// ---- Pages that are not drawn ---------------------------------------------

TEST_F(StatusLine, PagesOutsideTheSetChangeNothing)
{
    // A known page has to be up first, so that an ignored request can be told from one that was
    // drawn.
    vn_set_statusline(3);
    scr_textattr(0x1E);
    scr_gotoxy(5, 7);
    std::string before = screen_bytes();
    // 7 and 8 lie in the gap between valid pages, 0 and 11 just outside the ends. 257 has low byte
    // 1 and would pass for page 1 if it were narrowed before the check.
    for (int page : {0, 7, 8, 11, -1, 127, 256 + 1}) {
        SCOPED_TRACE(page);
        vn_set_statusline(page);
        EXPECT_EQ(kit_state.status_line, 3);
        EXPECT_EQ(screen_bytes(), before);
        scr_text_info ti;
        scr_gettextinfo(&ti);
        EXPECT_EQ(ti.attribute, 0x1E);
        EXPECT_EQ(ti.wintop, 1);
        EXPECT_EQ(ti.winbottom, 23);
        EXPECT_EQ(ti.curx, 5);
        EXPECT_EQ(ti.cury, 7);
    }
}

TEST_F(StatusLine, SwitchedOffDrawsAndRefreshesNothing)
{
    vn_set_statusline(1);
    vn_control.vn_status_on = 0;
    // These two changes would show on page 1 if the refresh still drew.
    vn_control.sysop_next = 1;
    vn_control.user_timelimit = 5;
    std::string before = screen_bytes();
    // All of these are valid pages, the one already up included; only the switch keeps them from
    // being drawn.
    for (int page : {2, 4, 10, 1}) {
        vn_set_statusline(page);
        EXPECT_EQ(kit_state.status_line, 1);
    }
    kit_status_refresh();
    EXPECT_EQ(screen_bytes(), before);
}

// ---- Page 10 and back -----------------------------------------------------

TEST_F(StatusLine, OffLeavesTheWholeScreenToTheCaller)
{
    scr_textattr(0x1E);
    vn_set_statusline(10);
    scr_text_info ti;
    scr_gettextinfo(&ti);
    EXPECT_EQ(ti.wintop, 1);
    // The window grows from 23 rows to 25, giving the status rows to the caller.
    EXPECT_EQ(ti.winbottom, 25);
    EXPECT_EQ(ti.attribute, 0x1E);
    for (int x = 1; x <= SCR_COLS; ++x) {
        // The freed rows are plain 0x07, not the caller's current 0x1E.
        EXPECT_EQ(attr_at(x, 24), 0x07) << x;
        EXPECT_EQ(attr_at(x, 25), 0x07) << x;
    }
}

TEST_F(StatusLine, BackFromOffWithTheCursorBelowRow23MovesTheScreenUp)
{
    vn_set_statusline(10);
    fill_caller_area();
    scr_setcell(1, 24, 'x', 0x07);
    scr_setcell(1, 25, 'y', 0x07);
    scr_gotoxy(9, 25);
    vn_set_statusline(1);
    EXPECT_EQ(scr_row(0)[0].ch, 'C');   // rows 1-2 are gone
    EXPECT_EQ(scr_row(20)[0].ch, 'W');  // row 23 is now row 21
    EXPECT_EQ(scr_row(21)[0].ch, 'x');
    EXPECT_EQ(scr_row(22)[0].ch, 'y');
    scr_text_info ti;
    scr_gettextinfo(&ti);
    EXPECT_EQ(ti.winbottom, 23);
    EXPECT_EQ(ti.curx, 9);
    EXPECT_EQ(ti.cury, 23);
    EXPECT_EQ(row_text(25, 1, 9), "Security:");
}

TEST_F(StatusLine, BackFromOffWithTheCursorHighDoesNotMoveTheScreen)
{
    vn_set_statusline(10);
    fill_caller_area();
    // Row 23 is the lowest row the caller keeps, so this is the last position that needs no
    // scrolling.
    scr_gotoxy(4, 23);
    vn_set_statusline(2);
    EXPECT_EQ(scr_row(0)[0].ch, 'A');
    EXPECT_EQ(scr_wherey(), 23);
}

// ---- Attributes and the saved text state -----------------------------------

TEST_F(StatusLine, StatusTextIsGreyAndAlertsBlink)
{
    vn_control.user_wantchat = 1;
    vn_control.vn_user_keyboard_on = 0;
    vn_set_statusline(1);
    for (int x = 1; x <= 57; ++x)
        EXPECT_EQ(attr_at(x, 24), 0x70) << x;
    // 0xF0 is the grey 0x70 with the blink bit 0x80 added. "[Keyboard]" takes ten cells, 58 to 67.
    for (int x = 58; x <= 67; ++x)
        EXPECT_EQ(attr_at(x, 24), 0xF0) << x;
    // "[WantsChat]" is one character longer and starts a column earlier, so both alerts end in
    // column 67.
    for (int x = 57; x <= 67; ++x)
        EXPECT_EQ(attr_at(x, 25), 0xF0) << x;
    // The cells on either side must stay steady, so the blinking may not spill over.
    EXPECT_EQ(attr_at(56, 25), 0x70);
    EXPECT_EQ(attr_at(68, 25), 0x70);
    EXPECT_EQ(row_text(24, 58, 10), "[Keyboard]");
    EXPECT_EQ(row_text(25, 57, 11), "[WantsChat]");
}

TEST_F(StatusLine, LastCellComesFromTheBlock)
{
    for (int page : {1, 2, 3, 4, 5, 6, 9, 10}) {
        SCOPED_TRACE(page);
        // Marks the corner cell before every page, so a page that leaves it alone is caught.
        // Writing text there would move the cursor on and could scroll the screen.
        scr_setcell(SCR_COLS, SCR_ROWS, '#', 0x4F);
        vn_set_statusline(page);
        EXPECT_EQ(scr_row(24)[79].ch, ' ');
        EXPECT_EQ(attr_at(80, 25), page == 10 ? 0x07 : 0x70);
        if (page != 10) {
            EXPECT_EQ(attr_at(1, 25), 0x70);
        }
    }
}

TEST_F(StatusLine, CallersWindowAttributeAndCursorComeBack)
{
    for (int page : {1, 2, 3, 4, 5, 6, 9, 10}) {
        SCOPED_TRACE(page);
        // Set again on every pass, because drawing a page changes the window and page 10 leaves it
        // 25 rows tall.
        scr_window(1, 1, SCR_COLS, 23);
        scr_textattr(0x1E);
        scr_gotoxy(5, 7);
        vn_set_statusline(page);
        scr_text_info ti;
        scr_gettextinfo(&ti);
        EXPECT_EQ(ti.winleft, 1);
        EXPECT_EQ(ti.wintop, 1);
        EXPECT_EQ(ti.winright, SCR_COLS);
        // Page 10 is the one case where the window does not come back as it was.
        EXPECT_EQ(ti.winbottom, page == 10 ? 25 : 23);
        EXPECT_EQ(ti.attribute, 0x1E);
        EXPECT_EQ(ti.curx, 5);
        EXPECT_EQ(ti.cury, 7);
    }
}

TEST_F(StatusLine, RefreshRestoresAnyWindow)
{
    // The two pages that a refresh draws on. The window is narrow and off the corner, so restoring
    // a fixed full-width one would fail.
    for (int page : {1, 4}) {
        SCOPED_TRACE(page);
        vn_set_statusline(page);
        scr_window(10, 2, 70, 20);
        scr_textattr(0x2A);
        scr_gotoxy(3, 4);
        kit_status_refresh();
        scr_text_info ti;
        scr_gettextinfo(&ti);
        EXPECT_EQ(ti.winleft, 10);
        EXPECT_EQ(ti.wintop, 2);
        EXPECT_EQ(ti.winright, 70);
        EXPECT_EQ(ti.winbottom, 20);
        EXPECT_EQ(ti.attribute, 0x2A);
        EXPECT_EQ(ti.curx, 3);
        EXPECT_EQ(ti.cury, 4);
    }
}

TEST_F(StatusLine, StoreAndRestoreCursor)
{
    scr_window(3, 4, 60, 20);
    scr_textattr(0x5C);
    scr_gotoxy(6, 2);
    // The saved cursor is relative to the window, as the checks below show, so it has a meaning
    // only together with the saved window.
    kit_store_cursor();
    EXPECT_EQ(kit_state.user_text.winleft, 3);
    EXPECT_EQ(kit_state.user_text.winbottom, 20);
    EXPECT_EQ(kit_state.user_text.curx, 6);
    EXPECT_EQ(kit_state.user_text.cury, 2);
    // Window and attribute are changed here so that the restore has something to undo.
    scr_window(1, 1, SCR_COLS, SCR_ROWS);
    scr_textattr(0x07);
    kit_restore_cursor();
    // Screen position from window position: 3 + 6 - 1 = 8 for the column and 4 + 2 - 1 = 5 for the
    // row.
    EXPECT_EQ(scr_cursor_col(), 8);
    EXPECT_EQ(scr_cursor_row(), 5);
    scr_text_info ti;
    scr_gettextinfo(&ti);
    EXPECT_EQ(ti.winright, 60);
    EXPECT_EQ(ti.attribute, 0x5C);
}

// ---- Long texts ------------------------------------------------------------

TEST_F(StatusLine, LongNameOverwritesTheNodeAndKeyboardGoesOverIt)
{
    SET(vn_control.user_name, "Bartholomew Fitzgerald-Featherstonehaugh");
    SET(vn_control.user_location, "Saint Mary Mead, Yorkshire");
    vn_control.vn_user_keyboard_on = 0;
    fill_caller_area();
    vn_set_statusline(1);
    std::string row24 = row_text(24, 1, 80);
    EXPECT_EQ(row24.find("[Node: 1]"), std::string::npos);
    EXPECT_EQ(row_text(24, 58, 10), "[Keyboard]");
    EXPECT_EQ(row_text(24, 1, 11), "Bartholomew");
    // Built from the fields, not the literals, because SET may have cut them.
    std::string full = std::string(vn_control.user_name) + " of " + vn_control.user_location + " at 115200 BPS";
    // Guards the substr below, which needs characters 67 to 77, that is 78 in all.
    ASSERT_GE(full.size(), 78u);
    // Column 68 is index 67: behind the alert the long text goes on where it would have been
    // without it.
    EXPECT_EQ(row_text(24, 68, 11), full.substr(67, 11));
    EXPECT_EQ(row_text(25, 1, 9), "Security:") << "row 24 wrapped into row 25";
    EXPECT_EQ(scr_row(0)[0].ch, 'A') << "the screen scrolled";
}

TEST_F(StatusLine, OverlongTextsAreCutWithoutScrolling)
{
    // Column x holds the digit (x - 1) % 10, so a cell tells which part of the text it shows. The
    // array is static because vn_control still points to it when the test body has ended.
    static const char long_text[] =
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890";
    vn_control.vn_help_text = long_text;
    vn_control.vn_help_text2 = long_text;
    vn_control.vn_status_line[2] = long_text;
    for (int page : {1, 9}) {
        SCOPED_TRACE(page);
        fill_caller_area();
        vn_set_statusline(page);
        EXPECT_EQ(scr_row(0)[0].ch, 'A') << "the screen scrolled";
        EXPECT_EQ(scr_row(24)[78].ch, '8');  // column 79 of the text
        EXPECT_EQ(scr_row(24)[79].ch, ' ');
        EXPECT_EQ(attr_at(80, 25), 0x70);
    }
}

// Row 24's last texts are drawn after row 25; running past column 80 they
// would wrap into it.
TEST_F(StatusLine, RowTwentyFourDoesNotWrapIntoRowTwentyFive)
{
    vn_control.vn_no_keyboard = "[Keyboard is switched off by the sysop]";
    vn_control.vn_user_keyboard_on = 0;
    vn_set_statusline(1);
    // From column 58 to column 80 there are 80 - 58 + 1 = 23 cells, so 23 characters are shown and
    // the rest is dropped.
    EXPECT_EQ(row_text(24, 58, 23), "[Keyboard is switched o");
    EXPECT_EQ(row_text(25, 1, 9), "Security:");
    vn_control.user_timelimit = 9;
    // The refresh draws row 24's alert again and must cut it in the same way.
    kit_status_refresh();
    EXPECT_EQ(row_text(25, 1, 9), "Security:");
    EXPECT_EQ(row_text(25, 24, 6), "9 mins");
}

TEST_F(StatusLine, ControlBytesInAFieldDoNotMoveTheCursor)
{
    SET(vn_control.user_name, "a\nb\rc\bd\ae");
    fill_caller_area();
    vn_set_statusline(1);
    EXPECT_EQ(scr_row(0)[0].ch, 'A');
    // The control bytes are put in cells as characters: nine from the name and seven of " of Lon"
    // make the sixteen compared.
    EXPECT_EQ(row_text(24, 1, 16), "a\nb\rc\bd\ae of Lon");
    EXPECT_EQ(row_text(25, 1, 9), "Security:");
}

TEST_F(StatusLine, FieldsFilledToTheLastByteAreCut)
{
    // No NUL is left in either field, so the drawing has to stop at the field's size or the end of
    // the row.
    memset(vn_control.user_handle, 'H', sizeof vn_control.user_handle);
    memset(vn_control.user_comment, 'C', sizeof vn_control.user_comment);
    vn_control.vn_info_type = 2;
    vn_set_statusline(5);
    EXPECT_EQ(row_text(25, 39, 36), std::string(36, 'H'));
    // The handle ends in column 39 + 36 - 1 = 74; blanks after it show that nothing beyond the
    // field was read.
    EXPECT_EQ(row_text(25, 75, 5), "     ");
    vn_set_statusline(6);
    EXPECT_EQ(row_text(24, 1, 80), std::string(80, 'C'));
    // An 80-column comment fills row 24 exactly and must not run on into row 25.
    EXPECT_EQ(row_text(25, 1, 5), "     ");
}

// ---- Page 4 numbers ----------------------------------------------------------

TEST_F(StatusLine, PageFourShowsWideNumbers)
{
    const struct {
        int32_t calls;
        uint8_t errorlevel;
        // The blanks at the end are compared too, so a short value must leave nothing behind from
        // the longer one drawn in the row before.
        const char *calls_text, *event_text;
    } cases[] = {
        {70000, 200, "70000  ", "[03:30 el 200]   "},
        {2147483647, 255, "2147483647", "[03:30 el 255]   "},
        {0, 0, "0      ", "[03:30 el 0]     "},
    };
    // A shorter event form than the default, so a three-digit errorlevel
    // fits before column 80 (see the next test).
    vn_control.vn_status_line[11] = "[%s el %u]";
    vn_control.event_status = 1;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.calls_text);
        vn_control.system_calls = k.calls;
        vn_control.event_errorlevel = k.errorlevel;
        vn_set_statusline(4);
        // The largest 32-bit count has ten digits and takes columns 61 to 70. That reaches past
        // column 68, where the clock begins, and the number must still be whole.
        EXPECT_EQ(row_text(24, 61, (int)strlen(k.calls_text)), k.calls_text);
        EXPECT_EQ(row_text(25, 59, (int)strlen(k.event_text)), k.event_text);
    }
}

// The default event form with a five-character start time and a
// three-digit errorlevel is 23 characters; from column 59 only 21 fit
// before the last cell, which is never written as text, so it moves left.
TEST_F(StatusLine, LongEventTextMovesLeftToShowItAll)
{
    vn_control.event_status = 1;
    fill_caller_area();
    vn_set_statusline(4);
    // 23 characters that end in column 79 have to start at 79 - 23 + 1 = 57.
    EXPECT_EQ(row_text(25, 57, 23), "[03:30, errorlevel 200]");
    // The label ends in column 56, so the moved text touches it without covering it.
    EXPECT_EQ(row_text(25, 46, 11), "Next Event ");
    EXPECT_EQ(scr_row(24)[79].ch, ' ');
    EXPECT_EQ(scr_row(0)[0].ch, 'A') << "the screen scrolled";
    vn_control.event_errorlevel = 9;
    vn_set_statusline(4);
    // One digit makes 21 characters, which fit again from the usual column 59; the move is worked
    // out at each drawing.
    EXPECT_EQ(row_text(25, 59, 21), "[03:30, errorlevel 9]");
}

// ---- Refresh ---------------------------------------------------------------

struct refresh_case {
    const char *name;
    // Runs between drawing the page and refreshing it, so what differs afterwards is the refresh's
    // work.
    std::function<void()> change;
    // Screen positions counted from 1.
    int col, row;
    const char *text;
    // Checked at the first cell of the text only.
    uint8_t attr;
};

TEST_F(StatusLine, RefreshOfPageOneRedrawsTheIndicators)
{
    // "7 mins" is shorter than the "45 mins" it replaces, so its trailing blanks prove that the
    // old text was wiped.
    const refresh_case cases[] = {
        {"time left", [] { vn_control.user_timelimit = 7; }, 24, 25, "7 mins   ", 0x70},
        {"sysop next on", [] { vn_control.sysop_next = 1; }, 35, 25, "[SN] ", 0x70},
        {"ansi on", [] { vn_control.user_ansi = 1; }, 40, 25, "[ANSI] ", 0x70},
        {"avatar on", [] { vn_control.user_avatar = 1; }, 47, 25, "[AVT] ", 0x70},
        {"keyboard off", [] { vn_control.vn_user_keyboard_on = 0; }, 58, 24, "[Keyboard]", 0xF0},
        {"wants chat", [] { vn_control.user_wantchat = 1; }, 57, 25, "[WantsChat]", 0xF0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Undoes the change of the row before, which would otherwise still be set in vn_control.
        SetUp();
        vn_set_statusline(1);
        k.change();
        kit_status_refresh();
        EXPECT_EQ(row_text(k.row, k.col, (int)strlen(k.text)), k.text);
        EXPECT_EQ(attr_at(k.col, k.row), k.attr);
        EXPECT_EQ(kit_state.status_line, 1);
    }
}

TEST_F(StatusLine, RefreshBlanksTheIndicatorsTurnedOff)
{
    // An indicator that is off is replaced by blanks of its default width, five, seven or six, so
    // those after it keep their places: 35 + 5 = 40 for ANSI and 40 + 7 = 47 for AVT.
    const refresh_case cases[] = {
        {"sysop next off", [] { vn_control.sysop_next = 0; }, 35, 25, "     [ANSI] [AVT] ", 0x70},
        {"ansi off", [] { vn_control.user_ansi = 0; }, 35, 25, "[SN]        [AVT] ", 0x70},
        {"avatar off", [] { vn_control.user_avatar = 0; }, 35, 25, "[SN] [ANSI]       ", 0x70},
        {"keyboard on", [] { vn_control.vn_user_keyboard_on = 1; }, 58, 24, "          ", 0x70},
        {"chat answered", [] { vn_control.user_wantchat = 0; }, 57, 25, "           ", 0x70},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        // Everything is on at first, so each row can turn off one indicator and see the others
        // stay.
        vn_control.sysop_next = vn_control.user_ansi = vn_control.user_avatar = 1;
        vn_control.user_wantchat = 1;
        vn_control.vn_user_keyboard_on = 0;
        vn_set_statusline(1);
        k.change();
        kit_status_refresh();
        EXPECT_EQ(row_text(k.row, k.col, (int)strlen(k.text)), k.text);
        EXPECT_EQ(attr_at(k.col, k.row), k.attr);
    }
}

TEST_F(StatusLine, SysopNextOffBlanksFiveColumnsWhateverTheText)
{
    vn_control.vn_sysop_next = "[NEXT!!] ";
    vn_control.sysop_next = 1;
    vn_control.user_ansi = 1;
    vn_set_statusline(1);
    kit_status_refresh();
    // The indicators follow one another: this text is nine characters, so "[ANSI]" moves from
    // column 40 to 44.
    EXPECT_EQ(row_text(25, 35, 16), "[NEXT!!] [ANSI] ");
    vn_control.sysop_next = 0;
    kit_status_refresh();
    // Five blanks put "[ANSI]" back at column 40, and the end of the longer text is covered by it
    // and by the blanks for AVT.
    EXPECT_EQ(row_text(25, 35, 18), "     [ANSI]       ");
}

TEST_F(StatusLine, RefreshOfPageFourRedrawsOnlyTheClock)
{
    vn_set_statusline(4);
    EXPECT_EQ(row_text(24, 68, 12), "[Time:12:34]");
    fake.hour = 7;
    fake.minute = 5;
    // Changed so that a redraw of the whole page would show 12; the 70000 still there proves that
    // only the clock was drawn.
    vn_control.system_calls = 12;
    kit_status_refresh();
    EXPECT_EQ(row_text(24, 68, 12), "[Time:07:05]");
    EXPECT_EQ(row_text(24, 61, 5), "70000");
    EXPECT_EQ(kit_state.status_line, 4);
}

TEST_F(StatusLine, RefreshOfOtherPagesDrawsNothing)
{
    // The changes in the loop are ones that pages 1 and 4 would show: minutes left, sysop next and
    // the clock. Here not one byte of the screen may differ.
    for (int page : {2, 3, 5, 6, 9, 10}) {
        SCOPED_TRACE(page);
        vn_set_statusline(page);
        vn_control.user_timelimit = 3;
        vn_control.sysop_next = !vn_control.sysop_next;
        fake.minute = (fake.minute + 1) % 60;
        std::string before = screen_bytes();
        kit_status_refresh();
        EXPECT_EQ(screen_bytes(), before);
        EXPECT_EQ(kit_state.status_line, page);
    }
}

// ---- Fields at the cursor ----------------------------------------------------

TEST_F(StatusLine, DisplayTime)
{
    // The time goes to row 24, which lies below the 23-row window that SetUp leaves.
    scr_window(1, 1, SCR_COLS, SCR_ROWS);
    const struct {
        int hour, minute;
        const char *text;
    } cases[] = {{0, 0, "00:00"}, {7, 5, "07:05"}, {23, 59, "23:59"}};
    for (const auto &k : cases) {
        fake.hour = k.hour;
        fake.minute = k.minute;
        kit_display_time();
        // Column 74 is the clock's place on page 4: 68 plus the six characters of "[Time:".
        EXPECT_EQ(row_text(24, 74, 5), k.text);
    }
}

TEST_F(StatusLine, DisplayFlags)
{
    const struct {
        uint8_t flags;
        // The lowest bit comes first: 5 is 1 + 4, so the first and third places are marked.
        const char *text;
    } cases[] = {{5, "X-X-----"}, {0, "--------"}, {0xFF, "XXXXXXXX"}, {0x80, "-------X"}, {0x01, "X-------"}};
    for (const auto &k : cases) {
        scr_gotoxy(3, 2);
        kit_display_flags(k.flags);
        EXPECT_EQ(row_text(2, 3, 8), k.text);
        // Eight characters from column 3 leave the cursor at 3 + 8 = 11, ready for the next field.
        EXPECT_EQ(scr_wherex(), 11);
    }
}

TEST_F(StatusLine, DisplayDate)
{
    const struct {
        const char *date;
        const char *shown;  // at (3,2), ten columns
    } cases[] = {
        {"12-25-92", "25-Dec-92 "},  {"01-02-03", "02-Jan-03 "},  {"13-01-92", "01-??\?-92 "},
        {"00-01-92", "01-??\?-92 "}, {"xx-01-92", "01-??\?-92 "}, {"1-25-92", "          "},
        {"12-25-920", "          "}, {"", "          "},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.date);
        scr_clrscr();
        scr_gotoxy(3, 2);
        kit_display_date(k.date);
        EXPECT_EQ(row_text(2, 3, 10), k.shown);
    }
}

TEST_F(StatusLine, DisplayDateUsesTheMonthTexts)
{
    // The texts are indexed from 0, so month 02 uses entry 1. This one has four characters, and
    // the year simply moves one column on.
    vn_control.vn_month[1] = "Feb.";
    // A month without a text is shown like an invalid one.
    vn_control.vn_month[2] = nullptr;
    scr_gotoxy(1, 1);
    kit_display_date("02-14-99");
    EXPECT_EQ(row_text(1, 1, 11), "14-Feb.-99 ");
    scr_gotoxy(1, 2);
    kit_display_date("03-01-99");
    EXPECT_EQ(row_text(2, 1, 10), "01-??\?-99 ");
}

// The date fields are nine bytes: a nine-character date fills one without
// a NUL, and must not be read past.
TEST_F(StatusLine, DatesOfTheWrongLengthShowNothingOnPageTwo)
{
    vn_control_t &c = vn_control;
    c.vn_info_type = 2;
    for (const char *date : {"1-25-92", "12-25-920"}) {
        SCOPED_TRACE(date);
        for (char *f : {c.user_lastdate, c.user_firstcall, c.user_birthday}) {
            // SET would not do here: it forces a NUL into the last byte and would cut "12-25-920"
            // to the valid date "12-25-92". The size is written out because sizeof f is that of a
            // pointer.
            memset(f, 0, 9);
            memcpy(f, date, strlen(date));
        }
        vn_set_statusline(2);
        // Each of the three places must stay blank over its whole nine columns.
        EXPECT_EQ(row_text(24, 38, 9), "         ");
        EXPECT_EQ(row_text(24, 71, 9), "         ");
        EXPECT_EQ(row_text(25, 71, 9), "         ");
    }
}

}  // namespace
