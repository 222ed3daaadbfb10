// What the fuzzers of the caller's bytes share: the kit started on the fake
// machine with a caller on the line, the sysop's key bindings taken from the
// input (so they may equal bytes the caller sends), and the watch that no
// caller byte acts as a sysop key: no hang-up or other exit, no shell, no
// chat, no change of the caller's time, security, keyboard or sysop-next
// flags, status page or application hot key.
#pragma once

#include <cstring>
#include <string>

#include "fake/fake_platform.h"
#include "fuzz_util.h"
#include "kit/kit.h"

// The caller's minutes: enough for the longest input's waits, and far from
// the last three, where the kit warns.
enum { FUZZ_BAUD = 38400, FUZZ_MINUTES = 30000, FUZZ_NO_HOT_KEY = 0x7A7A };

// Started without a drop file, as a door with vn_disable bit 0 is, then given
// a caller at FUZZ_BAUD with the terminal flags of `flags` (bit 0 ANSI,
// bit 1 AVATAR, bit 2 keyboard off, bit 3 status line off).
inline void fuzz_start_caller(uint8_t flags)
{
    fake_reset();
    kit_reset();
    vn_control.vn_disable = 1;
    vn_control.user_timelimit = FUZZ_MINUTES;
    vn_init();
    vn_control.baud = FUZZ_BAUD;
    vn_control.user_ansi = flags & 1;
    vn_control.user_avatar = (flags >> 1) & 1;
    vn_control.vn_user_keyboard_on = !(flags & 4);
    vn_control.vn_status_on = !(flags & 8);
    vn_control.vn_last_hot = FUZZ_NO_HOT_KEY;
    fake_line_take();
}

// Every sysop binding and application hot key from the input, so that plain
// byte values, 0 and the caller's own bytes are bound too. The keys in
// `pressed` (the local keys a fuzzer presses itself) keep their meaning:
// a binding that has one of them stays, and no other binding takes one.
inline void fuzz_bind_keys(fuzz_input &in, std::initializer_list<uint16_t> pressed = {})
{
    auto is_pressed = [&](uint16_t key) {
        for (uint16_t k : pressed)
            if (k == key)
                return true;
        return false;
    };
    // By value: the record is packed, so its fields take no references.
    auto bind = [&](uint16_t binding) -> uint16_t {
        uint16_t key = in.word();
        return is_pressed(binding) || is_pressed(key) ? binding : key;
    };
    vn_control_t &c = vn_control;
    c.key_chat = bind(c.key_chat);
    c.key_dosshell = bind(c.key_dosshell);
    c.key_drop2bbs = bind(c.key_drop2bbs);
    c.key_hangup = bind(c.key_hangup);
    c.key_keyboardoff = bind(c.key_keyboardoff);
    c.key_lesstime = bind(c.key_lesstime);
    c.key_lockout = bind(c.key_lockout);
    c.key_moretime = bind(c.key_moretime);
    c.key_sysopnext = bind(c.key_sysopnext);
    for (int i = 0; i < 8; i++)
        c.key_status[i] = bind(c.key_status[i]);
    c.vn_num_keys = in.byte() % 17;
    for (int i = 0; i < c.vn_num_keys; i++)
        c.vn_hot_key[i] = static_cast<int16_t>(bind(static_cast<uint16_t>(c.vn_hot_key[i])));
}

// The sysop's side of the call as it stands; it must not move while only
// the caller types. The caller's minutes may be counted down as the clock
// moves, when `counting`; a page of the caller's own may ask for chat and
// show the reason's status page, when `paging`.
struct fuzz_sysop_watch {
    int16_t timelimit;
    uint16_t time_used, security;
    uint8_t keyboard_on, sysop_next, status_line, wantchat;
    int16_t last_hot;
    uint32_t ticks;
    bool counting, paging;

    static fuzz_sysop_watch now(bool counting = false, bool paging = false)
    {
        const vn_control_t &c = vn_control;
        return {c.user_timelimit,
                c.user_time_used,
                c.user_security,
                c.vn_user_keyboard_on,
                c.sysop_next,
                kit_state.status_line,
                c.user_wantchat,
                c.vn_last_hot,
                fake.ticks,
                counting,
                paging};
    }

    void check(const char *when) const
    {
        fuzz_sysop_watch n = now();
        FUZZ_CHECK(fake.spawns == 0, "a shell ran %s", when);
        FUZZ_CHECK(fake.dtr_lowered == 0, "the caller was hung up %s", when);
        FUZZ_CHECK(n.time_used == time_used, "the time used moved %s: %u to %u", when, time_used, n.time_used);
        int32_t lost = timelimit - n.timelimit;
        int32_t may = counting ? static_cast<int32_t>((fake.ticks - ticks) / KIT_TICKS_PER_MINUTE) : 0;
        FUZZ_CHECK(lost >= 0 && lost <= may, "the caller's minutes went from %d to %d %s (%d may pass)", timelimit,
                   n.timelimit, when, may);
        FUZZ_CHECK(n.security == security, "security changed %s", when);
        FUZZ_CHECK(n.keyboard_on == keyboard_on, "the caller's keyboard switched %s", when);
        FUZZ_CHECK(n.sysop_next == sysop_next, "sysop-next switched %s", when);
        FUZZ_CHECK(paging || n.status_line == status_line, "status page %d became %d %s", status_line, n.status_line,
                   when);
        FUZZ_CHECK(paging || n.wantchat == wantchat, "want-chat changed %s", when);
        FUZZ_CHECK(n.last_hot == last_hot, "application hot key %04x taken %s", static_cast<uint16_t>(n.last_hot),
                   when);
        FUZZ_CHECK(!kit_state.sysop_key || kit_state.b_head == kit_state.b_tail || fake.key_read > 0,
                   "a byte in the ring marked as the sysop's, with no local key read %s", when);
    }
};

// The input-line rules applied to the bytes a reader took, up to the first
// carriage return: the line, and what is echoed while it is typed.
struct fuzz_line {
    std::string text, echo;
    bool ended = false;
};

inline fuzz_line fuzz_expected_line(const std::string &typed, int max_length, uint8_t min_char, uint8_t max_char)
{
    fuzz_line r;
    for (char ch : typed) {
        uint8_t b = static_cast<uint8_t>(ch);
        if (b == 13) {
            r.ended = true;
            r.echo += "\n\r";
            break;
        }
        // Backspace is Ctrl-H or DEL; a DEL with nothing to erase is no character.
        if ((b == 8 || b == 0x7F) && !r.text.empty()) {
            r.text.pop_back();
            r.echo += "\b \b";
            continue;
        }
        if (b == 0x7F)
            continue;
        if (b < min_char || b > max_char || static_cast<int>(r.text.size()) >= max_length)
            continue;
        r.text += ch;
        if (b != 0)
            r.echo += ch;  // a NUL shows nothing: the echo is a C string
    }
    return r;
}

// Runs `body`; the door must not end in it.
template <typename F> void fuzz_no_exit(const char *what, F body)
{
    try {
        body();
    } catch (const fake_exit &e) {
        FUZZ_CHECK(false, "the door ended with errorlevel %d in %s", e.code, what);
    }
}

// The bytes the kit sent with its own codes taken out: the ANSI colour
// sequences (ESC [ digits and ';' m) and AVATAR's attribute code (16h 01h x).
inline std::string fuzz_without_colour_codes(const std::string &sent)
{
    std::string out;
    for (size_t i = 0; i < sent.size();) {
        if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
            size_t j = i + 2;
            while (j < sent.size() && ((sent[j] >= '0' && sent[j] <= '9') || sent[j] == ';'))
                j++;
            if (j < sent.size() && sent[j] == 'm') {
                i = j + 1;
                continue;
            }
        }
        if (sent[i] == '\x16' && i + 2 < sent.size() && sent[i + 1] == '\x01') {
            i += 3;
            continue;
        }
        out += sent[i++];
    }
    return out;
}
