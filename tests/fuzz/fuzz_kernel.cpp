// Fuzzes the caller's bytes through the kernel on the fake machine, with the
// sysop's bindings and the application's hot keys taken from the input (so
// they may be plain byte values the caller sends). The input is steps:
//   op 0: the caller sends n bytes; one kernel pass
//   op 1: the caller sends n bytes; vn_get_key without waiting until empty
//   op 2: the door writes n bytes (vn_disp), two passes around them
//   op 3: vn_clear_keybuffer
//   op 4: the sysop presses an ordinary key (one no binding has), the caller
//         may send n bytes too; one kernel pass
// Properties after every step:
//   - no caller byte acts as a sysop key (fuzz_caller.h): the door goes on,
//     no shell, no chat, the caller's time and flags as they were;
//   - one pass takes every byte the caller sent;
//   - the input ring holds exactly what the caller sent, in order, up to its
//     63 bytes (the rest dropped), or nothing while the caller's keyboard is
//     off; the sysop's ordinary keys come before them (an extended key as 0
//     and its scan code), and the last byte in is marked as the side's it
//     came from.
#include <deque>

#include "fuzz_caller.h"

namespace {

enum { RING_HOLDS = KIT_INPUT_RING - 1 };

std::deque<uint8_t> expected;  // what the ring should hold
int sysop_last;                // expected kit_state.sysop_key

void expect(uint8_t byte)
{
    if (expected.size() < RING_HOLDS)
        expected.push_back(byte);
}

void caller_sends(const std::string &bytes)
{
    fake_caller_sends(bytes);
    if (!vn_control.vn_user_keyboard_on || bytes.empty())
        return;
    for (char ch : bytes)
        expect(static_cast<uint8_t>(ch));
    sysop_last = 0;
}

// A key the kernel would act on rather than pass on.
bool bound(uint16_t key)
{
    const vn_control_t &c = vn_control;
    for (uint16_t k : {c.key_hangup, c.key_drop2bbs, c.key_dosshell, c.key_chat, c.key_sysopnext, c.key_lockout,
                       c.key_keyboardoff, c.key_moretime, c.key_lesstime})
        if (key == k)
            return true;
    for (int i = 0; i < 8; i++)
        if (key == c.key_status[i])
            return true;
    for (int i = 0; i < c.vn_num_keys && i < 16; i++)
        if (key == static_cast<uint16_t>(c.vn_hot_key[i]))
            return true;
    return false;
}

// The sysop's ordinary key: its character, or 0 and the scan code of the
// extended keys the kit passes on whole.
void sysop_presses(uint16_t key)
{
    fake_key(key);
    switch (key) {
    case 0x0F00:
    case 0x4700:
    case 0x4B00:
    case 0x4D00:
    case 0x4F00:
    case 0x5200:
    case 0x5300:
        expect(0);
        expect(static_cast<uint8_t>(key >> 8));
        break;
    default: expect(static_cast<uint8_t>(key));
    }
    sysop_last = 1;
}

int ring_count(void)
{
    return (kit_state.b_head - kit_state.b_tail + KIT_INPUT_RING) % KIT_INPUT_RING;
}

void check_taken(const char *when)
{
    FUZZ_CHECK(fake.line_in_pos == fake.line_in.size(), "%zu of the caller's bytes left after %s",
               fake.line_in.size() - fake.line_in_pos, when);
    FUZZ_CHECK(fake.key_read == fake.key_count, "a local key left %s", when);
    FUZZ_CHECK(kit_state.sysop_key == sysop_last, "the last byte in marked as the %s's, not the %s's %s",
               kit_state.sysop_key ? "sysop" : "caller", sysop_last ? "sysop" : "caller", when);
    int held = ring_count();
    FUZZ_CHECK(static_cast<size_t>(held) == expected.size(), "the ring holds %d bytes, %zu were typed %s", held,
               expected.size(), when);
}

// Passes until the caller's bytes are all taken: a pass takes at most what
// the ring holds (a flood cannot keep it), and at least that much of what
// is waiting, so a bounded number of passes takes everything. One pass at
// least, for the sysop's key.
void take_all(void)
{
    size_t passes = (fake.line_in.size() - fake.line_in_pos) / RING_HOLDS + 1;
    for (size_t i = 0; i < passes && (i == 0 || fake.line_in_pos < fake.line_in.size()); i++) {
        size_t before = fake.line_in_pos, waiting = fake.line_in.size() - before;
        vn_kernal();
        size_t took = fake.line_in_pos - before;
        FUZZ_CHECK(took <= RING_HOLDS, "one pass took %zu of the caller's bytes", took);
        FUZZ_CHECK(took >= (waiting < RING_HOLDS ? waiting : RING_HOLDS), "a pass took %zu of %zu waiting", took,
                   waiting);
    }
}

void drain(void)
{
    while (!expected.empty()) {
        int key = vn_get_key(FALSE);
        FUZZ_CHECK(key == expected.front(), "vn_get_key gave %d, the caller sent %d", key, expected.front());
        expected.pop_front();
        FUZZ_CHECK(static_cast<size_t>(ring_count()) == expected.size(), "the ring holds %d bytes, %zu expected",
                   ring_count(), expected.size());
    }
    FUZZ_CHECK(vn_get_key(FALSE) == 0 && ring_count() == 0, "a key nobody sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    fuzz_start_caller(in.byte());
    fuzz_bind_keys(in);
    expected.clear();
    sysop_last = 0;
    fuzz_sysop_watch watch = fuzz_sysop_watch::now();

    fuzz_no_exit("the caller's bytes", [&] {
        while (!in.done()) {
            uint8_t op = in.byte();
            std::string bytes = in.bytes(in.byte());
            switch (op % 5) {
            case 0:
                caller_sends(bytes);
                take_all();
                check_taken("a pass");
                break;
            case 1:
                caller_sends(bytes);
                take_all();
                drain();
                check_taken("reading the keys");
                break;
            case 2:
                vn_disp(bytes.data(), static_cast<int>(bytes.size()), op & 4);
                check_taken("the door's output");
                break;
            case 3:
                vn_clear_keybuffer();
                expected.clear();
                check_taken("clearing the keys");
                break;
            case 4: {
                uint16_t key = in.word();
                if (!bound(key) && fake.key_count < 256)  // the fake's queue
                    sysop_presses(key);
                caller_sends(bytes);
                take_all();
                check_taken("a pass with a local key");
                break;
            }
            }
            watch.check("while the caller typed");
            FUZZ_CHECK(!kit_state.in_chat && !kit_state.chatted, "chat entered by the caller");
        }
        drain();
    });
    return 0;
}
