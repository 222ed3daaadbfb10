// Code page 437 as the PC's character generator draws it, in UTF-8: the
// control range 00h-1Fh and 7Fh as their graphic glyphs (00h as a space,
// FFh as a no-break space), 20h-7Eh as ASCII, 80h-FEh the upper half. Also
// the one-cell ASCII stand-in of every glyph, and the way back from a
// character to its byte.
#include "console/render.h"

#include <array>

namespace {

constexpr const char *cp437_table[256] = {
    /* 00 */ " ", "☺", "☻",  "♥", "♦",  "♣", "♠", "•",
    /* 08 */ "◘", "○", "◙",  "♂", "♀",  "♪", "♫", "☼",
    /* 10 */ "►", "◄", "↕",  "‼", "¶",  "§", "▬", "↨",
    /* 18 */ "↑", "↓", "→",  "←", "∟",  "↔", "▲", "▼",
    /* 20 */ " ", "!", "\"", "#", "$",  "%", "&", "'",
    /* 28 */ "(", ")", "*",  "+", ",",  "-", ".", "/",
    /* 30 */ "0", "1", "2",  "3", "4",  "5", "6", "7",
    /* 38 */ "8", "9", ":",  ";", "<",  "=", ">", "?",
    /* 40 */ "@", "A", "B",  "C", "D",  "E", "F", "G",
    /* 48 */ "H", "I", "J",  "K", "L",  "M", "N", "O",
    /* 50 */ "P", "Q", "R",  "S", "T",  "U", "V", "W",
    /* 58 */ "X", "Y", "Z",  "[", "\\", "]", "^", "_",
    /* 60 */ "`", "a", "b",  "c", "d",  "e", "f", "g",
    /* 68 */ "h", "i", "j",  "k", "l",  "m", "n", "o",
    /* 70 */ "p", "q", "r",  "s", "t",  "u", "v", "w",
    /* 78 */ "x", "y", "z",  "{", "|",  "}", "~", "⌂",
    /* 80 */ "Ç", "ü", "é",  "â", "ä",  "à", "å", "ç",
    /* 88 */ "ê", "ë", "è",  "ï", "î",  "ì", "Ä", "Å",
    /* 90 */ "É", "æ", "Æ",  "ô", "ö",  "ò", "û", "ù",
    /* 98 */ "ÿ", "Ö", "Ü",  "¢", "£",  "¥", "₧", "ƒ",
    /* A0 */ "á", "í", "ó",  "ú", "ñ",  "Ñ", "ª", "º",
    /* A8 */ "¿", "⌐", "¬",  "½", "¼",  "¡", "«", "»",
    /* B0 */ "░", "▒", "▓",  "│", "┤",  "╡", "╢", "╖",
    /* B8 */ "╕", "╣", "║",  "╗", "╝",  "╜", "╛", "┐",
    /* C0 */ "└", "┴", "┬",  "├", "─",  "┼", "╞", "╟",
    /* C8 */ "╚", "╔", "╩",  "╦", "╠",  "═", "╬", "╧",
    /* D0 */ "╨", "╤", "╥",  "╙", "╘",  "╒", "╓", "╫",
    /* D8 */ "╪", "┘", "┌",  "█", "▄",  "▌", "▐", "▀",
    /* E0 */ "α", "ß", "Γ",  "π", "Σ",  "σ", "µ", "τ",
    /* E8 */ "Φ", "Θ", "Ω",  "δ", "∞",  "φ", "ε", "∩",
    /* F0 */ "≡", "±", "≥",  "≤", "⌠",  "⌡", "÷", "≈",
    /* F8 */ "°", "∙", "·",  "√", "ⁿ",  "²", "■", "\u00a0",
};

// For a terminal that shows ASCII only: each glyph as the ASCII character
// that looks most like it, so every cell stays one column wide (boxes of
// + - | =, shades and blocks #, letters without their accents).
// clang-format off
const char cp437_ascii[257] =
    /* 00 */ " oo*****#o#*****"
    /* 10 */ "><|!PS-|^v><L-^v"
    /* 20 */ " !\"#$%&'()*+,-./"
    /* 30 */ "0123456789:;<=>?"
    /* 40 */ "@ABCDEFGHIJKLMNO"
    /* 50 */ "PQRSTUVWXYZ[\\]^_"
    /* 60 */ "`abcdefghijklmno"
    /* 70 */ "pqrstuvwxyz{|}~^"
    /* 80 */ "CueaaaaceeeiiiAA"
    /* 90 */ "EaAooouuyOUcLYPf"
    /* A0 */ "aiounNao?--%%!<>"
    /* B0 */ "###|++++++|+++++"
    /* C0 */ "++++-++++++++=++"
    /* D0 */ "+++++++++++#####"
    /* E0 */ "aBGpSsutFOOd8fen"
    /* F0 */ "=+><||/~o..vn2# ";
// clang-format on

struct by_code {
    uint32_t cp;
    uint8_t byte;
};

constexpr uint32_t code_point(const char *s)
{
    const auto u = [s](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
    if (u(0) < 0x80)
        return u(0);
    if (u(0) < 0xE0)
        return (u(0) & 0x1Fu) << 6 | (u(1) & 0x3Fu);
    if (u(0) < 0xF0)
        return (u(0) & 0x0Fu) << 12 | (u(1) & 0x3Fu) << 6 | (u(2) & 0x3Fu);
    return (u(0) & 0x07u) << 18 | (u(1) & 0x3Fu) << 12 | (u(2) & 0x3Fu) << 6 | (u(3) & 0x3Fu);
}

// The upper half by code point, sorted when the program is built. The
// glyphs of the control range are left out: typed, they would be control
// keys.
constexpr std::array<by_code, 128> sorted_upper()
{
    std::array<by_code, 128> t{};
    for (int i = 0; i < 128; i++) {
        uint32_t cp = code_point(cp437_table[0x80 + i]);
        int j = i;
        for (; j > 0 && t[j - 1].cp > cp; j--)
            t[j] = t[j - 1];
        t[j] = {cp, static_cast<uint8_t>(0x80 + i)};
    }
    return t;
}

constexpr std::array<by_code, 128> upper = sorted_upper();

}  // namespace

const char *scr_cp437_utf8(uint8_t ch)
{
    return cp437_table[ch];
}

char scr_cp437_ascii(uint8_t ch)
{
    return cp437_ascii[ch];
}

uint8_t scr_cp437_from_unicode(uint32_t cp)
{
    if (cp < 0x80)
        return static_cast<uint8_t>(cp);
    int lo = 0, hi = 127;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (upper[mid].cp == cp)
            return upper[mid].byte;
        if (upper[mid].cp < cp)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}
