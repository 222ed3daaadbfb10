// The kernel pass: carrier, inactivity, the caller's minutes, the sysop's
// keys and the caller's characters, on the scripted clock.
#include <functional>
#include <vector>

#include "kit_test.h"

namespace {

// Scan code in the high byte, character in the low one. The Alt, arrow and function keys have no
// character, so their low byte is 0.
enum : uint16_t {
    ALT_C = 0x2E00,
    ALT_D = 0x2000,
    ALT_H = 0x2300,
    ALT_K = 0x2500,
    ALT_L = 0x2600,
    ALT_N = 0x3100,
    KEY_UP = 0x4800,
    KEY_DOWN = 0x5000,
    KEY_LEFT = 0x4B00,
    KEY_ESC = 0x011B,
    KEY_A = 0x1E61,
    KEY_F2 = 0x3C00,
};

// Compared with the bytes on the line exactly, so the line ends are part of the text. The five
// seconds are 90 ticks at 18 a second: the warning comes after 3510 idle ticks and the time-out
// after 3600.
const char inactivity_warning[] = "Inactivity timeout in 5 seconds...\n\r\n\r";
const char inactivity_timeout[] = "User sleeping at keyboard, inactivity timeout...\n\r\n\r";
const char no_time[] = "Sorry, you have used up your time for today...\n\r\n\r";

// The kit on a line with the clock and every mark at `base`, past the
// first pass (which draws status page 1 again).
void start_at(uint32_t base, uint32_t baud = 2400)
{
    start_kit(baud);
    vn_kernal();
    fake.ticks = base;
    // All three timers have to start from the same mark. Left at the values of the first pass,
    // they would see the jump to `base` as a long gap, and the next pass would charge a minute or
    // find the caller idle.
    kit_state.last_activity = kit_state.last_minute = kit_state.last_statup = base;
}

// One pass at `offset` ticks after the start; the errorlevel if it ended
// the door, else -1.
int pass_at(uint32_t base, uint32_t offset)
{
    // The unsigned sum wraps on purpose: from 0xFFFFFF00 an offset of 3511 gives tick 3255, and
    // the kit must still see 3511 ticks gone by.
    fake.ticks = base + offset;
    try {
        vn_kernal();
    } catch (const fake_exit &e) {
        return e.code;
    }
    return -1;
}

// Runs `body`; the errorlevel when it ended the door, else -1.
template <typename F> int exit_code_or_none(F body)
{
    try {
        body();
    } catch (const fake_exit &e) {
        return e.code;
    }
    return -1;
}

// Searches on from one place after each find, so a repeated text is counted each time it was sent,
// not just found once.
size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

std::string drain_ring(void)
{
    std::string s;
    // Tests the indices, because a 0 byte is a legitimate entry: an extended key begins with one.
    while (kit_state.b_head != kit_state.b_tail)
        s += static_cast<char>(kit_get_char());
    return s;
}

// Keys typed one at a time, each when the kit next waits, as a person types.
std::vector<uint16_t> script;
// Lives outside type_when_idle, together with the keys, because the hook uses both after that
// function has returned.
size_t script_pos;

void type_when_idle(std::vector<uint16_t> keys)
{
    script = std::move(keys);
    script_pos = 0;
    fake.on_wait = [] {
        // Once the keys are used up the hook adds nothing more, and a wait then finds no key.
        if (script_pos < script.size())
            fake_key(script[script_pos++]);
    };
}

// Clock positions to run the timing tables from: an ordinary one, one
// where the tick count wraps early in the case, and one where it wraps
// between the warning and the time-out.
const uint32_t bases[] = {1000, 0xFFFFFF00u, 0u - 3550u};

}  // namespace

// Everything that would make a pass act is set up: a key, a caller's byte and a lost carrier. With
// kernal_active set the pass must return at once and leave the flag as it is, since it belongs to
// the outer pass.
TEST(Kernel, NestedPassDoesNothing)
{
    start_kit(2400);
    fake_key(KEY_A);
    fake_caller_sends("x");
    fake.carrier = 0;
    kit_state.kernal_active = 1;
    vn_kernal();
    EXPECT_EQ(fake.key_read, 0);
    EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
    EXPECT_EQ(kit_state.kernal_active, 1);
}

TEST(Kernel, LocalModeChecksNoCarrierAndReceivesNothing)
{
    start_kit(0);
    fake.carrier = 0;
    fake_caller_sends("x");
    vn_kernal();
    EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
    // The byte must stay unread on the line, not be read and thrown away.
    EXPECT_EQ(fake.line_in_pos, 0u);
    EXPECT_EQ(vn_carrier(), 0);
}

TEST(Kernel, CarrierQuery)
{
    start_kit(2400);
    EXPECT_EQ(vn_carrier(), 0x80);
    fake.carrier = 0;
    EXPECT_EQ(vn_carrier(), 0);
    // last_status goes to 1 in the first pass, so a 0 here shows that asking for the carrier has
    // no side effects.
    EXPECT_EQ(kit_state.last_status, 0);  // no pass ran
}

TEST(Kernel, CarrierLostEndsWithOneUnlessSwitchedOff)
{
    struct Case {
        uint8_t disable;
        // Bit 2 of vn_disable switches the carrier watch off; bit 1 is set in both cases. Either
        // way nothing is sent and DTR is left alone.
        int code;
    } cases[] = {{1, 1}, {1 | 2, -1}};
    for (const Case &c : cases) {
        start_at(1000);
        vn_control.vn_disable = c.disable;
        fake.carrier = 0;
        EXPECT_EQ(pass_at(1000, 1), c.code) << int(c.disable);
        EXPECT_EQ(fake.dtr_lowered, 0);
        EXPECT_EQ(fake_line_take(), "");
    }
}

// The limit is 200 seconds of 18 ticks, 3600 in all, and both comparisons are strict: 3510 idle
// ticks give no warning and 3511 do, 3600 do not time out and 3601 do. A single pass that finds
// 3601 sends the time-out text without the warning before it.
TEST(Kernel, InactivityTimings)
{
    struct Case {
        uint32_t idle;
        bool warning;
        int code;
    } cases[] = {
        {3510, false, -1},
        {3511, true, -1},
        {3600, true, -1},
        {3601, false, 4},
    };
    for (uint32_t base : bases)
        for (const Case &c : cases) {
            start_at(base);
            vn_control.user_timelimit = 60;
            EXPECT_EQ(pass_at(base, c.idle), c.code) << c.idle;
            std::string line = fake_line_take();
            EXPECT_EQ(count_of(line, inactivity_warning), c.warning ? 1u : 0u) << c.idle;
            EXPECT_EQ(count_of(line, inactivity_timeout), c.code == 4 ? 1u : 0u) << c.idle;
            EXPECT_EQ(fake.dtr_lowered, c.code == 4 ? 1 : 0) << c.idle;
        }
}

// Offsets count from `base`. The key taken at 3560 becomes the new mark, so the second warning is
// due at 3560 + 3511 = 7071. The caller's byte at 7080 moves the mark again, and the time-out
// comes 3601 ticks after that.
TEST(Kernel, WarningOncePerIdleSpell)
{
    for (uint32_t base : bases) {
        start_at(base);
        EXPECT_EQ(pass_at(base, 3511), -1);
        EXPECT_EQ(pass_at(base, 3550), -1);
        EXPECT_EQ(count_of(fake_line_take(), inactivity_warning), 1u);
        EXPECT_EQ(kit_state.warned, 1);

        // A keystroke starts a new spell, which warns again.
        fake_key(KEY_A);
        EXPECT_EQ(pass_at(base, 3560), -1);
        // One more pass runs before `warned` is looked at, so the test holds the kit to clearing
        // it by the pass after the keystroke.
        EXPECT_EQ(pass_at(base, 3561), -1);
        EXPECT_EQ(kit_state.warned, 0);
        EXPECT_EQ(pass_at(base, 3560 + 3511), -1);
        EXPECT_EQ(count_of(fake_line_take(), inactivity_warning), 1u);

        // So does a character from the caller.
        fake_caller_sends("z");
        EXPECT_EQ(pass_at(base, 3560 + 3520), -1);
        EXPECT_EQ(pass_at(base, 3560 + 3521), -1);
        EXPECT_EQ(kit_state.warned, 0);
        EXPECT_EQ(pass_at(base, 3560 + 3520 + 3601), 4);
    }
}

TEST(Kernel, WaitingForAKeyRunsTheClockToTheTimeout)
{
    for (uint32_t base : bases) {
        start_at(base);
        EXPECT_EQ(exit_code_of([] { vn_get_key(TRUE); }), 4);
        // The clock moves on with each wait, so the loop inside vn_get_key must end at the first
        // tick past 3600, not at some later one.
        EXPECT_EQ(fake.ticks, base + 3601);
        std::string line = fake_line_take();
        EXPECT_EQ(count_of(line, inactivity_warning), 1u);
        EXPECT_LT(line.find(inactivity_warning), line.find(inactivity_timeout));
        // Three whole minutes went by on the way.
        EXPECT_EQ(+vn_control.user_timelimit, 57);
    }
}

// Zero and negative seconds switch the check off, however long the caller is idle. For the others
// the limit is seconds times 18: 3000 gives 54000 ticks, and 1 gives 18.
TEST(Kernel, InactivityZeroNegativeAndLarge)
{
    struct Case {
        int16_t seconds;
        uint32_t idle;
        int code;
        // clang-format off
    } cases[] = {
        {0, 1000000, -1},
        {-5, 1000000, -1},
        {3000, 54000, -1},  // 54000 ticks: wider than a 16-bit product
        {3000, 54001, 4},
        {1, 18, -1},
        {1, 19, 4},
    };
    // clang-format on
    for (const Case &c : cases) {
        start_at(1000);
        vn_control.user_timelimit = 1000;
        vn_control.vn_inactivity = c.seconds;
        EXPECT_EQ(pass_at(1000, c.idle), c.code) << c.seconds << " " << c.idle;
        if (c.code < 0) {
            // A limit of one second is shorter than the five seconds of notice, so the warning is
            // already due at 18 ticks. With the check off no warning may come either.
            EXPECT_EQ(count_of(fake_line_take(), inactivity_warning), c.seconds > 0 ? 1u : 0u) << c.seconds;
        }
    }
}

// A minute is charged when more than 1092 ticks have passed since last_minute, and the mark then
// moves to the present tick. Ten minutes' worth in one gap therefore costs one minute, and the
// rest is forgotten. Inactivity is off, as 10920 idle ticks would otherwise end the door.
TEST(Kernel, LongGapCostsOneMinute)
{
    for (uint32_t base : bases) {
        start_at(base);
        vn_control.vn_inactivity = 0;
        EXPECT_EQ(pass_at(base, 10 * 1092), -1);
        EXPECT_EQ(+vn_control.user_timelimit, 59);
        EXPECT_EQ(kit_state.last_minute, base + 10 * 1092);
        // The next minute counts from the pass that saw the gap.
        EXPECT_EQ(pass_at(base, 11 * 1092), -1);
        EXPECT_EQ(+vn_control.user_timelimit, 59);
        EXPECT_EQ(pass_at(base, 11 * 1092 + 1), -1);
        EXPECT_EQ(+vn_control.user_timelimit, 58);
    }
}

TEST(Kernel, TimeWarningsThenTimeout)
{
    for (uint32_t base : bases) {
        start_at(base);
        vn_control.vn_inactivity = 0;
        vn_control.user_timelimit = 4;
        for (int left = 3; left >= 1; left--) {
            // Each pass comes 1093 ticks after the one before, the smallest step that costs a
            // minute: 1093 leaves 3, 2186 leaves 2 and 3279 leaves 1.
            EXPECT_EQ(pass_at(base, (4 - left) * 1093), -1);
            EXPECT_EQ(fake_line_take(),
                      "Warning, only " + std::to_string(left) + " minute(s) remaining today...\n\r\n\r");
        }
        EXPECT_EQ(pass_at(base, 4 * 1093), 3);
        // The pass that takes the last minute sends the warning with 0 first and then the closing
        // text. The door ends with 3 and the line is not hung up.
        EXPECT_EQ(fake_line_take(), std::string("Warning, only 0 minute(s) remaining today...\n\r\n\r") + no_time);
        EXPECT_EQ(fake.dtr_lowered, 0);
    }
}

TEST(Kernel, TimeWarningAndTimeoutSwitchedOff)
{
    start_at(1000);
    // Bit 4 silences the warnings and the time-out but not the count, so the minutes go on down
    // from 1 through 0 to -1.
    vn_control.vn_disable = 1 | 4;
    vn_control.vn_inactivity = 0;
    vn_control.user_timelimit = 1;
    EXPECT_EQ(pass_at(1000, 1093), -1);
    EXPECT_EQ(pass_at(1000, 2186), -1);
    EXPECT_EQ(+vn_control.user_timelimit, -1);
    EXPECT_EQ(fake_line_take(), "");
}

TEST(Kernel, DropFileWithNoMinutesEndsAtTheFirstPass)
{
    std::string dir = temp_dir();
    write_file(dir + "/DOOR.SYS",
               crlf({"COM1:", "2400",  "8",     "1",  "2400",     "Y",  "Y",        "Y",    "Y", "JOHN SMITH",
                     "Town",  "555-1", "555-2", "pw", "50",       "17", "12/20/26", "7200", "0", "MO",
                     "24",    "N",     "",      "0",  "01/01/70", "42", "3",        "9",    "0"}));
    ASSERT_EQ(start_on(dir), -1);
    // Throws away what the start sent, so that the comparison below sees the output of the first
    // pass alone. No minute has passed by then, hence no warning before the text.
    fake_line_take();
    EXPECT_EQ(exit_code_of([] { vn_get_key(FALSE); }), 3);
    EXPECT_EQ(fake_line_take(), no_time);
}

// The minutes stop at 1440, a full day. At that limit the up key is not taken as a sysop key and
// goes on to the ring, as a lone 0. Taking the last minute away ends the door in the same pass.
// The time used moves the opposite way, so the sum of both stays the same.
TEST(Kernel, MoreAndLessTime)
{
    struct Case {
        int16_t limit;
        uint16_t key;
        int16_t limit_after;
        int used_change;
        std::string ring;
        int code;
    } cases[] = {
        {1439, KEY_UP, 1440, -1, "", -1},
        {1440, KEY_UP, 1440, 0, std::string(1, '\0'), -1},
        {2, KEY_DOWN, 1, 1, "", -1},
        {1, KEY_DOWN, 0, 1, "", 3},
    };
    for (const Case &c : cases) {
        start_at(1000);
        vn_control.user_timelimit = c.limit;
        vn_control.user_time_used = 100;
        fake_key(c.key);
        EXPECT_EQ(pass_at(1000, 10), c.code) << c.limit;
        EXPECT_EQ(+vn_control.user_timelimit, c.limit_after) << c.limit;
        EXPECT_EQ(+vn_control.user_time_used, 100 + c.used_change) << c.limit;
        EXPECT_EQ(drain_ring(), c.ring) << c.limit;
        if (c.code == 3) {
            EXPECT_EQ(fake_line_take(), no_time);
        } else if (c.used_change) {
            // Only 10 ticks have passed, too few for the regular refresh, so the new mark can come
            // only from the key.
            EXPECT_EQ(kit_state.last_statup, 1010u) << "a toggle key refreshes the status line";
        }
    }
}

// A key with a character puts in that one byte. A key without one puts in a 0, followed by the
// scan code when it is among the keys the kit passes on; F7 is not, so a program reading the ring
// sees just the 0.
TEST(Kernel, LocalKeysIntoTheRing)
{
    struct Case {
        uint16_t key;
        std::string ring;
    } cases[] = {
        {KEY_A, "a"},
        {KEY_LEFT, bytes({0, 0x4B})},
        {0x0F00, bytes({0, 0x0F})},
        {0x4700, bytes({0, 0x47})},
        {0x4D00, bytes({0, 0x4D})},
        {0x4F00, bytes({0, 0x4F})},
        {0x5200, bytes({0, 0x52})},
        {0x5300, bytes({0, 0x53})},
        {0x4100, bytes({0})},  // F7: no character, not in the list
        {KEY_ESC, "\x1b"},     // outside chat an ordinary key
    };
    for (const Case &c : cases) {
        start_at(1000);
        // Cleared first, so that the 1 checked below must come from this pass.
        kit_state.sysop_key = 0;
        fake_key(c.key);
        EXPECT_EQ(pass_at(1000, 10), -1);
        EXPECT_EQ(drain_ring(), c.ring) << std::hex << c.key;
        EXPECT_EQ(kit_state.sysop_key, 1);
        EXPECT_EQ(kit_state.local_key, c.key);
        EXPECT_EQ(kit_state.last_activity, 1010u);
    }
}

TEST(Kernel, CallerCharactersClearSysopKey)
{
    start_at(1000);
    fake_key(KEY_A);
    fake_caller_sends("bc");
    EXPECT_EQ(pass_at(1000, 10), -1);
    // The local key goes in ahead of the caller's bytes. sysop_key tells who typed last, so after
    // this pass it is 0 although a local key was taken too.
    EXPECT_EQ(drain_ring(), "abc");
    EXPECT_EQ(kit_state.sysop_key, 0);
}

// Hang-up and lock-out both end with 2 and lower DTR; dropping to the BBS ends with 5 and keeps
// the line up. The lock-out must have set the security to 0 before vn_before_exit runs, since that
// is where the value is read.
TEST(Kernel, EndingKeys)
{
    struct Case {
        uint16_t key;
        int code, dtr;
        uint16_t security;
    } cases[] = {
        {ALT_H, 2, 1, 50},
        {ALT_L, 2, 1, 0},
        {ALT_D, 5, 0, 50},
    };
    // Static, so that the hook, a lambda without captures, can write it. It is preset to 0xFFFF, a
    // value no case expects, which shows up if the hook was not called.
    static uint16_t security_at_exit;
    for (const Case &c : cases) {
        start_at(1000);
        vn_control.user_security = 50;
        security_at_exit = 0xFFFF;
        vn_control.vn_before_exit = [] { security_at_exit = vn_control.user_security; };
        fake_key(c.key);
        EXPECT_EQ(pass_at(1000, 10), c.code) << std::hex << c.key;
        EXPECT_EQ(fake.dtr_lowered, c.dtr) << std::hex << c.key;
        EXPECT_EQ(security_at_exit, c.security) << std::hex << c.key;
        EXPECT_EQ(fake_line_take(), "");
    }
}

TEST(Kernel, LockoutWritesSecurityZeroBack)
{
    std::string dir = temp_dir();
    write_file(dir + "/DOOR.SYS",
               crlf({"COM1:", "2400",  "8",     "1",  "2400",     "Y",  "Y",        "Y",    "Y",  "JOHN SMITH",
                     "Town",  "555-1", "555-2", "pw", "50",       "17", "12/20/26", "7200", "30", "MO",
                     "24",    "N",     "",      "0",  "01/01/70", "42", "3",        "9",    "0"}));
    ASSERT_EQ(start_on(dir), -1);
    fake_key(ALT_L);
    EXPECT_EQ(exit_code_of([] { vn_kernal(); }), 2);
    std::string written = read_file(dir + "/DOOR.SYS");
    // Searches with the two fields that follow, because other fields of the file hold a 0 as well
    // and only the 0 before 17 is the security, 50 at the start.
    EXPECT_NE(written.find("\r\n0\r\n17\r\n12/20/26\r\n"), std::string::npos) << written;
}

TEST(Kernel, TogglesAndWhatTheyFlip)
{
    start_at(1000);
    fake_key(ALT_N);
    EXPECT_EQ(pass_at(1000, 1), -1);
    EXPECT_EQ(+vn_control.sysop_next, 1);
    fake_key(ALT_N);
    EXPECT_EQ(pass_at(1000, 2), -1);
    EXPECT_EQ(+vn_control.sysop_next, 0);
    // The second toggle came at tick 1002, one tick after the first, and still refreshed the
    // status line.
    EXPECT_EQ(kit_state.last_statup, 1002u);
    EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
}

// With the caller's keyboard off the bytes are read from the line and dropped. They still count as
// activity, but they do not change who typed last.
TEST(Kernel, KeyboardOffLosesCallerBytesButCountsThem)
{
    start_at(1000);
    fake_key(ALT_K);
    EXPECT_EQ(pass_at(1000, 1), -1);
    EXPECT_EQ(+vn_control.vn_user_keyboard_on, 0);

    fake_caller_sends("abc");
    kit_state.sysop_key = 1;
    EXPECT_EQ(pass_at(1000, 3000), -1);
    EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
    EXPECT_EQ(fake.line_in_pos, 3u);
    EXPECT_EQ(kit_state.last_activity, 4000u);
    EXPECT_EQ(kit_state.sysop_key, 1);
    // This is tick 7600, exactly 3600 after the dropped bytes and thus just within the limit.
    // Counted from Alt-K at 1001 it would be 6599.
    EXPECT_EQ(pass_at(1000, 3000 + 3600), -1);  // would have timed out without them

    fake_key(ALT_K);
    fake_caller_sends("d");
    // Same tick, same pass: the key is handled before the line is read, so the byte waiting with
    // it already gets through.
    EXPECT_EQ(pass_at(1000, 3000 + 3600), -1);
    EXPECT_EQ(+vn_control.vn_user_keyboard_on, 1);
    EXPECT_EQ(drain_ring(), "d");
}

TEST(Kernel, StatusKeysSwitchPages)
{
    static const int pages[8] = {1, 2, 3, 4, 5, 6, 9, 10};
    for (int i = 0; i < 8; i++) {
        start_at(1000);
        // The kit must start on another page than the one asked for, as the key of the page on
        // show does nothing. Page 2 serves except for the second key, which leads to page 2
        // itself. The last two keys lead to pages 9 and 10.
        vn_set_statusline(i == 1 ? 3 : 2);
        fake_key(static_cast<uint16_t>(vn_control.key_status[i]));
        EXPECT_EQ(pass_at(1000, 1), -1);
        EXPECT_EQ(kit_state.status_line, pages[i]) << i;
        EXPECT_EQ(kit_state.b_head, kit_state.b_tail) << i;
    }
}

TEST(Kernel, StatusKeyForThePageOnShowOrWithStatusOffDoesNothing)
{
    start_at(1000);
    fake_key(KEY_F2);
    EXPECT_EQ(pass_at(1000, 1), -1);
    ASSERT_EQ(kit_state.status_line, 2);
    // A marker in the status line's row, which drawing the page again would overwrite. scr_setcell
    // counts rows from 1 and scr_row from 0, so 24 and 23 are the same row.
    scr_setcell(1, 24, '#', 0x07);
    fake_key(KEY_F2);
    EXPECT_EQ(pass_at(1000, 2), -1);
    EXPECT_EQ(scr_row(23)[0].ch, '#');  // not drawn again

    vn_control.vn_status_on = 0;
    fake_key(0x3D00);
    EXPECT_EQ(pass_at(1000, 3), -1);
    EXPECT_EQ(kit_state.status_line, 2);
    // Even with the status line off the key is swallowed and does not reach the program.
    EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
}

// A hot key is reported through vn_last_hot alone: it goes neither into the ring nor into
// sysop_key. Only the first vn_num_keys entries count, so KEY_A in the third place stays an
// ordinary key, and with a count of 0 so does 0x1F73, which gives its character 's'.
TEST(Kernel, ApplicationHotKeys)
{
    start_at(1000);
    vn_control.vn_num_keys = 2;
    vn_control.vn_hot_key[0] = 0x1F73;
    vn_control.vn_hot_key[1] = 0x3000;
    vn_control.vn_hot_key[2] = KEY_A;  // beyond vn_num_keys: not live
    kit_state.sysop_key = 0;
    fake_key(0x3000);
    EXPECT_EQ(pass_at(1000, 1), -1);
    EXPECT_EQ(+vn_control.vn_last_hot, 0x3000);
    EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
    EXPECT_EQ(kit_state.sysop_key, 0);

    fake_key(KEY_A);
    EXPECT_EQ(pass_at(1000, 2), -1);
    EXPECT_EQ(drain_ring(), "a");
    EXPECT_EQ(+vn_control.vn_last_hot, 0x3000);  // never cleared

    vn_control.vn_num_keys = 0;
    fake_key(0x1F73);
    EXPECT_EQ(pass_at(1000, 3), -1);
    EXPECT_EQ(drain_ring(), "s");
}

// Each case gives one key two meanings, and the check looks for the effect of the one that is
// tested first. Moving a test within the kit's key handling changes what such a double binding
// does, and one of these cases may then fail.
TEST(Kernel, EarlierBindingWins)
{
    struct Case {
        const char *name;
        std::function<void()> bind;
        uint16_t key;
        std::function<void(int code)> check;
    } cases[] = {
        {"hang-up before drop to BBS", [] { vn_control.key_drop2bbs = ALT_H; }, ALT_H,
         [](int code) { EXPECT_EQ(code, 2); }},
        {"sysop-next before lock-out", [] { vn_control.key_lockout = ALT_N; }, ALT_N,
         [](int code) {
             EXPECT_EQ(code, -1);
             EXPECT_EQ(+vn_control.sysop_next, 1);
         }},
        {"lock-out before more time", [] { vn_control.key_moretime = ALT_L; }, ALT_L,
         [](int code) {
             EXPECT_EQ(code, 2);
             EXPECT_EQ(+vn_control.user_security, 0);
         }},
        {"status page before keyboard off", [] { vn_control.key_keyboardoff = KEY_F2; }, KEY_F2,
         [](int code) {
             EXPECT_EQ(code, -1);
             EXPECT_EQ(kit_state.status_line, 2);
             EXPECT_EQ(+vn_control.vn_user_keyboard_on, 1);
         }},
        {"more time before a hot key",
         [] {
             vn_control.vn_num_keys = 1;
             vn_control.vn_hot_key[0] = KEY_UP;
         },
         KEY_UP,
         [](int code) {
             EXPECT_EQ(code, -1);
             EXPECT_EQ(+vn_control.user_timelimit, 61);
             EXPECT_EQ(+vn_control.vn_last_hot, 0);
         }},
        {"a hot key before the ring",
         [] {
             vn_control.vn_num_keys = 1;
             vn_control.vn_hot_key[0] = KEY_ESC;
         },
         KEY_ESC,
         [](int code) {
             EXPECT_EQ(code, -1);
             EXPECT_EQ(+vn_control.vn_last_hot, KEY_ESC);
             EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_at(1000);
        vn_control.user_security = 50;
        // Has to follow start_at, which sets the kit up afresh and would undo the binding.
        c.bind();
        fake_key(c.key);
        c.check(pass_at(1000, 1));
    }
}

TEST(Kernel, EscInAndOutOfChat)
{
    start_at(1000);
    vn_control.vn_before_chat = "<";
    vn_control.vn_after_chat = ">";
    fake_key(ALT_C);
    // The whole chat runs inside the one pass below, which returns only after Esc. The keys
    // therefore have to come from the wait hook while that pass is running.
    type_when_idle({'h', 'i', KEY_ESC});
    EXPECT_EQ(pass_at(1000, 1), -1);
    EXPECT_EQ(kit_state.in_chat, 0);
    EXPECT_EQ(fake_line_take(), "<hi>");
    EXPECT_EQ(kit_state.kernal_active, 0);

    // Outside chat Esc is an ordinary key.
    fake_key(KEY_ESC);
    EXPECT_EQ(pass_at(1000, 2), -1);
    EXPECT_EQ(drain_ring(), "\x1b");
}

// The refresh is due when more than 100 ticks have passed: not at 1100, but at 1101, which becomes
// the new mark.
TEST(Kernel, StatusRefreshEveryHundredTicks)
{
    start_at(1000);
    EXPECT_EQ(pass_at(1000, 100), -1);
    EXPECT_EQ(kit_state.last_statup, 1000u);
    EXPECT_EQ(pass_at(1000, 101), -1);
    EXPECT_EQ(kit_state.last_statup, 1101u);
}

TEST(Kernel, LastingConditionEndsAgainWhenExitReturns)
{
    // An application that keeps the door alive sees the time-out again in
    // every pass, text included.
    start_at(1000);
    vn_control.vn_noexit = 1;
    vn_control.user_timelimit = 0;
    EXPECT_EQ(pass_at(1000, 1), -1);
    EXPECT_EQ(pass_at(1000, 2), -1);
    EXPECT_EQ(count_of(fake_line_take(), no_time), 2u);
    // The flag must be down again although the pass went through an exit that returned. Left up,
    // it would make each later pass look like a nested one that does nothing.
    EXPECT_EQ(kit_state.kernal_active, 0);
}

// A BBS that ends the call by SIGTERM or SIGINT ends it as a lost carrier,
// also in a local call and with the carrier watch off.
TEST(KernelHangUp, SignalEndsAnyCall)
{
    struct Case {
        uint32_t baud;
        uint8_t disable;
    } cases[] = {{0, 0}, {2400, 0}, {2400, 2}, {0, 2}};
    // The first pass runs before the signal, so the errorlevel can come only from hung_up.
    for (const Case &c : cases) {
        start_kit(c.baud);
        vn_control.vn_disable = c.disable;
        vn_kernal();
        fake.hung_up = PLAT_HUNG_END;
        EXPECT_EQ(exit_code_of([] { vn_kernal(); }), 1) << c.baud << " " << int(c.disable);
    }
}

// SIGHUP drops the carrier: the call ends on it only while the carrier is
// watched (a local call's line being its terminal); with the watch off the
// door goes on and finds the carrier gone itself. SIGTERM and SIGINT end
// every call.
TEST(KernelHangUp, HangUpSignalIsACarrierDropWhileTheWatchIsOff)
{
    struct Case {
        uint32_t baud;
        uint8_t disable;
        int signalled;
        int code;  // the errorlevel, or -1 when the door goes on
    } cases[] = {
        {2400, 0, PLAT_HUNG_LINE, 1},
        {0, 0, PLAT_HUNG_LINE, 1},
        {2400, 2, PLAT_HUNG_LINE, -1},
        {0, 2, PLAT_HUNG_LINE, -1},
        {2400, 2, PLAT_HUNG_END, 1},
        {0, 2, PLAT_HUNG_END, 1},
        {2400, 2, PLAT_HUNG_END | PLAT_HUNG_LINE, 1},
    };
    // The signals are bits and can be set together; in the last case the one that ends every call
    // decides, though the watch is off.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " bps, vn_disable " + std::to_string(c.disable) + ", signal " +
                     std::to_string(c.signalled));
        start_kit(c.baud);
        vn_control.vn_disable = c.disable;
        vn_kernal();
        fake.hung_up = c.signalled;
        fake.carrier = 0;  // as the POSIX layer reports every line after SIGHUP
        EXPECT_EQ(exit_code_or_none([] { vn_kernal(); }), c.code);
        if (c.code < 0) {
            // The signal stays set, so the door must go on in later passes too and not just skip
            // it once, while vn_carrier reports the loss.
            EXPECT_EQ(exit_code_or_none([] { vn_kernal(); }), -1) << "a later pass";
            EXPECT_EQ(vn_carrier(), 0);
        }
    }
}

// What can happen while output leaves: each case's event comes during one
// vn_disp's output, and its effect must be there when the next piece of
// output returns, as the pass before that piece makes it (a piece of no
// bytes, which is all pass).
TEST(Kernel, PassBeforeTheNextOutputSeesWhatHappenedDuringTheLast)
{
    // `setup` runs once the kit is started, `during` from the transmit hook while "hello" goes
    // out, and `check` gets all that was sent. Any of the three may be null.
    struct Case {
        const char *name;
        void (*setup)(void);   // before the output
        void (*during)(void);  // while it leaves
        int code;              // the errorlevel vn_disp ends with, or -1
        std::function<void(const std::string &sent)> check;
    };
    // Static, so that the lambdas in the table, which capture nothing, can read the base of the
    // current round.
    static uint32_t base;
    const Case cases[] = {
        {"a minute passes", nullptr, [] { fake.ticks = base + 1093; }, -1,
         [](const std::string &) { EXPECT_EQ(+vn_control.user_timelimit, 59); }},
        {"the time runs out", [] { vn_control.user_timelimit = 1; }, [] { fake.ticks = base + 1093; }, 3,
         [](const std::string &sent) { EXPECT_EQ(count_of(sent, no_time), 1u); }},
        {"the inactivity warning falls due", [] { vn_control.vn_inactivity = 200; }, [] { fake.ticks = base + 3511; },
         -1,
         [](const std::string &sent) {
             // Position 5 is right behind the five bytes of "hello": the warning belongs to the
             // pass before the second piece and must not come ahead of the first.
             EXPECT_EQ(sent.find(inactivity_warning), 5u);  // after the output
             EXPECT_EQ(kit_state.warned, 1);
         }},
        {"the status line falls due", nullptr, [] { fake.ticks = base + 101; }, -1,
         [](const std::string &) { EXPECT_EQ(kit_state.last_statup, base + 101); }},
        {"the carrier drops", nullptr, [] { fake.carrier = 0; }, 1, nullptr},
        {"the BBS hangs up", nullptr, [] { fake.hung_up = 1; }, 1, nullptr},
        {"the caller types", nullptr, [] { fake_caller_sends("yo"); }, -1,
         [](const std::string &) { EXPECT_EQ(drain_ring(), "yo"); }},
        {"a second local key waits",
         [] {
             fake_key(KEY_A);
             fake_key(0x3062);
         },
         nullptr, -1, [](const std::string &) { EXPECT_EQ(drain_ring(), "ab"); }},
        {"a lasting condition and an exit that returns",
         [] {
             vn_control.vn_noexit = 1;
             vn_control.user_timelimit = 0;
         },
         nullptr, -1, [](const std::string &sent) { EXPECT_EQ(sent, std::string(no_time) + "hello" + no_time); }},
        {"a lasting inactivity and an exit that returns",
         [] {
             vn_control.vn_noexit = 1;
             vn_control.vn_inactivity = 200;
             // The minute and status marks move along with the clock, so that the inactivity is
             // the one timer that is due.
             fake.ticks = kit_state.last_minute = kit_state.last_statup = base + 3601;
         },
         nullptr, -1, [](const std::string &sent) { EXPECT_EQ(count_of(sent, inactivity_timeout), 2u); }},
        {"nothing, with the carrier watch off and no carrier",
         [] {
             // Adds the bit and keeps those that start_kit has set.
             vn_control.vn_disable |= 2;
             fake.carrier = 0;
         },
         [] { fake_caller_sends("z"); }, -1, [](const std::string &) { EXPECT_EQ(drain_ring(), "z"); }},
    };
    for (uint32_t b : bases)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(b));
            base = b;
            start_at(base);
            if (c.setup)
                c.setup();
            // Set only now, since output during start_at or the setup would otherwise set the
            // event off too early.
            fake.on_tx = c.during;
            int code = exit_code_or_none([] {
                vn_disp("hello", 5, 1);
                // Taken away before the second piece, so that the event belongs to the first
                // output alone.
                fake.on_tx = nullptr;
                vn_disp("", 0, 1);
            });
            // Needed a second time: an exit out of the first vn_disp skips the line in the lambda
            // and would leave the hook in place for the next case.
            fake.on_tx = nullptr;
            EXPECT_EQ(code, c.code);
            std::string sent = fake_line_take();
            EXPECT_NE(sent.find("hello"), std::string::npos);
            if (c.check)
                c.check(sent);
        }
}

// One look at the line serves a pass for both the carrier and the caller's
// bytes only while nothing happens in between: bytes that come while the
// pass shows a text are taken by the same pass.
TEST(Kernel, BytesThatComeWhileThePassShowsATextAreTaken)
{
    start_at(1000);
    vn_control.user_timelimit = 4;
    // The warning about the minutes, due at 1093 ticks, is the output that sets this off. The test
    // for an empty line keeps it to one 'k', however many pieces the text leaves in.
    fake.on_tx = [] {
        if (fake.line_in.empty())
            fake_caller_sends("k");
    };
    EXPECT_EQ(pass_at(1000, 1093), -1);
    fake.on_tx = nullptr;
    EXPECT_NE(fake_line_take().find("3 minute"), std::string::npos);
    EXPECT_EQ(drain_ring(), "k");
}
