// The caller's page of the sysop and the sysop's chat: texts, beeps on the
// scripted clock, the chat key during a page, word wrap and colours.
#include <functional>
#include <memory>
#include <vector>

#include "kit_test.h"

namespace {

// Key codes as the PC BIOS gives them: the scan code in the high byte and the character in the low
// byte. A low byte of 0, as in ALT_C and KEY_LEFT, marks a key without a character.
enum : uint16_t {
    ALT_C = 0x2E00,
    KEY_ESC = 0x011B,
    KEY_ENTER = 0x1C0D,
    KEY_BACKSPACE = 0x0E08,
    KEY_LEFT = 0x4B00,
};

// The tests cut the caller's output after this text with after() and compare the remainder
// exactly, so the beeps, the chat and the closing text are checked in their order.
const char paging[] = "\n\rPaging Sysop for Chat.";
const char no_response[] = " No response.\n\r\n\r";

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Turns text into key codes. Backspace and Enter get their full codes; other characters go in with
// a scan code of 0. The loop variable is unsigned so that bytes above 0x7F are not sign-extended
// into the high byte.
std::vector<uint16_t> keys_of(const std::string &text)
{
    std::vector<uint16_t> keys;
    for (unsigned char ch : text)
        keys.push_back(ch == '\b' ? uint16_t{KEY_BACKSPACE} : ch == '\r' ? uint16_t{KEY_ENTER} : uint16_t{ch});
    return keys;
}

// Whatever a test wants done each time the kit waits (a person typing).
std::function<void()> when_idle;

// The hook itself captures nothing and finds the action through the global, so the action may
// carry state of its own. A later call replaces the earlier action.
void on_idle(std::function<void()> action)
{
    when_idle = std::move(action);
    fake.on_wait = [] { when_idle(); };
}

// Local keys, one each time the kit waits.
void type_when_idle(std::vector<uint16_t> keys)
{
    // The position is shared because the lambda is not mutable and may be copied; each copy then
    // goes on from the same place. When the keys have run out, further waits add nothing.
    auto pos = std::make_shared<size_t>(0);
    on_idle([keys, pos] {
        if (*pos < keys.size())
            fake_key(keys[(*pos)++]);
    });
}

// A chat opened with the chat key and closed with Esc after `keys`; what
// the caller received while it ran.
std::string chat_of(const std::vector<uint16_t> &keys)
{
    start_kit(2400);
    // Without the opening and closing texts, the returned output is the chat's echo alone.
    vn_control.vn_before_chat = vn_control.vn_after_chat = nullptr;
    std::vector<uint16_t> all = keys;
    all.push_back(KEY_ESC);
    // The keys must be in place before vn_kernal runs: it takes the chat key, stays inside the
    // chat while the waits feed it, and comes back only after the Esc added at the end.
    type_when_idle(all);
    fake_key(ALT_C);
    vn_kernal();
    EXPECT_EQ(kit_state.in_chat, 0);
    return fake_line_take();
}

std::string after(const std::string &text, const std::string &mark)
{
    size_t at = text.find(mark);
    // A missing mark gives a text that no test expects, so the comparison fails and names the
    // cause. Cutting at npos plus the length of the mark would wrap round and return an unrelated
    // part.
    return at == std::string::npos ? "(no mark)" : text.substr(at + mark.size());
}

}  // namespace

TEST(Page, NotAllowedWaitsForAKeyAndLeavesTheFlags)
{
    start_kit(2400);
    vn_control.vn_okaytopage = 0;
    // The page waits for a key after its message; this one lets it return.
    fake_key('q');
    vn_page();
    EXPECT_EQ(fake_line_take(), std::string("\x0c") + vn_control.vn_no_sysop + vn_control.vn_press_key);
    EXPECT_EQ(fake.key_read, 1);
    // Equal head and tail mean an empty ring: the key was consumed and does not reach the door.
    EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
    EXPECT_EQ(+vn_control.user_wantchat, 0);
    EXPECT_EQ(+vn_control.user_numpages, 0);
}

TEST(Page, EmptyReasonReturnsAfterTheRuler)
{
    struct Case {
        int ansi;
        std::string ruler;
    } cases[] = {
        {0, "[" + std::string(77, '-') + "]"},
        {1, "[" + std::string(77, '\xc4') + "]"},
    };
    for (const Case &c : cases) {
        start_kit(2400, c.ansi);
        fake_key(KEY_ENTER);
        vn_page();
        std::string line = fake_line_take();
        EXPECT_NE(line.find(vn_control.vn_chat_reason), std::string::npos);
        // With ANSI on, five characters come before the ruler and are skipped. The ruler is 1 + 77
        // + 1 = 79 characters wide, one short of the screen's width.
        EXPECT_EQ(after(line, vn_control.vn_chat_reason).substr(c.ansi ? 5 : 0), c.ruler + "\n\r \n\r");
        EXPECT_EQ(screen_row(2).substr(0, 79), c.ruler);
        EXPECT_EQ(line.find('\a'), std::string::npos);
        if (c.ansi) {
            EXPECT_EQ(kit_state.cur_attrib, 0x0F);  // the ruler in the caller's colour
        }
        EXPECT_EQ(+vn_control.user_wantchat, 0);
        EXPECT_EQ(+vn_control.user_numpages, 0);
        // A page given up at the reason leaves the status line alone; one that goes out switches
        // it to page 6.
        EXPECT_EQ(kit_state.status_line, 1);
    }
}

TEST(Page, NobodyAnswers)
{
    start_kit(2400);
    for (uint16_t k : keys_of("hi\r"))
        fake_key(k);
    // The tick at which each beep went out: the clock stands still between
    // a beep and the wait that follows it.
    static std::vector<uint32_t> beep_ticks;
    // The list is static so that the hook can reach it without a capture, and so it has to be
    // emptied by hand.
    beep_ticks.clear();
    // Runs at every wait but notes a tick only when the count of beeps has grown. Two beeps
    // without a wait between them would give one entry, and the count of 15 below would fail.
    fake.on_wait = [] {
        size_t beeps = count_of(fake.line_out, "\a");
        if (beeps > beep_ticks.size())
            beep_ticks.push_back(fake.ticks);
    };
    vn_page();
    std::string line = fake_line_take();
    std::string beeps;
    for (int i = 0; i < 15; i++)
        beeps += "\a.";
    EXPECT_EQ(after(line, paging), beeps + no_response);
    ASSERT_EQ(beep_ticks.size(), 15u);
    // 18 ticks are about one second at 18.2 ticks a second. Only a lower bound is checked.
    for (size_t i = 1; i < beep_ticks.size(); i++)
        EXPECT_GE(beep_ticks[i] - beep_ticks[i - 1], 18u) << i;
    EXPECT_STREQ(vn_control.user_reasonforchat, "hi");
    EXPECT_EQ(+vn_control.user_wantchat, 1);
    EXPECT_EQ(+vn_control.user_numpages, 1);
    EXPECT_EQ(kit_state.status_line, 6);
}

TEST(Page, StatusLineOffStaysOff)
{
    struct Case {
        int page_before, page_after;
    } cases[] = {{2, 6}, {10, 10}};
    for (const Case &c : cases) {
        start_kit(2400);
        vn_control.vn_page_len = 1;
        vn_kernal();  // past the first pass, which shows page 1 again
        vn_set_statusline(c.page_before);
        // The reason must not be empty, or the page would return before it changes the status
        // line.
        for (uint16_t k : keys_of("x\r"))
            fake_key(k);
        vn_page();
        // From page 2 the kit goes to page 6 to show the page; with the line off, 10, it must not
        // bring it back.
        EXPECT_EQ(kit_state.status_line, c.page_after) << c.page_before;
        EXPECT_EQ(+vn_control.user_wantchat, 1);
    }
}

TEST(Page, ChatKeyDuringThePageEndsIt)
{
    // Esc and a second press of the chat key must both close the chat.
    for (uint16_t end_key : {KEY_ESC, ALT_C}) {
        start_kit(2400);
        vn_control.vn_before_chat = "<";
        vn_control.vn_after_chat = ">";
        for (uint16_t k : keys_of("hi\r"))
            fake_key(k);
        // Outside the chat, the chat key is pressed only after the first beep, with nothing typed
        // yet and the keyboard read empty; the last condition keeps it from being pressed twice.
        // Inside the chat, 'y' and the closing key follow, one for each wait.
        on_idle([end_key, typed = std::vector<uint16_t>{'y', end_key}, pos = size_t{0}]() mutable {
            if (kit_state.in_chat) {
                if (pos < typed.size())
                    fake_key(typed[pos++]);
            } else if (count_of(fake.line_out, "\a") == 1 && pos == 0 && fake.key_read == fake.key_count) {
                fake_key(ALT_C);  // the sysop answers during the first wait
            }
        });
        vn_page();
        std::string line = fake_line_take();
        // One beep, the chat between its marks, one more beep, and the page is over. "No response"
        // is not sent, since the sysop did answer.
        EXPECT_EQ(after(line, paging), "\a.<y>\a.") << std::hex << end_key;
        EXPECT_EQ(+vn_control.user_wantchat, 0);
        EXPECT_EQ(+vn_control.user_numpages, 1);
        EXPECT_EQ(kit_state.chatted, 1);
        EXPECT_EQ(kit_state.in_chat, 0);
    }
}

TEST(Page, ChatKeyDuringTheLastWaitRunsBeforeNoResponse)
{
    start_kit(2400);
    vn_control.vn_before_chat = "<";
    vn_control.vn_after_chat = ">";
    for (uint16_t k : keys_of("hi\r"))
        fake_key(k);
    // The count of beeps is still 15 after the chat has closed, so the flag is needed to press the
    // chat key once only.
    on_idle([sent = false]() mutable {
        if (kit_state.in_chat)
            fake_key(KEY_ESC);
        else if (!sent && count_of(fake.line_out, "\a") == 15) {
            fake_key(ALT_C);
            sent = true;
        }
    });
    vn_page();
    std::string beeps;
    for (int i = 0; i < 15; i++)
        beeps += "\a.";
    // The chat is empty because Esc comes at its first wait. It has to run before the closing
    // text, which is still sent when the answer comes after the last beep.
    EXPECT_EQ(after(fake_line_take(), paging), beeps + "<>" + no_response);
    EXPECT_EQ(+vn_control.user_wantchat, 0);
}

TEST(Chat, WordWrap)
{
    const std::string a70(70, 'a');
    // What the caller sees when a five-letter word is moved: back over it, then blanks on top of
    // it. The word is sent again after the line break.
    const std::string erase5 = std::string(5, '\b') + std::string(5, ' ');
    struct Case {
        const char *name;
        std::vector<uint16_t> keys;
        std::string echo;
    } cases[] = {
        {"the 76th character moves the word", keys_of(a70 + " hellox"), a70 + " hello" + erase5 + "\n\rhello" + "x"},
        {"a word of 69 is still moved", keys_of("aaaaaa " + std::string(69, 'b')),
         "aaaaaa " + std::string(69, 'b') + std::string(69, '\b') + std::string(69, ' ') + "\n\r" +
             std::string(69, 'b')},
        {"a word of 70 just breaks", keys_of(std::string(76, 'a') + "b"), std::string(76, 'a') + "\n\rb"},
        {"backspace at column 0 erases and stays at 0", keys_of("\b" + a70 + " hello"),
         "\b \b" + a70 + " hello" + erase5 + "\n\rhello"},
        {"backspace shortens word and line", keys_of(a70 + " helx\blo"), a70 + " helx\b \blo" + erase5 + "\n\rhello"},
        {"DEL erases as backspace does", keys_of(a70 + " helx\x7flo"), a70 + " helx\b \blo" + erase5 + "\n\rhello"},
        {"DEL at column 0 erases and stays at 0", keys_of("\x7f" + a70 + " hello"),
         "\b \b" + a70 + " hello" + erase5 + "\n\rhello"},
        {"carriage return starts a line", keys_of(std::string(40, 'c') + "\r" + a70 + " hello"),
         std::string(40, 'c') + "\n\r" + a70 + " hello" + erase5 + "\n\rhello"},
        {"a space ends the word", keys_of(std::string(75, 'a') + " "), std::string(75, 'a') + " \n\r"},
    };
    // Lines break at the 76th character: 70 + 1 + 5 = 76, so the final 'o' of hello moves the
    // word. A word of 69 after seven characters is moved as well, while one of 70 or more is only
    // broken off. A backspace at column 0 must not count below 0, or the next line would break one
    // character late.
    for (const Case &c : cases)
        EXPECT_EQ(chat_of(c.keys), c.echo) << c.name;
}

TEST(Chat, ExtendedAndControlBytes)
{
    // A key without a character is sent as its scan code: 0x4B00 gives 0x4B, the letter K. The
    // control codes 0x01 and 0x09 are dropped, and 0xE0 passes as an ordinary character.
    EXPECT_EQ(chat_of({KEY_LEFT, 0x1E01, 0x0F09, 'z', 0xE0}), "Kz\xe0");
}

TEST(Chat, ColourFollowsTheLastPass)
{
    start_kit(2400, 1);
    vn_control.vn_before_chat = vn_control.vn_after_chat = nullptr;
    on_idle([step = 0]() mutable {
        switch (step++) {
        case 0:
            // One pass takes both: the local key first, so the caller's
            // colour is in force for both bytes.
            fake_key('s');
            fake_caller_sends("c");
            break;
        // Typed in a pass without input from the caller, this letter gets the sysop's colour,
        // 0x0C. The 'u' after it is back in 0x0F.
        case 1: fake_key('t'); break;
        case 2: fake_caller_sends("u"); break;
        case 3: fake_key(KEY_ESC); break;
        default: break;
        }
    });
    fake_key(ALT_C);
    vn_kernal();
    EXPECT_EQ(screen_row(1).substr(0, 5), "sctu ");
    const uint8_t expected[4] = {0x0F, 0x0F, 0x0C, 0x0F};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(scr_row(0)[i].attr, expected[i]) << i;
    EXPECT_EQ(kit_state.cur_attrib, 0x0C);  // chat leaves the sysop's colour
}

TEST(Chat, CallerEscIsIgnored)
{
    start_kit(2400);
    vn_control.vn_before_chat = vn_control.vn_after_chat = nullptr;
    on_idle([step = 0]() mutable {
        switch (step++) {
        // The caller's Esc is dropped, but the 'x' after it still arrives. That 'y' is echoed as
        // well proves the chat stayed open until the local Esc.
        case 0: fake_caller_sends("\x1bx"); break;
        case 1: fake_key('y'); break;
        case 2: fake_key(KEY_ESC); break;
        default: break;
        }
    });
    fake_key(ALT_C);
    vn_kernal();
    EXPECT_EQ(fake_line_take(), "xy");
}

TEST(Chat, FlagsTextsHooksAndNoMinutesCounted)
{
    start_kit(2400);
    static std::string log;
    log.clear();
    // Both hooks note what has been sent by the time they run. The log shows that the first comes
    // before the opening text and the second after the closing text.
    vn_control.vn_cbefore_chat = [] { log += "before:" + fake.line_out + "|"; };
    vn_control.vn_cafter_chat = [] { log += "after:" + fake.line_out; };
    // 0 switches the inactivity limit off. With the limit in force, silence ends the door, as the
    // test below this one shows.
    vn_control.vn_inactivity = 0;
    vn_control.user_wantchat = 1;
    uint32_t start = fake.ticks;
    on_idle([start] {
        // The difference is taken as a signed number, so the test holds even if the tick count
        // wraps. 5 * 1092 ticks are five minutes.
        if (static_cast<int32_t>(fake.ticks - start) > 5 * 1092)
            fake_key(KEY_ESC);
    });
    fake_key(ALT_C);
    vn_kernal();
    EXPECT_EQ(log, std::string("before:|after:") + vn_control.vn_before_chat + vn_control.vn_after_chat);
    EXPECT_EQ(kit_state.chatted, 1);
    EXPECT_EQ(+vn_control.user_wantchat, 0);
    // More than five minutes have passed and none has been taken from the caller's 60.
    EXPECT_EQ(+vn_control.user_timelimit, 60);
    EXPECT_GT(fake.ticks - start, 5u * 1092);
}

TEST(Chat, SilenceTimesOut)
{
    start_kit(2400);
    fake_key(ALT_C);
    // Nobody types, so vn_kernal does not return: the door exits from within the chat with code 4.
    EXPECT_EQ(exit_code_of([] { vn_kernal(); }), 4);
    EXPECT_NE(after(fake_line_take(), vn_control.vn_before_chat).find(vn_control.vn_inactivity_timeout),
              std::string::npos);
}

// Keys typed during the beeps wait in the ring; the page's one-second
// waits sleep through them rather than spin.
TEST(Page, BeepWaitsSleepThroughKeys)
{
    start_kit(2400);
    for (uint16_t k : keys_of("hi\rzz"))
        fake_key(k);
    vn_page();
    // At least one sleep for each of the 15 beeps. The key wait would return at once with "zz" in
    // the ring, so a page that leaned on it would show many waits instead.
    EXPECT_GE(fake.sleeps, 15);
    EXPECT_LT(fake.waits, 5);
    // The reason took "hi" and Enter; the keys after it are still there for the door.
    EXPECT_EQ(vn_get_key(FALSE), 'z');
}
