// The exit: hook, drop file written back, line dropped and released,
// local screen reset, errorlevel to the BBS.
#include <cctype>

#include "kit.h"
#include "platform/platform.h"

// The file a format goes back to in the drop-file directory: the very one
// start-up read, or, for a format the door switched to, its name in lower
// case found without regard to case.
static const char *write_back_path(const kit_format &format, const char *lower_name)
{
    static char found[KIT_PATH_MAX];
    if (kit_state.read_format >= 0 && &kit_formats[kit_state.read_format] == &format && kit_state.read_name[0])
        return kit_makepath(kit_state.ipath, kit_state.read_name);
    const char *path = kit_makepath(kit_state.ipath, lower_name);
    return plat_file_name(path, found, sizeof found) ? found : path;
}

// Written to a temporary file and renamed over the old one, so the BBS
// never finds a half-written drop file; a failure leaves the old one.
static void write_text_drop_file(const kit_format &format)
{
    char name[16];
    size_t n = 0;
    for (; format.name[n] && n < sizeof name - 1; n++)
        name[n] = static_cast<char>(tolower(static_cast<unsigned char>(format.name[n])));
    name[n] = '\0';
    static char path[KIT_PATH_MAX];
    snprintf(path, sizeof path, "%s", write_back_path(format, name));
    // A failure is said on standard error too: without VN_LOG nothing else
    // would, and the errorlevel is the call's, not the write-back's.
    FILE *fp = plat_replace_begin(path);
    if (!fp) {
        kit_tell_failure("write-back of %s failed before writing (%s)%s; the old one stays", name, kit_log_path(path),
                         kit_replace_why());
        return;
    }
    format.write(fp);
    if (ferror(fp)) {
        plat_replace_abort(fp);
        kit_tell_failure("write-back of %s failed while writing (%s); the old one stays", name, kit_log_path(path));
    } else if (!plat_replace_commit(fp)) {
        kit_tell_failure("write-back of %s failed (%s)%s; the old one stays", name, kit_log_path(path),
                         kit_replace_why());
    } else {
        kit_log("drop file %s written back (%s)", name, kit_log_path(path));
    }
}

// One file at most: an EXITINFO.BBS record read at start-up replaced the
// text file's info type.
static void write_back(void)
{
    if (vn_control.vn_extended_info)
        kit_write_exitinfo();
    if (const kit_format *format = kit_format_writing(vn_control.vn_info_type))
        write_text_drop_file(*format);
}

// A BBS that relays the caller and ignores the errorlevel (Synchronet)
// hangs up when the door leaves hangup.now in the node directory.
static void ask_bbs_to_hang_up(void)
{
    const char *path = kit_makepath(kit_state.ipath, "hangup.now");
    FILE *fp = plat_open(path, "w");
    if (!fp || fclose(fp) != 0) {
        kit_log("hang-up: hangup.now could not be made (%s); the BBS keeps the caller", path);
        return;
    }
    kit_log("hang-up: hangup.now left for the BBS (%s)", path);
}

void vn_exit(int errorlevel, int hangup)
{
    kit_line_grace();
    if (vn_control.vn_before_exit)
        vn_control.vn_before_exit();
    write_back();
    if (vn_control.baud != 0) {
        // What passes held for the line goes ahead of the hang-up.
        kit_send_held_at_exit();
        if (hangup && kit_state.door32_relayed)
            ask_bbs_to_hang_up();
        if (hangup)
            plat_line_dtr(vn_control.port, 0);
        plat_line_deinit(vn_control.port);
    }
    kit_log("exit: errorlevel %d%s", errorlevel & 0xFF, hangup ? ", hung up" : "");
    if (vn_control.vn_noexit)
        return;
    scr_window(1, 1, 80, 25);
    scr_textattr(7);
    if (vn_control.vn_clear_on_exit)
        scr_clrscr();
    plat_console_flush();
    plat_exit(errorlevel & 0xFF);
}
