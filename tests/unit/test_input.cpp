// The input ring and the calls that read it: key reads, the purge, and
// line input with its range, length limit and backspace editing.
#include <cstring>
#include <vector>

#include "kit_test.h"

namespace {

// The high byte is the scan code and the low byte the character. KEY_LEFT and KEY_F7 have 0 as the
// low byte, so what reaches the ring for them is not a plain character.
enum : uint16_t { KEY_ENTER = 0x1C0D, KEY_BACKSPACE = 0x0E08, KEY_DEL = 0x0E7F, KEY_LEFT = 0x4B00, KEY_F7 = 0x4100 };

// Compares the indices instead of stopping at a 0 from kit_get_char, because a 0 can also be a
// stored byte, such as the first half of an extended key.
std::string drain_ring(void)
{
    std::string s;
    while (kit_state.b_head != kit_state.b_tail)
        s += static_cast<char>(kit_get_char());
    return s;
}

}  // namespace

// Equal indices mean empty, so a ring of 64 slots has room for 63 bytes. Of the bytes 1 to 64 the
// last is dropped, and the 200 added after one read comes out behind 63.
TEST(InputRing, HoldsSixtyThreeAndDropsTheNewest)
{
    start_kit(0);
    for (int i = 1; i <= 64; i++)
        kit_add_to_buffer(static_cast<uint8_t>(i));
    EXPECT_EQ(kit_get_char(), 1);
    // One taken: room again, and the newcomer goes behind the rest.
    kit_add_to_buffer(200);
    std::string expected;
    for (int i = 2; i <= 63; i++)
        expected += static_cast<char>(i);
    expected += static_cast<char>(200);
    EXPECT_EQ(drain_ring(), expected);
    EXPECT_EQ(kit_get_char(), 0);
}

TEST(InputRing, IndicesWrapInOrder)
{
    // Sixty bytes put in and taken out leave both indices at 60. The next ten fill slots 60 to 63
    // and 0 to 5, so b_head ends at 70 - 64 = 6 and slot 0 holds the fifth byte, 0xF4.
    start_kit(0);
    for (int i = 0; i < 60; i++) {
        kit_add_to_buffer('x');
        kit_get_char();
    }
    for (int i = 0; i < 10; i++)
        kit_add_to_buffer(static_cast<uint8_t>(0xF0 + i));
    EXPECT_EQ(kit_state.b_head, 6);
    EXPECT_EQ(kit_state.input_buffer[0], 0xF4);
    std::string expected;
    for (int i = 0; i < 10; i++)
        expected += static_cast<char>(0xF0 + i);
    EXPECT_EQ(drain_ring(), expected);
}

// 0xFF has to come back as 255; read through a signed char it would be -1.
TEST(InputRing, BytesComeBackUnsigned)
{
    start_kit(0);
    kit_add_to_buffer(0xFF);
    EXPECT_EQ(vn_get_key(FALSE), 0xFF);
}

TEST(GetKey, NoWaitOnEmptyRingRunsOnePassAndReturnsZero)
{
    start_kit(0);
    EXPECT_EQ(kit_state.last_status, 0);
    EXPECT_EQ(vn_get_key(FALSE), 0);
    EXPECT_EQ(kit_state.last_status, 1);  // the pass ran
    EXPECT_EQ(fake.waits, 0);
}

TEST(GetKey, TakesCallerBytesInOrder)
{
    start_kit(2400);
    fake_caller_sends("ab");
    EXPECT_EQ(vn_get_key(FALSE), 'a');
    EXPECT_EQ(vn_get_key(FALSE), 'b');
    EXPECT_EQ(vn_get_key(FALSE), 0);
}

TEST(GetKey, WaitingBlocksUntilAKeyComes)
{
    start_kit(0);
    // The hook runs at each wait and supplies the key at the third, so the count of waits shows
    // that the call returned as soon as there was something to return.
    fake.on_wait = [] {
        if (fake.waits == 3)
            fake_key(0x1E61);
    };
    EXPECT_EQ(vn_get_key(TRUE), 'a');
    EXPECT_EQ(fake.waits, 3);
}

TEST(GetKey, ExtendedLocalKeyIsZeroThenScanCode)
{
    start_kit(0);
    fake_key(KEY_LEFT);
    EXPECT_EQ(vn_get_key(TRUE), 0);
    EXPECT_EQ(vn_get_key(TRUE), 0x4B);
}

TEST(ClearKeybuffer, EmptiesRingAndPurgesOnlyWithACaller)
{
    for (uint32_t baud : {0u, 2400u}) {
        start_kit(baud);
        kit_add_to_buffer('r');
        kit_add_to_buffer('s');
        // With baud 0 these bytes are not purged, yet the read below still gives 0, since a local
        // call takes nothing from the line.
        fake_caller_sends("xyz");
        vn_clear_keybuffer();
        EXPECT_EQ(fake.purges, baud ? 1 : 0) << baud;
        EXPECT_EQ(vn_get_key(FALSE), 0) << baud;
    }
}

TEST(ClearKeybuffer, KeysTypedAfterwardsGoIn)
{
    start_kit(2400);
    kit_add_to_buffer('r');
    fake_key(0x1E61);
    vn_clear_keybuffer();
    // The pass at its end takes the local key into the emptied ring.
    EXPECT_EQ(drain_ring(), "a");
}

TEST(ClearKeybuffer, StartsTheKitFirst)
{
    // Sets up the state by hand instead of through start_kit, so that vn_clear_keybuffer itself
    // has to do the initialising. The minutes are set because a pass that finds none left ends the
    // door.
    fake_reset();
    kit_reset();
    vn_control.vn_disable = 1;
    vn_control.user_timelimit = 60;
    kit_state.b_head = 5;
    vn_clear_keybuffer();
    EXPECT_EQ(kit_state.inited, 1);
    EXPECT_EQ(kit_state.b_head, 0);
    EXPECT_EQ(kit_state.b_tail, 0);
}

TEST(InputStr, EditingRangeAndLength)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> keys;  // Enter is added at the end
        int max_length;
        uint8_t min_char, max_char;
        // Built with an explicit length, since a stored 0 or the final NUL would otherwise cut the
        // string short.
        std::string stored;  // NUL included
        std::string echo;
        // clang-format off
    } cases[] = {
        {"plain", {'a', 'b', 'c'}, 10, 32, 255, std::string("abc\0", 4), "abc\n\r"},
        {"max_length 0 takes nothing", {'a', 'b'}, 0, 32, 255, std::string("\0", 1), "\n\r"},
        {"backspace at 0 is a character when in range", {KEY_BACKSPACE, 'a'}, 10, 8, 255,
         std::string("\x08" "a\0", 3), "\x08" "a\n\r"},
        {"backspace at 0 out of range is ignored", {KEY_BACKSPACE, 'a'}, 10, 32, 255,
         std::string("a\0", 2), "a\n\r"},
        {"backspace erases", {'a', 'b', KEY_BACKSPACE, 'c'}, 10, 32, 255, std::string("ac\0", 3),
         "ab\x08 \x08" "c\n\r"},
        // Today's terminals send DEL for Backspace.
        {"DEL erases as backspace does", {'a', 'b', KEY_DEL, 'c'}, 10, 32, 255, std::string("ac\0", 3),
         "ab\x08 \x08" "c\n\r"},
        {"DEL at 0 is no character, whatever the range", {KEY_DEL, 'a'}, 10, 0, 255, std::string("a\0", 2),
         "a\n\r"},
        {"DEL past max_length still erases", {'a', 'b', 'c', KEY_DEL, 'd'}, 2, 32, 255, std::string("ad\0", 3),
         "ab\x08 \x08" "d\n\r"},
        {"past max_length echoes nothing; backspace still erases",
         {'a', 'b', 'c', KEY_BACKSPACE, 'd'}, 2, 32, 255, std::string("ad\0", 3), "ab\x08 \x08" "d\n\r"},
        {"out of range", {'a', 'Z', 0xE1, 'b'}, 10, 'a', 'z', std::string("ab\0", 3), "ab\n\r"},
        {"top of range is unsigned", {0xE1, 0xFF}, 10, 32, 255, std::string("\xe1\xff\0", 3), "\xe1\xff\n\r"},
        {"left arrow gives K", {KEY_LEFT}, 10, 32, 255, std::string("K\0", 2), "K\n\r"},
        {"F7 gives a lone 0, ignored", {KEY_F7, 'a'}, 10, 32, 255, std::string("a\0", 2), "a\n\r"},
        {"with min 0 the 0 is stored but shows nothing", {KEY_LEFT}, 10, 0, 255, std::string("\0K\0", 3),
         "K\n\r"},
    };
    // clang-format on
    for (const Case &c : cases) {
        start_kit(2400);
        for (uint16_t k : c.keys)
            fake_key(k);
        fake_key(KEY_ENTER);
        char buffer[16];
        // The filler makes a NUL that was not written show up in the comparison.
        memset(buffer, 0x55, sizeof buffer);
        vn_input_str(buffer, c.max_length, c.min_char, c.max_char);
        EXPECT_EQ(std::string(buffer, c.stored.size()), c.stored) << c.name;
        EXPECT_EQ(fake_line_take(), c.echo) << c.name;
        // Everything up to and including Enter must have been read, also the keys that were
        // refused.
        EXPECT_EQ(fake.key_read, fake.key_count) << c.name;
    }
}

TEST(InputStr, EchoReachesTheLocalScreenToo)
{
    start_kit(0);
    static const uint16_t keys[] = {'h', 'i', 'x', KEY_BACKSPACE, '!', KEY_ENTER};
    for (uint16_t k : keys)
        fake_key(k);
    char buffer[8];
    // A limit of 7 leaves the eighth byte of the buffer for the NUL. The '!' lands in the third
    // column, where the erased 'x' stood.
    vn_input_str(buffer, 7, 32, 126);
    EXPECT_STREQ(buffer, "hi!");
    EXPECT_EQ(screen_row(1).substr(0, 4), "hi! ");
    EXPECT_EQ(scr_wherey(), 2);
    EXPECT_EQ(scr_wherex(), 1);
}

TEST(InputStr, CarriageReturnFromTheCallerEnds)
{
    start_kit(2400);
    fake_caller_sends("ok\r");
    char buffer[8];
    // With a limit of 1 the 'k' is refused, but the carriage return after it still ends the input.
    vn_input_str(buffer, 1, 32, 126);
    EXPECT_STREQ(buffer, "o");
}
