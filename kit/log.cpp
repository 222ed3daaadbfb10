// The kit's lines for the sysop's log (VN_LOG), formatted into a static
// buffer: no allocation, and never on the caller's line.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

void kit_log(const char *format, ...)
{
    static char text[KIT_LOG_LINE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    plat_log(text);
}

void kit_tell_failure(const char *format, ...)
{
    static char text[KIT_LOG_LINE];
    static char line[KIT_LOG_LINE + 2];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    plat_log(text);
    snprintf(line, sizeof line, "%s\n", text);
    plat_stderr(line);
}

const char *kit_replace_why(void)
{
    static char why[128];
    int err = plat_replace_errno();
    if (!err)
        return "";
    snprintf(why, sizeof why, ": %s (errno %d)", strerror(err), err);
    return why;
}

const char *kit_log_path(const char *dos_path)
{
    static char shown[KIT_LOG_LINE];
    plat_shown_path(dos_path, shown, sizeof shown);
    return shown;
}
