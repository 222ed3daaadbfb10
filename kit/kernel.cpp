// The kernel pass that every output and key read runs: carrier, inactivity,
// the caller's minutes, the sysop's keys, the status line, the caller's
// characters. Marks are compared as signed tick differences, so the
// monotonic tick count may wrap without harm.
#include <cstdio>

#include "kit.h"
#include "platform/platform.h"

static int after(uint32_t now, uint32_t mark, int32_t span)
{
    return static_cast<int32_t>(now - mark) > span;
}

// Seconds of silence allowed, in ticks; 0 when the timeout is off.
static int32_t inactivity_ticks(void)
{
    return vn_control.vn_inactivity > 0 ? int32_t{vn_control.vn_inactivity} * KIT_TICKS_PER_SECOND : 0;
}

// Ticks from `now` to the soonest deadline; 0 or less when one has passed.
static int32_t ticks_to_deadline(uint32_t now)
{
    int32_t soonest = KIT_TICKS_PER_MINUTE + 1 - static_cast<int32_t>(now - kit_state.last_minute);
    int32_t status = KIT_STATUS_PERIOD + 1 - static_cast<int32_t>(now - kit_state.last_statup);
    if (status < soonest)
        soonest = status;
    int32_t t = inactivity_ticks();
    if (t) {
        int32_t idle = static_cast<int32_t>(now - kit_state.last_activity);
        int32_t due = (kit_state.warned ? t : t - KIT_INACTIVITY_WARNING) + 1 - idle;
        if (due < soonest)
            soonest = due;
    }
    return soonest;
}

uint32_t kit_next_deadline(void)
{
    uint32_t now = plat_ticks();
    int32_t soonest = ticks_to_deadline(now);
    return now + static_cast<uint32_t>(soonest < 0 ? 0 : soonest);
}

static void dos_shell(void)
{
    kit_call_hook(vn_control.vn_cbefore_shell);
    kit_show_text(vn_control.vn_before_shell);
    vn_spawn(plat_shell());
    kit_show_text(vn_control.vn_after_shell);
    kit_call_hook(vn_control.vn_cafter_shell);
}

static void ordinary_key(uint16_t key)
{
    switch (key) {
    case 0x0F00:
    case 0x4700:
    case 0x4B00:
    case 0x4D00:
    case 0x4F00:
    case 0x5200:
    case 0x5300:
        kit_add_to_buffer(0);
        kit_add_to_buffer(static_cast<uint8_t>(key >> 8));
        break;
    default: kit_add_to_buffer(static_cast<uint8_t>(key & 0xFF));
    }
    kit_state.sysop_key = 1;
}

// A terminal that sends Alt+letter as the letter with bit 7 set (xterm's
// default) sends Alt-D as a-umlaut and Alt-Q as n-tilde, so the decoder
// cannot tell an Alt key from a typed letter. A key bound to something, the
// sysop's or the application's, wins, so that every hot key works however
// the terminal sends it, and a letter that stands for no key stays a letter.
// In chat the typed text matters more: there only the chat key wins (its
// letter, a-tilde by default, has no CP437 glyph and would be '?' anyway),
// and every other letter reaches the caller; Esc ends chat too.
int kit_alt_wins(uint16_t key)
{
    const vn_control_t &c = vn_control;
    if (key == c.key_chat)
        return 1;
    if (kit_state.in_chat)
        return 0;
    if (key == c.key_hangup || key == c.key_drop2bbs || key == c.key_dosshell || key == c.key_sysopnext ||
        key == c.key_lockout || key == c.key_keyboardoff || key == c.key_moretime || key == c.key_lesstime)
        return 1;
    for (int i = 0; i < 8; i++)
        if (key == c.key_status[i])
            return 1;
    int hot_keys = c.vn_num_keys < 16 ? c.vn_num_keys : 16;
    for (int i = 0; i < hot_keys; i++)
        if (key == static_cast<uint16_t>(c.vn_hot_key[i]))
            return 1;
    return 0;
}

// Acts on one local key; returns 1 when a toggle key acted.
static int local_keyboard(uint16_t key)
{
    static const int8_t pages[8] = {1, 2, 3, 4, 5, 6, 9, 10};
    vn_control_t &c = vn_control;
    if (key == c.key_hangup) {
        vn_exit(2, 1);
        return 0;
    }
    if (key == c.key_drop2bbs) {
        vn_exit(5, 0);
        return 0;
    }
    if (key == c.key_dosshell) {
        dos_shell();
        return 0;
    }
    if (key == c.key_chat) {
        if (kit_state.in_chat) {
            kit_state.in_chat = 0;
        } else {
            kit_state.kernal_active = 0;
            kit_state.in_chat = 1;
            kit_chat();
            kit_state.kernal_active = 1;
        }
        return 0;
    }
    if (key == c.key_sysopnext) {
        c.sysop_next = !c.sysop_next;
        return 1;
    }
    if ((key & 0xFF) == 27 && kit_state.in_chat) {
        kit_state.in_chat = 0;
        return 0;
    }
    if (key == c.key_lockout) {
        c.user_security = 0;
        kit_state.locked_out = 1;
        vn_exit(2, 1);
        return 0;
    }
    for (int i = 0; i < 8; i++)
        if (key == c.key_status[i]) {
            if (kit_state.status_line != pages[i] && c.vn_status_on)
                vn_set_statusline(pages[i]);
            return 0;
        }
    if (key == c.key_keyboardoff) {
        c.vn_user_keyboard_on = !c.vn_user_keyboard_on;
        return 1;
    }
    if (key == c.key_moretime && c.user_timelimit < KIT_MAX_MINUTES) {
        c.user_timelimit++;
        c.user_time_used--;
        return 1;
    }
    if (key == c.key_lesstime && c.user_timelimit > 0) {
        c.user_timelimit--;
        c.user_time_used++;
        return 1;
    }
    int hot_keys = c.vn_num_keys < 16 ? c.vn_num_keys : 16;
    for (int i = 0; i < hot_keys; i++)
        if (key == static_cast<uint16_t>(c.vn_hot_key[i])) {
            c.vn_last_hot = static_cast<int16_t>(key);
            return 0;
        }
    ordinary_key(key);
    return 0;
}

void vn_kernal(void)
{
    if (kit_state.kernal_active)
        return;
    kit_state.kernal_active = 1;
    vn_control_t &c = vn_control;
    // What the pass does comes after the output so far, on the line too;
    // and its own output (chat among it) is no part of a vn_printf's text.
    if (kit_state.line_batch_len)
        kit_flush_output();
    const uint8_t walking = kit_state.walking;
    kit_state.walking = 0;

    // A BBS ends the call by SIGTERM or SIGINT whatever the carrier watch
    // says, a local call too. SIGHUP drops the carrier: with the watch on
    // the call ends (a local call's line is its terminal), with it off the
    // door goes on and sees the carrier gone itself, as it asked.
    const int watched = !(c.vn_disable & 2);
    const int signalled = plat_hung_up();
    int hung = (signalled & PLAT_HUNG_END) || (watched && (signalled & PLAT_HUNG_LINE));
    int looked = !hung && c.baud != 0 && watched;
    uint16_t status = looked ? plat_line_status(c.port) : 0;
    if (hung || (looked && !(status & PLAT_STATUS_CARRIER)))
        vn_exit(1, 0);

    // One reading of the clock serves the pass.
    int32_t t = inactivity_ticks();
    uint32_t now = plat_ticks();
    if (t && after(now, kit_state.last_activity, t)) {
        kit_show_text(c.vn_inactivity_timeout);
        vn_exit(4, 1);
    } else if (t && after(now, kit_state.last_activity, t - KIT_INACTIVITY_WARNING)) {
        if (!kit_state.warned) {
            kit_show_text(c.vn_inactivity_warning);
            kit_state.warned = 1;
        }
    } else {
        kit_state.warned = 0;
    }

    if (after(now, kit_state.last_minute, KIT_TICKS_PER_MINUTE)) {
        kit_state.last_minute = now;
        c.user_timelimit--;
        kit_state.minutes_counted++;
        if (c.user_timelimit <= 3 && !(c.vn_disable & 4)) {
            snprintf(kit_state.warning_text, sizeof kit_state.warning_text, c.vn_time_warning ? c.vn_time_warning : "",
                     c.user_timelimit);
            kit_show_text(kit_state.warning_text);
        }
    }

    int toggled = 0;
    if (plat_key_waiting()) {
        kit_state.local_key = plat_key_read();
        kit_state.last_activity = now;
        toggled = local_keyboard(kit_state.local_key);
        // A key may have run chat or the shell for minutes.
        now = plat_ticks();
    }

    if (!toggled) {
        if (kit_state.last_status != c.vn_status_on)
            vn_set_statusline(1);
        kit_state.last_status = c.vn_status_on;
    }

    if (after(now, kit_state.last_statup, KIT_STATUS_PERIOD) || toggled) {
        kit_state.last_statup = now;
        kit_status_refresh();
    }

    // At most what the ring holds: a caller who sends without pause cannot
    // keep the pass here, and the rest waits for the next one.
    if (c.baud != 0) {
        for (int taken = 0; taken < KIT_INPUT_RING - 1 && (plat_line_status(c.port) & PLAT_STATUS_DATA); taken++) {
            kit_state.last_activity = now;
            uint8_t ch = plat_line_rx(c.port);
            if (c.vn_user_keyboard_on) {
                kit_add_to_buffer(ch);
                kit_state.sysop_key = 0;
            }
        }
    }

    if (c.user_timelimit <= 0 && !(c.vn_disable & 4)) {
        kit_show_text(c.vn_no_time);
        vn_exit(3, 0);
    }

    plat_console_update();
    kit_state.pass_tick = now;
    // A condition that lasts (an exit that returned) is acted on by every pass.
    kit_state.overdue = ticks_to_deadline(now) <= 0;
    kit_state.walking = walking;
    kit_state.kernal_active = 0;
    // What the pass said while the line had no room goes now, before
    // anything newer; the passes run while it waits add to it, and the
    // hand-over further up the stack takes that too.
    if (kit_state.held_len && !kit_state.held_sending)
        kit_send_held();
}

// Before every piece of output. A whole pass whose look finds nothing new
// does nothing but what the one before did, so only news makes one: what
// plat_quiet watches, a new tick (every deadline of the kernel's is a
// tick), a deadline the last pass left passed (an exit that returned), and
// what the door may have set since (the status line switched, the time
// used up).
void kit_kernal_quick(void)
{
    if (kit_state.kernal_active)
        return;
    const vn_control_t &c = vn_control;
    if (!kit_state.overdue && kit_state.last_status == c.vn_status_on && (c.user_timelimit > 0 || (c.vn_disable & 4)) &&
        plat_quiet(c.baud != 0 ? c.port : -1, kit_state.pass_tick))
        return;
    vn_kernal();
}

int vn_carrier(void)
{
    if (vn_control.baud == 0)
        return 0;
    return plat_line_status(vn_control.port) & PLAT_STATUS_CARRIER;
}
