// The key decoder: plain bytes, Alt keys, the sequences of each terminal
// family, modifiers, the lone ESC, characters in UTF-8 and in one byte,
// 8-bit meta, every terminal's form of the sysop's keys, split and garbled
// input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"

namespace {

std::vector<uint16_t> drain()
{
    std::vector<uint16_t> keys;
    for (uint16_t k; (k = scr_keys_next()) != 0;)
        keys.push_back(k);
    return keys;
}

// The keys that `bytes` give, fed one at a time, with the pause at the end.
std::vector<uint16_t> decode(const std::string &bytes, bool expire = true)
{
    scr_keys_reset();
    for (char ch : bytes)
        scr_keys_feed((uint8_t)ch);
    if (expire)
        scr_keys_expire();
    return drain();
}

std::string hex(const std::vector<uint16_t> &keys)
{
    std::string s;
    char buf[8];
    for (uint16_t k : keys) {
        snprintf(buf, sizeof buf, "%04X ", k);
        s += buf;
    }
    return s;
}

struct seq_case {
    const char *bytes;
    uint16_t key;
};

// A complete sequence gives its key at once (no pause needed) and nothing else.
void check_family(const std::vector<seq_case> &cases)
{
    for (const seq_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        scr_keys_reset();
        std::string b = c.bytes;
        for (size_t i = 0; i < b.size(); ++i) {
            scr_keys_feed((uint8_t)b[i]);
            if (i + 1 < b.size()) {
                EXPECT_NE(scr_keys_partial(), 0) << "after byte " << i;
                EXPECT_EQ(scr_keys_next(), 0) << "after byte " << i;
            }
        }
        EXPECT_EQ(scr_keys_partial(), 0);
        EXPECT_EQ(hex(drain()), hex({c.key}));
        scr_keys_expire();
        EXPECT_EQ(scr_keys_next(), 0);
    }
}

TEST(Keys, PlainLetters)
{
    const char *lower = "qwertyuiopasdfghjklzxcvbnm";
    const uint8_t scans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E, 0x1F, 0x20,
                             0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
    for (int i = 0; i < 26; ++i) {
        uint8_t l = (uint8_t)lower[i], u = (uint8_t)(l - 32);
        EXPECT_EQ(scr_keys_plain(l), scans[i] << 8 | l) << lower[i];
        EXPECT_EQ(scr_keys_plain(u), scans[i] << 8 | u) << lower[i];
        uint8_t ctrl = (uint8_t)(l - 'a' + 1);
        if (ctrl != 8 && ctrl != 9 && ctrl != 10 && ctrl != 13) {
            EXPECT_EQ(scr_keys_plain(ctrl), scans[i] << 8 | ctrl) << "Ctrl-" << lower[i];
        }
    }
    EXPECT_EQ(scr_keys_plain('a'), 0x1E61);
    EXPECT_EQ(scr_keys_plain('A'), 0x1E41);
    EXPECT_EQ(scr_keys_plain('z'), 0x2C7A);
}

TEST(Keys, PlainDigitsPunctuationControls)
{
    const seq_case cases[] = {
        {"1", 0x0231}, {"2", 0x0332},  {"5", 0x0635}, {"9", 0x0A39}, {"0", 0x0B30}, {"!", 0x0221},  {"@", 0x0340},
        {"#", 0x0423}, {"$", 0x0524},  {"%", 0x0625}, {"^", 0x075E}, {"&", 0x0826}, {"*", 0x092A},  {"(", 0x0A28},
        {")", 0x0B29}, {"-", 0x0C2D},  {"_", 0x0C5F}, {"=", 0x0D3D}, {"+", 0x0D2B}, {"[", 0x1A5B},  {"{", 0x1A7B},
        {"]", 0x1B5D}, {"}", 0x1B7D},  {";", 0x273B}, {":", 0x273A}, {"'", 0x2827}, {"\"", 0x2822}, {"`", 0x2960},
        {"~", 0x297E}, {"\\", 0x2B5C}, {"|", 0x2B7C}, {",", 0x332C}, {"<", 0x333C}, {".", 0x342E},  {">", 0x343E},
        {"/", 0x352F}, {"?", 0x353F},  {" ", 0x3920},
    };
    for (const seq_case &c : cases)
        EXPECT_EQ(scr_keys_plain((uint8_t)c.bytes[0]), c.key) << c.bytes;
    EXPECT_EQ(scr_keys_plain(0x08), KEY_BACKSPACE);
    EXPECT_EQ(scr_keys_plain(0x7F), KEY_BACKSPACE);
    EXPECT_EQ(scr_keys_plain(0x09), KEY_TAB);
    EXPECT_EQ(scr_keys_plain(0x0D), KEY_ENTER);
    EXPECT_EQ(scr_keys_plain(0x0A), 0x1C0A);
    EXPECT_EQ(scr_keys_plain(0x1B), KEY_ESC);
    EXPECT_EQ(scr_keys_plain(0x01), 0x1E01);  // Ctrl-A
    EXPECT_EQ(scr_keys_plain(0x03), 0x2E03);  // Ctrl-C
    EXPECT_EQ(scr_keys_plain(0x1A), 0x2C1A);  // Ctrl-Z
    EXPECT_NE(scr_keys_plain(0x00), 0);       // Ctrl-@ is a key
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_EQ(scr_keys_plain((uint8_t)b), b);
    // Every byte gives a key (never 0, which means "none").
    for (int b = 0; b < 0x100; ++b)
        EXPECT_NE(scr_keys_plain((uint8_t)b), 0) << b;
    // Fed through the decoder the ASCII ones come out unchanged and at once.
    for (int b = 0; b < 0x80; ++b) {
        if (b == 0x1B)
            continue;
        scr_keys_reset();
        scr_keys_feed((uint8_t)b);
        EXPECT_EQ(scr_keys_partial(), 0);
        EXPECT_EQ(scr_keys_next(), scr_keys_plain((uint8_t)b)) << b;
    }
}

TEST(Keys, AltLetters)
{
    const char *letters = "abcdefghijklmnopqrstuvwxyz";
    for (const char *p = letters; *p; ++p) {
        uint16_t want = scr_keys_plain((uint8_t)*p) & 0xFF00;
        std::string lower = std::string("\x1b") + *p;
        std::string upper = std::string("\x1b") + (char)(*p - 32);
        if (*p == 'o') {
            // ESC O starts SS3: Alt-O needs the pause.
            EXPECT_EQ(hex(decode(lower, false)), hex({want}));
            EXPECT_EQ(hex(decode(upper, false)), hex({}));
            EXPECT_EQ(hex(decode(upper)), hex({want}));
            continue;
        }
        EXPECT_EQ(hex(decode(lower, false)), hex({want})) << *p;
        EXPECT_EQ(hex(decode(upper, false)), hex({want})) << *p;
    }
    // clang-format off
    EXPECT_EQ(hex(decode("\x1bh", false)), hex({0x2300}));
    EXPECT_EQ(hex(decode("\x1bH", false)), hex({0x2300}));
    EXPECT_EQ(hex(decode("\x1b" "c")), hex({0x2E00}));
    EXPECT_EQ(hex(decode("\x1b" "d")), hex({0x2000}));
    EXPECT_EQ(hex(decode("\x1bj")), hex({0x2400}));
    EXPECT_EQ(hex(decode("\x1bk")), hex({0x2500}));
    EXPECT_EQ(hex(decode("\x1bl")), hex({0x2600}));
    EXPECT_EQ(hex(decode("\x1bn")), hex({0x3100}));
    EXPECT_EQ(hex(decode("\x1bOx" "a")), hex({0x1E61}));  // SS3 x: unknown, swallowed
    // clang-format on
}

TEST(Keys, AltDigits)
{
    // clang-format off
    EXPECT_EQ(hex(decode("\x1b" "1", false)), hex({0x7800}));
    EXPECT_EQ(hex(decode("\x1b" "2", false)), hex({0x7900}));
    EXPECT_EQ(hex(decode("\x1b" "9", false)), hex({0x8000}));
    EXPECT_EQ(hex(decode("\x1b" "0", false)), hex({0x8100}));
    // clang-format on
}

TEST(Keys, LoneEscWaitsForThePause)
{
    scr_keys_reset();
    scr_keys_feed(0x1B);
    EXPECT_NE(scr_keys_partial(), 0);
    EXPECT_EQ(scr_keys_next(), 0);
    scr_keys_expire();
    EXPECT_EQ(scr_keys_partial(), 0);
    EXPECT_EQ(scr_keys_next(), KEY_ESC);
    EXPECT_EQ(scr_keys_next(), 0);
    // Expire with nothing held does nothing.
    scr_keys_expire();
    EXPECT_EQ(scr_keys_next(), 0);
    // Esc then a non-letter: Esc and that key.
    EXPECT_EQ(hex(decode("\x1b!")), hex({KEY_ESC, 0x0221}));
    EXPECT_EQ(hex(decode("\x1b\r")), hex({KEY_ESC, KEY_ENTER}));
    EXPECT_EQ(hex(decode("\x1b\x7f")), hex({KEY_ESC, KEY_BACKSPACE}));
    scr_keys_set_meta(nullptr);
    EXPECT_EQ(hex(decode("\x1b\xc3\xa9")), hex({KEY_ESC, 0x0082}));  // é
    EXPECT_EQ(hex(decode("\x1b ")), hex({KEY_ESC, 0x3920}));
    // Esc Esc: the first one at once, the second after the pause.
    EXPECT_EQ(hex(decode("\x1b\x1b", false)), hex({KEY_ESC}));
    EXPECT_EQ(hex(decode("\x1b\x1b")), hex({KEY_ESC, KEY_ESC}));
    EXPECT_EQ(hex(decode("\x1b\x1b[A")), hex({KEY_ESC, KEY_UP}));
    // "ESC [" and "ESC O" alone are Alt-[ and Alt-O.
    EXPECT_EQ(hex(decode("\x1b[")), hex({0x1A00}));
    EXPECT_EQ(hex(decode("\x1bO")), hex({0x1800}));
    // ... and so before a byte that cannot continue a sequence.
    EXPECT_EQ(hex(decode("\x1b[\r")), hex({0x1A00, KEY_ENTER}));
    EXPECT_EQ(hex(decode("\x1b[\x1b")), hex({0x1A00, KEY_ESC}));
    // A longer unfinished sequence is dropped at the pause.
    EXPECT_EQ(hex(decode("\x1b[1;")), hex({}));
    EXPECT_EQ(hex(decode("\x1b[1;5\r")), hex({KEY_ENTER}));
}

TEST(Keys, Xterm)
{
    // clang-format off
    check_family({
        {"\x1bOP", KEY_F1}, {"\x1bOQ", KEY_F2}, {"\x1bOR", KEY_F3}, {"\x1bOS", KEY_F4},
        {"\x1b[15~", KEY_F5}, {"\x1b[17~", KEY_F6}, {"\x1b[18~", KEY_F7}, {"\x1b[19~", KEY_F8},
        {"\x1b[20~", KEY_F9}, {"\x1b[21~", KEY_F10}, {"\x1b[23~", KEY_F11}, {"\x1b[24~", KEY_F12},
        {"\x1b[A", KEY_UP}, {"\x1b[B", KEY_DOWN}, {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
        {"\x1bOA", KEY_UP}, {"\x1bOB", KEY_DOWN}, {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT},
        {"\x1b[H", KEY_HOME}, {"\x1b[F", KEY_END}, {"\x1bOH", KEY_HOME}, {"\x1bOF", KEY_END},
        {"\x1b[2~", KEY_INSERT}, {"\x1b[3~", KEY_DELETE}, {"\x1b[5~", KEY_PGUP}, {"\x1b[6~", KEY_PGDN},
        {"\x1b[Z", KEY_SHIFT_TAB},
        // with modifiers: the BIOS values
        {"\x1b[1;5A", 0x8D00}, {"\x1b[1;5B", 0x9100}, {"\x1b[1;5C", 0x7400}, {"\x1b[1;5D", 0x7300},
        {"\x1b[1;3A", 0x9800}, {"\x1b[1;2A", KEY_UP}, {"\x1b[1;5H", 0x7700}, {"\x1b[1;5F", 0x7500},
        {"\x1b[5;5~", 0x8400}, {"\x1b[6;5~", 0x7600}, {"\x1b[3;5~", 0x9300}, {"\x1b[2;3~", 0xA200},
        {"\x1b[1;2P", 0x5400}, {"\x1b[1;5P", 0x5E00}, {"\x1b[1;3P", 0x6800}, {"\x1b[1;2S", 0x5700},
        {"\x1b[15;2~", 0x5800}, {"\x1b[21;5~", 0x6700}, {"\x1b[21;3~", 0x7100},
        {"\x1b[23;2~", 0x8700}, {"\x1b[24;5~", 0x8A00}, {"\x1b[24;3~", 0x8C00},
        {"\x1b[1;7A", 0x9800},  // Ctrl+Alt: Alt wins, as in the BIOS
        {"\x1b[1;6D", 0x7300},  // Ctrl+Shift: Ctrl
        {"\x1bO2P", 0x5400}, {"\x1bO5Q", 0x5F00},  // older xterm
        {"\x1bOM", KEY_ENTER},
    });
    // clang-format on
}

TEST(Keys, Vt220RxvtTmuxScreen)
{
    // clang-format off
    check_family({
        {"\x1b[11~", KEY_F1}, {"\x1b[12~", KEY_F2}, {"\x1b[13~", KEY_F3}, {"\x1b[14~", KEY_F4},
        {"\x1b[15~", KEY_F5}, {"\x1b[17~", KEY_F6}, {"\x1b[18~", KEY_F7}, {"\x1b[19~", KEY_F8},
        {"\x1b[20~", KEY_F9}, {"\x1b[21~", KEY_F10}, {"\x1b[23~", KEY_F11}, {"\x1b[24~", KEY_F12},
        {"\x1b[1~", KEY_HOME}, {"\x1b[4~", KEY_END}, {"\x1b[7~", KEY_HOME}, {"\x1b[8~", KEY_END},
        {"\x1b[2~", KEY_INSERT}, {"\x1b[3~", KEY_DELETE}, {"\x1b[5~", KEY_PGUP}, {"\x1b[6~", KEY_PGDN},
        {"\x1b[A", KEY_UP}, {"\x1bOB", KEY_DOWN},
        // rxvt modifier forms
        {"\x1b[a", KEY_UP}, {"\x1b[d", KEY_LEFT}, {"\x1bOa", 0x8D00}, {"\x1bOd", 0x7300},
        {"\x1b[5^", 0x8400}, {"\x1b[3^", 0x9300}, {"\x1b[11^", 0x5E00}, {"\x1b[2$", KEY_INSERT},
        {"\x1b[12$", 0x5500}, {"\x1b[7@", 0x7700},
    });
    // clang-format on
}

TEST(Keys, LinuxConsole)
{
    check_family({
        {"\x1b[[A", KEY_F1},   {"\x1b[[B", KEY_F2},   {"\x1b[[C", KEY_F3},     {"\x1b[[D", KEY_F4},
        {"\x1b[[E", KEY_F5},   {"\x1b[17~", KEY_F6},  {"\x1b[18~", KEY_F7},    {"\x1b[19~", KEY_F8},
        {"\x1b[20~", KEY_F9},  {"\x1b[21~", KEY_F10}, {"\x1b[23~", KEY_F11},   {"\x1b[24~", KEY_F12},
        {"\x1b[1~", KEY_HOME}, {"\x1b[4~", KEY_END},  {"\x1b[2~", KEY_INSERT}, {"\x1b[3~", KEY_DELETE},
        {"\x1b[5~", KEY_PGUP}, {"\x1b[6~", KEY_PGDN}, {"\x1b[A", KEY_UP},      {"\x1b[B", KEY_DOWN},
        {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
    });
    // Backspace is DEL there; Enter is CR.
    EXPECT_EQ(hex(decode("\x7f\r")), hex({KEY_BACKSPACE, KEY_ENTER}));
}

TEST(Keys, UnknownCompleteSequencesAreSwallowed)
{
    // clang-format off
    const char *unknown[] = {
        "\x1b[I", "\x1b[O",                  // focus in / out
        "\x1b[200~", "\x1b[201~",            // bracketed paste marks
        "\x1b[9~", "\x1b[99~", "\x1b[1;5;7A", "\x1b[27;5;13~",  // modifyOtherKeys
        "\x1b[?1;2c", "\x1b[>0;95;0c",       // device attributes answers
        "\x1b[12;40R",                       // cursor position report
        "\x1b[2;1$y", "\x1b[?25;2$y",        // mode reports ('$' is no final there)
        "\x1b[<0;10;5M", "\x1b[1;99A", "\x1b[1;0A", "\x1b[2;5A",
        "\x1b[ q", "\x1b[!p", "\x1b[E", "\x1bOE", "\x1b[G",
        "\x1b[[Z", "\x1bOp", "\x1bO;5P", "\x1b[123456789012345678901234567890~",
        "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1A",
    };
    // clang-format on
    for (const char *u : unknown) {
        SCOPED_TRACE(testing::PrintToString(std::string(u)));
        // Swallowed whole, and what follows is decoded normally.
        EXPECT_EQ(hex(decode(std::string(u) + "x\x1b[A")), hex({0x2D78, KEY_UP}));
        EXPECT_EQ(hex(decode(u, false)), hex({}));
    }
}

// ---- Characters beyond ASCII ------------------------------------------------

class KeysCharset : public ::testing::Test {
protected:
    void SetUp() override { TearDown(); }
    void TearDown() override
    {
        scr_keys_set_charset(SCR_CHARSET_UTF8);
        scr_keys_set_meta(nullptr);
    }
};

TEST_F(KeysCharset, Utf8CharactersBecomeTheirCp437Keys)
{
    const seq_case cases[] = {
        {"\xc3\xb1", 0x00A4},          // ñ
        {"\xc2\xb0", 0x00F8},          // °
        {"\xc3\xa9", 0x0082},          // é
        {"\xc3\x84", 0x008E},          // Ä
        {"\xc3\x9f", 0x00E1},          // ß
        {"\xe2\x96\x92", 0x00B1},      // ▒
        {"\xe2\x82\xac", 0x353F},      // € is not in the code page: '?'
        {"\xe2\x98\xba", 0x353F},      // ☺, the glyph of 01h, is no Ctrl-A
        {"\xf0\x9f\x98\x80", 0x353F},  // an emoji
        {"\xc2\xa0", 0x00FF},          // no-break space
        {"\xe0\x80\xaf", 0x353F},      // an overlong '/'
        {"\xed\xa0\x80", 0x353F},      // a surrogate
    };
    for (const seq_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        scr_keys_reset();
        std::string b = c.bytes;
        for (size_t i = 0; i < b.size(); ++i) {
            scr_keys_feed((uint8_t)b[i]);
            if (i + 1 < b.size()) {
                EXPECT_NE(scr_keys_partial(), 0) << "after byte " << i;
            }
        }
        EXPECT_EQ(scr_keys_partial(), 0);
        EXPECT_EQ(hex(drain()), hex({c.key}));
    }
    EXPECT_EQ(hex(decode("Se\xc3\xb1or \xc2\xb0")), hex({0x1F53, 0x1265, 0x00A4, 0x186F, 0x1372, 0x3920, 0x00F8}));
    // Cut short by another byte or the pause: a lead byte alone is a
    // character of one byte (C3h, Ã, has no CP437 glyph), more is '?'.
    EXPECT_EQ(hex(decode("\xc3x")), hex({0x353F, 0x2D78}));
    EXPECT_EQ(hex(decode("\xe9")), hex({0x0082}));  // é in one byte
    EXPECT_EQ(hex(decode("\xe2\x96x")), hex({0x353F, 0x2D78}));
    EXPECT_EQ(hex(decode("\xe2\x96")), hex({0x353F}));
    EXPECT_EQ(hex(decode("\xe2\x96\x1b[A")), hex({0x353F, KEY_UP}));
    EXPECT_EQ(hex(decode("\xb0")), hex({0x00F8}));  // a stray continuation byte: °
    // ESC before a character: Esc, then the character.
    EXPECT_EQ(hex(decode("\x1b\xc3\xb1")), hex({KEY_ESC, 0x00A4}));
}

TEST_F(KeysCharset, OneByteCharactersAreIso8859)
{
    scr_keys_set_charset(SCR_CHARSET_ASCII);
    EXPECT_EQ(hex(decode("Se\xf1or \xb0", false)), hex({0x1F53, 0x1265, 0x00A4, 0x186F, 0x1372, 0x3920, 0x00F8}));
    EXPECT_EQ(scr_keys_partial(), 0);
    EXPECT_EQ(hex(decode("\xe9\xc4\x80\xff", false)), hex({0x0082, 0x008E, 0x353F, 0x0098}));
    // A UTF-8 character is two of them: Ã (none in the code page) and ±.
    EXPECT_EQ(hex(decode("\xc3\xb1", false)), hex({0x353F, 0x00F1}));
}

// Alt-C, Alt-D and Alt-0 win; Alt-Q does not.
int some_alt_keys_win(uint16_t key)
{
    return key == 0x2E00 || key == 0x2000 || key == 0x8100;
}

TEST_F(KeysCharset, EightBitMetaIsTheAltKeyOnlyWhereItWins)
{
    scr_keys_set_meta(some_alt_keys_win);
    const seq_case cases[] = {
        {"\xc3\xa3", 0x2E00},  // Alt-c in UTF-8 (ã)
        {"\xc3\x83", 0x2E00},  // Alt-C, shifted (Ã)
        {"\xc3\xa4", 0x2000},  // Alt-d (ä)
        {"\xc2\xb0", 0x8100},  // Alt-0 (°)
        {"\xc3\xb1", 0x00A4},  // Alt-q (ñ): the letter
        {"\xc2\xb1", 0x00F1},  // Alt-1 (±): the sign
        {"\xc3\xb7", 0x00F6},  // Alt-w (÷): the sign
        {"\xc2\xa9", 0x353F},  // © is 80h|')': no Alt key at all
    };
    for (const seq_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(hex(decode(c.bytes, false)), hex({c.key}));
    }
    // In one byte, with UTF-8 expected: after the pause, or before the
    // next key.
    EXPECT_EQ(hex(decode("\xe3", false)), hex({}));
    EXPECT_EQ(hex(decode("\xe3")), hex({0x2E00}));
    EXPECT_EQ(hex(decode("\xe3x")), hex({0x2E00, 0x2D78}));
    EXPECT_EQ(hex(decode("\xe3\xe4")), hex({0x2E00, 0x2000}));
    EXPECT_EQ(hex(decode("\xf1")), hex({0x00A4}));
    // ESC + letter is the Alt key whatever wins.
    EXPECT_EQ(hex(decode("\x1bq")), hex({0x1000}));
}

struct terminal_keys {
    const char *terminal;
    scr_charset charset;
    const char *f[10];  // F1 to F10
    const char *up, *down;
    const char *alt[7];  // Alt-C, H, D, J, L, K, N
};

// The sysop's keys of the kit's defaults.
int default_keys_win(uint16_t key)
{
    for (uint16_t k : {0x2E00, 0x2300, 0x2000, 0x2400, 0x2600, 0x2500, 0x3100})
        if (key == k)
            return 1;
    return 0;
}

TEST_F(KeysCharset, EveryTerminalSendsTheSysopsKeys)
{
// clang-format off
#define XTERM_F "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"
#define ESC_ALT "\x1b" "c", "\x1bh", "\x1b" "d", "\x1bj", "\x1bl", "\x1bk", "\x1bn"
    const terminal_keys terminals[] = {
        {"xterm, 8-bit meta in UTF-8", SCR_CHARSET_UTF8, {XTERM_F}, "\x1b[A", "\x1b[B",
         {"\xc3\xa3", "\xc3\xa8", "\xc3\xa4", "\xc3\xaa", "\xc3\xac", "\xc3\xab", "\xc3\xae"}},
        {"xterm, 8-bit meta in one byte", SCR_CHARSET_ASCII, {XTERM_F}, "\x1b[A", "\x1b[B",
         {"\xe3", "\xe8", "\xe4", "\xea", "\xec", "\xeb", "\xee"}},
        {"xterm, 8-bit meta in one byte to a UTF-8 reader", SCR_CHARSET_UTF8, {XTERM_F}, "\x1b[A", "\x1b[B",
         {"\xe3", "\xe8", "\xe4", "\xea", "\xec", "\xeb", "\xee"}},
        {"xterm, metaSendsEscape, cursor keys in application mode", SCR_CHARSET_UTF8, {XTERM_F}, "\x1bOA",
         "\x1bOB", {ESC_ALT}},
        {"tmux", SCR_CHARSET_UTF8, {XTERM_F}, "\x1bOA", "\x1bOB", {ESC_ALT}},
        {"PuTTY", SCR_CHARSET_UTF8,
         {"\x1b[11~", "\x1b[12~", "\x1b[13~", "\x1b[14~", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
          "\x1b[20~", "\x1b[21~"},
         "\x1b[A", "\x1b[B", {ESC_ALT}},
        {"the Linux console", SCR_CHARSET_UTF8,
         {"\x1b[[A", "\x1b[[B", "\x1b[[C", "\x1b[[D", "\x1b[[E", "\x1b[17~", "\x1b[18~", "\x1b[19~",
          "\x1b[20~", "\x1b[21~"},
         "\x1b[A", "\x1b[B", {ESC_ALT}},
    };
#undef XTERM_F
#undef ESC_ALT
    // clang-format on
    const uint16_t f_keys[10] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10};
    const uint16_t alt_keys[7] = {0x2E00, 0x2300, 0x2000, 0x2400, 0x2600, 0x2500, 0x3100};
    scr_keys_set_meta(default_keys_win);
    for (const terminal_keys &t : terminals) {
        SCOPED_TRACE(t.terminal);
        scr_keys_set_charset(t.charset);
        // Each key alone, and all of them typed in one go.
        std::string all;
        std::vector<uint16_t> want;
        auto check = [&](const char *bytes, uint16_t key) {
            EXPECT_EQ(hex(decode(bytes)), hex({key})) << testing::PrintToString(std::string(bytes));
            all += bytes;
            want.push_back(key);
        };
        for (int i = 0; i < 10; ++i)
            check(t.f[i], f_keys[i]);
        check(t.up, KEY_UP);
        check(t.down, KEY_DOWN);
        for (int i = 0; i < 7; ++i)
            check(t.alt[i], alt_keys[i]);
        EXPECT_EQ(hex(decode(all)), hex(want));
    }
}

TEST(Keys, SplitSequencesAcrossReads)
{
    // The whole stream one byte at a time (the console may read any split).
    std::string stream = std::string("ab\x1bOP") + "\x1b[1" + "5~" + "\x1b[[" + "C" + "\x1bh" + "\x1b[1;5" + "C" + "\r";
    EXPECT_EQ(hex(decode(stream, false)), hex({0x1E61, 0x3062, KEY_F1, KEY_F5, KEY_F3, 0x2300, 0x7400, KEY_ENTER}));
    // A pause in the middle of a sequence breaks it: what was held counts as
    // typed (or is dropped), the rest is taken as it comes.
    scr_keys_reset();
    scr_keys_feed(0x1B);
    scr_keys_expire();
    scr_keys_feed('[');
    scr_keys_feed('A');
    EXPECT_EQ(hex(drain()), hex({KEY_ESC, 0x1A5B, 0x1E41}));
}

TEST(Keys, RingOverflowDropsNewest)
{
    scr_keys_reset();
    for (int i = 0; i < 1000; ++i)
        scr_keys_feed((uint8_t)('a' + i % 26));
    std::vector<uint16_t> keys = drain();
    ASSERT_GE(keys.size(), 16u);
    ASSERT_LT(keys.size(), 1000u);
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], scr_keys_plain((uint8_t)('a' + i % 26)));
    // The ring works again after being drained.
    scr_keys_feed('z');
    EXPECT_EQ(scr_keys_next(), 0x2C7A);
    EXPECT_EQ(scr_keys_next(), 0);
}

TEST(Keys, ResetForgetsEverything)
{
    scr_keys_reset();
    scr_keys_feed('a');
    scr_keys_feed(0x1B);
    scr_keys_feed('[');
    scr_keys_reset();
    EXPECT_EQ(scr_keys_partial(), 0);
    EXPECT_EQ(scr_keys_next(), 0);
    scr_keys_feed('A');
    EXPECT_EQ(scr_keys_next(), 0x1E41);
}

TEST(Keys, KnownKeysInRandomMixtures)
{
    // Sequences from the tables and plain keys, back to back, in any order:
    // exactly the keys they stand for come out, never any other.
    scr_keys_set_charset(SCR_CHARSET_UTF8);
    scr_keys_set_meta(nullptr);
    // clang-format off
    const seq_case pieces[] = {
        {"\x1bOP", KEY_F1}, {"\x1b[24~", KEY_F12}, {"\x1b[[E", KEY_F5}, {"\x1b[11~", KEY_F1},
        {"\x1b[A", KEY_UP}, {"\x1bOD", KEY_LEFT}, {"\x1b[3~", KEY_DELETE}, {"\x1b[Z", KEY_SHIFT_TAB},
        {"\x1b[1;5C", 0x7400}, {"\x1bh", 0x2300}, {"\x1b" "c", 0x2E00}, {"\x1b" "7", 0x7E00},
        {"a", 0x1E61}, {"Q", 0x1051}, {"\r", KEY_ENTER}, {"\x7f", KEY_BACKSPACE}, {"\t", KEY_TAB},
        {"[", 0x1A5B}, {"O", 0x184F}, {"~", 0x297E}, {"\xc2\xb3", 0x353F}, {"\xc3\xb1", 0x00A4}, {"\x1b[200~", 0},
    };
    // clang-format on
    uint32_t seed = 77;
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 2000; ++round) {
        scr_keys_reset();
        std::vector<uint16_t> want, got;
        int n = 1 + (int)(rnd() % 20);
        for (int i = 0; i < n; ++i) {
            const seq_case &p = pieces[rnd() % (sizeof pieces / sizeof pieces[0])];
            for (const char *b = p.bytes; *b; ++b) {
                scr_keys_feed((uint8_t)*b);
                for (uint16_t k; (k = scr_keys_next()) != 0;)
                    got.push_back(k);
            }
            if (p.key)
                want.push_back(p.key);
        }
        scr_keys_expire();
        for (uint16_t k; (k = scr_keys_next()) != 0;)
            got.push_back(k);
        ASSERT_EQ(hex(got), hex(want)) << "round " << round;
    }
}

TEST(Keys, RandomBytesNeverCrash)
{
    // A few hundred thousand random bytes, biased towards the bytes that
    // matter (ESC, [, O, digits, ;, finals), with pauses and reads between.
    uint32_t seed = 987654321;
    auto rnd = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    static const uint8_t interesting[] = {0x1B, '[', 'O', '1', '2', '5',  ';',  '~',
                                          'A',  'P', '[', '^', '$', 0x9B, 0x7F, '?'};
    scr_keys_reset();
    long keys = 0;
    for (int i = 0; i < 400000; ++i) {
        uint32_t r = rnd();
        uint8_t b = (r & 1) ? interesting[(r >> 1) % sizeof interesting] : (uint8_t)(r >> 8);
        scr_keys_feed(b);
        if ((r >> 20) % 7 == 0)
            scr_keys_expire();
        if ((r >> 24) % 3 == 0)
            for (uint16_t k; (k = scr_keys_next()) != 0;)
                ++keys;
        if ((r >> 28) == 0)
            scr_keys_reset();
    }
    scr_keys_expire();
    EXPECT_EQ(scr_keys_partial(), 0);
    EXPECT_GT(keys, 1000);
}

}  // namespace
