// Fuzzes the key decoder (console/keys.*) with the sysop terminal's bytes,
// fed three ways: all at once, with the escape timeout after every byte, and
// with the timeout at places the first byte picks. Properties:
//   - no key 0 is ever handed out: once scr_keys_next() says 0, it goes on
//     saying 0 until more bytes come, and keys taken out in batches are the
//     keys taken out after every byte;
//   - bounded output: no more keys than bytes fed, at most two for one byte,
//     at most one for a timeout;
//   - a byte that cannot continue a sequence (a control byte but ESC, DEL)
//     leaves nothing held back, timeout or not;
//   - after the timeout nothing is held back, and a plain byte fed next comes
//     out as its own key at once; so bytes typed slowly (the timeout after
//     each) come out one key each, as scr_keys_plain() says (80h-FFh as
//     characters of one byte), and so do ASCII bytes without an ESC however
//     they come;
//   - an ESC starts afresh, and an ESC followed by a byte that starts no
//     sequence and no Alt key gives Esc and then that byte's own key.
#include <cstring>
#include <vector>

#include "console/keys.h"
#include "console/render.h"
#include "fuzz_util.h"

namespace {

// The key of one byte typed alone: 80h-FFh as an ISO 8859-1 character.
uint16_t alone(uint8_t b)
{
    if (b < 0x80)
        return scr_keys_plain(b);
    uint8_t c = scr_cp437_from_unicode(b);
    return scr_keys_plain(c ? c : '?');
}

struct decoder_run {
    size_t fed = 0, keys = 0;
    std::vector<uint16_t> out;

    // Takes every key that is ready; returns how many.
    size_t drain(const char *after)
    {
        size_t n = 0;
        while (uint16_t key = scr_keys_next()) {
            out.push_back(key);
            n++;
            FUZZ_CHECK(n <= 64, "more keys than the ring holds after %s", after);
        }
        FUZZ_CHECK(scr_keys_next() == 0, "a key after the decoder said none was ready (a key 0 in the ring?) after %s",
                   after);
        keys += n;
        FUZZ_CHECK(keys <= fed, "%zu keys from %zu bytes", keys, fed);
        return n;
    }

    bool after_esc = false;  // the last byte fed was an ESC

    void feed(uint8_t b)
    {
        scr_keys_feed(b);
        fed++;
        size_t n = drain("a byte");
        FUZZ_CHECK(n <= 2, "%zu keys from the one byte %02x", n, b);
        bool ends_any = (b < 0x20 && b != 0x1B) || b == 0x7F;
        FUZZ_CHECK(!ends_any || !scr_keys_partial(), "byte %02x cannot continue a sequence, yet bytes are held", b);
        // An ESC always starts afresh; a byte after it that starts no
        // sequence and no Alt key makes it Esc, and is a key of its own.
        bool starts = b == '[' || b == 'O' || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') ||
                      b >= 0x80;  // may begin a UTF-8 character
        if (after_esc && !starts) {
            const uint16_t *k = out.data() + out.size() - n;
            if (b == 0x1B)
                FUZZ_CHECK(n == 1 && k[0] == KEY_ESC, "ESC ESC gave %zu keys", n);
            else
                FUZZ_CHECK(n == 2 && k[0] == KEY_ESC && k[1] == scr_keys_plain(b), "ESC %02x gave %zu keys", b, n);
        }
        after_esc = b == 0x1B;
    }

    void expire()
    {
        scr_keys_expire();
        after_esc = false;
        FUZZ_CHECK(!scr_keys_partial(), "bytes still held back after the timeout");
        FUZZ_CHECK(drain("the timeout") <= 1, "more than one key from the timeout");
    }

    // After the timeout a plain letter is a key of its own, at once.
    void probe()
    {
        scr_keys_feed('a');
        uint16_t key = scr_keys_next();
        FUZZ_CHECK(key == scr_keys_plain('a'), "'a' after the timeout gave %04x", key);
        FUZZ_CHECK(scr_keys_next() == 0 && !scr_keys_partial(), "'a' after the timeout left something behind");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // All at once, the timeout at the end.
    scr_keys_reset();
    decoder_run all;
    for (size_t i = 0; i < size; i++)
        all.feed(data[i]);
    all.expire();
    all.probe();

    // Typed slowly: the timeout after every byte.
    scr_keys_reset();
    decoder_run slow;
    for (size_t i = 0; i < size; i++) {
        slow.feed(data[i]);
        slow.expire();
    }
    slow.probe();
    FUZZ_CHECK(slow.out.size() == size, "%zu keys from %zu bytes typed slowly", slow.out.size(), size);
    for (size_t i = 0; i < size; i++)
        FUZZ_CHECK(slow.out[i] == alone(data[i]), "byte %02x typed slowly gave %04x", data[i], slow.out[i]);

    // Pauses where the first byte says: after every n-th byte.
    if (size > 1) {
        scr_keys_reset();
        decoder_run paused;
        size_t every = data[0] % 8 + 2;
        for (size_t i = 1; i < size; i++) {
            paused.feed(data[i]);
            if (i % every == 0)
                paused.expire();
        }
        paused.expire();
        paused.probe();
    }

    // The same bytes taken out in batches (as many as the ring surely
    // holds) give the same keys: a key 0 among them would cut a batch short.
    scr_keys_reset();
    decoder_run batched;
    for (size_t i = 0; i < size; i++) {
        scr_keys_feed(data[i]);
        batched.fed++;
        if (i % 32 == 31)
            batched.drain("a batch");
    }
    batched.drain("the last batch");
    batched.expire();
    FUZZ_CHECK(batched.out == all.out, "%zu keys in batches, %zu one byte at a time", batched.out.size(),
               all.out.size());

    // Without an ESC and beyond ASCII every byte is its plain key.
    bool ascii = true;
    for (size_t i = 0; i < size; i++)
        ascii = ascii && data[i] < 0x80;
    if (ascii && !memchr(data, 0x1B, size)) {
        FUZZ_CHECK(all.out.size() == size, "%zu keys from %zu bytes without an ESC", all.out.size(), size);
        for (size_t i = 0; i < size; i++)
            FUZZ_CHECK(all.out[i] == scr_keys_plain(data[i]), "byte %02x gave %04x", data[i], all.out[i]);
    }
    return 0;
}
