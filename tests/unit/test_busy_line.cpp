// A line that keeps the kit busy: a caller who sends without pause, and a
// caller who takes nothing while the door has more to send. The kernel's
// work goes on either way, and both screens show the same thing in the
// same order.
#include <string>

#include "kit_test.h"

namespace {

enum : uint16_t { ALT_D = 0x2000, ALT_H = 0x2300, ALT_K = 0x2500, KEY_UP = 0x4800 };

const char inactivity_warning[] = "Inactivity timeout in 5 seconds...\n\r\n\r";
const char inactivity_timeout[] = "User sleeping at keyboard, inactivity timeout...\n\r\n\r";

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The rows of the caller's window, joined, trailing blanks left out.
std::string window_text(void)
{
    std::string all;
    for (int row = 1; row <= 23; row++) {
        std::string r = screen_row(row);
        r.erase(r.find_last_not_of(' ') + 1);
        all += r + "|";
    }
    return all;
}

// The kit on a line past its first pass, the clock and its marks at 1000.
void start_on_line(void)
{
    start_kit(2400);
    vn_kernal();
    fake.ticks = 1000;
    kit_state.last_activity = kit_state.last_minute = kit_state.last_statup = 1000;
    fake_line_take();
}

}  // namespace

// ---- a caller who floods the line -------------------------------------------

TEST(BusyLine, APassTakesAtMostWhatTheRingHolds)
{
    for (bool keyboard_on : {true, false}) {
        start_on_line();
        vn_control.vn_user_keyboard_on = keyboard_on;
        fake_caller_sends(std::string(100000, 'f'));
        vn_kernal();
        EXPECT_EQ(fake.line_in_pos, size_t{KIT_INPUT_RING - 1}) << keyboard_on;
        vn_kernal();
        EXPECT_EQ(fake.line_in_pos, size_t{2 * (KIT_INPUT_RING - 1)}) << keyboard_on;
        // The ring holds the first of them, or nothing with the keyboard off.
        int held = (kit_state.b_head - kit_state.b_tail + KIT_INPUT_RING) % KIT_INPUT_RING;
        EXPECT_EQ(held, keyboard_on ? KIT_INPUT_RING - 1 : 0);
    }
}

TEST(BusyLine, FloodDoesNotStarveTheKeyOrTheSysop)
{
    // The caller's first byte is the key the door waits for.
    start_on_line();
    fake_caller_sends("k" + std::string(100000, 'f'));
    EXPECT_EQ(vn_get_key(TRUE), 'k');

    // With the caller's keyboard off the sysop's keys still act, and the
    // flood still counts as the caller's activity.
    start_on_line();
    vn_control.vn_user_keyboard_on = 0;
    vn_control.vn_inactivity = 10;
    fake_caller_sends(std::string(1000000, 'f'));
    fake.on_wait = [] {
        fake.ticks += 10;  // the waits return at once; time passes anyway
        if (fake.waits == 40)
            fake_key(ALT_H);
    };
    EXPECT_EQ(exit_code_of([] { vn_get_key(TRUE); }), 2);
    EXPECT_EQ(fake.waits, 40);
    EXPECT_EQ(fake.ticks - 1000, 400u);  // past a time-out, but the caller was busy
    EXPECT_EQ(count_of(fake_line_take(), inactivity_warning), 0u);
}

// ---- a caller who takes nothing ----------------------------------------------

TEST(BusyLine, WhileNothingIsTakenTheKernelRunsAndEndsTheCall)
{
    struct Case {
        const char *name;
        void (*at_wait)(void);  // on the third wait for room
        int errorlevel;
    } cases[] = {
        {"sysop's hang-up key", [] { fake_key(ALT_H); }, 2},
        {"sysop's drop to the BBS", [] { fake_key(ALT_D); }, 5},
        {"hang-up signal", [] { fake.hung_up = 1; }, 1},
        {"carrier lost", [] { fake.carrier = 0; }, 1},
    };
    for (const Case &c : cases) {
        start_on_line();
        fake.tx_room = 0;
        static void (*at_wait)(void);
        at_wait = c.at_wait;
        fake.on_wait = [] {
            if (fake.room_waits == 3)
                at_wait();
        };
        EXPECT_EQ(exit_code_of([] { vn_disp_str("never taken"); }), c.errorlevel) << c.name;
        EXPECT_EQ(fake.room_waits, 3) << c.name;
        // Neither screen shows what the line never took.
        EXPECT_EQ(fake.line_out.find("never taken"), std::string::npos) << c.name;
        EXPECT_EQ(window_text().find("never taken"), std::string::npos) << c.name;
    }
}

TEST(BusyLine, TheClockRunsOutWhileNothingIsTaken)
{
    // Inactivity: the warning, then the time-out, each shown from inside
    // a pass through the room the line keeps back.
    start_on_line();
    fake.tx_room = 0;
    vn_control.vn_inactivity = 10;
    EXPECT_EQ(exit_code_of([] { vn_disp_str("never taken"); }), 4);
    std::string sent = fake_line_take();
    EXPECT_EQ(count_of(sent, inactivity_warning), 1u);
    EXPECT_EQ(count_of(sent, inactivity_timeout), 1u);
    EXPECT_LT(sent.find(inactivity_warning), sent.find(inactivity_timeout));
    EXPECT_GE(fake.forced_tx, 2);
    EXPECT_EQ(fake.dtr_lowered, 1);

    // The caller's time: the minutes go on being counted.
    start_on_line();
    fake.tx_room = 0;
    vn_control.vn_inactivity = 0;
    vn_control.user_timelimit = 2;
    EXPECT_EQ(exit_code_of([] { vn_disp_str("never taken"); }), 3);
    EXPECT_LE(+vn_control.user_timelimit, 0);
    EXPECT_GE(fake.ticks - 1000, 2u * 1092);
}

TEST(BusyLine, SysopKeysActWhileTheOutputWaitsAndItGoesOutWhole)
{
    start_on_line();
    vn_control.vn_inactivity = 0;
    fake.tx_room = 0;
    fake.on_wait = [] {
        if (fake.room_waits <= 2)
            fake_key(KEY_UP);
        else
            fake.tx_room = -1;  // the caller reads again
    };
    vn_disp_str("taken at last");
    EXPECT_EQ(fake.room_waits, 3);
    EXPECT_EQ(+vn_control.user_timelimit, 62);
    EXPECT_EQ(fake_line_take(), "taken at last");
    EXPECT_NE(window_text().find("taken at last"), std::string::npos);
}

TEST(BusyLine, BothScreensShowTheKernelsMessagesAtTheSamePlace)
{
    // 6000 bytes of which the line takes 5000 at once: the rest waits, and
    // the inactivity warning, due meanwhile, comes between the two on the
    // caller's line and on the local screen alike.
    start_on_line();
    vn_control.vn_inactivity = 10;
    fake.tx_room = 5000;
    std::string text;
    for (int i = 0; i < 75; i++)
        text += std::string(78, static_cast<char>('A' + i % 26)) + "\n\r";
    fake.on_wait = [] {
        if (static_cast<int32_t>(fake.ticks - 1000) > 10 * 18 - 90)
            fake.tx_room = -1;  // after the warning is due
    };
    vn_disp_str(text.c_str());
    std::string sent = fake_line_take();
    ASSERT_EQ(sent.size(), text.size() + strlen(inactivity_warning));
    size_t at = sent.find(inactivity_warning);
    ASSERT_EQ(at, 5000u);
    EXPECT_EQ(sent.substr(0, at) + sent.substr(at + strlen(inactivity_warning)), text);
    // The last rows locally: the lines after the cut, the warning inside
    // the line that was cut.
    std::string local = window_text();
    size_t warned = local.find("Inactivity timeout in 5 seconds...");
    ASSERT_NE(warned, std::string::npos) << local;
    std::string after = local.substr(warned);
    EXPECT_NE(after.find(std::string(78, 'W')), std::string::npos) << local;  // line 74 comes after it
}

TEST(BusyLine, SmallPiecesAreNeverSplitByAWait)
{
    start_on_line();
    vn_control.vn_inactivity = 10;
    fake.tx_room = 3;  // less than the code needs
    fake.on_wait = [] {
        if (static_cast<int32_t>(fake.ticks - 1000) > 10 * 18 - 90)
            fake.tx_room = -1;
    };
    vn_disp("\x1b[1;32m", 7, 0);
    // The warning went ahead of the code, not into the middle of it.
    EXPECT_EQ(fake_line_take(), std::string(inactivity_warning) + "\x1b[1;32m");
}

TEST(BusyLine, AChatBegunWhileOutputWaitsIsAWholeChat)
{
    // The sysop breaks in while the caller takes nothing; the caller then
    // reads again, and gets the chat's texts before what was waiting.
    start_on_line();
    vn_control.vn_inactivity = 0;
    fake.tx_room = 0;
    static int step;
    step = 0;
    fake.on_wait = [] {
        if (step == 0 && fake.room_waits == 1) {
            fake_key(0x2E00);  // Alt-C, at the first wait for room
            step = 1;
        } else if (step == 1 && fake.room_waits == 2) {
            fake.tx_room = -1;  // the chat's first text waits, then goes
            step = 2;
        } else if (step == 2 && fake.waits == 1) {
            fake_key(0x011B);  // Esc, when the chat waits for a key
            step = 3;
        }
    };
    vn_disp_str("waited");
    std::string sent = fake_line_take();
    size_t chat = sent.find("Sysop breaking in for chat...");
    size_t ended = sent.find("Chat mode ended...");
    ASSERT_NE(chat, std::string::npos) << sent;
    ASSERT_NE(ended, std::string::npos) << sent;
    EXPECT_LT(chat, ended);
    EXPECT_EQ(sent.rfind("waited"), sent.size() - 6) << sent;
}
