// The rlogin handshake parser and the window-size filter (rlogin.h): pure
// code over bytes, no I/O.
#include "platform/posix/line/rlogin.h"

#include <string.h>

// ---- the handshake ------------------------------------------------------------

void posix_rlogin_handshake_reset(posix_rlogin_handshake *h)
{
    h->len = 0;
    h->nuls = 0;
    h->state = POSIX_RLOGIN_MORE;
}

size_t posix_rlogin_handshake_feed(posix_rlogin_handshake *h, const uint8_t *bytes, size_t count)
{
    size_t taken = 0;
    while (taken < count && h->state == POSIX_RLOGIN_MORE) {
        uint8_t b = bytes[taken];
        if (h->len == 0 && b != 0) {
            h->state = POSIX_RLOGIN_NOT_RLOGIN;
            break;
        }
        if (h->len == sizeof h->bytes) {
            h->state = POSIX_RLOGIN_TOO_LONG;
            break;
        }
        h->bytes[h->len++] = b;
        taken++;
        if (b == 0 && ++h->nuls == 4)
            h->state = POSIX_RLOGIN_DONE;
    }
    return taken;
}

int posix_rlogin_fields_of(const posix_rlogin_handshake *h, posix_rlogin_fields *f)
{
    if (h->state != POSIX_RLOGIN_DONE)
        return 0;
    // Each string ends at its NUL; the last byte is the fourth NUL.
    const char *p = reinterpret_cast<const char *>(h->bytes) + 1;
    f->first = p;
    p += strlen(p) + 1;
    f->second = p;
    p += strlen(p) + 1;
    f->terminal = p;
    return 1;
}

uint32_t posix_rlogin_speed(const char *terminal, size_t *name_len)
{
    const char *slash = strchr(terminal, '/');
    *name_len = slash ? static_cast<size_t>(slash - terminal) : strlen(terminal);
    if (!slash)
        return 0;
    uint64_t speed = 0;
    for (const char *p = slash + 1; *p >= '0' && *p <= '9'; p++) {
        speed = speed * 10 + static_cast<uint64_t>(*p - '0');
        if (speed > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(speed);
}

int posix_rlogin_same_secret(const char *given, const char *secret)
{
    // Nothing of `given` past the secret's length is read, and every byte
    // of the secret is compared whatever differs first.
    size_t n = strlen(secret);
    size_t g = strnlen(given, n + 1);
    unsigned diff = g != n;
    for (size_t i = 0; i < n; i++)
        diff |= static_cast<unsigned char>(i < g ? given[i] : 0) ^ static_cast<unsigned char>(secret[i]);
    return diff == 0;
}

// ---- the window-size messages -------------------------------------------------

static const uint8_t size_magic[4] = {0xFF, 0xFF, 0x73, 0x73};

void posix_rlogin_keys_reset(posix_rlogin_keys *k)
{
    memset(k, 0, sizeof *k);
}

size_t posix_rlogin_keys_release(const posix_rlogin_keys *k)
{
    // Once the four bytes of its start are in, a message is taken whole.
    return k->held_len < sizeof size_magic ? k->held_len : 0;
}

static uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

size_t posix_rlogin_keys_take(posix_rlogin_keys *k, const uint8_t *in, size_t count, uint8_t *out)
{
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
        uint8_t b = in[i];
        if (k->held_len >= sizeof size_magic) {
            k->held[k->held_len++] = b;
            if (k->held_len == POSIX_RLOGIN_SIZE_BYTES) {
                k->rows = be16(k->held + 4);
                k->cols = be16(k->held + 6);
                k->xpixels = be16(k->held + 8);
                k->ypixels = be16(k->held + 10);
                k->sizes++;
                k->held_len = 0;
            }
            continue;
        }
        if (b == size_magic[k->held_len]) {
            k->held[k->held_len++] = b;
            continue;
        }
        // Not a message after all: the held bytes and this one are the
        // caller's, but for the end of them that starts a message again
        // (FF FF FF: the last two FF).
        size_t h = k->held_len;
        k->held_len = 0;
        if (h == 0) {
            out[n++] = b;
            continue;
        }
        uint8_t seq[POSIX_RLOGIN_HELD_MAX + 1];
        memcpy(seq, k->held, h);
        seq[h] = b;
        size_t len = h + 1, from = 0;
        for (; from < len; from++) {
            size_t m = 0;
            while (from + m < len && m < sizeof size_magic && seq[from + m] == size_magic[m])
                m++;
            if (from + m == len)
                break;  // the rest starts a message
        }
        memcpy(out + n, seq, from);
        n += from;
        memcpy(k->held, seq + from, len - from);
        k->held_len = len - from;
    }
    return n;
}
