// Start-up: defaults, the newest drop file read by its format's reader,
// EXITINFO.BBS over it, the local screen laid out, the caller's line opened.
#include <cctype>
#include <cstring>

#include "console/keys.h"
#include "kit.h"
#include "platform/platform.h"

static const char missing_file[] = "Critical Error [Silvermoth]: Door information file missing.\n";
static const char invalid_file[] = "Critical Error [Silvermoth]: Invalid door caller information file\n";
static const char no_driver[] = "Critical Error [Silvermoth]: Fossil driver not installed.\n";
static const char path_too_long[] = "Critical Error [Silvermoth]: Door information path too long.\n";

// Ends the run before anything is written back. Standard output is the
// caller's in a BBS's eyes, so the sysop hears of it on standard error and
// in the log too, with where the kit looked.
[[noreturn]] static void critical(const char *message, const char *where)
{
    plat_stdout(message);
    plat_stdout("\n");
    plat_stderr(message);
    kit_log("%.*s (%s)", static_cast<int>(strcspn(message, "\n")), message, where);
    kit_log("exit: errorlevel 0, nothing written back");
    plat_exit(0);
}

// The line logged its caller in itself and refused the caller (rlogin: no
// handshake, not the secret, no free node); the caller has been told.
[[noreturn]] static void refused(void)
{
    kit_log("exit: errorlevel 1, the caller refused by the line, nothing written back");
    plat_exit(1);
}

// With no drop file in the argument's place, a door server's line (one
// that logs its caller in) names the caller; 0 for any other line.
static int caller_from_line(void)
{
    if (vn_control.info_path[0] || default_path[0])
        return 0;
    plat_login login;
    switch (plat_line_login(0, &login)) {
    case PLAT_LOGIN_NONE: return 0;
    case PLAT_LOGIN_DONE: break;
    case PLAT_LOGIN_NO_LINE: critical(no_driver, "no line for COM1");
    default: refused();
    }
    kit_take_login(&login);
    kit_log("no drop file: the caller %s from the line's log-in, %s, on node %d", vn_control.user_name,
            vn_control.user_ansi ? "ANSI" : "plain", vn_control.vn_node);
    return 1;
}

// A directory that fills its 60-byte field with no end is longer than the
// field holds: cut, it could name another node's directory.
static void check_fits(const char *field, size_t size, const char *name)
{
    if (memchr(field, '\0', size))
        return;
    static char where[128];
    snprintf(where, sizeof where, "%s holds %.*s... with no end: more than %d characters", name, static_cast<int>(size),
             field, static_cast<int>(size) - 1);
    critical(path_too_long, where);
}

// A path whose last name is a drop file's ("/bbs/node2/door32.sys", in any
// case) names that file: the directory before it becomes the field's
// text, and the file is read alone. Anything else is a directory.
static void take_named_file(char *field)
{
    char *name = field;
    for (char *p = field; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    int format = kit_format_named(name);
    if (format < 0)
        return;
    kit_state.named_format = static_cast<int8_t>(format);
    // A format's name fits the field; the bound is for the compiler.
    size_t len = strnlen(name, sizeof kit_state.named_file - 1);
    memcpy(kit_state.named_file, name, len);
    kit_state.named_file[len] = '\0';
    if (name == field) {
        snprintf(field, sizeof vn_control.info_path, "%s", ".\\");
        return;
    }
    // The root and a drive's root keep their separator.
    char *end = name - 1;
    if (end == field || end[-1] == ':')
        end++;
    *end = '\0';
}

static void choose_directory(void)
{
    check_fits(vn_control.info_path, sizeof vn_control.info_path, "info_path");
    if (!vn_control.info_path[0])
        check_fits(default_path, sizeof default_path, "default_path");
    char *dir = vn_control.info_path[0] ? vn_control.info_path : default_path[0] ? default_path : nullptr;
    if (dir)
        take_named_file(dir);
    snprintf(kit_state.ipath, sizeof kit_state.ipath, "%s", dir ? dir : ".\\");
    if (!default_path[0])
        snprintf(default_path, sizeof default_path, "%s", kit_state.ipath);
}

// The candidate's path in the drop-file directory.
static void candidate_path(const kit_format &f, char *path, size_t size)
{
    if (f.info_type == INFO_DORINFO)
        kit_dorinfo_path(path, size);
    else
        snprintf(path, size, "%s", kit_makepath(kit_state.ipath, f.name));
}

// The newest candidate; of two equally new files the earlier in the
// table, but DOOR32.SYS first: a BBS that writes it writes the older
// formats beside it for the same call, and only it names the node, the
// caller's real name and the line for certain (WWIV's DORINFO1.DEF names
// every node's caller on node 1, by alias).
static int newest_candidate(int *found)
{
    *found = 0;
    int chosen = -1;
    uint16_t best_date = 0, best_time = 0;
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < kit_format_count; i++) {
            if ((kit_formats[i].info_type == INFO_DOOR32) != (pass == 0))
                continue;
            candidate_path(kit_formats[i], kit_state.info_files[i], sizeof kit_state.info_files[i]);
            uint16_t date, time;
            if (!plat_file_stamp(kit_state.info_files[i], &date, &time))
                continue;
            ++*found;
            if (chosen < 0 || date > best_date || (date == best_date && time > best_time)) {
                chosen = i;
                best_date = date;
                best_time = time;
            }
        }
    }
    return chosen;
}

// The file the argument named, alone.
static int named_candidate(int *found)
{
    int i = kit_state.named_format;
    snprintf(kit_state.info_files[i], sizeof kit_state.info_files[i], "%s",
             kit_makepath(kit_state.ipath, kit_state.named_file));
    if (kit_formats[i].info_type == INFO_DORINFO)
        kit_state.dorinfo_node = static_cast<char>(toupper(static_cast<unsigned char>(kit_state.named_file[7])));
    uint16_t date, time;
    *found = plat_file_stamp(kit_state.info_files[i], &date, &time);
    return *found ? i : -1;
}

static void read_drop_file(void)
{
    static char where[KIT_LOG_LINE];
    int found;
    int named = kit_state.named_format >= 0;
    int chosen = named ? named_candidate(&found) : newest_candidate(&found);
    if (chosen < 0) {
        if (named)
            snprintf(where, sizeof where, "looked for %s", kit_log_path(kit_state.info_files[kit_state.named_format]));
        else
            snprintf(where, sizeof where, "looked in %s", kit_log_path(kit_state.ipath));
        critical(missing_file, where);
    }
    const kit_format &format = kit_formats[chosen];
    snprintf(where, sizeof where, "%s", kit_log_path(kit_state.info_files[chosen]));
    // The name found now is the file written back at exit, and no other
    // case variant of it.
    char name[KIT_PATH_MAX];
    FILE *fp = plat_file_name(kit_state.info_files[chosen], name, sizeof name) ? plat_open(name, "rb") : nullptr;
    if (!fp)
        critical(invalid_file, where);
    kit_state.read_format = static_cast<int8_t>(chosen);
    kit_keep_name(name, kit_state.read_name);
    vn_control.vn_info_type = format.info_type;
    dos_text file = {fp, 0};
    int complete = format.read(&file);
    fclose(fp);
    if (!complete)
        critical(invalid_file, where);
    kit_log("drop file %s read (%s)", kit_log_path(name),
            named       ? "named by the argument"
            : found > 1 ? "the newest of the candidates there"
                        : "the only candidate there");
}

static void set_time_marks(void)
{
    uint32_t now = plat_ticks();
    kit_state.last_activity = kit_state.last_minute = kit_state.last_statup = now;
}

// The node the call is on, for the sysop's vn-attach: the one the drop
// file names, else the DORINFO number.
static int call_node(void)
{
    if (vn_control.vn_node)
        return vn_control.vn_node;
    return vn_control.vn_rbbs_node >= 1 ? vn_control.vn_rbbs_node : 1;
}

static int minutes_left(void)
{
    return vn_control.user_timelimit;
}

// Since the last key, the caller's or the sysop's, as inactivity counts it.
static int idle_seconds(void)
{
    int32_t ticks = static_cast<int32_t>(plat_ticks() - kit_state.last_activity);
    return ticks > 0 ? static_cast<int>(int64_t{ticks} * 60 / KIT_TICKS_PER_MINUTE) : 0;
}

static void lay_out_screen(void)
{
    scr_keys_set_meta(kit_alt_wins);
    plat_console_open(vn_control.baud == 0);
    plat_console_offer(call_node(), vn_control.user_name, minutes_left, idle_seconds);
    scr_textattr(0x07);
    scr_window(1, 1, 80, 25);
    scr_clrscr();
    scr_window(1, 1, 80, 23);
    scr_gotoxy(1, 1);
    vn_set_statusline(1);
}

static void open_line(void)
{
    static const struct {
        uint32_t baud;
        uint8_t params;
    } speeds[] = {{300, 0x43},  {600, 0x63},  {1200, 0x83},  {2400, 0xA3},
                  {4800, 0xC3}, {9600, 0xE3}, {19200, 0x03}, {38400, 0x23}};
    if (vn_control.baud == 0)
        return;
    int line = plat_line_init(vn_control.port);
    if (line == PLAT_LINE_REFUSED)
        refused();
    if (line != PLAT_DRIVER_PRESENT) {
        static char where[48];
        snprintf(where, sizeof where, "no line for COM%d", vn_control.port + 1);
        plat_console_flush();
        critical(no_driver, where);
    }
    for (const auto &s : speeds)
        if (s.baud == vn_control.baud)
            plat_line_set_params(vn_control.port, s.params);
    plat_line_charset(vn_control.port, vn_control.user_avatar ? PLAT_EMU_AVATAR
                                       : vn_control.user_ansi ? PLAT_EMU_ANSI
                                                              : PLAT_EMU_PLAIN);
    kit_log("caller on COM%d at %lu bps", vn_control.port + 1, static_cast<unsigned long>(vn_control.baud));
}

void vn_init(void)
{
    if (kit_state.inited)
        return;
    kit_state.inited = 1;
    // Before any file: a BBS's hang-up signal acts from here on, and no
    // file takes the number of a closed standard descriptor.
    plat_process_init();
    kit_set_first_defaults();
    if (vn_control.vn_disable & 1) {
        vn_control.vn_info_type = INFO_NONE;
    } else if (!caller_from_line()) {
        choose_directory();
        plat_replace_remove_stale(kit_state.ipath);
        kit_state.node_unset = vn_control.vn_rbbs_node == 0;
        if (vn_control.vn_rbbs_node < 1 || vn_control.vn_rbbs_node > 9)
            vn_control.vn_rbbs_node = 1;
        vn_control.vn_node = 0;
        read_drop_file();
        kit_read_exitinfo();
    }
    kit_set_second_defaults();
    set_time_marks();
    lay_out_screen();
    open_line();
    vn_set_attrib(7);
}
