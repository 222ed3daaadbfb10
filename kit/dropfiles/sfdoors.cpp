// SFDOORS.DAT: the thirty-two-line Spitfire drop file, read at start-up and
// written back at exit with the lines the kit does not use kept as they came.
#include <cstring>

#include "kit.h"

static void put_speed(FILE *fp, const kit_line &)
{
    kit_text_printf(fp, "%u\n", vn_control.baud);
}

// BBSes write the COM number bare ("1"), as the exit does; a COMn line is
// read by its 4th character.
static void take_port(const kit_line &)
{
    long com;
    if (kit_take_number(kit_state.info_line, &com))
        vn_control.port = static_cast<int8_t>(static_cast<int8_t>(com) - 1);  // no long can overflow
    else if (strlen(kit_state.info_line) >= 4)
        vn_control.port = static_cast<int8_t>(kit_state.info_line[3] - 0x31);
    else
        vn_control.port = 0;
}

static void put_port(FILE *fp, const kit_line &)
{
    kit_text_printf(fp, "%d\n", vn_control.port + 1);
}

constexpr kit_line kit_sfdoors_lines[32] = {
    LINE_NUMBER(vn_control.user_num),
    LINE_NAME(vn_control.user_name),
    LINE_NAME(vn_control.user_password),
    LINE_KEPT(0),
    LINE_OWN(kit_take_speed_line, put_speed),
    LINE_OWN(take_port, put_port),
    LINE_MINUTES(vn_control.user_timelimit),
    LINE_KEPT(13),
    LINE_KEPT(14),
    LINE_ON_OFF(vn_control.user_ansi),
    LINE_NUMBER(vn_control.user_security),
    LINE_NUMBER(vn_control.user_uploads),
    LINE_NUMBER(vn_control.user_downloads),
    LINE_KEPT(1),
    LINE_KEPT(2),
    LINE_KEPT(3),
    LINE_ON_OFF(vn_control.sysop_next),
    LINE_KEPT(4),
    LINE_KEPT(5),
    LINE_KEPT(6),
    LINE_ON_OFF(vn_control.user_error_free),
    LINE_KEPT(7),
    LINE_KEPT(8),
    LINE_KEPT(9),
    LINE_KEPT(10),
    LINE_KEPT(11),
    LINE_KEPT(12),
    LINE_NUMBER(vn_control.user_todayk),
    LINE_NUMBER(vn_control.user_upk),
    LINE_NUMBER(vn_control.user_downk),
    LINE_NAME(vn_control.user_homephone),
    LINE_NAME(vn_control.user_location),
};
static_assert(kit_lines_valid(kit_sfdoors_lines, true));

int kit_read_sfdoors(dos_text *file)
{
    return kit_read_lines(file, kit_sfdoors_lines, std::size(kit_sfdoors_lines));
}

void kit_write_sfdoors(FILE *fp)
{
    kit_write_lines(fp, kit_sfdoors_lines, std::size(kit_sfdoors_lines));
}
