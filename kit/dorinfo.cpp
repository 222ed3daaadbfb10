// DORINFOx.DEF: the twelve-line drop file of system, sysop, line and caller;
// read at start-up, never written back.
#include <cstring>

#include "kit.h"

// A first and a last name on two lines, joined by one blank, each cut to
// what half the field holds: 2 * part + 2 bytes.
static int name_part(const kit_line &line)
{
    return (line.size - 2) / 2;
}

static void take_first_name(const kit_line &line)
{
    char *field = static_cast<char *>(line.field);
    kit_take_name(field, name_part(line) + 1, kit_state.info_line);
    strcat(field, " ");
}

static void take_last_name(const kit_line &line)
{
    char *field = static_cast<char *>(line.field);
    kit_take_name(field + strlen(field), name_part(line) + 1, kit_state.info_line);
}

static void take_port(const kit_line &)
{
    vn_control.port = kit_com_port(kit_state.info_line);
}

static void take_speed(const kit_line &)
{
    long speed;
    if (kit_take_number(kit_state.info_line, &speed))
        vn_control.baud = kit_as_speed(speed);
}

static void take_graphics(const kit_line &)
{
    vn_control.user_ansi = kit_state.info_line[0] != '0';
}

// Security and time: a line without a number gives 0 here, not "unchanged".
static void take_word(const kit_line &line)
{
    long number = 0;
    kit_take_number(kit_state.info_line, &number);
    uint16_t word = static_cast<uint16_t>(number);
    memcpy(line.field, &word, sizeof word);
}

static_assert(sizeof vn_control.sysop_name == 2 * 19 + 2 && sizeof vn_control.user_name == 2 * 17 + 2,
              "a first and a last name fit");
static_assert(sizeof vn_control.user_security == 2 && sizeof vn_control.user_timelimit == 2);

constexpr kit_line kit_dorinfo_lines[12] = {
    LINE_NAME(vn_control.system_name),
    LINE_OWN_FIELD(vn_control.sysop_name, take_first_name, nullptr),
    LINE_OWN_FIELD(vn_control.sysop_name, take_last_name, nullptr),
    LINE_OWN(take_port, nullptr),
    LINE_OWN(take_speed, nullptr),
    LINE_KEPT(1),
    LINE_OWN_FIELD(vn_control.user_name, take_first_name, nullptr),
    LINE_OWN_FIELD(vn_control.user_name, take_last_name, nullptr),
    LINE_NAME(vn_control.user_location),
    LINE_OWN(take_graphics, nullptr),
    LINE_OWN_FIELD(vn_control.user_security, take_word, nullptr),
    LINE_OWN_FIELD(vn_control.user_timelimit, take_word, nullptr),
};
static_assert(kit_lines_valid(kit_dorinfo_lines, false));

int kit_read_dorinfo(dos_text *file)
{
    return kit_read_lines(file, kit_dorinfo_lines, std::size(kit_dorinfo_lines));
}
