// CHAIN.TXT: the thirty-line WWIV drop file, read at start-up and written
// back at exit with the lines the kit does not use kept as they came.
#include <cstring>

#include "kit.h"

static void take_sex(const kit_line &)
{
    vn_control.user_sex = static_cast<uint8_t>(kit_state.info_line[0]);
}

// A sex that would end or break the line goes out as an empty line.
static void put_sex(FILE *fp, const kit_line &)
{
    uint8_t sex = vn_control.user_sex;
    if (sex == 0 || sex == '\n' || sex == '\r' || sex == 0x1A)
        kit_text_printf(fp, "\n");
    else
        kit_text_printf(fp, "%c\n", sex);
}

// The remote flag is not read: the speed decides it.
static void take_remote(const kit_line &) {}

static void put_remote(FILE *fp, const kit_line &)
{
    kit_text_printf(fp, "%s", vn_control.baud == 0 ? "0\n" : "1\n");
}

// Seconds in 32 bits, so the 1440 minutes of the more-time key survive;
// more than the minutes field holds is its most, and goes back as read.
static void take_time_left(const kit_line &line)
{
    long seconds;
    if (!kit_take_number(kit_state.info_line, &seconds))
        return;
    vn_control.user_timelimit = kit_seconds_as_minutes(seconds);
    if (seconds / 60 > long{TIME_LIMIT_MAX})
        kit_keep_unlimited(line);
}

static void put_time_left(FILE *fp, const kit_line &line)
{
    if (const char *as_read = kit_unlimited_text(line))
        kit_text_printf(fp, "%s\n", as_read);
    else
        kit_text_printf(fp, "    %ld.00\n", long{vn_control.user_timelimit} * 60);
}

static void take_speed(const kit_line &)
{
    long speed;
    if (strcmp(kit_state.info_line, "KB") == 0)
        vn_control.baud = 0;
    else if (kit_take_number(kit_state.info_line, &speed))
        vn_control.baud = kit_as_speed(speed);
}

static void put_speed(FILE *fp, const kit_line &)
{
    if (vn_control.baud == 0)
        kit_text_printf(fp, "KB\n");
    else
        kit_text_printf(fp, "%u\n", vn_control.baud);
}

// The COM number, 1 for COM1, in one byte; a line without one leaves the
// port as it was rather than one lower.
static void take_port(const kit_line &)
{
    long com;
    if (kit_take_number(kit_state.info_line, &com))
        vn_control.port = static_cast<int8_t>(static_cast<int8_t>(com) - 1);
}

static void put_port(FILE *fp, const kit_line &)
{
    kit_text_printf(fp, "%d\n", vn_control.port + 1);
}

constexpr kit_line kit_chain_txt_lines[30] = {
    LINE_NUMBER(vn_control.user_num),
    LINE_STRAIGHT(vn_control.user_handle, 34),
    LINE_STRAIGHT(vn_control.user_name, 34),
    LINE_STRAIGHT(vn_control.user_callsign, 11),
    LINE_KEPT(0),
    LINE_OWN(take_sex, put_sex),
    LINE_KEPT(1),
    LINE_CUT(vn_control.user_lastdate),
    LINE_UNSIGNED(vn_control.user_screenwidth),
    LINE_NUMBER(vn_control.user_screen_length),
    LINE_NUMBER(vn_control.user_security),
    LINE_NUMBER(kit_state.is_sysop),
    LINE_NUMBER(kit_state.is_cosys),
    LINE_NUMBER(vn_control.user_ansi),
    LINE_OWN(take_remote, put_remote),
    LINE_OWN(take_time_left, put_time_left),
    LINE_KEPT(3),
    LINE_KEPT(4),
    LINE_KEPT(5),
    LINE_OWN(take_speed, put_speed),
    LINE_OWN(take_port, put_port),
    LINE_KEPT(6),
    LINE_STRAIGHT(vn_control.user_password, 14),
    LINE_KEPT(2),
    LINE_KEPT(7),
    LINE_KEPT(8),
    LINE_KEPT(9),
    LINE_KEPT(10),
    LINE_KEPT(11),
    LINE_KEPT(12),
};
static_assert(kit_lines_valid(kit_chain_txt_lines, true));

int kit_read_chain_txt(dos_text *file)
{
    return kit_read_lines(file, kit_chain_txt_lines, std::size(kit_chain_txt_lines));
}

void kit_write_chain_txt(FILE *fp)
{
    kit_write_lines(fp, kit_chain_txt_lines, std::size(kit_chain_txt_lines));
}
