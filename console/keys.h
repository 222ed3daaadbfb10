// Terminal byte sequences to 16-bit PC key values (scan code in the high
// byte, character in the low byte), for the forms that xterm, VT220, the
// Linux console, tmux/screen and PuTTY send; characters typed in UTF-8 or in
// one byte become their code page 437 keys. Pure code: the console feeds it
// the bytes it reads and takes the keys out.
#pragma once

#include <cstdint>

#include "console/render.h"

// clang-format off
enum {
    KEY_ENTER = 0x1C0D, KEY_BACKSPACE = 0x0E08, KEY_TAB = 0x0F09,
    KEY_ESC = 0x011B, KEY_SHIFT_TAB = 0x0F00,
    KEY_F1 = 0x3B00, KEY_F2 = 0x3C00, KEY_F3 = 0x3D00, KEY_F4 = 0x3E00,
    KEY_F5 = 0x3F00, KEY_F6 = 0x4000, KEY_F7 = 0x4100, KEY_F8 = 0x4200,
    KEY_F9 = 0x4300, KEY_F10 = 0x4400, KEY_F11 = 0x8500, KEY_F12 = 0x8600,
    KEY_HOME = 0x4700, KEY_UP = 0x4800, KEY_PGUP = 0x4900,
    KEY_LEFT = 0x4B00, KEY_RIGHT = 0x4D00, KEY_END = 0x4F00,
    KEY_DOWN = 0x5000, KEY_PGDN = 0x5100, KEY_INSERT = 0x5200,
    KEY_DELETE = 0x5300,
};
// clang-format on

// How the terminal sends characters beyond ASCII: in UTF-8 (until set), or
// one byte each, read as ISO 8859-1 (a terminal set to ASCII sends only its
// 8-bit meta keys so). Characters become their code page 437 bytes, '?'
// when it has none.
void scr_keys_set_charset(scr_charset charset);
// Asked which an 8-bit meta character is: a terminal that sends Alt+letter
// as the letter with bit 7 set (xterm by default: Alt-c as E3h, in UTF-8 as
// C3h A3h) sends what an accented letter is sent as (E3h is a-tilde). For a
// character 80h|c, c a letter or digit, `alt_wins` gets the Alt key (Alt-C
// 2E00h); non-zero makes it that key, 0 the character. Unset: always the
// character.
void scr_keys_set_meta(int (*alt_wins)(uint16_t alt_key));
// Forgets any partial sequence and queued keys (the settings stay).
void scr_keys_reset(void);
// Feeds one byte from the terminal.
void scr_keys_feed(uint8_t byte);
// Takes the next decoded key; returns 0 when none is ready.
uint16_t scr_keys_next(void);
// Non-zero while bytes are held back as the start of a sequence (a lone
// ESC among them, or part of a UTF-8 character): the console then waits a
// short time for more.
int scr_keys_partial(void);
// The short time has passed: what is held back counts as typed (a lone
// ESC becomes Esc; "ESC [" alone Alt-[ 1A00h, "ESC O" alone Alt-O 1800h;
// a longer unfinished sequence is dropped; a UTF-8 lead byte alone is a
// character of one byte, a longer unfinished one '?'). ESC + letter is
// Alt+letter at once, without the pause (keys.cpp lists every rule).
void scr_keys_expire(void);
// The US-layout PC key value for a plain byte (letters, digits,
// punctuation, control characters).
uint16_t scr_keys_plain(uint8_t byte);
