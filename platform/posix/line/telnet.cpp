// The telnet parser and encoder of the caller's line; see telnet.h.
#include "platform/posix/line/telnet.h"

#include <string.h>

enum {
    IN_DATA,     // the caller's bytes
    IN_IAC,      // after IAC
    IN_VERB,     // after IAC WILL/WONT/DO/DONT: the option next
    IN_SB,       // inside IAC SB: the option next
    IN_SB_DATA,  // the subnegotiation's bytes
    IN_SB_IAC,   // IAC inside the subnegotiation
};

void posix_telnet_reset(posix_telnet *t)
{
    memset(t, 0, sizeof *t);
    t->state = IN_DATA;
}

static int door_agrees(uint8_t option)  // to do it itself (DO)
{
    return option == TELNET_BINARY || option == TELNET_SGA || option == TELNET_ECHO;
}

// The caller doing it (WILL). NAWS is agreed to, as BBSes agree to it, so
// that the size a client offers comes by agreement and the sysop's log
// can give it; a size sent without it is not taken.
static int door_lets(uint8_t option)
{
    return option == TELNET_BINARY || option == TELNET_SGA || option == TELNET_NAWS;
}

static void answer(uint8_t *reply, size_t *n, uint8_t verb, uint8_t option)
{
    reply[(*n)++] = TELNET_IAC;
    reply[(*n)++] = verb;
    reply[(*n)++] = option;
}

size_t posix_telnet_start(posix_telnet *t, uint8_t *out)
{
    static const uint8_t asks[][2] = {{TELNET_WILL, TELNET_ECHO},
                                      {TELNET_WILL, TELNET_SGA},
                                      {TELNET_DO, TELNET_SGA},
                                      {TELNET_WILL, TELNET_BINARY},
                                      {TELNET_DO, TELNET_BINARY}};
    size_t n = 0;
    for (const auto &ask : asks) {
        uint8_t *side = ask[0] == TELNET_WILL ? t->us : t->him;
        if (side[ask[1]] != TELNET_NO)
            continue;  // already asked, or already in force
        side[ask[1]] = TELNET_WANTYES;
        answer(out, &n, ask[0], ask[1]);
    }
    return n;
}

// RFC 1143, receipt of WILL/WONT (the caller's side) or DO/DONT (ours).
static void negotiate(posix_telnet *t, uint8_t verb, uint8_t option, uint8_t *reply, size_t *n)
{
    const int his = verb == TELNET_WILL || verb == TELNET_WONT;
    const int on = verb == TELNET_WILL || verb == TELNET_DO;
    uint8_t &side = his ? t->him[option] : t->us[option];
    const uint8_t yes = his ? TELNET_DO : TELNET_WILL, no = his ? TELNET_DONT : TELNET_WONT;
    if (on) {
        if (side == TELNET_WANTYES) {
            side = TELNET_YES;  // the answer to our request
        } else if (side == TELNET_NO) {
            if (his ? door_lets(option) : door_agrees(option)) {
                side = TELNET_YES;
                answer(reply, n, yes, option);
            } else {
                answer(reply, n, no, option);
            }
        }
    } else {
        if (side == TELNET_YES)
            answer(reply, n, no, option);  // acknowledged; WANTYES refused needs none
        side = TELNET_NO;
    }
}

static uint16_t side_of(uint8_t high, uint8_t low)
{
    unsigned v = static_cast<unsigned>(high) << 8 | low;
    return static_cast<uint16_t>(v > VN_TELNET_MAX_SIDE ? VN_TELNET_MAX_SIDE : v);
}

static void subnegotiation_done(posix_telnet *t)
{
    if (t->sb_option == TELNET_NAWS && t->sb_total == 4 && t->him[TELNET_NAWS] == TELNET_YES) {
        t->cols = side_of(t->sb[0], t->sb[1]);
        t->rows = side_of(t->sb[2], t->sb[3]);
        t->sizes++;
    }
}

static void sb_byte(posix_telnet *t, uint8_t b)
{
    if (t->sb_len < VN_TELNET_SB_BYTES)
        t->sb[t->sb_len++] = b;
    if (++t->sb_total >= VN_TELNET_SB_LIMIT) {
        // No end in sight: what follows is the caller's again.
        t->given_up++;
        t->state = IN_DATA;
    }
}

// The byte after IAC, other than IAC itself.
static void command(posix_telnet *t, uint8_t b)
{
    if (b >= TELNET_WILL) {
        t->verb = b;
        t->state = IN_VERB;
    } else if (b == TELNET_SB) {
        t->state = IN_SB;
    } else {
        t->state = IN_DATA;  // NOP, GA, AYT, a stray SE ...: nothing to do
    }
}

size_t posix_telnet_rx(posix_telnet *t, const uint8_t *in, size_t len, uint8_t *data, uint8_t *reply, size_t *reply_len)
{
    size_t out = 0, n = 0;
    for (size_t i = 0; i < len; i++) {
        const uint8_t b = in[i];
        switch (t->state) {
        case IN_DATA:
            if (b == TELNET_IAC) {
                t->state = IN_IAC;
                break;
            }
            if (t->after_cr && (b == '\n' || b == '\0')) {
                t->after_cr = 0;
                break;
            }
            t->after_cr = b == '\r';
            data[out++] = b;
            break;
        case IN_IAC:
            if (b == TELNET_IAC) {
                t->after_cr = 0;
                data[out++] = b;
                t->state = IN_DATA;
            } else {
                command(t, b);
            }
            break;
        case IN_VERB:
            negotiate(t, t->verb, b, reply, &n);
            t->state = IN_DATA;
            break;
        case IN_SB:
            t->sb_option = b;
            t->sb_len = 0;
            t->sb_total = 0;
            t->state = IN_SB_DATA;
            break;
        case IN_SB_DATA:
            if (b == TELNET_IAC)
                t->state = IN_SB_IAC;
            else
                sb_byte(t, b);
            break;
        case IN_SB_IAC:
            if (b == TELNET_IAC) {
                t->state = IN_SB_DATA;
                sb_byte(t, b);
            } else if (b == TELNET_SE) {
                subnegotiation_done(t);
                t->state = IN_DATA;
            } else {
                // A command where SE belonged: the subnegotiation is over
                // (and is dropped), the command is taken as it is.
                command(t, b);
            }
            break;
        }
    }
    *reply_len = n;
    return out;
}

// Non-zero when one of the eight bytes of `v` is `c`.
static inline uint64_t has_byte(uint64_t v, uint8_t c)
{
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t x = v ^ (ones * c);
    return (x - ones) & ~x & highs;
}

size_t posix_telnet_tx(const posix_telnet *t, const uint8_t *in, size_t len, uint8_t *out)
{
    const int binary = posix_telnet_binary_out(t);
    size_t n = 0, i = 0;
    for (;;) {
        // Eight bytes at a time while none needs telnet's care.
        for (; i + 8 <= len; i += 8) {
            uint64_t v;
            memcpy(&v, in + i, 8);
            if (has_byte(v, TELNET_IAC) || (!binary && has_byte(v, '\r')))
                break;
            memcpy(out + n, &v, 8);
            n += 8;
        }
        if (i >= len)
            break;
        // ... then byte by byte to the end of the word that held one.
        for (size_t end = i + 8 < len ? i + 8 : len; i < end; i++) {
            const uint8_t b = in[i];
            out[n++] = b;
            if (b == TELNET_IAC)
                out[n++] = TELNET_IAC;
            else if (b == '\r' && !binary && (i + 1 == len || in[i + 1] != '\n'))
                out[n++] = '\0';
        }
    }
    return n;
}

int posix_telnet_binary_out(const posix_telnet *t)
{
    return t->us[TELNET_BINARY] == TELNET_YES;
}

static unsigned owed_key(uint8_t verb, uint8_t option)
{
    return (verb == TELNET_WILL || verb == TELNET_WONT ? 0u : 256u) + option;
}

void posix_telnet_owe(posix_telnet_owed *o, const uint8_t *replies, size_t len)
{
    for (size_t i = 0; i + 3 <= len; i += 3) {
        const uint8_t verb = replies[i + 1];
        if (replies[i] != TELNET_IAC || verb < TELNET_WILL)
            continue;
        const unsigned key = owed_key(verb, replies[i + 2]);
        if (!o->verb[key])
            o->order[(o->first + o->count++) % POSIX_TELNET_OWED_MAX] = static_cast<uint16_t>(key);
        o->verb[key] = verb;
    }
}

size_t posix_telnet_owed_take(posix_telnet_owed *o, uint8_t *out, size_t room)
{
    size_t n = 0;
    while (o->count && n + 3 <= room) {
        const unsigned key = o->order[o->first];
        o->first = static_cast<uint16_t>((o->first + 1) % POSIX_TELNET_OWED_MAX);
        o->count--;
        out[n++] = TELNET_IAC;
        out[n++] = o->verb[key];
        out[n++] = static_cast<uint8_t>(key & 0xFF);
        o->verb[key] = 0;
    }
    return n;
}
