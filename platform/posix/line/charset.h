// The caller's character set (VN_CHARSET) as pure code: the kit's CP437
// bytes as UTF-8 for a modern terminal, the keys it sends back as CP437,
// and the cursor report that tells one terminal from the other. The glyphs
// are console/cp437.cpp's, the table the sysop's screen is drawn with.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The most bytes posix_charset_to_utf8 writes for `len` (a form feed
// becomes seven).
// clang-format off
#define POSIX_CHARSET_UTF8_ROOM(len) ((len) * 7)
// clang-format on

// Bytes 80h-FFh become the UTF-8 of their CP437 glyphs; a form feed, the
// BBS terminal's clear screen, becomes ESC [2J ESC [H; every other byte
// below 80h (the codes among them) stays as it is. Returns the count.
size_t posix_charset_to_utf8(const uint8_t *in, size_t len, uint8_t *out);

// A UTF-8 sequence begun in one read and ended in a later one.
struct posix_utf8_in {
    uint32_t cp;   // the code point so far
    uint32_t min;  // the smallest code point its length may carry
    uint8_t need;  // continuation bytes still to come
};

// Keys in UTF-8 to their CP437 bytes: a character CP437 has no glyph for,
// or a malformed sequence, reads as '?' (one per sequence); ASCII as it
// is. Writes at most `len` + 1 bytes (a sequence left over from the last
// call that this one breaks); returns the count.
size_t posix_charset_from_utf8(posix_utf8_in *d, const uint8_t *in, size_t len, uint8_t *out);
// Gives up a sequence still waiting for its continuation bytes (none came
// in time): it reads as '?', as one cut short does. Writes at most one
// byte; returns the count (0 when nothing was held).
size_t posix_charset_utf8_give_up(posix_utf8_in *d, uint8_t *out);

// The first cursor position report (ESC [ row ; col R) in `buf`: its
// first byte at `*start`, the byte after it at `*end`, the column in
// `*col`. 0 when there is none.
int posix_charset_find_report(const uint8_t *buf, size_t len, size_t *start, size_t *end, int *col);
