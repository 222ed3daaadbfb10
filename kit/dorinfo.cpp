// DORINFOx.DEF: the twelve-line drop file of system, sysop, line and caller;
// read at start-up, never written back.
#include <cstring>

#include "kit.h"

// A first and a last name line joined by one blank, each cut to `part`;
// the field has room for both, 2 * part + 2 bytes.
static int read_full_name(dos_text *file, char *field, int part)
{
    READ_LINE(file);
    take_name(field, part + 1, info_line);
    char *last = field + strlen(field);
    *last++ = ' ';
    *last = '\0';
    READ_LINE(file);
    take_name(last, part + 1, info_line);
    return 1;
}

// Security and time: a line without a number gives 0 here, not "unchanged".
static uint16_t low_word(const char *line)
{
    long number = 0;
    take_number(line, &number);
    return static_cast<uint16_t>(number);
}

static_assert(sizeof vn_control.sysop_name == 2 * 19 + 2 && sizeof vn_control.user_name == 2 * 17 + 2,
              "a first and a last name fit");

int read_dorinfo(dos_text *file)
{
    vn_control_t &c = vn_control;
    c.vn_info_type = 0;
    READ_LINE(file);
    take_name(c.system_name, sizeof c.system_name, info_line);
    if (!read_full_name(file, c.sysop_name, 19))
        return 0;
    READ_LINE(file);
    c.port = com_port(info_line);
    READ_LINE(file);
    long speed = c.baud;
    if (take_number(info_line, &speed))
        c.baud = static_cast<uint32_t>(speed < 0 ? static_cast<uint16_t>(speed) : speed);
    if (!read_kept_line(file, 1))
        return 0;
    if (!read_full_name(file, c.user_name, 17))
        return 0;
    READ_LINE(file);
    take_name(c.user_location, sizeof c.user_location, info_line);
    READ_LINE(file);
    c.user_ansi = info_line[0] != '0';
    READ_LINE(file);
    c.user_security = low_word(info_line);
    READ_LINE(file);
    c.user_timelimit = static_cast<int16_t>(low_word(info_line));
    return 1;
}
