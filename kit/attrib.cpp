// Colours and cursor control: PC attributes and positions turned into ANSI
// or AVATAR codes for the caller, with the same effect on the local screen.
#include <cstdio>
#include <cstring>

#include "kit.h"

// Turns colour, cursor, repeat and clear requests into bytes for the caller, and makes the
// matching change on the local screen through the scr_ calls. The user_avatar and user_ansi flags
// pick the codes. Colour changes are worked out against kit_state.cur_attrib, so that field has to
// match what the caller's terminal last received. Sequences are built in static buffers that the
// next call overwrites.
static const uint8_t ibm2ansii[8] = {30, 34, 32, 36, 31, 35, 33, 37};
static char attrib_string[40];
static char cursor_string[40];
static char repeat_string[3 + 257];
static char clrline_string[161];
static const char ansi_clear[3] = {0x1B, 0x5B, 0x4B};
static const char avatar_clear[2] = {0x16, 0x07};

// Next free byte of attrib_string. vn_set_attrib points it at the start and clears sgr_begun
// before the first add_to_sequence.
static char *sequence_end;

// Adds one SGR value (below 100) to attrib_string: the CSI before the
// first, a semicolon before the others. By hand, as the C library's
// formatter cost more than all else a colour change does.
static void add_to_sequence(int value)
{
    char *p = sequence_end;
    if (!kit_state.sgr_begun) {
        kit_state.sgr_begun = 1;
        *p++ = 0x1B;
        *p++ = '[';
    } else {
        *p++ = ';';
    }
    if (value >= 10)
        *p++ = static_cast<char>('0' + value / 10);
    *p++ = static_cast<char>('0' + value % 10);
    sequence_end = p;
}

void vn_set_attrib(int attr)
{
    const uint8_t a = static_cast<uint8_t>(attr);
    uint8_t p = kit_state.cur_attrib;
    if (vn_control.user_avatar && p != a) {
        kit_state.cur_attrib = a;
        scr_textattr(a);
        char code[3] = {0x16, 0x01, static_cast<char>(a)};
        vn_disp(code, 3, 0);
        p = a;
    }
    if (!vn_control.user_ansi)
        return;
    kit_state.sgr_begun = 0;
    sequence_end = attrib_string;
    // Bold and blink are switched off by a full reset, which drops the colours too, so p becomes
    // 0xFF (nothing known) and the tests below send everything again. From 0x0C to 0x03 the values
    // are 0, 36 and 40.
    if (p == 0xFF || ((p & 0x08) && !(a & 0x08)) || ((p & 0x80) && !(a & 0x80))) {
        add_to_sequence(0);
        p = 0xFF;
    }
    if ((a & 0x08) && (p == 0xFF || !(p & 0x08)))
        add_to_sequence(1);
    if ((a & 0x80) && (p == 0xFF || !(p & 0x80)))
        add_to_sequence(5);
    if (p == 0xFF || (p & 0x07) != (a & 0x07))
        add_to_sequence(ibm2ansii[a & 0x07]);
    // A background value is the foreground one plus 10.
    if (p == 0xFF || (p & 0x70) != (a & 0x70))
        add_to_sequence(ibm2ansii[(a >> 4) & 0x07] + 10);
    if (kit_state.sgr_begun) {
        *sequence_end++ = 'm';
        *sequence_end = '\0';
        vn_disp(attrib_string, static_cast<int>(sequence_end - attrib_string), 0);
    }
    kit_state.cur_attrib = a;
    scr_textattr(a);
}

void vn_set_cursor(int row, int col)
{
    if (vn_control.user_avatar) {
        scr_gotoxy(col, row);
        char code[4] = {0x16, 0x08, static_cast<char>(row), static_cast<char>(col)};
        vn_disp(code, 4, 0);
    }
    if (vn_control.user_ansi) {
        snprintf(cursor_string, sizeof cursor_string, "x[%d;%dH", row, col);
        cursor_string[0] = 0x1B;
        vn_disp(cursor_string, static_cast<int>(strlen(cursor_string)), 0);
        scr_gotoxy(col, row);
    }
}

void vn_repeat(int ch, uint8_t times)
{
    if (times == 0)
        return;
    // The run starts three bytes in, leaving room for the AVATAR header in front; 255 characters
    // and the NUL fit behind it.
    char *run = repeat_string + 3;
    memset(run, ch, times);
    run[times] = '\0';
    scr_puts(run);
    if (vn_control.user_avatar) {
        repeat_string[0] = 0x19;
        repeat_string[1] = static_cast<char>(ch);
        repeat_string[2] = static_cast<char>(times);
        vn_disp(repeat_string, 3, 0);
    } else {
        vn_disp(run, times, 0);
    }
}

void vn_clr_line(void)
{
    scr_gettextinfo(&kit_state.user_text);
    // With curx at 1, n is 79: 79 blanks, 79 backspaces and a NUL, within the 161 bytes. A
    // negative n would reach memset as a huge size, hence the floor of 0.
    int n = 80 - kit_state.user_text.curx;
    if (n < 0)
        n = 0;
    memset(clrline_string, ' ', n);
    memset(clrline_string + n, 0x08, n);
    clrline_string[2 * n] = '\0';
    scr_puts(clrline_string);
    if (vn_control.user_avatar)
        vn_disp(avatar_clear, 2, 0);
    else if (vn_control.user_ansi)
        vn_disp(ansi_clear, 3, 0);
    else
        vn_disp(clrline_string, 2 * n, 0);
}
