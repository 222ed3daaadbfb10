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
    // a pass. The local screen has both in order; the line, which takes
    // nothing, gets neither, and the exit waits for it a second at most.
    start_on_line();
    fake.tx_room = 0;
    vn_control.vn_inactivity = 10;
    vn_control.vn_clear_on_exit = 0;  // the local screen as the call left it
    EXPECT_EQ(exit_code_of([] { vn_disp_str("never taken"); }), 4);
    EXPECT_EQ(fake_line_take(), "");
    std::string local = window_text();
    size_t warned = local.find("Inactivity timeout in 5 seconds...");
    size_t ended = local.find("User sleeping at keyboard");
    ASSERT_NE(warned, std::string::npos) << local;
    ASSERT_NE(ended, std::string::npos) << local;
    EXPECT_LT(warned, ended);
    EXPECT_LE(fake.ticks - 1000, 10u * 18 + KIT_HELD_STALL + 2);
    EXPECT_NE(fake.log.find("bytes for the caller dropped: the line takes nothing"), std::string::npos) << fake.log;
    EXPECT_EQ(fake.dtr_lowered, 1);

    // The caller's time: the minutes go on being counted, and the time
    // limit ends the call whatever the line holds.
    start_on_line();
    fake.tx_room = 0;
    vn_control.vn_inactivity = 0;
    vn_control.user_timelimit = 2;
    vn_control.vn_clear_on_exit = 0;
    EXPECT_EQ(exit_code_of([] { vn_disp_str("never taken"); }), 3);
    EXPECT_LE(+vn_control.user_timelimit, 0);
    EXPECT_GE(fake.ticks - 1000, 2u * 1092);
    EXPECT_LE(fake.ticks - 1000, 2u * 1092 + KIT_TICKS_PER_MINUTE / 10 + KIT_HELD_STALL);
    EXPECT_EQ(fake_line_take(), "");
    EXPECT_NE(window_text().find("Sorry, you have used up your time"), std::string::npos);
}

// What the kernel says while the output waits for a full line reaches the
// caller once the caller reads again: whole, ahead of what was waiting,
// and where the local screen has it.
TEST(BusyLine, TheKernelsMessagesWaitForTheLineAndArriveWhole)
{
    static const char time_warning[] = "Warning, only 2 minute(s) remaining today...\n\r\n\r";
    static const char no_time[] = "Sorry, you have used up your time for today...\n\r\n\r";
    struct Case {
        const char *name;
        void (*setup)(void);
        int errorlevel;    // -1: the call goes on
        std::string sent;  // what the caller gets, all of it
    } cases[] = {
        {"the inactivity warning", [] { vn_control.vn_inactivity = 10; }, -1,
         std::string(inactivity_warning) + "waited"},
        {"the time warning", [] { vn_control.user_timelimit = 3; }, -1, std::string(time_warning) + "waited"},
        {"the inactivity time-out, then the hang-up", [] { vn_control.vn_inactivity = 10; }, 4,
         std::string(inactivity_warning) + inactivity_timeout},
        {"no time left", [] { vn_control.user_timelimit = 1; }, 3,
         std::string("Warning, only 0 minute(s) remaining today...\n\r\n\r") + no_time},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_on_line();
        vn_control.vn_inactivity = 0;
        vn_control.vn_clear_on_exit = 0;
        c.setup();
        fake.tx_room = 0;
        static int errorlevel;
        errorlevel = c.errorlevel;
        // The caller reads again once the kernel has said what this case
        // is about: after the warning, or while the exit waits to send.
        fake.on_wait = [] {
            if (kit_state.held_len && (errorlevel < 0 || kit_state.kernal_active))
                fake.tx_room = -1;
        };
        if (c.errorlevel < 0)
            vn_disp_str("waited");
        else
            EXPECT_EQ(exit_code_of([] { vn_disp_str("waited"); }), c.errorlevel);
        EXPECT_EQ(fake_line_take(), c.sent);
        // The local screen has the same, in the same order.
        std::string local = window_text();
        std::string want = c.sent;
        size_t at = 0;
        for (size_t from = 0; from < want.size();) {
            size_t end = want.find("\n\r", from);
            if (end == std::string::npos)
                end = want.size();
            std::string part = want.substr(from, end - from);
            from = end + 2;
            if (part.empty())
                continue;
            at = local.find(part, at);
            ASSERT_NE(at, std::string::npos) << part << " in " << local;
        }
        EXPECT_EQ(kit_state.held_len, 0);
    }
}

TEST(BusyLine, AWarningWhileTheDoorWaitsForAKeyReachesTheCaller)
{
    // No output follows the warning: it goes from the pass's end, once the
    // caller reads again, before the caller's key is taken.
    start_on_line();
    vn_control.vn_inactivity = 10;
    fake.tx_room = 0;
    fake.on_wait = [] {
        if (kit_state.held_len && fake.tx_room == 0)
            fake.tx_room = -1;
        else if (fake.tx_room < 0 && fake.line_in.empty())
            fake_caller_sends("k");
    };
    EXPECT_EQ(vn_get_key(TRUE), 'k');
    EXPECT_EQ(fake_line_take(), inactivity_warning);
    EXPECT_EQ(kit_state.held_len, 0);
}

TEST(BusyLine, AGoodbyeLongerThanWhatThePassHoldsGoesOutWhole)
{
    // The door says goodbye at a time-out while the line is full, at more
    // length than the kit keeps for the line; the caller reads slowly.
    static std::string goodbye;
    goodbye.clear();
    for (int i = 0; goodbye.size() < 3 * KIT_HELD_BYTES; i++)
        goodbye += "Goodbye line " + std::to_string(i) + ", come back soon.\n\r";
    start_on_line();
    vn_control.vn_inactivity = 10;
    vn_control.vn_before_exit = [] { vn_disp_str(goodbye.c_str()); };
    fake.tx_room = 0;
    fake.on_wait = [] {
        if (kit_state.kernal_active && kit_state.held_len)
            fake.tx_room += 500;  // from the exit on, a slow caller: room for a part each tick
    };
    EXPECT_EQ(exit_code_of([] { vn_disp_str("waited"); }), 4);
    EXPECT_EQ(fake_line_take(), std::string(inactivity_warning) + inactivity_timeout + goodbye);
    EXPECT_EQ(fake.log.find("dropped"), std::string::npos) << fake.log;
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
