// Output to both screens: the local screen model first, then the caller's
// line. Every call here is also a heartbeat of the kernel.
#include <cstdarg>
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

static const char clearit[2] = {0x0C, 0};

// The line took nothing of `size` bytes at `p`: outside a pass the kernel
// runs while it waits for room (0: try again); inside one, the room the
// line keeps back takes the kernel's own message (all of it taken).
static int line_full(const uint8_t *p, int size)
{
    if (kit_state.kernal_active) {
        plat_line_tx(vn_control.port, p, size);
        return size;
    }
    plat_line_wait_room(vn_control.port, size, kit_next_deadline());
    vn_kernal();
    return 0;
}

// Puts `size` bytes on the caller's line and, with `local_echo`, on the
// local screen, a piece at a time as the line takes them. While a caller
// takes nothing, the kernel goes on between the pieces (hang-ups, the
// sysop's keys, the time limit), and its messages come at the same place
// in the output on both screens.
static void show(const char *buffer, int size, int local_echo)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(buffer);
    while (size > 0) {
        int n = vn_control.baud != 0 ? plat_line_tx_now(vn_control.port, p, size) : size;
        if (n == 0 && (n = line_full(p, size)) == 0)
            continue;
        if (local_echo)
            scr_write(p, n);
        p += n;
        size -= n;
    }
}

void vn_disp(const char *buffer, int size, int local_echo)
{
    if (!kit_state.inited)
        vn_init();
    vn_kernal();
    show(buffer, size, local_echo);
    vn_kernal();
}

void vn_putch(int ch)
{
    if (!kit_state.inited)
        vn_init();
    vn_kernal();
    char byte = static_cast<char>(ch);
    show(&byte, 1, 1);
}

void vn_disp_str(const char *string)
{
    vn_disp(string, static_cast<int>(strlen(string)), 1);
}

// Formats of plain text, "%s" and "%%" (the door's "%s\r" among them) are
// copied here: the C library's formatter costs more than all else a line
// of output does. Any other format goes to vsnprintf. Returns the length,
// or -1 when the format is not of that kind; `args` is then untouched.
static int format_strings(const char *format, va_list args)
{
    for (const char *f = strchr(format, '%'); f; f = strchr(f + 2, '%'))
        if (f[1] != 's' && f[1] != '%')
            return -1;
    char *out = kit_state.printf_string, *end = kit_state.printf_string + sizeof kit_state.printf_string - 1;
    for (const char *f = format; *f && out < end; f++) {
        if (*f != '%') {
            *out++ = *f;
        } else if (*++f == '%') {
            *out++ = '%';
        } else {
            const char *text = va_arg(args, const char *);
            if (!text)
                text = "(null)";
            size_t n = strnlen(text, static_cast<size_t>(end - out));
            memcpy(out, text, n);
            out += n;
        }
    }
    *out = '\0';
    return static_cast<int>(out - kit_state.printf_string);
}

void vn_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // A longer text is cut at what the buffer holds.
    if (format_strings(format, args) < 0)
        vsnprintf(kit_state.printf_string, sizeof kit_state.printf_string, format, args);
    va_end(args);
    // The text ends at its first NUL, as a C string does.
    const char *end = kit_state.printf_string + strlen(kit_state.printf_string);

    const uint8_t code = vn_control.vn_colour_char;
    if (code == 0) {
        vn_disp(kit_state.printf_string, static_cast<int>(end - kit_state.printf_string), 1);
        return;
    }
    const char *run = kit_state.printf_string;
    const char *p = kit_state.printf_string;
    int no_code = 1;
    for (;;) {
        p = static_cast<const char *>(memchr(p, code, static_cast<size_t>(end - p)));
        if (!p) {
            p = end;
            break;
        }
        no_code = 0;
        if (p > run)
            vn_disp(run, static_cast<int>(p - run), 1);
        p++;
        if (*p == '\0')
            return;
        vn_set_attrib(static_cast<uint8_t>(*p));
        p++;
        run = p;
    }
    if (no_code)
        vn_disp(kit_state.printf_string, static_cast<int>(end - kit_state.printf_string), 1);
    else if (p > run)
        vn_disp(run, static_cast<int>(p - run), 1);
}

void vn_clr_scr(void)
{
    if (!kit_state.inited)
        vn_init();
    // A caller record that says no screen clearing is obeyed.
    const int8_t t = vn_control.vn_info_type;
    if ((vn_control.user_attribute & 2) == 0 && (t == INFO_EXITINFO || t == INFO_EXITINFO_EXT))
        return;
    vn_disp(clearit, 1, 0);
    scr_clrscr();
    if (vn_control.user_avatar) {
        char code[3] = {0x16, 0x01, static_cast<char>(kit_state.cur_attrib)};
        vn_disp(code, 3, 0);
    }
}

void kit_show_text(const char *text)
{
    if (text)
        vn_disp_str(text);
}

void kit_call_hook(vn_hook hook)
{
    if (hook)
        hook();
}
