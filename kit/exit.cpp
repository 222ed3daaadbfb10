// The exit: hook, drop file written back, line dropped and released,
// local screen reset, errorlevel to the BBS.
#include "kit.h"
#include "platform/platform.h"

typedef void (*dropfile_writer)(FILE *fp);

// Written to a temporary file and renamed over the old one, so the BBS
// never finds a half-written drop file; a failure leaves the old one.
static void write_text_drop_file(const char *name, dropfile_writer writer)
{
    FILE *fp = plat_replace_begin(makepath(ipath, name));
    if (!fp) {
        kit_log("write-back of %s failed: no temporary file in %s; the old one stays", name, ipath);
        return;
    }
    writer(fp);
    if (ferror(fp)) {
        plat_replace_abort(fp);
        kit_log("write-back of %s failed while writing; the old one stays", name);
    } else if (!plat_replace_commit(fp)) {
        kit_log("write-back of %s failed at the rename; the old one stays", name);
    } else {
        kit_log("drop file %s written back", name);
    }
}

static void write_back(void)
{
    if (vn_control.vn_extended_info)
        write_exitinfo();
    switch (vn_control.vn_info_type) {
    case 3:
        write_text_drop_file("chain.txt", write_chain_txt);
        break;
    case 4:
        write_text_drop_file("sfdoors.dat", write_sfdoors);
        break;
    case 6:
    case 7:
        write_text_drop_file("door.sys", write_door_sys);
        break;
    default:
        break;
    }
}

void vn_exit(int errorlevel, int hangup)
{
    if (vn_control.vn_before_exit)
        vn_control.vn_before_exit();
    write_back();
    if (vn_control.baud != 0) {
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
