// The sysop's shell: the screen saved, the command interpreter run on the
// local terminal, everything put back and what was typed meanwhile dropped.
#include "kit.h"
#include "platform/platform.h"

static uint8_t screen_buffer[SCR_COLS * SCR_ROWS * 2];

int vn_spawn(const char *command)
{
    char saved_dir[KIT_CWD_BUFFER];
    int have_dir = plat_getcwd(saved_dir, sizeof saved_dir);
    // What the kit showed before the shell (its texts) is on the sysop's
    // terminal before the command takes it over.
    plat_console_flush();
    kit_store_cursor();
    scr_window(1, 1, 80, 25);
    scr_gettext(1, 1, 80, 25, screen_buffer);
    scr_textattr(7);
    scr_clrscr();
    plat_console_flush();
    int ran = plat_spawn(command);
    kit_state.last_activity = plat_ticks();
    scr_puttext(1, 1, 80, 25, screen_buffer);
    kit_restore_cursor();
    vn_clear_keybuffer();
    if (have_dir)
        plat_chdir(saved_dir);
    return ran;
}
