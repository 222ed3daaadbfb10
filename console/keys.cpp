// The key decoder: terminal byte sequences to PC key values (see keys.h).
//
// A table of {bytes, key} in the manner of tmux's tty-keys holds the exact
// sequences of xterm, VT220/rxvt, the Linux console and tmux/screen. Bytes
// after an ESC are held back while they are a proper prefix of an entry or
// an unfinished CSI/SS3 sequence (scr_keys_partial() is then non-zero):
//
//   ESC + letter         Alt+letter (ESC h and ESC H both Alt-H 2300h)
//   ESC + digit          Alt+digit (Alt-1 7800h .. Alt-0 8100h)
//   ESC + other byte     Esc, then that byte as a key of its own (a second
//                        ESC starts a new sequence)
//   ESC [ ... final      CSI: a table entry gives its key; the xterm forms
//   ESC O ... final      with a modifier parameter (ESC [ 1 ; 5 A, ESC [ 5 ; 3 ~,
//                        ESC O 2 P) give the BIOS value of the modified key
//                        (Ctrl-Left 7300h, Alt-F1 6800h, Shift-F1 5400h, ...;
//                        shift on a cursor key gives the plain key), as do
//                        rxvt's ESC [ n ^ / $ / @ (Ctrl, Shift, Ctrl+Shift);
//                        any other complete sequence is swallowed whole and
//                        gives no key.
//   ESC [ or ESC O then a byte that cannot continue a sequence (a control
//                        byte, DEL, 80h-FFh): Alt-[ 1A00h or Alt-O 1800h, then
//                        that byte afresh; a longer unfinished sequence is
//                        dropped and the byte taken afresh.
//
// Bytes 80h-FFh outside a sequence are characters: in UTF-8, or one byte
// each read as ISO 8859-1 (scr_keys_set_charset). A UTF-8 lead byte that no
// continuation follows (cut short by another byte or the pause) is taken as
// a character of one byte, as a terminal sending 8-bit meta sends it; a
// longer broken sequence, an overlong form or a surrogate is '?'. A
// character becomes its code page 437 byte with no scan code, '?' when the
// code page has none; but one of 80h|letter or 80h|digit may be an Alt key
// sent as 8-bit meta, and then scr_keys_set_meta's function says which.
//
// scr_keys_expire() (the console's short pause) settles what is held back: a lone
// ESC is Esc 011Bh; "ESC [" alone is Alt-[ 1A00h (what a terminal sends for
// Alt+[), "ESC O" alone Alt-O 1800h; a longer unfinished sequence (ESC [ 1 ;)
// is dropped.
//
// Sequences longer than the hold buffer are swallowed up to their final byte
// without being stored. Decoded keys wait in a fixed ring of KEY_RING keys;
// a key that finds the ring full is dropped. Every step is O(1) per byte
// (a bounded table scan) and nothing is allocated.
#include "console/keys.h"

#include <cstring>

namespace {

enum { ESC = 0x1B, KEY_RING = 64, HOLD_MAX = 16 };

// US-layout scan codes for 20h..7Eh (shifted and unshifted forms share one).
// clang-format off
const uint8_t scan_ascii[0x5F] = {
    // 20 sp !    "     #     $     %     &     '
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,
    // 28 (  )    *     +     ,     -     .     /
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    // 30 0  1    2     3     4     5     6     7
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
    // 38 8  9    :     ;     <     =     >     ?
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // 40 @  A    B     C     D     E     F     G
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    // 48 H  I    J     K     L     M     N     O
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // 50 P  Q    R     S     T     U     V     W
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    // 58 X  Y    Z     [     \     ]     ^     _
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // 60 `  a    b     c     d     e     f     g
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    // 68 h  i    j     k     l     m     n     o
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // 70 p  q    r     s     t     u     v     w
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    // 78 x  y    z     {     |     }     ~
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};
// clang-format on

struct seq_key {
    const char *bytes;
    uint16_t key;
};

// Exact sequences. A sequence with a modifier parameter is looked up here by
// its unmodified form (see modified()).
// clang-format off
const seq_key table[] = {
    // xterm (normal and application cursor mode), also tmux and screen
    {"\x1b[A", KEY_UP}, {"\x1b[B", KEY_DOWN}, {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
    {"\x1bOA", KEY_UP}, {"\x1bOB", KEY_DOWN}, {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT},
    {"\x1b[H", KEY_HOME}, {"\x1b[F", KEY_END}, {"\x1bOH", KEY_HOME}, {"\x1bOF", KEY_END},
    {"\x1bOP", KEY_F1}, {"\x1bOQ", KEY_F2}, {"\x1bOR", KEY_F3}, {"\x1bOS", KEY_F4},
    {"\x1b[15~", KEY_F5}, {"\x1b[17~", KEY_F6}, {"\x1b[18~", KEY_F7}, {"\x1b[19~", KEY_F8},
    {"\x1b[20~", KEY_F9}, {"\x1b[21~", KEY_F10}, {"\x1b[23~", KEY_F11}, {"\x1b[24~", KEY_F12},
    {"\x1b[Z", KEY_SHIFT_TAB},
    // VT220 editing keys (xterm, tmux, screen, rxvt, the Linux console)
    {"\x1b[1~", KEY_HOME}, {"\x1b[2~", KEY_INSERT}, {"\x1b[3~", KEY_DELETE},
    {"\x1b[4~", KEY_END}, {"\x1b[5~", KEY_PGUP}, {"\x1b[6~", KEY_PGDN},
    // rxvt Home/End, VT220/rxvt/tmux/screen F1-F4
    {"\x1b[7~", KEY_HOME}, {"\x1b[8~", KEY_END},
    {"\x1b[11~", KEY_F1}, {"\x1b[12~", KEY_F2}, {"\x1b[13~", KEY_F3}, {"\x1b[14~", KEY_F4},
    // Linux console F1-F5 (F6 on as xterm: 17~ ...)
    {"\x1b[[A", KEY_F1}, {"\x1b[[B", KEY_F2}, {"\x1b[[C", KEY_F3}, {"\x1b[[D", KEY_F4},
    {"\x1b[[E", KEY_F5},
    // rxvt: shifted cursor keys (plain on the PC), control cursor keys
    {"\x1b[a", KEY_UP}, {"\x1b[b", KEY_DOWN}, {"\x1b[c", KEY_RIGHT}, {"\x1b[d", KEY_LEFT},
    {"\x1bOa", 0x8D00}, {"\x1bOb", 0x9100}, {"\x1bOc", 0x7400}, {"\x1bOd", 0x7300},
    // keypad in application mode: Enter, and the middle key (5) as nothing
    {"\x1bOM", KEY_ENTER}, {"\x1b[E", 0}, {"\x1bOE", 0}, {"\x1b[G", 0},
};
// clang-format on

// The BIOS values of a key with Shift, Ctrl, Alt (enhanced keyboard).
struct mod_key {
    uint16_t key, shift, ctrl, alt;
};

// clang-format off
const mod_key mod_table[] = {
    {KEY_F1, 0x5400, 0x5E00, 0x6800}, {KEY_F2, 0x5500, 0x5F00, 0x6900},
    {KEY_F3, 0x5600, 0x6000, 0x6A00}, {KEY_F4, 0x5700, 0x6100, 0x6B00},
    {KEY_F5, 0x5800, 0x6200, 0x6C00}, {KEY_F6, 0x5900, 0x6300, 0x6D00},
    {KEY_F7, 0x5A00, 0x6400, 0x6E00}, {KEY_F8, 0x5B00, 0x6500, 0x6F00},
    {KEY_F9, 0x5C00, 0x6600, 0x7000}, {KEY_F10, 0x5D00, 0x6700, 0x7100},
    {KEY_F11, 0x8700, 0x8900, 0x8B00}, {KEY_F12, 0x8800, 0x8A00, 0x8C00},
    {KEY_HOME, KEY_HOME, 0x7700, 0x9700}, {KEY_UP, KEY_UP, 0x8D00, 0x9800},
    {KEY_PGUP, KEY_PGUP, 0x8400, 0x9900}, {KEY_LEFT, KEY_LEFT, 0x7300, 0x9B00},
    {KEY_RIGHT, KEY_RIGHT, 0x7400, 0x9D00}, {KEY_END, KEY_END, 0x7500, 0x9F00},
    {KEY_DOWN, KEY_DOWN, 0x9100, 0xA000}, {KEY_PGDN, KEY_PGDN, 0x7600, 0xA100},
    {KEY_INSERT, KEY_INSERT, 0x9200, 0xA200}, {KEY_DELETE, KEY_DELETE, 0x9300, 0xA300},
    {KEY_SHIFT_TAB, KEY_SHIFT_TAB, KEY_SHIFT_TAB, KEY_SHIFT_TAB},
    {KEY_ENTER, KEY_ENTER, 0x1C0A, 0x1C00},
};
// clang-format on

uint8_t hold[HOLD_MAX];
int hold_len;
bool discarding;  // inside a sequence too long to hold, until its final byte

uint16_t ring[KEY_RING];
unsigned ring_head, ring_count;

scr_charset charset = SCR_CHARSET_UTF8;
int (*meta_alt_wins)(uint16_t alt_key);
uint8_t utf8[4];  // a UTF-8 character begun
int utf8_len, utf8_need;

void push(uint16_t key)
{
    if (key == 0 || ring_count == KEY_RING)
        return;
    ring[(ring_head + ring_count) % KEY_RING] = key;
    ++ring_count;
}

inline bool is_letter(uint8_t b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
inline bool is_digit(uint8_t b)
{
    return b >= '0' && b <= '9';
}
inline bool is_final(uint8_t b)
{
    return b >= 0x40 && b <= 0x7E;
}
// Parameter (30h-3Fh) and intermediate (20h-2Fh) bytes of a sequence.
inline bool is_middle(uint8_t b)
{
    return b >= 0x20 && b <= 0x3F;
}

uint16_t alt_key(uint8_t b)
{
    if (is_letter(b))
        return (uint16_t)(scan_ascii[b - 0x20] << 8);
    if (b == '0')
        return 0x8100;
    if (b >= '1' && b <= '9')
        return (uint16_t)((0x78 + (b - '1')) << 8);
    if (b == '[')
        return 0x1A00;
    return KEY_ESC;
}

// 1: hold[0..len) is a table entry (its key in *key); 2: a proper prefix of
// one; 0: neither.
int lookup(const uint8_t *bytes, int len, uint16_t *key)
{
    int result = 0;
    for (const seq_key &e : table) {
        int i = 0;
        while (i < len && e.bytes[i] && (uint8_t)e.bytes[i] == bytes[i])
            ++i;
        if (i < len)
            continue;
        if (e.bytes[i] == '\0') {
            *key = e.key;
            return 1;
        }
        result = 2;
    }
    return result;
}

// A complete sequence that is not in the table: the xterm forms with a
// modifier parameter, and rxvt's ^ $ @ finals. 0 when it means nothing.
uint16_t modified(const uint8_t *bytes, int len)
{
    uint8_t final = bytes[len - 1];
    int params[3] = {0, 0, 0}, count = 0;
    bool digits = false;
    for (int i = 2; i < len - 1; ++i) {
        uint8_t b = bytes[i];
        if (is_digit(b)) {
            if (count == 3)
                return 0;
            if (params[count] > 999)
                return 0;
            params[count] = params[count] * 10 + (b - '0');
            digits = true;
        } else if (b == ';') {
            if (++count == 3)
                return 0;
            digits = false;
        } else {
            return 0;  // private markers, intermediates: not a key we know
        }
    }
    if (digits || count > 0)
        ++count;

    uint8_t base[8];
    int n = 0;
    int mod = 1;
    base[n++] = ESC;
    base[n++] = bytes[1];
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        if (bytes[1] != '[' || count < 1 || count > 2 || params[0] < 1 || params[0] > 99)
            return 0;
        if (final != '~' && count != 1)
            return 0;  // rxvt's forms have one parameter
        if (params[0] >= 10)
            base[n++] = (uint8_t)('0' + params[0] / 10);
        base[n++] = (uint8_t)('0' + params[0] % 10);
        base[n++] = '~';
        if (count == 2)
            mod = params[1];
        else if (final == '^')
            mod = 5;
        else if (final == '$')
            mod = 2;
        else if (final == '@')
            mod = 6;
        else
            return 0;  // a plain one would have been in the table
    } else {
        // ESC [ 1 ; m X, ESC O m X, ESC O 1 ; m X
        if (count == 2 && params[0] == 1)
            mod = params[1];
        else if (count == 1 && bytes[1] == 'O')
            mod = params[0];
        else
            return 0;
        base[n++] = final;
    }
    if (mod < 1 || mod > 16)
        return 0;

    uint16_t key = 0;
    if (lookup(base, n, &key) != 1 && bytes[1] == '[') {
        base[1] = 'O';  // ESC [ 1 ; 2 P is Shift-F1: F1 is ESC O P
        if (lookup(base, n, &key) != 1)
            return 0;
    }
    if (key == 0)
        return 0;
    int bits = mod - 1;  // 1 shift, 2 alt, 4 ctrl, 8 meta
    for (const mod_key &m : mod_table) {
        if (m.key != key)
            continue;
        if (bits & (2 | 8))
            return m.alt;  // the BIOS gives Alt precedence, then Ctrl, then Shift
        if (bits & 4)
            return m.ctrl;
        if (bits & 1)
            return m.shift;
        return m.key;
    }
    return key;
}

void feed(uint8_t b);

// A character typed, by its code point.
void character(uint32_t cp)
{
    uint8_t low = (uint8_t)(cp & 0x7F);
    if (meta_alt_wins && cp >= 0x80 && cp <= 0xFF && (is_letter(low) || is_digit(low))) {
        uint16_t alt = alt_key(low);
        if (meta_alt_wins(alt)) {
            push(alt);
            return;
        }
    }
    uint8_t b = scr_cp437_from_unicode(cp);
    push(scr_keys_plain(b ? b : '?'));
}

void utf8_done()
{
    uint32_t cp = utf8[0] >= 0xF0 ? utf8[0] & 0x07u : utf8[0] >= 0xE0 ? utf8[0] & 0x0Fu : utf8[0] & 0x1Fu;
    for (int i = 1; i < utf8_len; ++i)
        cp = cp << 6 | (utf8[i] & 0x3Fu);
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    bool bad = cp < least[utf8_len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
    utf8_len = utf8_need = 0;
    if (bad)
        push(scr_keys_plain('?'));
    else
        character(cp);
}

// The character began is cut short: a lead byte alone is a character of
// its own (8-bit meta, or a terminal not in UTF-8 after all).
void utf8_broken()
{
    uint8_t lead = utf8[0];
    int len = utf8_len;
    utf8_len = utf8_need = 0;
    if (len == 1)
        character(lead);
    else
        push(scr_keys_plain('?'));
}

// A byte 80h-FFh outside a sequence.
void high_byte(uint8_t b)
{
    if (charset != SCR_CHARSET_UTF8) {
        character(b);
        return;
    }
    int need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    if (need == 0) {
        character(b);  // a stray continuation byte, C0h, C1h, F5h-FFh: one byte
        return;
    }
    utf8[0] = b;
    utf8_len = 1;
    utf8_need = need;
}

// rxvt ends its shifted editing keys with '$', which is an intermediate byte
// in the CSI grammar: "ESC [ digits $" (the '$' just added) is complete.
bool rxvt_dollar()
{
    if (hold[1] != '[' || hold_len < 4)
        return false;
    for (int i = 2; i < hold_len - 1; ++i)
        if (!is_digit(hold[i]))
            return false;
    return true;
}

// The held bytes end without completing a sequence: "ESC [" and "ESC O" count
// as Alt keys, a longer start is dropped.
void settle_held()
{
    if (hold_len == 1)
        push(KEY_ESC);
    else if (hold_len == 2)
        push(hold[1] == 'O' ? 0x1800 : 0x1A00);
    hold_len = 0;
}

void feed(uint8_t b)
{
    if (discarding) {
        if (is_middle(b))
            return;
        discarding = false;
        if (is_final(b))
            return;
        // not part of a sequence: taken afresh below
    }

    if (utf8_need) {
        if ((b & 0xC0) == 0x80) {
            utf8[utf8_len++] = b;
            if (--utf8_need == 0)
                utf8_done();
            return;
        }
        utf8_broken();  // and `b` afresh
    }

    if (hold_len == 0) {
        if (b == ESC) {
            hold[0] = ESC;
            hold_len = 1;
        } else if (b >= 0x80) {
            high_byte(b);
        } else {
            push(scr_keys_plain(b));
        }
        return;
    }

    if (hold_len == 1) {
        if (b == '[' || b == 'O') {
            hold[1] = b;
            hold_len = 2;
            return;
        }
        hold_len = 0;
        if (is_letter(b) || is_digit(b)) {
            push(alt_key(b));
            return;
        }
        push(KEY_ESC);
        feed(b);  // hold_len is 0: at most one level deep
        return;
    }

    // hold[0..1] is ESC [ or ESC O
    if (!is_middle(b) && !is_final(b)) {
        settle_held();
        feed(b);
        return;
    }
    if (hold_len == HOLD_MAX) {
        hold_len = 0;
        if (is_middle(b))
            discarding = true;
        return;  // a final byte ends an overlong sequence: swallowed
    }
    hold[hold_len++] = b;

    uint16_t key = 0;
    int found = lookup(hold, hold_len, &key);
    if (found == 1) {
        push(key);
        hold_len = 0;
        return;
    }
    if (found == 2)
        return;
    bool ss3 = hold[1] == 'O';
    if (is_final(b) || (b == '$' && rxvt_dollar())) {
        push(modified(hold, hold_len));
        hold_len = 0;
        return;
    }
    // A parameter or intermediate byte: a CSI goes on; an SS3 takes at most
    // digits and ';' before its final (ESC O 2 P).
    if (ss3 && !(is_digit(b) || b == ';')) {
        hold_len = 0;
        discarding = true;
    }
}

}  // namespace

void scr_keys_set_charset(scr_charset set)
{
    charset = set;
    utf8_len = utf8_need = 0;
}

void scr_keys_set_meta(int (*alt_wins)(uint16_t alt_key))
{
    meta_alt_wins = alt_wins;
}

void scr_keys_reset(void)
{
    hold_len = 0;
    discarding = false;
    utf8_len = utf8_need = 0;
    ring_head = ring_count = 0;
}

void scr_keys_feed(uint8_t byte)
{
    feed(byte);
}

uint16_t scr_keys_next(void)
{
    if (ring_count == 0)
        return 0;
    uint16_t key = ring[ring_head];
    ring_head = (ring_head + 1) % KEY_RING;
    --ring_count;
    return key;
}

int scr_keys_partial(void)
{
    return hold_len > 0 || discarding || utf8_need > 0;
}

void scr_keys_expire(void)
{
    discarding = false;
    if (hold_len > 0)
        settle_held();
    if (utf8_need)
        utf8_broken();
}

uint16_t scr_keys_plain(uint8_t byte)
{
    switch (byte) {
    case 0x00: return 0x0300;  // Ctrl-@ (Ctrl-2, Ctrl-Space)
    case 0x08: return KEY_BACKSPACE;
    case 0x09: return KEY_TAB;
    case 0x0A: return 0x1C0A;  // Ctrl-Enter
    case 0x0D: return KEY_ENTER;
    case 0x1B: return KEY_ESC;
    case 0x1C: return 0x2B1C;         // Ctrl-Backslash
    case 0x1D: return 0x1B1D;         // Ctrl-]
    case 0x1E: return 0x071E;         // Ctrl-^ (Ctrl-6)
    case 0x1F: return 0x0C1F;         // Ctrl-_ (Ctrl-minus)
    case 0x7F: return KEY_BACKSPACE;  // terminals send DEL for Backspace
    default: break;
    }
    if (byte < 0x1B)  // Ctrl+letter
        return (uint16_t)(scan_ascii['a' + byte - 1 - 0x20] << 8 | byte);
    if (byte < 0x7F)
        return (uint16_t)(scan_ascii[byte - 0x20] << 8 | byte);
    return byte;  // 80h-FFh: no scan code
}
