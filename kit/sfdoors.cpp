// SFDOORS.DAT: the thirty-two-line Spitfire drop file, read at start-up and
// written back at exit with the lines the kit does not use kept as they came.
#include <cstring>

#include "kit.h"

// Exactly "FALSE" is off; anything else, "false" and an empty line included, on.
#define READ_SWITCH(file, field)                                  \
    do {                                                          \
        if (!read_info_line(file))                                \
            return 0;                                             \
        field = strcmp(info_line, "FALSE") != 0;                  \
    } while (0)

static int read_speed(dos_text *file)
{
    long speed = vn_control.baud;
    if (!read_number_line(file, &speed))
        return 0;
    vn_control.baud = as_speed(speed);
    return 1;
}

// BBSes write the COM number bare ("1"), as the exit does; a COMn line is
// read by its 4th character.
static int read_port(dos_text *file)
{
    long com;
    if (!read_info_line(file))
        return 0;
    if (take_number(info_line, &com))
        vn_control.port = static_cast<int8_t>(com - 1);
    else if (strlen(info_line) >= 4)
        vn_control.port = static_cast<int8_t>(info_line[3] - 0x31);
    else
        vn_control.port = 0;
    return 1;
}

int read_sfdoors(dos_text *file)
{
    vn_control_t &c = vn_control;
    c.vn_info_type = 4;
    READ_NUMBER(file, c.user_num);
    READ_NAME(file, c.user_name);
    READ_NAME(file, c.user_password);
    READ_KEPT(file, 0);
    if (!read_speed(file) || !read_port(file))
        return 0;
    READ_NUMBER(file, c.user_timelimit);
    READ_KEPT(file, 13);
    READ_KEPT(file, 14);
    READ_SWITCH(file, c.user_ansi);
    READ_NUMBER(file, c.user_security);
    READ_NUMBER(file, c.user_uploads);
    READ_NUMBER(file, c.user_downloads);
    for (int slot = 1; slot <= 3; slot++)
        READ_KEPT(file, slot);
    READ_SWITCH(file, c.sysop_next);
    for (int slot = 4; slot <= 6; slot++)
        READ_KEPT(file, slot);
    READ_SWITCH(file, c.user_error_free);
    for (int slot = 7; slot <= 12; slot++)
        READ_KEPT(file, slot);
    READ_NUMBER(file, c.user_todayk);
    READ_NUMBER(file, c.user_upk);
    READ_NUMBER(file, c.user_downk);
    READ_NAME(file, c.user_homephone);
    READ_NAME(file, c.user_location);
    return 1;
}

static void write_switch(FILE *fp, uint8_t on)
{
    text_printf(fp, "%s", on ? "TRUE\n" : "FALSE\n");
}

void write_sfdoors(FILE *fp)
{
    const vn_control_t &c = vn_control;
    // Signed, as read: a value above 32767 goes out negative, the same bits.
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_num));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_name));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_password));
    text_printf(fp, "%s\n", storestr[0]);
    text_printf(fp, "%u\n", c.baud);
    text_printf(fp, "%d\n", c.port + 1);
    text_printf(fp, "%d\n", c.user_timelimit);
    text_printf(fp, "%s\n", storestr[13]);
    text_printf(fp, "%s\n", storestr[14]);
    write_switch(fp, c.user_ansi);
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_security));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_uploads));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_downloads));
    for (int slot = 1; slot <= 3; slot++)
        text_printf(fp, "%s\n", storestr[slot]);
    write_switch(fp, c.sysop_next);
    for (int slot = 4; slot <= 6; slot++)
        text_printf(fp, "%s\n", storestr[slot]);
    write_switch(fp, c.user_error_free);
    for (int slot = 7; slot <= 12; slot++)
        text_printf(fp, "%s\n", storestr[slot]);
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_todayk));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_upk));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_downk));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_homephone));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_location));
}
