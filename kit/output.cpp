// Output to both screens: the local screen model first, then the caller's
// line. Every call here is also a heartbeat of the kernel.
#include <cstdarg>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kit.h"
#include "platform/platform.h"

static const char clearit[2] = {0x0C, 0};

static_assert(KIT_HELD_BYTES <= PLAT_TX_WHOLE, "the line takes the held output whole or not at all");

// What the line takes of `size` bytes at `p` now: all of a piece up to
// PLAT_TX_WHOLE or none, or PLAT_TX_GONE. Output held from a pass goes
// first, so anything newer waits behind it as behind a full line.
static inline int line_offer(const uint8_t *p, int size)
{
    if (vn_control.baud == 0)
        return size;
    if (kit_state.held_len)
        return 0;
    return plat_line_tx_now(vn_control.port, p, size);
}

static void line_refused(void)
{
    if (!kit_state.line_stalled) {
        kit_state.line_stalled = 1;
        kit_state.line_stalled_at = plat_ticks();
    }
}

static void take_held(int n)
{
    kit_state.held_len = static_cast<uint16_t>(kit_state.held_len - n);
    memmove(kit_state.held, kit_state.held + n, kit_state.held_len);
}

// Offers the held output to the line: 1 when it went (or nobody takes it
// any more, and it is dropped), 0 when the line took nothing.
static int offer_held(void)
{
    int n = vn_control.baud != 0 ? plat_line_tx_now(vn_control.port, kit_state.held, kit_state.held_len)
                                 : kit_state.held_len;
    if (n == 0) {
        line_refused();
        return 0;
    }
    if (n == PLAT_TX_GONE)
        n = kit_state.held_len;
    take_held(n);
    kit_state.line_stalled = 0;
    return 1;
}

void kit_send_held(void)
{
    const uint8_t sending = kit_state.held_sending;
    kit_state.held_sending = 1;
    while (kit_state.held_len && !kit_state.kernal_active) {
        if (offer_held())
            continue;
        // A pass that prints meanwhile adds to the end of what is held.
        plat_line_wait_room(vn_control.port, kit_state.held_len, kit_next_deadline());
        vn_kernal();
    }
    kit_state.held_sending = sending;
}

// Where no pass can run (inside one, at the exit): puts held output on the
// line until `want` bytes of the buffer are free, waiting for room until
// the line has taken nothing for KIT_HELD_STALL. It looks again every
// tick: a slow caller makes room for a short message long before the line
// would wake a wait for room.
static void push_held(int want)
{
    while (kit_state.held_len && KIT_HELD_BYTES - kit_state.held_len < want) {
        if (offer_held())
            continue;
        const uint32_t now = plat_ticks();
        if (static_cast<int32_t>(now - (kit_state.line_stalled_at + KIT_HELD_STALL)) >= 0)
            return;
        // Keys nobody reads now end a wait for room at once: a sleep then.
        if ((plat_line_status(vn_control.port) & PLAT_STATUS_DATA) || plat_key_waiting())
            plat_sleep(now + 1);
        else
            plat_line_wait_room(vn_control.port, kit_state.held_len, now + 1);
    }
}

void kit_line_grace(void)
{
    if (kit_state.line_stalled)
        kit_state.line_stalled_at = plat_ticks();
}

void kit_send_held_at_exit(void)
{
    push_held(KIT_HELD_BYTES);
    if (kit_state.held_len)
        kit_log("exit: %d bytes for the caller dropped: the line takes nothing", kit_state.held_len);
    kit_state.held_len = 0;
}

// Output of a pass the line has no room for: kept until the pass is over,
// and shown on the local screen now, where it comes in the output.
static void hold(const uint8_t *p, int size)
{
    while (size > 0) {
        if (KIT_HELD_BYTES - kit_state.held_len < size)
            push_held(size < KIT_HELD_BYTES ? size : KIT_HELD_BYTES);
        int n = KIT_HELD_BYTES - kit_state.held_len;
        if (n == 0) {
            kit_log("line: %d bytes of the kernel's output dropped: the caller takes nothing", size);
            return;
        }
        n = n < size ? n : size;
        memcpy(kit_state.held + kit_state.held_len, p, static_cast<size_t>(n));
        kit_state.held_len = static_cast<uint16_t>(kit_state.held_len + n);
        p += n;
        size -= n;
    }
}

// The line took nothing of `size` bytes at `p`: outside a pass the kernel
// runs while it waits for room (0: try again); inside one the bytes are
// held for the line until the pass is over (all of them taken).
static int line_full(const uint8_t *p, int size)
{
    line_refused();
    if (kit_state.kernal_active) {
        hold(p, size);
        return size;
    }
    if (kit_state.held_len) {
        kit_send_held();
        return 0;
    }
    plat_line_wait_room(vn_control.port, size, kit_next_deadline());
    vn_kernal();
    return 0;
}

// Puts `size` bytes on the caller's line and, with `local_echo`, on the
// local screen, a piece at a time as the line takes them; `n` is what the
// line took of the first offer of them. While a caller takes nothing, the
// kernel goes on between the pieces (hang-ups, the sysop's keys, the time
// limit), and its messages come at the same place in the output on both
// screens.
static void put_taken(const uint8_t *p, int size, int local_echo, int n)
{
    for (;;) {
        if (n == PLAT_TX_GONE)
            n = size;  // nobody takes it now: only the local screen shows it
        if (n == 0)
            n = line_full(p, size);
        else
            kit_state.line_stalled = 0;
        if (n) {
            if (local_echo)
                scr_echo(p, n);
            p += n;
            size -= n;
        }
        if (size <= 0)
            return;
        n = line_offer(p, size);
    }
}

static void put(const uint8_t *p, int size, int local_echo)
{
    if (size > 0)
        put_taken(p, size, local_echo, line_offer(p, size));
}

void kit_flush_output(void)
{
    int n = kit_state.line_batch_len;
    if (n) {
        // A copy: a pass run while the line has no room may gather output
        // of its own into the batch.
        uint8_t copy[KIT_LINE_BATCH];
        memcpy(copy, kit_state.line_batch, static_cast<size_t>(n));
        kit_state.line_batch_len = 0;
        put(copy, n, 0);
    }
}

// vn_disp, here for vn_printf's plain text to have it in line. While
// vn_printf walks a text, its pieces and colour codes go to the local
// screen at once and are gathered for the line, to be handed over together:
// one hand-over (one lock on the line) per text rather than two per colour
// code. A batch is smaller than what the line takes whole, so a message of
// the kernel's comes before or after it on the line, never inside.
static inline void show(const char *buffer, int size, int local_echo)
{
    if (!kit_state.inited)
        vn_init();
    kit_kernal_quick();
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer);
    if (size > 0 && kit_state.walking && vn_control.baud != 0 && size <= KIT_LINE_BATCH) {
        if (size > KIT_LINE_BATCH - kit_state.line_batch_len)
            kit_flush_output();
        if (local_echo)
            scr_echo(bytes, size);
        memcpy(kit_state.line_batch + kit_state.line_batch_len, bytes, static_cast<size_t>(size));
        kit_state.line_batch_len = static_cast<uint16_t>(kit_state.line_batch_len + size);
    } else if (size > 0) {
        if (kit_state.line_batch_len)
            kit_flush_output();
        // Most pieces go whole at the first offer.
        int n = line_offer(bytes, size);
        if (n == size) {
            if (local_echo)
                scr_echo(bytes, size);
            return;
        }
        put_taken(bytes, size, local_echo, n);
    }
}

void vn_disp(const char *buffer, int size, int local_echo)
{
    show(buffer, size, local_echo);
}

void vn_putch(int ch)
{
    if (!kit_state.inited)
        vn_init();
    kit_kernal_quick();
    uint8_t byte = static_cast<uint8_t>(ch);
    if (kit_state.line_batch_len)
        kit_flush_output();
    put(&byte, 1, 1);
}

void vn_disp_str(const char *string)
{
    vn_disp(string, static_cast<int>(strlen(string)), 1);
}

// Whether `code` is among `n` bytes at `text`: in line, as a call to
// memchr costs as much as the scan of a line of text.
static inline bool holds(const char *text, size_t n, char code)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i codes = _mm_set1_epi8(code);
    int seen = 0;
    for (; i + 16 <= n; i += 16)
        seen |= _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)), codes));
    if (i < n && n >= 16) {
        seen |= _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + n - 16)), codes));
        i = n;
    }
    if (seen)
        return true;
#endif
    for (; i < n; i++)
        if (text[i] == code)
            return true;
    return false;
}

// Copies `n` bytes and tells whether `code` is among them; reading the
// source rather than the copy spares a wait for the copy's stores.
static bool copy_and_find(char *out, const char *text, size_t n, char code)
{
    size_t i = 0;
    bool found = false;
#if defined(__SSE2__)
    const __m128i codes = _mm_set1_epi8(code);
    int seen = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
        seen |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, codes));
    }
    if (i < n && n >= 16) {
        // The last 16, over bytes already copied.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 16), v);
        seen |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, codes));
        i = n;
    }
    found = seen != 0;
#endif
    for (; i < n; i++) {
        out[i] = text[i];
        found = found || text[i] == code;
    }
    return found;
}

// Whether the rest of a format after its "%s" is plain characters: a few,
// so a loop costs less than a call to strchr.
static inline bool plain_tail(const char *rest)
{
    for (; *rest; rest++)
        if (*rest == '%')
            return false;
    return true;
}

// Formats of plain text, "%s" and "%%" (the door's "%s\r" among them) are
// copied here: the C library's formatter costs more than all else a line
// of output does. Any other format goes to vsnprintf. Returns the length,
// or -1 when the format is not of that kind; `args` is then untouched.
// `*found` tells whether the text holds `code` (a NUL `code` is never
// found).
static int format_strings(const char *format, va_list args, char code, bool *found)
{
    for (const char *f = format; *f; f++)
        if (*f == '%' && *++f != 's' && *f != '%')
            return -1;
    char *out = kit_state.printf_string, *end = kit_state.printf_string + sizeof kit_state.printf_string - 1;
    bool any = false;
    for (const char *f = format; *f && out < end; f++) {
        if (*f != '%') {
            any = any || *f == code;
            *out++ = *f;
        } else if (*++f == '%') {
            any = any || code == '%';
            *out++ = '%';
        } else {
            const char *text = va_arg(args, const char *);
            if (!text)
                text = "(null)";
            size_t n = strnlen(text, static_cast<size_t>(end - out));
            any = copy_and_find(out, text, n, code) || any;
            out += n;
        }
    }
    *out = '\0';
    *found = any;
    return static_cast<int>(out - kit_state.printf_string);
}

void vn_printf(const char *format, ...)
{
    const char code = static_cast<char>(vn_control.vn_colour_char);
    va_list args;
    va_start(args, format);
    // A longer text is cut at what the buffer holds. The text ends at its
    // first NUL, as a C string does (only vsnprintf can put one inside).
    bool found;
    int length;
    if (format[0] == '%' && format[1] == 's' && plain_tail(format + 2)) {
        // A text and plain characters after it ("%s\r"): no formatter, and
        // the text alone goes as it is when it holds no colour code, without
        // a copy (callgrind: 40 instructions fewer an 80-byte line).
        const char *text = va_arg(args, const char *);
        va_end(args);
        if (!text)
            text = "(null)";
        const size_t room = sizeof kit_state.printf_string - 1;
        size_t n = strnlen(text, room);
        if (!format[2] && !(code && holds(text, n, code))) {
            show(text, static_cast<int>(n), 1);
            return;
        }
        found = copy_and_find(kit_state.printf_string, text, n, code) && code;
        size_t tail = 0;
        for (const char *t = format + 2; *t && n + tail < room; t++, tail++) {
            kit_state.printf_string[n + tail] = *t;
            found = found || (code && *t == code);
        }
        length = static_cast<int>(n + tail);
        kit_state.printf_string[length] = '\0';
    } else {
        length = format_strings(format, args, code, &found);
        if (length < 0) {
            vsnprintf(kit_state.printf_string, sizeof kit_state.printf_string, format, args);
            length = static_cast<int>(strlen(kit_state.printf_string));
            found = code && memchr(kit_state.printf_string, code, static_cast<size_t>(length));
        }
        va_end(args);
    }
    const char *run = kit_state.printf_string;
    if (!found) {
        show(run, length, 1);
        return;
    }
    const char *end = run + length;
    const char *p = static_cast<const char *>(memchr(run, code, static_cast<size_t>(length)));
    kit_state.walking = 1;
    while (p) {
        if (p > run)
            vn_disp(run, static_cast<int>(p - run), 1);
        p++;
        if (*p == '\0') {
            run = end;
            break;
        }
        vn_set_attrib(static_cast<uint8_t>(*p));
        p++;
        run = p;
        p = static_cast<const char *>(memchr(p, code, static_cast<size_t>(end - p)));
    }
    if (end > run)
        vn_disp(run, static_cast<int>(end - run), 1);
    kit_state.walking = 0;
    if (kit_state.line_batch_len) {
        kit_flush_output();
        // What the hand-over found (a line gone) is seen now, as the pass
        // before each piece would have seen it.
        kit_kernal_quick();
    }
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
