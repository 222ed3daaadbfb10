// DORINFOx.DEF: the twelve-line drop file of system, sysop, line and caller;
// read at start-up, never written back. x is the node: 1 to 9, and for
// nodes above 9 a letter (Synchronet writes the node in hexadecimal).
#include <cctype>
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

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

// The time left: as a word, and more than the field holds is its most.
static void take_minutes(const kit_line &)
{
    long number = 0;
    kit_take_number(kit_state.info_line, &number);
    vn_control.user_timelimit = kit_as_minutes(number);
}

static_assert(sizeof vn_control.sysop_name == 2 * 19 + 2 && sizeof vn_control.user_name == 2 * 17 + 2,
              "a first and a last name fit");
static_assert(sizeof vn_control.user_security == 2 && sizeof vn_control.user_timelimit == 2);

constexpr kit_line kit_dorinfo_lines[12] = {
    LINE_NAME(vn_control.system_name),
    LINE_OWN_FIELD(vn_control.sysop_name, take_first_name, nullptr),
    LINE_OWN_FIELD(vn_control.sysop_name, take_last_name, nullptr),
    LINE_OWN(kit_take_port_line, nullptr),
    LINE_OWN(kit_take_speed_line, nullptr),
    LINE_KEPT(1),
    LINE_OWN_FIELD(vn_control.user_name, take_first_name, nullptr),
    LINE_OWN_FIELD(vn_control.user_name, take_last_name, nullptr),
    LINE_NAME(vn_control.user_location),
    LINE_OWN(take_graphics, nullptr),
    LINE_OWN_FIELD(vn_control.user_security, take_word, nullptr),
    LINE_OWN(take_minutes, nullptr),
};
static_assert(kit_lines_valid(kit_dorinfo_lines, false));

int kit_dorinfo_node(char x)
{
    if (x >= '1' && x <= '9')
        return x - '0';
    if (isalpha(static_cast<unsigned char>(x)))
        return 10 + (toupper(static_cast<unsigned char>(x)) - 'A');
    return 0;
}

// The DORINFOx.DEF files of a directory that name a node.
struct dorinfo_files {
    int count;
    char x;           // the x of the first found
    char names[128];  // their names, for the log
};

// The pattern has twelve characters, so every name has its x at 7.
static void consider_name(const char *name, void *context)
{
    dorinfo_files &f = *static_cast<dorinfo_files *>(context);
    if (!kit_dorinfo_node(name[7]))
        return;
    if (f.count++ == 0)
        f.x = name[7];
    size_t used = strlen(f.names);
    snprintf(f.names + used, sizeof f.names - used, "%s%s", used ? ", " : "", name);
}

void kit_dorinfo_path(char *path, size_t size)
{
    char name[] = "DORINFO?.DEF";
    char node = static_cast<char>('0' + vn_control.vn_rbbs_node);
    name[7] = node;
    snprintf(path, size, "%s", kit_makepath(kit_state.ipath, name));
    kit_state.dorinfo_node = node;
    uint16_t date, time;
    if (plat_file_stamp(path, &date, &time))
        return;
    // Another node's file is the call's only when nothing says otherwise:
    // it is the one there, and the door did not set its node.
    dorinfo_files found = {};
    plat_find_files(kit_state.ipath, "DORINFO?.DEF", consider_name, &found);
    if (found.count == 0)
        return;
    if (found.count > 1 || !kit_state.node_unset) {
        kit_log("%s there, not %s: %s", found.names, name,
                found.count > 1 ? "more than one node's, none taken" : "the door set its node, not taken");
        return;
    }
    name[7] = found.x;
    snprintf(path, size, "%s", kit_makepath(kit_state.ipath, name));
    kit_state.dorinfo_node = static_cast<char>(toupper(static_cast<unsigned char>(found.x)));
}

int kit_read_dorinfo(dos_text *file)
{
    if (!kit_read_lines(file, kit_dorinfo_lines, std::size(kit_dorinfo_lines)))
        return 0;
    int node = kit_dorinfo_node(kit_state.dorinfo_node);
    vn_control.vn_node = static_cast<uint16_t>(node);
    // Another node's file stood for the kit's: the call is on that one.
    if (node && node != vn_control.vn_rbbs_node && kit_state.node_unset) {
        kit_log("DORINFO%c.DEF read for node %d: the call is on node %d", kit_state.dorinfo_node,
                vn_control.vn_rbbs_node, node);
        vn_control.vn_rbbs_node = static_cast<uint8_t>(node);
    }
    return 1;
}
