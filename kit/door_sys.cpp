// DOOR.SYS: the long form of 29 lines (first line COMn:) and the short form
// of five lines, read at start-up and written back at exit.
#include <cstring>

#include "kit.h"

// Speed line: a local port (COM0) makes a local call whatever it says.
// `fallback` is the line to take the speed from when this one holds no
// number (MaximusNG and IcyBoard put other things there), so a caller on
// a real port is never taken for a local call.
static int read_speed(dos_text *file, const char *fallback)
{
    long speed = vn_control.baud;
    if (!read_info_line(file))
        return 0;
    if (!take_number(info_line, &speed) && fallback)
        take_number(fallback, &speed);
    if (vn_control.port == -1)
        vn_control.baud = 0;
    else
        vn_control.baud = as_speed(speed);
    return 1;
}

static int read_graphics(dos_text *file)
{
    if (!read_info_line(file))
        return 0;
    vn_control.user_ansi = info_line[0] == 'G';
    return 1;
}

// "COMn:" is the long form; so is a bare "COMn", as some Linux BBSes write it.
static int long_form(const char *line)
{
    if (line[0] != 'C' || line[1] != 'O' || line[2] != 'M')
        return 0;
    if (line[3] != '\0' && line[4] == ':')
        return 1;
    return line[3] >= '0' && line[3] <= '9' && line[4] == '\0';
}

static int read_long_form(dos_text *file)
{
    vn_control_t &c = vn_control;
    c.port = static_cast<int8_t>(info_line[3] - 0x31);
    READ_KEPT(file, 0);
    READ_KEPT(file, 1);
    READ_KEPT(file, 2);
    if (!read_speed(file, storestr[0]))
        return 0;
    for (int slot = 3; slot <= 6; slot++)
        READ_KEPT(file, slot);
    READ_NAME(file, c.user_name);
    READ_NAME(file, c.user_location);
    READ_NAME(file, c.user_homephone);
    READ_NAME(file, c.user_dataphone);
    READ_NAME(file, c.user_password);
    READ_NUMBER(file, c.user_security);
    READ_NUMBER(file, c.user_numcalls);
    READ_NAME(file, c.user_lastdate);
    READ_KEPT(file, 7);
    READ_NUMBER(file, c.user_timelimit);
    if (!read_graphics(file))
        return 0;
    READ_NUMBER(file, c.user_screen_length);
    READ_KEPT(file, 8);
    READ_KEPT(file, 9);
    READ_KEPT(file, 10);
    READ_NAME(file, c.user_subdate);
    READ_NUMBER(file, c.user_num);
    READ_NUMBER(file, c.user_uploads);
    READ_NUMBER(file, c.user_downloads);
    READ_NUMBER(file, c.user_todayk);
    return 1;
}

static int read_short_form(dos_text *file)
{
    vn_control_t &c = vn_control;
    take_name(c.user_name, sizeof c.user_name, info_line);
    if (!read_info_line(file))
        return 0;
    c.port = static_cast<int8_t>(info_line[0] - 0x31);
    if (!read_speed(file, nullptr))
        return 0;
    READ_NUMBER(file, c.user_timelimit);
    return read_graphics(file);
}

int read_door_sys(dos_text *file)
{
    if (!read_info_line(file))
        return 0;
    vn_control.vn_info_type = long_form(info_line) ? 6 : 7;
    if (vn_control.vn_info_type == 6)
        return read_long_form(file);
    return read_short_form(file);
}

static void write_port_and_speed(FILE *fp)
{
    if (vn_control.baud == 0)
        text_printf(fp, "%s", "-1\n");
    else
        text_printf(fp, "%d\n", vn_control.port + 1);
}

void write_door_sys(FILE *fp)
{
    const vn_control_t &c = vn_control;
    if (c.vn_info_type == 7) {
        text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_name));
        write_port_and_speed(fp);
        text_printf(fp, "%u\n", c.baud);
        text_printf(fp, "%d\n", c.user_timelimit);
        text_printf(fp, "%s", c.user_ansi ? "G\n" : "M\n");
        return;
    }
    write_port_and_speed(fp);
    for (int slot = 0; slot <= 2; slot++)
        text_printf(fp, "%s\n", storestr[slot]);
    text_printf(fp, "%u\n", c.baud);
    for (int slot = 3; slot <= 6; slot++)
        text_printf(fp, "%s\n", storestr[slot]);
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_name));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_location));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_homephone));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_dataphone));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_password));
    // Signed, as read: a value above 32767 goes out negative, the same bits.
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_security));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_numcalls));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_lastdate));
    text_printf(fp, "%s\n", storestr[7]);
    text_printf(fp, "%d\n", c.user_timelimit);
    text_printf(fp, "%s", c.user_ansi ? "G\n" : "M\n");
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_screen_length));
    for (int slot = 8; slot <= 10; slot++)
        text_printf(fp, "%s\n", storestr[slot]);
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_subdate));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_num));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_uploads));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_downloads));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_todayk));
}
