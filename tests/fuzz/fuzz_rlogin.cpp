// Fuzzes the rlogin handshake parser and the window-size filter
// (platform/posix/line/rlogin_wire.cpp, linked alone) against plain reference
// readings of the same bytes.
//
// The first byte picks what the rest is:
//   bits 0-1 = 0: handshake bytes, fed in reads of fuzzed sizes (a byte at a
//                 time with bit 2): the state, the bytes taken and the three
//                 fields are what a reading of the whole says;
//            = 1: a handshake built of three fuzzed strings, then keys: it
//                 is done, its fields are the strings, the keys are left;
//            = 2: keys with window-size messages among them, in reads of
//                 fuzzed sizes: the filter's output is the reference's
//                 whatever the cut, within its room, and the last size kept;
//            = 3: two texts compared as the secret: equal exactly when they are.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "platform/posix/line/rlogin.h"

namespace {

const std::string magic = "\xff\xffss";

// ---- the handshake -------------------------------------------------------------

struct reading {
    int state;
    size_t taken;
    std::string first, second, terminal;
};

reading read_whole(const std::string &in)
{
    reading r{POSIX_RLOGIN_MORE, 0, "", "", ""};
    if (in.empty())
        return r;
    if (in[0] != '\0') {
        r.state = POSIX_RLOGIN_NOT_RLOGIN;
        return r;
    }
    int nuls = 0;
    size_t i = 0;
    for (; i < in.size() && i < POSIX_RLOGIN_HANDSHAKE_MAX; i++)
        if (in[i] == '\0' && ++nuls == 4)
            break;
    if (nuls == 4) {
        r.state = POSIX_RLOGIN_DONE;
        r.taken = i + 1;
        size_t a = 1, b = in.find('\0', a), c = in.find('\0', b + 1), d = in.find('\0', c + 1);
        r.first = in.substr(a, b - a);
        r.second = in.substr(b + 1, c - b - 1);
        r.terminal = in.substr(c + 1, d - c - 1);
        return r;
    }
    r.taken = i;
    if (in.size() > POSIX_RLOGIN_HANDSHAKE_MAX)
        r.state = POSIX_RLOGIN_TOO_LONG;
    return r;
}

void check_handshake(const std::string &in, fuzz_input &sizes, bool one_byte)
{
    static posix_rlogin_handshake h;
    posix_rlogin_handshake_reset(&h);
    size_t taken = 0;
    for (size_t pos = 0; pos < in.size();) {
        size_t n = one_byte ? 1 : 1 + sizes.byte() * 5 % 300;
        if (n > in.size() - pos)
            n = in.size() - pos;
        int before = h.state;
        size_t t = posix_rlogin_handshake_feed(&h, reinterpret_cast<const uint8_t *>(in.data()) + pos, n);
        FUZZ_CHECK(t <= n, "took %zu of %zu", t, n);
        FUZZ_CHECK(before == POSIX_RLOGIN_MORE || t == 0, "took %zu after it ended", t);
        FUZZ_CHECK(h.state != POSIX_RLOGIN_MORE || t == n, "wants more but left %zu", n - t);
        taken += t;
        pos += n;
    }
    reading want = read_whole(in);
    FUZZ_CHECK(h.state == want.state, "state %d, the whole says %d for %s", h.state, want.state, fuzz_show(in).c_str());
    FUZZ_CHECK(taken == want.taken, "took %zu, the whole says %zu", taken, want.taken);
    FUZZ_CHECK(memcmp(h.bytes, in.data(), h.len) == 0 && h.len <= POSIX_RLOGIN_HANDSHAKE_MAX, "kept bytes");
    posix_rlogin_fields f;
    FUZZ_CHECK(posix_rlogin_fields_of(&h, &f) == (want.state == POSIX_RLOGIN_DONE), "fields of an unfinished one");
    if (want.state != POSIX_RLOGIN_DONE)
        return;
    FUZZ_CHECK(f.first == want.first && f.second == want.second && f.terminal == want.terminal, "fields %s",
               fuzz_show(in).c_str());
    // The speed: the digits after the first '/', saturated.
    size_t name_len;
    uint32_t speed = posix_rlogin_speed(f.terminal, &name_len);
    size_t slash = want.terminal.find('/');
    FUZZ_CHECK(name_len == (slash == std::string::npos ? want.terminal.size() : slash), "terminal name length");
    uint64_t s = 0;
    if (slash != std::string::npos)
        for (size_t i = slash + 1; i < want.terminal.size() && want.terminal[i] >= '0' && want.terminal[i] <= '9'; i++)
            s = s * 10 + static_cast<uint64_t>(want.terminal[i] - '0') > UINT32_MAX
                    ? UINT32_MAX
                    : s * 10 + static_cast<uint64_t>(want.terminal[i] - '0');
    FUZZ_CHECK(speed == s, "speed %u, want %llu", speed, static_cast<unsigned long long>(s));
}

void built_handshake(fuzz_input &in)
{
    std::string fields[3];
    for (std::string &f : fields) {
        std::string s = in.bytes(in.byte() % 48);
        for (char c : s)
            if (c)
                f += c;
    }
    std::string wire = std::string(1, '\0') + fields[0] + '\0' + fields[1] + '\0' + fields[2] + '\0';
    std::string keys = in.rest();
    static posix_rlogin_handshake h;
    posix_rlogin_handshake_reset(&h);
    std::string all = wire + keys;
    size_t t = posix_rlogin_handshake_feed(&h, reinterpret_cast<const uint8_t *>(all.data()), all.size());
    FUZZ_CHECK(h.state == POSIX_RLOGIN_DONE && t == wire.size(), "built handshake: state %d, took %zu of %zu", h.state,
               t, wire.size());
    posix_rlogin_fields f;
    FUZZ_CHECK(posix_rlogin_fields_of(&h, &f) && f.first == fields[0] && f.second == fields[1] &&
                   f.terminal == fields[2],
               "built fields");
}

// ---- the window-size messages ----------------------------------------------------

struct filtered {
    std::string keys;
    unsigned long sizes = 0;
    uint16_t rows = 0, cols = 0, x = 0, y = 0;
};

uint16_t be16(const std::string &s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

// The whole stream read at once: a message wherever the four bytes start
// one and eight follow; the start of one at the very end is not the
// caller's yet.
filtered filter_whole(const std::string &s)
{
    filtered f;
    size_t i = 0;
    while (i < s.size()) {
        size_t rest = s.size() - i;
        if (s.compare(i, 4, magic) == 0 && rest >= POSIX_RLOGIN_SIZE_BYTES) {
            f.rows = be16(s, i + 4);
            f.cols = be16(s, i + 6);
            f.x = be16(s, i + 8);
            f.y = be16(s, i + 10);
            f.sizes++;
            i += POSIX_RLOGIN_SIZE_BYTES;
            continue;
        }
        size_t m = 0;
        while (m < rest && m < 4 && s[i + m] == magic[m])
            m++;
        if (m == rest || (m == 4 && rest < POSIX_RLOGIN_SIZE_BYTES))
            break;  // held
        f.keys += s[i++];
    }
    return f;
}

void check_keys(fuzz_input &in)
{
    // A program: keys, whole messages, and pieces of the magic among them.
    std::string stream;
    while (in.left() > 1) {
        uint8_t op = in.byte();
        switch (op % 4) {
        case 0: stream += in.bytes(op / 4 % 8 + 1); break;
        case 1: stream += magic + in.bytes(8); break;
        case 2: stream += magic.substr(0, op / 4 % 4 + 1); break;
        case 3: stream += std::string(op / 4 % 5 + 1, '\xff'); break;
        }
    }
    filtered want = filter_whole(stream);
    for (int pass = 0; pass < 2; pass++) {
        static posix_rlogin_keys k;
        posix_rlogin_keys_reset(&k);
        std::string got;
        uint8_t out[64 + POSIX_RLOGIN_HELD_MAX];
        for (size_t pos = 0; pos < stream.size();) {
            size_t n = pass == 0 ? 1 : 1 + (stream[pos] & 0x3F);
            if (n > stream.size() - pos)
                n = stream.size() - pos;
            size_t release = posix_rlogin_keys_release(&k);
            FUZZ_CHECK(release <= POSIX_RLOGIN_HELD_MAX, "release %zu", release);
            size_t m = posix_rlogin_keys_take(&k, reinterpret_cast<const uint8_t *>(stream.data()) + pos, n, out);
            FUZZ_CHECK(m <= n + release, "gave %zu for %zu and %zu held", m, n, release);
            got.append(reinterpret_cast<char *>(out), m);
            pos += n;
        }
        FUZZ_CHECK(got == want.keys, "pass %d: keys %s, want %s of %s", pass, fuzz_show(got).c_str(),
                   fuzz_show(want.keys).c_str(), fuzz_show(stream).c_str());
        FUZZ_CHECK(k.sizes == want.sizes && k.rows == want.rows && k.cols == want.cols && k.xpixels == want.x &&
                       k.ypixels == want.y,
                   "pass %d: %lu sizes, want %lu", pass, k.sizes, want.sizes);
    }
}

void check_secret(fuzz_input &in)
{
    size_t split = in.byte();
    std::string rest = in.rest();
    std::string a = rest.substr(0, split < rest.size() ? split : rest.size());
    std::string b = rest.substr(a.size());
    a = a.c_str();  // texts end at their NUL
    b = b.c_str();
    FUZZ_CHECK(posix_rlogin_same_secret(a.c_str(), b.c_str()) == (a == b), "%s vs %s", fuzz_show(a).c_str(),
               fuzz_show(b).c_str());
    FUZZ_CHECK(posix_rlogin_same_secret(b.c_str(), b.c_str()), "a text is its own secret");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz_input in(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        std::string wire = in.rest();
        fuzz_input sizes(data, size);
        check_handshake(wire, sizes, data[0] & 4);
        break;
    }
    case 1: built_handshake(in); break;
    case 2: check_keys(in); break;
    case 3: check_secret(in); break;
    }
    return 0;
}
