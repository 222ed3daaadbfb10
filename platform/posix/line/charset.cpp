// CP437 <-> UTF-8 for the caller's line and the probe's cursor report;
// see charset.h.
#include "platform/posix/line/charset.h"

#include <string.h>

#include "console/render.h"

namespace {

struct glyph {
    uint8_t len;
    uint8_t bytes[7];
};

struct tables {
    glyph to_utf8[256];
};

tables built_tables;
bool built = false;

// Built from the console's table the first time it is asked (the kit's
// thread is the only one that filters).
const tables &table()
{
    if (built)
        return built_tables;
    tables &t = built_tables;
    for (int b = 0; b < 256; b++) {
        glyph &g = t.to_utf8[b];
        if (b == 0x0C) {
            static const uint8_t clear[] = {0x1B, '[', '2', 'J', 0x1B, '[', 'H'};
            for (uint8_t c : clear)
                g.bytes[g.len++] = c;
        } else if (b < 0x80) {
            g.bytes[g.len++] = static_cast<uint8_t>(b);
        } else {
            for (const char *s = scr_cp437_utf8(static_cast<uint8_t>(b)); *s && g.len < 4; s++)
                g.bytes[g.len++] = static_cast<uint8_t>(*s);
        }
    }
    built = true;
    return t;
}

// The CP437 byte a typed character stands for, '?' when the code page has
// none (the console's table, which the sysop's keys are read with too).
uint8_t to_cp437(uint32_t cp)
{
    uint8_t b = scr_cp437_from_unicode(cp);
    return b || cp == 0 ? b : '?';
}

uint8_t finish(const posix_utf8_in *d)
{
    if (d->cp < d->min || (d->cp >= 0xD800 && d->cp <= 0xDFFF) || d->cp > 0x10FFFF)
        return '?';  // overlong, a surrogate, or beyond Unicode
    return to_cp437(d->cp);
}

}  // namespace

// Eight bytes that all go out as they are: no upper half, no form feed.
static inline bool word_as_is(uint64_t v)
{
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t ff = v ^ (ones * 0x0C);
    return !(v & highs) && !((ff - ones) & ~ff & highs);
}

// One byte; `out` has room for seven. A glyph is at most four bytes, written
// as one store.
static inline size_t put_byte(const glyph *to, uint8_t b, uint8_t *out)
{
    if (b < 0x80 && b != 0x0C) {
        *out = b;
        return 1;
    }
    const glyph &g = to[b];
    if (g.len <= 4)
        memcpy(out, g.bytes, 4);
    else
        memcpy(out, g.bytes, g.len);
    return g.len;
}

size_t posix_charset_to_utf8(const uint8_t *in, size_t len, uint8_t *out)
{
    const glyph *to = table().to_utf8;
    size_t i = 0, n = 0;
    // A word at a time: text goes in one store, art byte by byte.
    for (; i + 8 <= len; i += 8) {
        uint64_t v;
        memcpy(&v, in + i, 8);
        if (word_as_is(v)) {
            memcpy(out + n, &v, 8);
            n += 8;
            continue;
        }
        for (size_t k = 0; k < 8; k++)
            n += put_byte(to, in[i + k], out + n);
    }
    for (; i < len; i++)
        n += put_byte(to, in[i], out + n);
    return n;
}

size_t posix_charset_from_utf8(posix_utf8_in *d, const uint8_t *in, size_t len, uint8_t *out)
{
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        const uint8_t b = in[i];
        if (d->need) {
            if ((b & 0xC0) == 0x80) {
                d->cp = d->cp << 6 | (b & 0x3Fu);
                if (--d->need == 0)
                    out[n++] = finish(d);
                continue;
            }
            out[n++] = '?';  // cut short; `b` starts afresh
            d->need = 0;
        }
        if (b < 0x80) {
            out[n++] = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            *d = {b & 0x1Fu, 0x80, 1};
        } else if (b >= 0xE0 && b <= 0xEF) {
            *d = {b & 0x0Fu, 0x800, 2};
        } else if (b >= 0xF0 && b <= 0xF4) {
            *d = {b & 0x07u, 0x10000, 3};
        } else {
            out[n++] = '?';  // a stray continuation, C0, C1, F5h-FFh
        }
    }
    return n;
}

size_t posix_charset_utf8_give_up(posix_utf8_in *d, uint8_t *out)
{
    if (!d->need)
        return 0;
    *d = posix_utf8_in{};
    out[0] = '?';
    return 1;
}

int posix_charset_find_report(const uint8_t *buf, size_t len, size_t *start, size_t *end, int *col)
{
    for (size_t i = 0; i + 6 <= len; i++) {  // ESC [ 1 ; 1 R at the least
        if (buf[i] != 0x1B || buf[i + 1] != '[')
            continue;
        size_t j = i + 2;
        int numbers[2] = {0, 0};
        int ok = 1;
        for (int k = 0; k < 2 && ok; k++) {
            size_t digits = 0;
            while (j < len && buf[j] >= '0' && buf[j] <= '9' && digits < 5) {
                numbers[k] = numbers[k] * 10 + (buf[j] - '0');
                j++;
                digits++;
            }
            const uint8_t follow = k == 0 ? ';' : 'R';
            ok = digits > 0 && j < len && buf[j] == follow;
            j++;
        }
        if (!ok)
            continue;
        *start = i;
        *end = j;
        *col = numbers[1];
        return 1;
    }
    return 0;
}
