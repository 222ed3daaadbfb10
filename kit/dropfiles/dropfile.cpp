// What the drop-file readers share: DOS text-mode line reading, numbers,
// names, and the paths of files in the drop-file directory.
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit.h"

// Turns DOS text into lines and values for the drop-file readers, and values back into DOS text.
// kit_read_info_line puts a line in kit_state.info_line, which the next read overwrites, so the
// number, name and port helpers must take what they need first. A time too big for its field is
// kept as text for the way back, and kit_text_printf restores the CR that reading drops.
int kit_read_text_line(dos_text *file, char *buf, int room)
{
    int n = 0;
    // buf needs room + 1 bytes for the terminator; the rest of a longer line comes back on the
    // next call.
    while (n < room && !file->ended) {
        int ch = getc(file->fp);
        if (ch == EOF || ch == 0x1A) {
            file->ended = 1;
            break;
        }
        if (ch == '\r')
            continue;
        buf[n++] = static_cast<char>(ch);
        if (ch == '\n')
            break;
    }
    buf[n] = '\0';
    // An empty line still returns 1, as does a last line without a line end; only a read that
    // finds nothing gives 0.
    if (n == 0 && file->ended)
        return 0;
    if (n > 0 && buf[n - 1] == '\n')
        buf[n - 1] = '\0';
    return 1;
}

int kit_read_info_line(dos_text *file)
{
    return kit_read_text_line(file, kit_state.info_line, INFO_LINE_ROOM);
}

void kit_take_name(char *field, int width, const char *line)
{
    char text[256];
    // width counts the terminator: 20 keeps 19 characters.
    snprintf(text, sizeof text, "%.*s", width - 1, line);
    kit_toname(text);
    memcpy(field, text, strlen(text) + 1);
}

int kit_take_number(const char *line, long *value)
{
    const char *p = line;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const char *digits = p;
    if (*digits == '+' || *digits == '-')
        digits++;
    // *value stays untouched here, so callers can preset a default.
    if (!isdigit(static_cast<unsigned char>(*digits)))
        return 0;
    errno = 0;
    *value = strtol(p, nullptr, 10);
    return 1;
}

int8_t kit_com_port(const char *line)
{
    long number;
    // "COM2:" gives '2' - '1' = 1, as does a bare "2" below; an empty line gives 0.
    if (strlen(line) >= 4)
        return static_cast<int8_t>(line[3] - 0x31);
    if (kit_take_number(line, &number))
        return static_cast<int8_t>(number - 1);
    return 0;
}

uint32_t kit_as_speed(long speed)
{
    // A negative speed is taken as a wrapped 16-bit value: -27136 becomes 38400.
    return static_cast<uint32_t>(speed < 0 ? static_cast<uint16_t>(speed) : speed);
}

int16_t kit_as_minutes(long minutes)
{
    if (minutes < long{INT16_MIN})
        return INT16_MIN;
    return static_cast<int16_t>(minutes > long{TIME_LIMIT_MAX} ? long{TIME_LIMIT_MAX} : minutes);
}

int16_t kit_seconds_as_minutes(long seconds)
{
    return kit_as_minutes(seconds / 60);
}

void kit_keep_unlimited(const kit_line &line)
{
    // Compared by address later, so line must be the table's own entry, not a copy.
    kit_state.unlimited_line = &line;
    snprintf(kit_state.unlimited_text, sizeof kit_state.unlimited_text, "%s", kit_state.info_line);
}

const char *kit_unlimited_text(const kit_line &line)
{
    if (kit_state.unlimited_line != &line)
        return nullptr;
    // The sysop's time keys or the door moved it: the new time goes back.
    if (int32_t{vn_control.user_timelimit} != int32_t{TIME_LIMIT_MAX} - kit_state.minutes_counted)
        return nullptr;
    return kit_state.unlimited_text;
}

int kit_format_named(const char *name)
{
    for (int i = 0; i < kit_format_count; i++) {
        const char *p = kit_formats[i].name, *n = name;
        for (; *p && *n; p++, n++) {
            // A '?' stands for any character that names a node, 1 to 9 or a letter.
            if (*p == '?' ? !kit_dorinfo_node(*n) : toupper(static_cast<unsigned char>(*n)) != *p)
                break;
        }
        if (!*p && !*n)
            return i;
    }
    return -1;
}

void kit_toname(char *text)
{
    size_t len = strlen(text);
    for (size_t i = 0; i < len; i++)
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
    if (len > 0 && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (len > 0 && text[len - 1] == '\n')
        text[--len] = '\0';
    // "JOHN SMITH" becomes "John Smith", but "MARY-ANN" becomes "Mary-ann": only a blank starts a
    // new word.
    for (size_t i = 1; i < len; i++)
        if (text[i - 1] == ' ' && text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

const char *kit_makepath(const char *dir, const char *name)
{
    // Each call overwrites the last result, so callers copy it.
    static char path[KIT_PATH_MAX];
    size_t len = strlen(dir);
    if (len == 0)
        snprintf(path, sizeof path, "%s", name);
    else if (dir[len - 1] == '\\')
        snprintf(path, sizeof path, "%s%s", dir, name);
    else
        snprintf(path, sizeof path, "%s\\%s", dir, name);
    return path;
}

void kit_keep_name(const char *found, char *name)
{
    const char *last = found;
    for (const char *p = found; *p; p++)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    size_t len = strlen(last);
    // A name too long is dropped whole, not cut to a different one.
    if (len >= KIT_NAME_ROOM)
        len = 0;
    memcpy(name, last, len);
    name[len] = '\0';
}

char *kit_first_word(const char *text, char *out)
{
    // out must hold all of text, in case it has no blank.
    size_t n = strcspn(text, " ");
    memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

const char *kit_other_words(const char *text)
{
    const char *blank = strchr(text, ' ');
    if (!blank)
        return "";
    while (*blank == ' ')
        blank++;
    return blank;
}

void kit_text_printf(FILE *fp, const char *format, ...)
{
    char text[KIT_DROP_LINE_BUFFER];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the uncut length, which would take the loop past the buffer.
    if (n >= static_cast<int>(sizeof text))
        n = sizeof text - 1;
    for (int i = 0; i < n; i++) {
        if (text[i] == '\n')
            putc('\r', fp);
        putc(text[i], fp);
    }
}
