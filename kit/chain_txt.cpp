// CHAIN.TXT: the thirty-line WWIV drop file, read at start-up and written
// back at exit with the lines the kit does not use kept as they came.
#include <cstring>

#include "kit.h"

// Read straight into the field with `room` (line end counted), then named.
#define READ_TEXT(file, field, room)                              \
    do {                                                          \
        static_assert(sizeof(field) > (room), "room");           \
        if (!read_text_line(file, field, room))                   \
            return 0;                                             \
        toname(field);                                            \
    } while (0)

// Seconds in 32 bits, so the 1440 minutes of the more-time key survive.
static int read_time_left(dos_text *file)
{
    long seconds;
    READ_LINE(file);
    if (take_number(info_line, &seconds))
        vn_control.user_timelimit = static_cast<int16_t>(static_cast<int32_t>(seconds) / 60);
    return 1;
}

static int read_speed(dos_text *file)
{
    READ_LINE(file);
    long speed = vn_control.baud;
    if (strcmp(info_line, "KB") == 0)
        vn_control.baud = 0;
    else if (take_number(info_line, &speed))
        vn_control.baud = as_speed(speed);
    return 1;
}

// The COM number, 1 for COM1, in one byte; a line without one leaves the
// port as it was rather than one lower.
static int read_port(dos_text *file)
{
    long com = vn_control.port + 1;
    if (!read_number_line(file, &com))
        return 0;
    vn_control.port = static_cast<int8_t>(static_cast<int8_t>(com) - 1);
    return 1;
}

int read_chain_txt(dos_text *file)
{
    vn_control_t &c = vn_control;
    c.vn_info_type = 3;
    READ_NUMBER(file, c.user_num);
    READ_TEXT(file, c.user_handle, 34);
    READ_TEXT(file, c.user_name, 34);
    READ_TEXT(file, c.user_callsign, 11);
    READ_KEPT(file, 0);
    READ_LINE(file);
    c.user_sex = static_cast<uint8_t>(info_line[0]);
    READ_KEPT(file, 1);
    READ_LINE(file);
    snprintf(c.user_lastdate, sizeof c.user_lastdate, "%.8s", info_line);
    READ_NUMBER(file, c.user_screenwidth);
    READ_NUMBER(file, c.user_screen_length);
    READ_NUMBER(file, c.user_security);
    READ_NUMBER(file, is_sysop);
    READ_NUMBER(file, is_cosys);
    READ_NUMBER(file, c.user_ansi);
    READ_LINE(file);  // remote flag: rewritten from the speed
    if (!read_time_left(file))
        return 0;
    for (int slot = 3; slot <= 5; slot++)
        READ_KEPT(file, slot);
    if (!read_speed(file))
        return 0;
    if (!read_port(file))
        return 0;
    READ_KEPT(file, 6);
    READ_TEXT(file, c.user_password, 14);
    READ_KEPT(file, 2);
    for (int slot = 7; slot <= 12; slot++)
        READ_KEPT(file, slot);
    return 1;
}

static void write_sex(FILE *fp, uint8_t sex)
{
    if (sex == 0 || sex == '\n' || sex == '\r' || sex == 0x1A)
        text_printf(fp, "\n");
    else
        text_printf(fp, "%c\n", sex);
}

void write_chain_txt(FILE *fp)
{
    const vn_control_t &c = vn_control;
    // Signed, as read: a value above 32767 goes out negative, the same bits.
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_num));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_handle));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_name));
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_callsign));
    text_printf(fp, "%s\n", storestr[0]);
    write_sex(fp, c.user_sex);
    text_printf(fp, "%s\n", storestr[1]);
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_lastdate));
    text_printf(fp, "%u\n", c.user_screenwidth);
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_screen_length));
    text_printf(fp, "%d\n", static_cast<int16_t>(c.user_security));
    text_printf(fp, "%d\n", is_sysop);
    text_printf(fp, "%d\n", is_cosys);
    text_printf(fp, "%d\n", static_cast<int8_t>(c.user_ansi));
    text_printf(fp, "%s", c.baud == 0 ? "0\n" : "1\n");
    text_printf(fp, "    %ld.00\n", static_cast<long>(c.user_timelimit) * 60);
    for (int slot = 3; slot <= 5; slot++)
        text_printf(fp, "%s\n", storestr[slot]);
    if (c.baud == 0)
        text_printf(fp, "KB\n");
    else
        text_printf(fp, "%u\n", c.baud);
    text_printf(fp, "%d\n", c.port + 1);
    text_printf(fp, "%s\n", storestr[6]);
    text_printf(fp, "%.*s\n", TEXT_FIELD(c.user_password));
    text_printf(fp, "%s\n", storestr[2]);
    for (int slot = 7; slot <= 12; slot++)
        text_printf(fp, "%s\n", storestr[slot]);
}
