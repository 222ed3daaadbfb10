// A one-liner wall: the caller sees the newest lines that callers on every
// node left, may add one, and leaves with a key. Built against the
// installed door kit alone (pkg-config vndoor, or find_package(vndoor)).
//
//   oneliner [DROPDIR [WALLFILE]]        WALLFILE: ONELINER.TXT by default
#include <cstring>
#include <ctime>

#include <vn_door.h>

#include "wall.h"

enum : uint8_t {
    TITLE_ATTR = 0x0B,
    RULE_ATTR = 0x09,
    DATE_ATTR = 0x03,
    NAME_ATTR = 0x0E,
    TEXT_ATTR = 0x0F,
    PROMPT_ATTR = 0x0A,
    NOTE_ATTR = 0x0C,
};
// The prompt's row: below the title, the rule and ten two-row entries.
enum { PROMPT_ROW = 3 + 2 * WALL_SHOWN, LOCK_WAIT_MS = 3000 };

static const char *wall_path = "ONELINER.TXT";
static wall_view view;
static char typed[WALL_TEXT_MAX + 1];

// Callers' texts go out with vn_disp_str, never through vn_printf, where
// an '@' would start a colour code.
static void show(uint8_t attr, const char *text)
{
    vn_set_attrib(attr);
    vn_disp_str(text);
}

static void show_wall(void)
{
    vn_clr_scr();
    show(TITLE_ATTR, "  The One-Liner Wall\n\r");
    vn_set_attrib(RULE_ATTR);
    // The box character for terminals that take codes; a plain one may not
    // know code page 437.
    int graphics = vn_control.user_ansi || vn_control.user_avatar;
    vn_repeat(graphics ? vn_control.vn_box_chars[1] : '-', 79);
    vn_disp_str("\n\r");
    if (!wall_read(wall_path, &view))
        show(NOTE_ATTR, "The wall cannot be read.\n\r");
    else if (view.count == 0)
        show(NOTE_ATTR, "Nobody has written on the wall yet.\n\r");
    for (int i = 0; i < view.count; i++) {
        show(DATE_ATTR, view.line[i].date);
        vn_disp_str("  ");
        show(NAME_ATTR, view.line[i].name);
        vn_disp_str("\n\r    ");
        show(TEXT_ATTR, view.line[i].text);
        vn_disp_str("\n\r");
    }
}

// On the prompt's row for callers whose terminal places the cursor; a
// plain terminal reads on below the wall.
static void prompt(uint8_t attr, const char *text)
{
    vn_set_cursor(PROMPT_ROW, 1);
    vn_clr_line();
    show(attr, text);
}

// While another node holds the wall, the kit keeps watching the line, the
// clock and the sysop's keys.
static void keep_watch(void)
{
    vn_kernal();
}

static void today(char *date)
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    strftime(date, WALL_DATE_LEN + 1, "%Y-%m-%d", &t);
}

// Asks for a line and puts it on the wall; what to tell the caller after.
static const char *add_line(void)
{
    prompt(PROMPT_ATTR, "Your line: ");
    vn_set_attrib(TEXT_ATTR);
    vn_input_str(typed, WALL_TEXT_MAX, 32, 126);

    wall_line line;
    char name[sizeof vn_control.user_name + 1];
    memcpy(name, vn_control.user_name, sizeof vn_control.user_name);
    name[sizeof vn_control.user_name] = '\0';
    wall_clean(line.name, WALL_NAME_MAX, name);
    if (!line.name[0])
        strcpy(line.name, "Anonymous");
    wall_clean(line.text, WALL_TEXT_MAX, typed);
    if (!line.text[0])
        return "Nothing written. Press any key to leave...";
    today(line.date);
    switch (wall_append(wall_path, &line, LOCK_WAIT_MS, keep_watch)) {
    case WALL_ADDED: return "Your line is on the wall. Press any key to leave...";
    case WALL_BUSY: return "The wall is busy; your line was not added. Press any key...";
    default: return "The wall cannot be written; your line was not added. Press any key...";
    }
}

int main(int argc, char *argv[])
{
    if (argc > 1)
        memcpy(vn_control.info_path, argv[1], strnlen(argv[1], sizeof vn_control.info_path));
    if (argc > 2)
        wall_path = argv[2];

    vn_init();
    show_wall();
    prompt(PROMPT_ATTR, "(A)dd a line, any other key leaves: ");
    int key = vn_get_key(TRUE);
    if (key == 'a' || key == 'A') {
        const char *outcome = add_line();
        // Drawn again from the file: what the other nodes added meanwhile too.
        show_wall();
        prompt(PROMPT_ATTR, outcome);
        vn_get_key(TRUE);
    }
    vn_exit(10, FALSE);
    return 0;
}
