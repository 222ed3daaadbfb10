// Fuzzes the line's telnet parser (platform/posix/line/telnet.cpp, linked alone).
//
// The first byte picks how the rest is used:
//   even: a program that builds a wire of the caller's data, commands,
//         negotiations and subnegotiations; exactly that data must come out,
//         whatever the reads it is cut into;
//   odd:  raw wire bytes in reads of fuzzed sizes (a byte at a time when
//         bit 1 is set too, so every answer is checked against the state).
// Always: all of every read is taken, output stays within its bounds, each
// answer is IAC WILL/WONT/DO/DONT <option> and agrees with the state, only
// the options the door agrees to are ever on, and what the door sends
// decodes to what it meant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/line/telnet.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

struct input {
    const uint8_t *p;
    size_t left;
    uint8_t next() { return left ? (left--, *p++) : 0; }
};

// Only BINARY, SGA, ECHO (the door's side) and NAWS (the caller's) are ever
// agreed to.
void check_options(const posix_telnet &t)
{
    for (int o = 0; o < 256; o++) {
        check(t.us[o] <= TELNET_WANTYES && t.him[o] <= TELNET_WANTYES);
        if (t.us[o] == TELNET_YES)
            check(o == TELNET_BINARY || o == TELNET_SGA || o == TELNET_ECHO);
        if (t.him[o] == TELNET_YES)
            check(o == TELNET_BINARY || o == TELNET_SGA || o == TELNET_NAWS);
    }
}

void check_replies(const posix_telnet &t, const uint8_t *reply, size_t n, bool one_read_byte)
{
    check(n % 3 == 0);
    for (size_t i = 0; i < n; i += 3) {
        check(reply[i] == TELNET_IAC && reply[i + 1] >= TELNET_WILL);
        if (!one_read_byte)
            continue;
        // Fed a byte at a time, an answer ends the call: the state is its.
        const uint8_t verb = reply[i + 1], option = reply[i + 2];
        const uint8_t side = verb == TELNET_DO || verb == TELNET_DONT ? t.him[option] : t.us[option];
        const bool on = verb == TELNET_DO || verb == TELNET_WILL;
        check(side == (on ? TELNET_YES : TELNET_NO));
        check(n == 3);
    }
}

// One read (or several, past the buffers' size); the caller's bytes are
// appended to `data`.
void feed(posix_telnet &t, const uint8_t *wire, size_t len, std::string &data, bool one_byte)
{
    static uint8_t out[4096], reply[POSIX_TELNET_REPLY_ROOM(4096)];
    for (size_t pos = 0; pos < len;) {
        size_t part = len - pos < sizeof out ? len - pos : sizeof out;
        size_t reply_len = SIZE_MAX;
        const uint32_t sizes_before = t.sizes;
        size_t n = posix_telnet_rx(&t, wire + pos, part, out, reply, &reply_len);
        // A screen size is taken only while NAWS is agreed to.
        if (one_byte && t.sizes != sizes_before)
            check(t.him[TELNET_NAWS] == TELNET_YES);
        check(n <= part);
        check(reply_len <= POSIX_TELNET_REPLY_ROOM(part));
        check_replies(t, reply, reply_len, one_byte);
        check_options(t);
        data.append(reinterpret_cast<char *>(out), n);
        pos += part;
    }
}

// The wire cut into reads of sizes taken from the input.
void feed_in_reads(posix_telnet &t, const std::string &wire, input &sizes, std::string &data)
{
    for (size_t pos = 0; pos < wire.size();) {
        size_t n = 1 + sizes.next() % 64;
        if (n > wire.size() - pos)
            n = wire.size() - pos;
        feed(t, reinterpret_cast<const uint8_t *>(wire.data()) + pos, n, data, false);
        pos += n;
    }
}

// The caller's data as a client puts it on the wire.
void put_data(std::string &wire, std::string &data, uint8_t b)
{
    data += static_cast<char>(b);
    wire += static_cast<char>(b);
    if (b == TELNET_IAC)
        wire += static_cast<char>(TELNET_IAC);
    else if (b == '\r')
        wire += '\0';
}

void structured(input in)
{
    std::string wire, want;
    while (in.left > 1) {
        const uint8_t op = in.next();
        switch (op % 5) {
        case 0:
        case 1:
            for (int n = op / 5 % 16 + 1; n > 0; n--)
                put_data(wire, want, in.next());
            break;
        case 2:  // a negotiation
            wire += static_cast<char>(TELNET_IAC);
            wire += static_cast<char>(TELNET_WILL + op / 5 % 4);
            wire += static_cast<char>(in.next());
            break;
        case 3: {  // a subnegotiation, its payload escaped
            wire += static_cast<char>(TELNET_IAC);
            wire += static_cast<char>(TELNET_SB);
            wire += static_cast<char>(in.next());
            for (int n = op / 5 % 40; n > 0; n--) {
                uint8_t b = in.next();
                wire += static_cast<char>(b);
                if (b == TELNET_IAC)
                    wire += static_cast<char>(TELNET_IAC);
            }
            wire += static_cast<char>(TELNET_IAC);
            wire += static_cast<char>(TELNET_SE);
            break;
        }
        case 4:  // a command of two bytes: SE, NOP ... GA, or an unknown one
            wire += static_cast<char>(TELNET_IAC);
            wire += static_cast<char>(op / 5 % 2 ? TELNET_SE + op / 10 % 10 : in.next() % TELNET_SE);
            break;
        }
    }
    posix_telnet t;
    posix_telnet_reset(&t);
    std::string got;
    feed_in_reads(t, wire, in, got);
    check(got == want);
}

// What the door sends comes back, through a parser, as it was meant: a CR
// LF being a new line, its LF is the CR's; in binary a NUL after CR too.
void check_sending(const posix_telnet &door, const std::string &text)
{
    std::string wire(2 * text.size(), '\0');
    size_t n = posix_telnet_tx(&door, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                               reinterpret_cast<uint8_t *>(&wire[0]));
    check(n <= 2 * text.size());
    wire.resize(n);
    posix_telnet peer;
    posix_telnet_reset(&peer);
    std::string got;
    feed(peer, reinterpret_cast<const uint8_t *>(wire.data()), wire.size(), got, false);
    const bool binary = posix_telnet_binary_out(&door);
    std::string meant;
    for (size_t i = 0; i < text.size(); i++) {
        const bool after_cr = i > 0 && text[i - 1] == '\r';
        if (!(after_cr && (text[i] == '\n' || (binary && text[i] == '\0'))))
            meant += text[i];
    }
    check(got == meant);
}

void raw(input in, bool one_byte)
{
    posix_telnet t;
    posix_telnet_reset(&t);
    uint8_t start[POSIX_TELNET_START_BYTES];
    if (in.left % 2)
        check(posix_telnet_start(&t, start) == POSIX_TELNET_START_BYTES);
    std::string data;
    if (one_byte) {
        for (; in.left; in.p++, in.left--)
            feed(t, in.p, 1, data, true);
    } else {
        std::string wire(reinterpret_cast<const char *>(in.p), in.left);
        input sizes = {in.p, in.left};
        feed_in_reads(t, wire, sizes, data);
    }
    check_sending(t, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    input in = {data + 1, size - 1};
    if (data[0] % 2 == 0)
        structured(in);
    else
        raw(in, data[0] & 2);
    return 0;
}
