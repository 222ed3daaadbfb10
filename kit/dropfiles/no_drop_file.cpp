// A call without a drop file: a door server's line (rlogin) logged the
// caller in, and the handshake and the server's settings say who it is.
// Nothing is written back at the exit: there is no file to go to.
#include <cctype>
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

int kit_terminal_is_ansi(const char *terminal)
{
    // Whole names, and families by their start (xterm-256color, vt102).
    static const char *const names[] = {"ansi",    "ansi-bbs", "pcansi",     "syncterm",  "linux", "cterm",
                                        "scoansi", "ansi.sys", "ansi-color", "netrunner", "qodem", "putty",
                                        "cygwin",  "konsole",  "alacritty",  "foot",      "kitty"};
    static const char *const starts[] = {"xterm",    "screen", "tmux", "rxvt",  "putty-", "ansi-",
                                         "konsole-", "gnome",  "st-",  "iterm", "wezterm"};
    char lower[64];
    size_t n = 0;
    for (; terminal[n] && n < sizeof lower - 1; n++)
        lower[n] = static_cast<char>(tolower(static_cast<unsigned char>(terminal[n])));
    lower[n] = '\0';
    for (const char *name : names)
        if (strcmp(lower, name) == 0)
            return 1;
    for (const char *start : starts)
        if (strncmp(lower, start, strlen(start)) == 0)
            return 1;
    // The VT100 and the DEC terminals after it (vt102, vt220 ... vt525), not the VT52.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return lower[0] == 'v' && lower[1] == 't' && lower[2] >= '1' && lower[2] <= '5' && digit(lower[3]) &&
           digit(lower[4]);
}

void kit_take_login(const plat_login *login)
{
    vn_control.vn_info_type = INFO_NO_DROP_FILE;
    snprintf(vn_control.user_name, sizeof vn_control.user_name, "%s", login->name);
    snprintf(vn_control.user_handle, sizeof vn_control.user_handle, "%s", login->name);
    vn_control.user_ansi = static_cast<uint8_t>(kit_terminal_is_ansi(login->terminal));
    vn_control.port = 0;
    vn_control.baud = login->speed ? login->speed : 38400;  // 0 would be a local call
    vn_control.user_timelimit = login->minutes;
    vn_control.user_security = login->security;
    vn_control.vn_node = login->node;
}
