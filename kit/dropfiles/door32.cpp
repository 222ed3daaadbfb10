// DOOR32.SYS: the eleven-line drop file today's BBSes write for a native
// door: how the caller is connected, who the caller is, the node. Read at
// start-up, never written back: no BBS reads it back.
#include <cctype>
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

enum { COMM_LOCAL = 0, COMM_SERIAL = 1, COMM_TELNET = 2 };

// A caller whose speed line holds no number, on a line that is not local:
// a speed no serial setting names, so a serial device keeps its own.
static const uint32_t unknown_speed = 115200;

static void take_comm_type(const kit_line &)
{
    long type;
    kit_state.door32_comm = kit_take_number(kit_state.info_line, &type) && type >= 0 && type <= 2
                                ? static_cast<int8_t>(type)
                                : -1;
}

static void take_handle(const kit_line &)
{
    long handle;
    kit_state.door32_handle = kit_take_number(kit_state.info_line, &handle) && handle >= 0 && handle <= INT32_MAX
                                  ? static_cast<int32_t>(handle)
                                  : -1;
}

// Speed 0 is a local call, as in every drop file; the comm type is no
// guide there (WWIV, IcyBoard, ViSiON/3 and Envy write 0 for a caller).
static void take_speed(const kit_line &)
{
    long speed;
    if (kit_take_number(kit_state.info_line, &speed))
        vn_control.baud = kit_as_speed(speed);
    else
        vn_control.baud = kit_state.door32_comm == COMM_SERIAL || kit_state.door32_comm == COMM_TELNET ? unknown_speed
                                                                                                       : 0;
}

// `line` begins with `word` (upper case) in any case, then a space or its end.
static int starts_with_word(const char *line, const char *word)
{
    for (; *word; line++, word++)
        if (toupper(static_cast<unsigned char>(*line)) != *word)
            return 0;
    return *line == ' ' || *line == '\0';
}

// WWIV writes seconds where the others write minutes, and names itself
// "WWIV 5.9.0" on the software line. Three BBSes put the board's name
// there instead, so a board they run called "WWIV 5..." would be taken
// for WWIV: an unlikely name, and the only way to tell.
// Synchronet relays the caller through a socket of its own and ignores a
// native door's errorlevel, so it is told of a hang-up another way.
static void take_software(const kit_line &)
{
    const char *s = kit_state.info_line;
    kit_state.door32_seconds = strncmp(s, "WWIV ", 5) == 0 && s[5] >= '0' && s[5] <= '9';
    kit_state.door32_relayed = starts_with_word(s, "SYNCHRONET");
}

static void take_time_left(const kit_line &)
{
    long left;
    if (!kit_take_number(kit_state.info_line, &left))
        return;
    vn_control.user_timelimit = kit_state.door32_seconds ? kit_seconds_as_minutes(left) : kit_as_minutes(left);
}

// The whole line is `word` (upper case) in any case.
static int is_word(const char *line, const char *word)
{
    for (; *word; line++, word++)
        if (toupper(static_cast<unsigned char>(*line)) != *word)
            return 0;
    return *line == '\0';
}

// 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MaxGfx (both speak ANSI); MaximusNG
// writes the words ANSI or ASCII. Anything else is plain text.
static void take_emulation(const kit_line &)
{
    const char *line = kit_state.info_line;
    long code = -1;
    if (is_word(line, "ANSI"))
        code = 1;
    else if (!is_word(line, "ASCII"))
        kit_take_number(line, &code);
    vn_control.user_ansi = code == 1 || code == 3 || code == 4;
    vn_control.user_avatar = code == 2;
}

// The node; vn_rbbs_node takes it too where it holds it.
static void take_node(const kit_line &)
{
    long node;
    if (!kit_take_number(kit_state.info_line, &node) || node < 1 || node > UINT16_MAX)
        return;
    vn_control.vn_node = static_cast<uint16_t>(node);
    if (node <= UINT8_MAX)
        vn_control.vn_rbbs_node = static_cast<uint8_t>(node);
}

// clang-format off
constexpr kit_line kit_door32_lines[11] = {
    LINE_OWN(take_comm_type, nullptr),
    LINE_OWN(take_handle, nullptr),
    LINE_OWN(take_speed, nullptr),
    LINE_OWN(take_software, nullptr),
    LINE_NUMBER(vn_control.user_num),
    LINE_NAME(vn_control.user_name),
    LINE_NAME(vn_control.user_handle),
    LINE_NUMBER(vn_control.user_security),
    LINE_OWN(take_time_left, nullptr),
    LINE_OWN(take_emulation, nullptr),
    LINE_OWN(take_node, nullptr),
};
// clang-format on
static_assert(kit_lines_valid(kit_door32_lines, false));

int kit_read_door32(dos_text *file)
{
    kit_state.door32_comm = -1;
    kit_state.door32_handle = -1;
    kit_state.door32_seconds = 0;
    kit_state.door32_relayed = 0;
    vn_control.port = 0;  // COM1, whatever line that is
    if (!kit_read_lines(file, kit_door32_lines, std::size(kit_door32_lines)))
        return 0;
    kit_log("DOOR32.SYS: comm type %d, handle %ld, %s%s%s", kit_state.door32_comm,
            static_cast<long>(kit_state.door32_handle), vn_control.baud ? "a caller" : "a local call",
            kit_state.door32_seconds ? ", time in seconds (WWIV)" : "",
            kit_state.door32_relayed ? ", relayed by the BBS (Synchronet)" : "");
    // Only a telnet handle may be the caller's socket; the platform sees
    // whether it is one.
    if (kit_state.door32_comm == COMM_TELNET && kit_state.door32_handle >= 0)
        plat_line_offer_handle(vn_control.port, kit_state.door32_handle, kit_state.door32_relayed);
    return 1;
}
