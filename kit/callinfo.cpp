// CALLINFO.BBS: the Wildcat! drop file, of which start-up takes ten values
// from the first thirty-one lines; never written back.
#include <cstring>

#include "kit.h"

// A number into a field of any width; the field keeps its value when the
// line holds none.
#define TAKE_NUMBER(field)                                        \
    do {                                                          \
        long v_ = static_cast<long>(field);                       \
        if (take_number(info_line, &v_))                          \
            field = static_cast<decltype(field)>(v_);             \
    } while (0)

static void take_line(int number)
{
    vn_control_t &c = vn_control;
    switch (number) {
    case 1:
        take_name(c.user_name, sizeof c.user_name, info_line);
        break;
    case 3:
        take_name(c.user_location, sizeof c.user_location, info_line);
        break;
    case 4:
        TAKE_NUMBER(c.user_security);
        break;
    case 5:
        TAKE_NUMBER(c.user_timelimit);
        break;
    case 6:
        c.user_ansi = info_line[0] != 'M';
        break;
    case 7:
        take_name(c.user_password, sizeof c.user_password, info_line);
        break;
    case 17:
        take_name(c.user_homephone, sizeof c.user_homephone, info_line);
        break;
    case 23:
        TAKE_NUMBER(c.user_screen_length);
        break;
    case 29:
        c.port = com_port(info_line);
        break;
    case 31: {
        long speed = c.baud;
        if (take_number(info_line, &speed))
            c.baud = static_cast<uint32_t>(speed < 0 ? static_cast<uint16_t>(speed) : speed);
        break;
    }
    default:
        break;  // passed over
    }
}

int read_callinfo(dos_text *file)
{
    vn_control.vn_info_type = 5;
    for (int number = 1; number <= 31; number++) {
        if (!read_info_line(file))
            return 0;
        take_line(number);
    }
    return 1;
}
