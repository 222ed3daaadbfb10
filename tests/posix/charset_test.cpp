// CP437 to UTF-8 and back, and the probe's cursor report, alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/render.h"
#include "platform/posix/line/charset.h"

namespace {

// The one extra byte keeps `out` from being empty when `in` is, and the count is checked against
// POSIX_CHARSET_UTF8_ROOM, the bound callers size their buffers by.
std::string to_utf8(const std::string &in)
{
    std::vector<uint8_t> out(POSIX_CHARSET_UTF8_ROOM(in.size()) + 1);
    size_t n = posix_charset_to_utf8(reinterpret_cast<const uint8_t *>(in.data()), in.size(), out.data());
    EXPECT_LE(n, POSIX_CHARSET_UTF8_ROOM(in.size()));
    return std::string(reinterpret_cast<char *>(out.data()), n);
}

// Each chunk one call, with one state, as reads come.
std::string from_utf8(const std::vector<std::string> &chunks)
{
    // Zeroed once for all chunks, since it carries a sequence cut between two reads: with a fresh
    // state per chunk, "\xe2", "\x95", "\x94" could not join into the single byte 0xC9.
    posix_utf8_in d{};
    std::string all;
    for (const std::string &c : chunks) {
        // A chunk may give one byte more than it has: after "\xe2\x95", the chunk "A" gives "?A",
        // the '?' for the broken sequence and then its own byte. The second spare byte lets the
        // check below see a count one too high while the write is still inside the vector.
        std::vector<uint8_t> out(c.size() + 2);
        size_t n = posix_charset_from_utf8(&d, reinterpret_cast<const uint8_t *>(c.data()), c.size(), out.data());
        EXPECT_LE(n, c.size() + 1);
        all.append(reinterpret_cast<char *>(out.data()), n);
    }
    return all;
}

}  // namespace

TEST(Charset, Cp437ToUtf8)
{
    // The form feed row grows from one byte to seven, the longest result for a single byte here.
    // The control byte row passes its length, because a string made from the bare literal would
    // end at the leading NUL.
    struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"ASCII as it is", "Hello, world!\r\n", "Hello, world!\r\n"},
        {"the header's box", "\xc9\xcd\xcd\xbb\r\n\xba \xba", "╔══╗\r\n║ ║"},
        {"shades and blocks", "\xb0\xb1\xb2\xdb", "░▒▓█"},
        {"letters", "\x82t\x82", "été"},
        {"0xFF, the no-break space", "\xff", "\xc2\xa0"},
        {"the clear screen", "\x0c", "\x1b[2J\x1b[H"},
        {"codes stay", "\x1b[1;32m\x1b[10;5H\x1b[K", "\x1b[1;32m\x1b[10;5H\x1b[K"},
        {"control bytes stay", std::string("\x00\x07\x08\x7f", 4), std::string("\x00\x07\x08\x7f", 4)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(to_utf8(c.in), c.out) << c.what;
}

// Every glyph of the upper half goes out as the console draws it and a
// caller typing it gives the same byte back.
TEST(Charset, UpperHalfRoundTrip)
{
    // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would not
    // end.
    for (int b = 0x80; b <= 0xFF; b++) {
        std::string in(1, static_cast<char>(b));
        std::string glyph = to_utf8(in);
        EXPECT_EQ(glyph, scr_cp437_utf8(static_cast<uint8_t>(b))) << b;
        EXPECT_EQ(from_utf8({glyph}), in) << b;
        // A byte at a time, as a slow line gives it.
        std::vector<std::string> bytes;
        // Cuts the glyph into chunks of one byte, so 0xC9 takes three calls and its byte must come
        // out once, not once per call.
        for (char ch : glyph)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(from_utf8(bytes), in) << b;
    }
}

// Text goes eight bytes at a time: one byte to translate anywhere in it,
// at a word's edge or at the end, is still seen.
TEST(Charset, Cp437ToUtf8AcrossWords)
{
    // 26 bytes are three words of eight and a tail of two, so `at` passes through each place in a
    // word, both sides of the edges at 8, 16 and 24, and the tail.
    for (size_t at = 0; at < 26; at++) {
        for (uint8_t special : {0x0C, 0x80, 0xC9, 0xFF}) {
            std::string in(26, 'x');
            in[at] = static_cast<char>(special);
            // 0x0C is the one value here below 0x80: a search for high bits alone would miss it,
            // and it becomes the clear sequence, not a glyph.
            std::string glyph = special == 0x0C ? "\x1b[2J\x1b[H" : scr_cp437_utf8(special);
            EXPECT_EQ(to_utf8(in), in.substr(0, at) + glyph + in.substr(at + 1)) << at << " " << int(special);
        }
    }
}

TEST(Charset, KeysFromUtf8)
{
    // A well-formed sequence without a usable glyph gives one '?' however long it is, while bytes
    // that can't start one give a '?' each. ☺ is CP437's 0x01, which would reach the door as
    // Ctrl-A, hence its '?'. A byte that cuts a sequence short is still read for itself:
    // "\xe2\xc3\xa9" gives '?' and then 0x82. Literals such as "\xc3" "A" are split because the A
    // would otherwise be read as another hex digit of the escape.
    struct Case {
        const char *what;
        std::vector<std::string> chunks;
        std::string out;
        // clang-format off
    } cases[] = {
        {"ASCII and codes", {"ab\x1b[A\r"}, "ab\x1b[A\r"},
        {"a letter", {"é"}, "\x82"},
        {"a box piece split over three reads", {"\xe2", "\x95", "\x94"}, "\xc9"},
        {"no CP437 glyph", {"€x"}, "?x"},
        {"a control byte's glyph is no control key", {"☺"}, "?"},
        {"four bytes, no glyph", {"😀"}, "?"},
        {"cut short by ASCII", {"\xc3" "A"}, "?A"},
        {"cut short across reads", {"\xe2\x95", "A"}, "?A"},
        {"cut short by another sequence", {"\xe2\xc3\xa9"}, "?\x82"},
        {"a stray continuation", {"\x80" "a"}, "?a"},
        {"leads that never start one", {"\xc0\xc1\xf5\xff"}, "????"},
        {"overlong", {"\xe0\x80\xaf"}, "?"},
        {"a surrogate", {"\xed\xa0\x80"}, "?"},
        {"past Unicode", {"\xf4\x90\x80\x80"}, "?"},
        {"the no-break space", {"\xc2\xa0"}, "\xff"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(from_utf8(c.chunks), c.out) << c.what;
}

TEST(Charset, CursorReport)
{
    // `start` is the index of the ESC and `end` the one just past the R, so the caller can cut the
    // report out and keep the keys around it: in "ab\x1b[1;1Rcd" it covers 2 up to 8.
    struct Case {
        const char *what;
        std::string in;
        int found;
        size_t start, end;
        int col;
    } cases[] = {
        {"alone", "\x1b[12;40R", 1, 0, 8, 40},
        {"among keys", "ab\x1b[1;1Rcd", 1, 2, 8, 1},
        {"after a lone ESC", "\x1b\x1b[3;2R", 1, 1, 7, 2},
        {"the second of two", "\x1b[A\x1b[5;4R", 1, 3, 9, 4},
        {"no column", "\x1b[1;R", 0, 0, 0, 0},
        {"no row", "\x1b[;1R", 0, 0, 0, 0},
        {"not yet ended", "\x1b[1;1", 0, 0, 0, 0},
        {"an arrow key", "\x1b[A", 0, 0, 0, 0},
        {"too many digits", "\x1b[123456;1R", 0, 0, 0, 0},
        {"another final byte", "\x1b[1;2H", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        size_t start = 0, end = 0;
        int col = 0;
        int found = posix_charset_find_report(reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size(), &start, &end,
                                              &col);
        EXPECT_EQ(found, c.found) << c.what;
        // Without a report only the return value counts; the zeros in those rows are not compared.
        if (found) {
            EXPECT_EQ(start, c.start) << c.what;
            EXPECT_EQ(end, c.end) << c.what;
            EXPECT_EQ(col, c.col) << c.what;
        }
    }
}
