// Fuzzes vn_input_str on the fake machine with the caller's bytes: a length
// and a character range from the input, the sysop's bindings too (so they
// may equal the caller's bytes), then the caller types in bursts, one each
// time the kit waits (at most the 63 bytes the ring holds, so none is lost),
// and Enter when the input runs out. Properties:
//   - no caller byte acts as a sysop key (fuzz_caller.h);
//   - the buffer, exactly max_length + 1 bytes on the heap, is never
//     over-run (ASan), and holds the line the rules make of the bytes typed
//     up to the first Enter: only bytes in the range, at most max_length of
//     them, backspace (Ctrl-H or DEL) taking the last one back, the NUL
//     after it;
//   - the caller sees exactly the echo of those rules, ending in LF CR.
#include <memory>

#include "fuzz_caller.h"

namespace {

fuzz_input *typing;
std::string typed;  // every byte the caller sent, in order
bool enter_sent;

void caller_types(void)
{
    if (typing->done()) {
        FUZZ_CHECK(!enter_sent, "the line did not end at Enter");
        fake_caller_sends("\r");
        typed += '\r';
        enter_sent = true;
        return;
    }
    std::string burst = typing->bytes(typing->byte() % 63 + 1);
    fake_caller_sends(burst);
    typed += burst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    fuzz_start_caller(in.byte() & ~4);  // the caller's keyboard on: the line must end
    fuzz_bind_keys(in);
    int max_length = static_cast<int>(in.byte()) - 8;  // a few below 0, up to 247
    uint8_t min_char = in.byte(), max_char = in.byte();

    // Room for max_length characters and the NUL, and not a byte more.
    size_t room = static_cast<size_t>(max_length < 0 ? 0 : max_length) + 1;
    std::unique_ptr<char[]> buffer(new char[room]);
    memset(buffer.get(), 0x55, room);

    typing = &in;
    typed.clear();
    enter_sent = false;
    fake.on_wait = caller_types;
    fuzz_sysop_watch watch = fuzz_sysop_watch::now(true);
    fuzz_no_exit("vn_input_str", [&] { vn_input_str(buffer.get(), max_length, min_char, max_char); });
    fake.on_wait = nullptr;
    watch.check("while the caller typed a line");

    fuzz_line want = fuzz_expected_line(typed, max_length, min_char, max_char);
    FUZZ_CHECK(want.ended, "vn_input_str returned before Enter");
    FUZZ_CHECK(want.text.size() < room, "the rules kept %zu bytes for %zu", want.text.size(), room);
    FUZZ_CHECK(memcmp(buffer.get(), want.text.data(), want.text.size()) == 0 && buffer[want.text.size()] == '\0',
               "the line is %s, the rules make %s of %s", fuzz_show(std::string(buffer.get(), room)).c_str(),
               fuzz_show(want.text).c_str(), fuzz_show(typed).c_str());
    for (size_t i = 0; i < want.text.size(); i++) {
        uint8_t b = static_cast<uint8_t>(buffer[i]);
        FUZZ_CHECK(b >= min_char && b <= max_char, "byte %02x outside %02x..%02x kept", b, min_char, max_char);
    }
    std::string echo = fake_line_take();
    FUZZ_CHECK(echo == want.echo, "the caller saw %s, the rules echo %s", fuzz_show(echo).c_str(),
               fuzz_show(want.echo).c_str());
    return 0;
}
