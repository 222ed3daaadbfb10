// CALLINFO.BBS: the Wildcat! drop file, of which start-up takes ten values
// from the first thirty-one lines; never written back.
#include "kit.h"

// Reads the file by position: kit_read_callinfo hands kit_read_lines a table whose entries say
// where each line's value goes, and entries with a function of their own, such as take_graphics,
// parse kit_state.info_line.
static void take_graphics(const kit_line &)
{
    // Only a capital M turns ANSI off; an empty line or any other first character leaves it on.
    vn_control.user_ansi = kit_state.info_line[0] != 'M';
}

// The index is the line number less one, so dropping a LINE_SKIP would shift every later value.
constexpr kit_line kit_callinfo_lines[31] = {
    LINE_NAME(vn_control.user_name),  // 1
    LINE_SKIP,
    LINE_NAME(vn_control.user_location),
    LINE_NUMBER(vn_control.user_security),
    LINE_MINUTES(vn_control.user_timelimit),  // 5
    LINE_OWN(take_graphics, nullptr),
    LINE_NAME(vn_control.user_password),
    LINE_SKIP,
    LINE_SKIP,
    LINE_SKIP,  // 10
    LINE_SKIP,
    LINE_SKIP,
    LINE_SKIP,
    LINE_SKIP,
    LINE_SKIP,  // 15
    LINE_SKIP,
    LINE_NAME(vn_control.user_homephone),
    LINE_SKIP,
    LINE_SKIP,
    LINE_SKIP,  // 20
    LINE_SKIP,
    LINE_SKIP,
    LINE_NUMBER(vn_control.user_screen_length),
    LINE_SKIP,
    LINE_SKIP,  // 25
    LINE_SKIP,
    LINE_SKIP,
    LINE_SKIP,
    LINE_OWN(kit_take_port_line, nullptr),
    LINE_SKIP,  // 30
    LINE_OWN(kit_take_speed_line, nullptr),
};
static_assert(kit_lines_valid(kit_callinfo_lines, false));

int kit_read_callinfo(dos_text *file)
{
    return kit_read_lines(file, kit_callinfo_lines, std::size(kit_callinfo_lines));
}
