// Fuzzes the caller's keys in UTF-8 (platform/posix/line/charset.cpp, linked
// alone): the input cut into reads of fuzzed sizes, a lead byte given up
// between reads where the input says no more came in time.
// Always: a read writes at most its bytes and one more, every ASCII key
// but '?' comes out as itself and in order, whatever the cuts and the
// give-ups, and after a give-up nothing is held, so no key is lost or held.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "platform/posix/line/charset.h"

namespace {

std::string plain_keys(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x80 && c != '?')
            out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    std::string wire, keys;
    posix_utf8_in d = {};
    uint8_t out[64];
    while (!in.done()) {
        const uint8_t how = in.byte();
        std::string part = in.bytes(1 + how % 16);
        size_t n = posix_charset_from_utf8(&d, reinterpret_cast<const uint8_t *>(part.data()), part.size(), out);
        FUZZ_CHECK(n <= part.size() + 1, "%zu bytes out of a read of %zu", n, part.size());
        wire += part;
        keys.append(reinterpret_cast<char *>(out), n);
        if (how & 0x80) {
            const bool held = d.need != 0;
            size_t g = posix_charset_utf8_give_up(&d, out);
            FUZZ_CHECK(g == (held ? 1u : 0u), "a give-up wrote %zu bytes with%s a sequence held", g, held ? "" : "out");
            FUZZ_CHECK(d.need == 0, "a sequence still held after a give-up");
            keys.append(reinterpret_cast<char *>(out), g);
        }
    }
    size_t g = posix_charset_utf8_give_up(&d, out);
    keys.append(reinterpret_cast<char *>(out), g);
    FUZZ_CHECK(d.need == 0 && posix_charset_utf8_give_up(&d, out) == 0, "held after the last give-up");
    FUZZ_CHECK(keys.size() <= wire.size(), "%zu keys from %zu bytes", keys.size(), wire.size());
    FUZZ_CHECK(plain_keys(keys) == plain_keys(wire), "an ASCII key lost, added or moved");
    return 0;
}
