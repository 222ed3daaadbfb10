// Fuzzes chat and the page on the fake machine with the caller's bytes, the
// sysop's bindings from the input (so they may equal what the caller sends).
// The caller types in bursts, one each time the kit waits or sleeps.
//
// Chat: the sysop's chat key opens it; when the input runs out the sysop
// closes it, with Esc or the chat key again. Properties:
//   - no caller byte acts as a sysop key (fuzz_caller.h); Esc from the
//     caller is a character, so chat stays open until the sysop's key, and
//     the caller's minutes stand still throughout;
//   - what the caller receives holds no control code but backspace, CR and
//     LF besides the kit's colour codes (a caller's ESC or bell is not
//     echoed), and word wrap keeps it inside 80 columns.
// Page: the caller types a reason, then goes on typing through the beeps;
// the sysop never answers. Properties:
//   - no caller byte acts as a sysop key; no chat starts;
//   - the reason is the line the input rules make of what was typed (at
//     most 77 bytes of 32..255), asks for chat and counts a page when not
//     empty.
#include "fuzz_caller.h"

namespace {

enum : uint16_t { CHAT_KEY = 0x2E00, ESC_KEY = 0x011B };

fuzz_input *typing;
std::string typed;
bool sysop_done;
uint16_t end_key;
const fuzz_sysop_watch *watch;

// Up to `most` bytes: in chat a burst may overfill the ring, in the page it
// must not, or the reason would miss bytes the rules count.
void burst(int most)
{
    std::string b = typing->bytes(typing->byte() % most + 1);
    fake_caller_sends(b);
    typed += b;
}

void chat_wait(void)
{
    watch->check("in chat");
    FUZZ_CHECK(!sysop_done, "chat goes on after the sysop's key");
    FUZZ_CHECK(kit_state.in_chat, "chat ended with no key from the sysop");
    if (!typing->done()) {
        burst(KIT_INPUT_RING);
        return;
    }
    fake_key(end_key);
    sysop_done = true;
}

void page_wait(void)
{
    watch->check("in the page");
    FUZZ_CHECK(!kit_state.in_chat && !kit_state.chatted, "chat started in a page");
    if (!typing->done()) {
        burst(KIT_INPUT_RING - 1);
    } else if (!sysop_done) {
        fake_caller_sends("\r");
        typed += '\r';
        sysop_done = true;
    }
}

// What the caller received in chat: control codes and columns.
void check_chat_output(const std::string &sent)
{
    std::string text = fuzz_without_colour_codes(sent);
    int col = 0;
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (b >= 0x20) {
            col++;
            FUZZ_CHECK(col <= 80, "chat wrote past column 80 at byte %zu: %s", i, fuzz_show(text, 400).c_str());
        } else if (b == 8) {
            if (col > 0)
                col--;
        } else if (b == 13) {
            col = 0;
        } else {
            FUZZ_CHECK(b == 10, "control code %02x reached the caller in chat at byte %zu: %s", b, i,
                       fuzz_show(text, 400).c_str());
        }
    }
}

void chat(void)
{
    fuzz_sysop_watch w = fuzz_sysop_watch::now();
    watch = &w;
    fake.on_wait = chat_wait;
    fake_key(CHAT_KEY);
    fuzz_no_exit("chat", [] { vn_kernal(); });
    fake.on_wait = nullptr;
    FUZZ_CHECK(sysop_done, "chat ended before the sysop's key");
    FUZZ_CHECK(!kit_state.in_chat && fake.key_read == 2, "chat did not end at the sysop's key");
    w.check("after chat");
    check_chat_output(fake_line_take());
}

void page(void)
{
    vn_control_t &c = vn_control;
    fuzz_sysop_watch w = fuzz_sysop_watch::now(true, true);
    watch = &w;
    fake.on_wait = page_wait;
    fuzz_no_exit("the page", [] { vn_page(); });
    fake.on_wait = nullptr;
    w.check("after the page");
    FUZZ_CHECK(!kit_state.in_chat && !kit_state.chatted && fake.key_read == 0, "chat in a page nobody answered");
    FUZZ_CHECK(memchr(c.user_reasonforchat, 0, sizeof c.user_reasonforchat), "the reason has no NUL");
    if (!c.vn_okaytopage)
        return;
    fuzz_line want = fuzz_expected_line(typed, 77, 32, 255);
    FUZZ_CHECK(want.ended && want.text == c.user_reasonforchat, "the reason is %s, the rules make %s of %s",
               fuzz_show(c.user_reasonforchat).c_str(), fuzz_show(want.text).c_str(), fuzz_show(typed).c_str());
    bool asked = !want.text.empty();
    FUZZ_CHECK(c.user_wantchat == asked && c.user_numpages == asked, "want-chat %d, pages %d for reason %s",
               c.user_wantchat, c.user_numpages, fuzz_show(want.text).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    uint8_t flags = in.byte() & ~4;  // the caller's keyboard on: the caller is heard
    fuzz_start_caller(flags);
    fuzz_bind_keys(in, {CHAT_KEY, ESC_KEY});
    vn_control.vn_okaytopage = !(flags & 0x40);
    end_key = flags & 0x10 ? CHAT_KEY : ESC_KEY;
    typing = &in;
    typed.clear();
    sysop_done = false;
    if (flags & 0x20)
        page();
    else
        chat();
    return 0;
}
