// The sysop's status line on rows 24 and 25 of the local screen: its pages,
// the periodic refresh of the fields that change, and the saving of the
// caller's text area around any drawing outside it.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

namespace {

enum : uint8_t { STATUS_ATTR = 0x70, ALERT_ATTR = 0xF0, BLANK_ATTR = 0x07 };

const scr_cell block = {' ', STATUS_ATTR};
const scr_cell blankblock = {' ', BLANK_ATTR};

// One row of text plus its NUL; nothing drawn here is wider.
char line_buf[SCR_COLS + 1];

// Writes `text` at the cursor, cut at the window's right edge. The window's
// bottom-right cell is never written as text: the console would scroll the
// window the moment it is filled. Bell, backspace, line feed and carriage
// return in a caller's data are drawn as glyphs, so a field cannot move the
// cursor or scroll the screen.
void put_text(const char *text)
{
    if (!text)
        return;
    scr_text_info ti;
    scr_gettextinfo(&ti);
    int col = ti.winleft + ti.curx - 1;
    int row = ti.wintop + ti.cury - 1;
    int last = ti.winright;
    if (row == ti.winbottom)
        --last;
    for (; *text && col <= last; ++text, ++col) {
        uint8_t ch = (uint8_t)*text;
        if (ch == 7 || ch == 8 || ch == 10 || ch == 13) {
            scr_setcell(col, row, ch, ti.attribute);
            scr_gotoxy(col - ti.winleft + 2, ti.cury);
        } else {
            scr_putch(ch);
        }
    }
}

void put_at(int x, int y, const char *text)
{
    scr_gotoxy(x, y);
    put_text(text);
}

// A bounded format into line_buf, then written at (x, y). A template the
// application changed may not match its arguments; that is its own
// business, as on the PC.
void put_fmt_at(int x, int y, const char *fmt, ...)
{
    line_buf[0] = '\0';
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        vsnprintf(line_buf, sizeof line_buf, fmt, ap);
#pragma GCC diagnostic pop
        va_end(ap);
    }
    put_at(x, y, line_buf);
}

// A text field of the control record, which the application may have
// filled to the last byte without a NUL. Two scratch copies, since a
// template takes at most two fields.
char field_a[96], field_b[96];

const char *field(const char *f, size_t size, char *out)
{
    size_t n = strnlen(f, size < 95 ? size : 95);
    memcpy(out, f, n);
    out[n] = '\0';
    return out;
}
#define FIELD1(f) field((f), sizeof(f), field_a)
#define FIELD2(f) field((f), sizeof(f), field_b)

void blank_row(int y)
{
    // Row 25 stops short of its last cell, which is set from a block.
    static const char spaces[] = "                                                                                ";
    put_at(1, y, y == SCR_ROWS ? spaces + 1 : spaces);
}

void last_cell(const scr_cell &c)
{
    scr_setcell(SCR_COLS, SCR_ROWS, c.ch, c.attr);
}

// What the drop file of each info type told about the caller and the
// system: a page shows only fields that were read.
enum : uint16_t {
    SHOWS_HOME_PHONE = 1 << 0,  // page 2
    SHOWS_DATA_PHONE = 1 << 1,
    SHOWS_LAST_CALL = 1 << 2,
    SHOWS_TIMES_CALLED = 1 << 3,
    SHOWS_RA_DATES = 1 << 4,   // first call and birthday
    SHOWS_TRANSFERS = 1 << 5,  // page 3: files up and down,
    SHOWS_KILOBYTES = 1 << 6,  //   with their kilobytes
    SHOWS_FLAGS = 1 << 7,
    SHOWS_SYSTEM = 1 << 8,       // page 4: last caller, system calls, next event
    SHOWS_MESSAGES = 1 << 9,     // page 5: posted, highest read
    SHOWS_MAIL_ROW = 1 << 10,    //   the netmail-and-handle row,
    SHOWS_NET_CREDIT = 1 << 11,  //   its credit
    SHOWS_HANDLE = 1 << 12,      //   and handle
    SHOWS_COMMENT = 1 << 13,     // page 6

    // Every EXITINFO.BBS record.
    SHOWS_RECORD = SHOWS_HOME_PHONE | SHOWS_DATA_PHONE | SHOWS_LAST_CALL | SHOWS_TIMES_CALLED | SHOWS_TRANSFERS |
                   SHOWS_KILOBYTES | SHOWS_FLAGS | SHOWS_SYSTEM | SHOWS_MESSAGES | SHOWS_MAIL_ROW,
};

uint16_t shown_for(int8_t info_type)
{
    // clang-format off
    switch (info_type) {
    case INFO_EXITINFO:
        return SHOWS_RECORD | SHOWS_NET_CREDIT;
    case INFO_EXITINFO_EXT:
        return SHOWS_RECORD | SHOWS_NET_CREDIT | SHOWS_RA_DATES | SHOWS_HANDLE | SHOWS_COMMENT;
    case INFO_EXITINFO_MENUS:
        return SHOWS_RECORD;
    case INFO_DOOR_SYS:
        return SHOWS_HOME_PHONE | SHOWS_DATA_PHONE | SHOWS_LAST_CALL | SHOWS_TIMES_CALLED | SHOWS_TRANSFERS;
    case INFO_SFDOORS:
        return SHOWS_HOME_PHONE | SHOWS_TRANSFERS | SHOWS_KILOBYTES;
    case INFO_CHAIN_TXT:
        return SHOWS_LAST_CALL | SHOWS_MAIL_ROW | SHOWS_HANDLE;
    case INFO_DOOR32:
        return SHOWS_MAIL_ROW | SHOWS_HANDLE;  // the alias
    default:
        return 0;  // DORINFOx.DEF, CALLINFO.BBS, the short DOOR.SYS, none
    }
    // clang-format on
}

bool shows(uint16_t what)
{
    return (shown_for(vn_control.vn_info_type) & what) != 0;
}

void draw_page1(void)
{
    const vn_control_t &c = vn_control;
    put_at(1, 24, c.vn_status_line[0]);
    put_fmt_at(1, 24, c.vn_status_line[1], FIELD1(c.user_name), FIELD2(c.user_location), (unsigned)c.baud);
    put_at(1, 25, c.vn_status_line[2]);
    last_cell(block);
    put_fmt_at(11, 25, "%u", (unsigned)c.user_security);
    put_fmt_at(24, 25, c.vn_time_left, (int)c.user_timelimit);
    if (c.user_ansi)
        put_at(40, 25, "[ANSI]");
    if (c.user_avatar)
        put_at(47, 25, "[AVT]");
    if (c.sysop_next)
        put_at(35, 25, c.vn_sysop_next);
    if (c.user_wantchat) {
        scr_textattr(ALERT_ATTR);
        put_at(57, 25, c.vn_want_chat);
    }
    if (!c.vn_user_keyboard_on) {
        scr_textattr(ALERT_ATTR);
        put_at(58, 24, c.vn_no_keyboard);
    }
}

void draw_page2(void)
{
    const vn_control_t &c = vn_control;
    last_cell(block);
    put_at(1, 24, c.vn_status_line[3]);
    put_at(1, 25, c.vn_status_line[4]);
    if (shows(SHOWS_HOME_PHONE))
        put_at(9, 24, FIELD1(c.user_homephone));
    if (shows(SHOWS_DATA_PHONE))
        put_at(9, 25, FIELD1(c.user_dataphone));
    if (shows(SHOWS_LAST_CALL)) {
        scr_gotoxy(38, 24);
        kit_display_date(c.user_lastdate);
    }
    if (shows(SHOWS_TIMES_CALLED))
        put_fmt_at(38, 25, "%u", (unsigned)c.user_numcalls);
    if (shows(SHOWS_RA_DATES)) {
        scr_gotoxy(71, 24);
        kit_display_date(c.user_firstcall);
        scr_gotoxy(71, 25);
        kit_display_date(c.user_birthday);
    }
}

void draw_page3(void)
{
    const vn_control_t &c = vn_control;
    last_cell(block);
    if (shows(SHOWS_TRANSFERS)) {
        put_at(1, 24, c.vn_status_line[5]);
        if (shows(SHOWS_KILOBYTES)) {
            put_fmt_at(11, 24, c.vn_status_line[7], (unsigned)c.user_upk, (unsigned)c.user_uploads);
            put_fmt_at(44, 24, c.vn_status_line[7], (unsigned)c.user_downk, (unsigned)c.user_downloads);
        } else {
            put_fmt_at(11, 24, "%u", (unsigned)c.user_uploads);
            put_fmt_at(44, 24, "%u", (unsigned)c.user_downloads);
        }
    } else {
        blank_row(24);
    }
    if (shows(SHOWS_FLAGS)) {
        static const int cols[4] = {11, 25, 39, 53};
        put_at(1, 25, c.vn_status_line[6]);
        for (int i = 0; i < 4; i++) {
            scr_gotoxy(cols[i], 25);
            kit_display_flags(c.user_flags[i]);
        }
    } else {
        blank_row(25);
    }
}

void draw_page4(void)
{
    const vn_control_t &c = vn_control;
    bool full = shows(SHOWS_SYSTEM);
    last_cell(block);
    put_at(1, 24, c.vn_status_line[8]);
    if (full) {
        put_fmt_at(14, 24, "%-19.19s", FIELD1(c.system_last_caller));
        put_fmt_at(61, 24, "%ld", (long)c.system_calls);
    }
    kit_display_time();
    if (full) {
        put_at(1, 25, c.vn_status_line[9]);
        if (c.event_status == 1) {
            put_fmt_at(59, 25, c.vn_status_line[11], FIELD1(c.event_starttime), (unsigned)c.event_errorlevel);
            // A three-digit errorlevel does not fit before column 80: the
            // text moves left over the blanks so no digit is lost.
            int len = static_cast<int>(strlen(line_buf));
            if (len > 21 && len <= 58)
                put_at(80 - len, 25, line_buf);
        } else {
            put_at(59, 25, c.vn_status_line[10]);
        }
    } else {
        blank_row(25);
    }
}

void draw_page5(void)
{
    const vn_control_t &c = vn_control;
    last_cell(block);
    if (shows(SHOWS_MESSAGES)) {
        put_at(1, 24, c.vn_status_line[12]);
        put_fmt_at(18, 24, "%u", (unsigned)c.user_messages);
        put_fmt_at(39, 24, "%u", (unsigned)c.user_lastread);
    } else {
        blank_row(24);
    }
    if (shows(SHOWS_MAIL_ROW)) {
        put_at(1, 25, c.vn_status_line[13]);
        if (shows(SHOWS_NET_CREDIT))
            put_fmt_at(18, 25, "%u", (unsigned)c.user_net_credit);
        if (shows(SHOWS_HANDLE))
            put_at(39, 25, FIELD1(c.user_handle));
    } else {
        blank_row(25);
    }
}

void draw_page6(void)
{
    const vn_control_t &c = vn_control;
    blank_row(24);
    blank_row(25);
    last_cell(block);
    if (shows(SHOWS_COMMENT))
        put_at(1, 24, FIELD1(c.user_comment));
    if (c.user_wantchat && c.user_reasonforchat[0])
        put_fmt_at(1, 25, c.vn_status_line[14], FIELD1(c.user_reasonforchat));
}

void draw_page9(void)
{
    last_cell(block);
    put_at(1, 24, vn_control.vn_help_text);
    put_at(1, 25, vn_control.vn_help_text2);
}

void draw_page10(void)
{
    last_cell(blankblock);
    scr_textattr(BLANK_ATTR);
    blank_row(24);
    blank_row(25);
}

}  // namespace

void kit_store_cursor(void)
{
    scr_gettextinfo(&kit_state.user_text);
}

void kit_restore_cursor(void)
{
    const scr_text_info &t = kit_state.user_text;
    scr_window(t.winleft, t.wintop, t.winright, t.winbottom);
    scr_textattr(t.attribute);
    scr_gotoxy(t.curx, t.cury);
}

void vn_set_statusline(int page)
{
    if (!vn_control.vn_status_on || page < 1 || page > 10 || page == 7 || page == 8)
        return;
    kit_state.status_line = (uint8_t)page;
    kit_store_cursor();
    scr_window(1, 1, SCR_COLS, SCR_ROWS);
    // Off the status line's rows (after page 10): the caller's text moves up
    // to make room, and the cursor goes with it.
    if (kit_state.user_text.cury > 23) {
        kit_state.user_text.cury = 23;
        scr_movetext(1, 3, SCR_COLS, SCR_ROWS, 1, 1);
    }
    scr_textattr(STATUS_ATTR);
    switch (page) {
    case 1: draw_page1(); break;
    case 2: draw_page2(); break;
    case 3: draw_page3(); break;
    case 4: draw_page4(); break;
    case 5: draw_page5(); break;
    case 6: draw_page6(); break;
    case 9: draw_page9(); break;
    case 10: draw_page10(); break;
    }
    if (page != 10)
        scr_window(1, 1, SCR_COLS, 23);
    scr_textattr(kit_state.user_text.attribute);
    scr_gotoxy(kit_state.user_text.curx, kit_state.user_text.cury);
}

void kit_status_refresh(void)
{
    const vn_control_t &c = vn_control;
    if (!c.vn_status_on || (kit_state.status_line != 1 && kit_state.status_line != 4))
        return;
    kit_store_cursor();
    scr_textattr(STATUS_ATTR);
    scr_window(1, 1, SCR_COLS, SCR_ROWS);
    if (kit_state.status_line == 4) {
        kit_display_time();
        kit_restore_cursor();
        return;
    }
    // Blank widths are those of the default texts, whatever the texts now are.
    put_fmt_at(24, 25, c.vn_time_left, (int)c.user_timelimit);
    put_at(35, 25, c.sysop_next ? c.vn_sysop_next : "     ");
    put_text(c.user_ansi ? "[ANSI] " : "       ");
    put_text(c.user_avatar ? "[AVT] " : "      ");
    if (c.vn_user_keyboard_on) {
        put_at(58, 24, "          ");
    } else {
        scr_textattr(ALERT_ATTR);
        put_at(58, 24, c.vn_no_keyboard);
    }
    // Blanks in the plain status colour, even after an alert.
    if (c.user_wantchat) {
        scr_textattr(ALERT_ATTR);
        put_at(57, 25, c.vn_want_chat);
    } else {
        scr_textattr(STATUS_ATTR);
        put_at(57, 25, "           ");
    }
    kit_restore_cursor();
}

void kit_display_time(void)
{
    int hour = 0, minute = 0;
    plat_time_of_day(&hour, &minute);
    put_fmt_at(74, 24, "%02d:%02d", hour, minute);
}

void kit_display_flags(uint8_t flags)
{
    char text[9];
    for (int bit = 0; bit < 8; bit++)
        text[bit] = (flags >> bit) & 1 ? 'X' : '-';
    text[8] = '\0';
    put_text(text);
}

// MM-DD-YY as DD-Mon-YY. A month number outside 1..12 shows "???" in place
// of the name rather than reading past the month table.
void kit_display_date(const char *date)
{
    if (!date || strnlen(date, 9) != 8)
        return;
    int m = atoi(date);
    const char *name = (m >= 1 && m <= 12) ? vn_control.vn_month[m - 1] : nullptr;
    if (!name)
        name = "???";
    char text[SCR_COLS + 1];
    snprintf(text, sizeof text, "%.2s-%s-%.2s", date + 3, name, date + 6);
    put_text(text);
}
