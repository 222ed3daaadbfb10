// The quote door: shows HEADER.TXT and one quotation from QUOTES.TXT drawn at
// random, waits for a key and ends with errorlevel 10. Run by hand with
// --help or --version, it says what it is and starts nothing.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/quote_file.h"
#include "kit/kit.h"
#include "kit/vn_door.h"
#include "platform/platform.h"

static int64_t count;      // separator pieces in QUOTES.TXT
static int64_t line_num;   // the drawn quotation, 1 .. count
static char one_line[81];  // one piece of either file
static quote_file fp1, fp2;
static quote_index checkpoints;

// One screen of 80 columns for the sysop who runs the door by hand.
// clang-format off
static const char usage_text[] =
    "usage: quotes [DROP]      run the door for the call DROP describes\n"
    "       quotes --help, -h  this text\n"
    "       quotes --version   the version\n"
    "DROP is the drop file (DOOR.SYS, DOOR32.SYS, DORINFOx.DEF, CHAIN.TXT,\n"
    "SFDOORS.DAT or CALLINFO.BBS) or the directory holding it, at most 59\n"
    "characters; without it, the current directory (one named -h goes as ./-h).\n"
    "HEADER.TXT and QUOTES.TXT are read from the current directory.\n"
    "\n"
    "Environment:\n"
    "  FOSSIL_COMn     the caller's line on COMn: stdio, fd:N, a device or none\n"
    "  VN_CONSOLE      the sysop's terminal (/dev/pts/N) for a call with a caller\n"
    "  VN_LOG          a file that gets a line for each notable event\n"
    "  VN_TELNET       1: the line speaks telnet (a caller's raw telnet socket)\n"
    "  VN_CHARSET      the caller's character set: cp437 (the default), utf8, auto\n"
    "  VN_RLOGIN       1: the line speaks rlogin, and without DROP names the caller\n"
    "  VN_RUN_DIR      where vn-attach finds the door's socket (else\n"
    "                  $XDG_RUNTIME_DIR/vn-door, else /tmp/vn-door-UID)\n"
    "  COMSPEC, SHELL  the sysop's shell (Alt-J): COMSPEC, SHELL, else /bin/sh\n"
    "\n"
    "Errorlevels: 1 carrier lost, 2 sysop hang-up or lock-out, 3 time used up,\n"
    "4 inactivity, 5 drop to BBS, 10 normal end, 0 could not start.\n"
    "Manual: man 6 quotes; README.md in the source.\n";
// clang-format on

// Text for standard output; 0 when it could not all be written.
static int say(const char *text)
{
    return fputs(text, stdout) >= 0 && fflush(stdout) == 0;
}

// A text file that cannot be opened reads as empty and the door goes on;
// the sysop hears of it on standard error and in the log, with the path
// the machine looked at. The caller sees nothing of it.
static void tell_unopened(const char *name)
{
    static char found[256];
    static char said[KIT_LOG_LINE];
    static char line[KIT_LOG_LINE + 16];
    if (plat_file_name(name, found, sizeof found))
        snprintf(said, sizeof said, "%s could not be opened (%s); read as empty", name, kit_log_path(found));
    else
        snprintf(said, sizeof said, "%s missing (looked for %s, the name in any case); read as empty", name,
                 kit_log_path(name));
    snprintf(line, sizeof line, "quotes: %s\n", said);
    plat_stderr(line);
    kit_log("%s", said);
}

int main(int argc, char *argv[])
{
    // A BBS never passes these, so only they, as the first argument, are
    // taken; anything else, a directory named -x too, is the directory.
    if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")))
        return say(usage_text) ? 0 : 1;
    if (argc > 1 && !strcmp(argv[1], "--version"))
        return say("quotes " VN_VERSION "\n") ? 0 : 1;

    // A directory too long for the field fills it with no end, and
    // start-up ends on it rather than use a cut one.
    if (argc > 1)
        memcpy(vn_control.info_path, argv[1], strnlen(argv[1], sizeof vn_control.info_path));

    vn_clr_scr();  // the kit starts up here
    quote_srand((uint32_t)time(nullptr));
    vn_set_attrib(0x0A);

    if (!quote_open(&fp1, "HEADER.TXT"))
        tell_unopened("HEADER.TXT");
    vn_printf("\n\r\n\r\n\r\n\r");
    while (quote_read_piece(&fp1, one_line) > 0)
        vn_printf("%s\r", one_line);
    quote_close(&fp1);

    if (!quote_open(&fp2, "QUOTES.TXT"))
        tell_unopened("QUOTES.TXT");
    count = quote_count(&fp2, &checkpoints);
    quote_close(&fp2);
    line_num = quote_draw(count);
    vn_set_attrib(0x0F);

    quote_open(&fp2, "QUOTES.TXT");
    quote_skip(&fp2, &checkpoints, line_num);
    vn_printf("\n\r");
    while (quote_read_piece(&fp2, one_line) > 0 && strlen(one_line) != 1) {
        vn_printf("%s\r", one_line);
    }
    quote_close(&fp2);

    vn_set_attrib(0x0E);
    vn_printf("\n\r\n\rProverbia, Silvermoth Doors");
    vn_set_attrib(0x0C);
    vn_printf("\n\rPress Any Key To Continue...");
    vn_get_key(TRUE);
    vn_exit(10, FALSE);
    return 0;
}
