// The telnet parser and encoder alone: what the caller's bytes become, the
// answers owed, the screen size, and two doors talking to each other
// coming to rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/line/telnet.h"

namespace {

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa", SE = "\xf0";
// BINARY is a zero byte, so its length is given: from the bare literal the string would be empty,
// and cmd() would build two bytes for three.
const std::string BINARY("\x00", 1), ECHO = "\x01", SGA = "\x03", TTYPE = "\x18", NAWS = "\x1f";

std::string cmd(const std::string &verb, const std::string &option)
{
    return IAC + verb + option;
}

struct result {
    std::string data, replies;
};

// Feeds `chunks` one call each; what came out of all of them.
result feed(posix_telnet &t, const std::vector<std::string> &chunks)
{
    result r;
    for (const std::string &c : chunks) {
        std::vector<uint8_t> data(c.size() + 1), reply(POSIX_TELNET_REPLY_ROOM(c.size()) + 1);
        size_t reply_len = 99;
        size_t n = posix_telnet_rx(&t, reinterpret_cast<const uint8_t *>(c.data()), c.size(), data.data(), reply.data(),
                                   &reply_len);
        EXPECT_LE(n, c.size());
        EXPECT_LE(reply_len, POSIX_TELNET_REPLY_ROOM(c.size()));
        r.data.append(reinterpret_cast<char *>(data.data()), n);
        r.replies.append(reinterpret_cast<char *>(reply.data()), reply_len);
    }
    return r;
}

// At worst each byte becomes two, IAC to IAC IAC or CR to CR NUL, hence the doubled buffer. The
// state is const, so a CR at the end of the input cannot be held over to the next call and gets
// its NUL at once.
std::string encode(const posix_telnet &t, const std::string &in)
{
    std::vector<uint8_t> out(2 * in.size() + 1);
    size_t n = posix_telnet_tx(&t, reinterpret_cast<const uint8_t *>(in.data()), in.size(), out.data());
    EXPECT_LE(n, 2 * in.size());
    return std::string(reinterpret_cast<char *>(out.data()), n);
}

// Changes the state: the requests are noted as made, so a second call before a reset gives an
// empty string.
std::string start(posix_telnet &t)
{
    uint8_t out[POSIX_TELNET_START_BYTES];
    size_t n = posix_telnet_start(&t, out);
    return std::string(reinterpret_cast<char *>(out), n);
}

}  // namespace

TEST(Telnet, WhatReachesTheDoorAndWhatIsAnswered)
{
    const std::string z("\x00", 1);
    struct Case {
        const char *what;
        std::vector<std::string> chunks;
        std::string data, replies;
        // clang-format off
    } cases[] = {
        {"plain bytes", {"abc\x80\xfe"}, "abc\x80\xfe", ""},
        {"IAC IAC is one 0xFF", {"a" + IAC + IAC + "b"}, "a\xff" "b", ""},
        {"IAC IAC split", {"a" + IAC, IAC + "b"}, "a\xff" "b", ""},
        {"CR NUL and CR LF are one CR", {"\r" + z + "\r\n"}, "\r\r", ""},
        {"CR then LF in the next read", {"x\r", "\ny"}, "x\ry", ""},
        {"CR CR LF", {"\r\r\n"}, "\r\r", ""},
        {"CR and a key", {"\ra"}, "\ra", ""},
        {"LF and NUL alone are keys", {"\n" + z}, "\n" + z, ""},
        {"CR, a command, then LF", {"\r" + IAC + "\xf1" "\n"}, "\r", ""},
        {"an 0xFF after CR is no LF", {"\r" + IAC + IAC + "\n"}, "\r\xff\n", ""},
        {"terminal type refused", {cmd(WILL, TTYPE)}, "", cmd(DONT, TTYPE)},
        {"screen size agreed, once", {cmd(WILL, NAWS), cmd(WILL, NAWS)}, "", cmd(DO, NAWS)},
        {"screen size off again", {cmd(WILL, NAWS) + cmd(WONT, NAWS)}, "", cmd(DO, NAWS) + cmd(DONT, NAWS)},
        {"asked to send a terminal type", {cmd(DO, TTYPE)}, "", cmd(WONT, TTYPE)},
        {"the caller's echo refused", {cmd(WILL, ECHO)}, "", cmd(DONT, ECHO)},
        {"binary agreed, once", {cmd(WILL, BINARY), cmd(WILL, BINARY)}, "", cmd(DO, BINARY)},
        {"echo agreed, once", {cmd(DO, ECHO) + cmd(DO, ECHO)}, "", cmd(WILL, ECHO)},
        {"SGA both ways", {cmd(DO, SGA) + cmd(WILL, SGA)}, "", cmd(WILL, SGA) + cmd(DO, SGA)},
        {"off while off: no answer", {cmd(WONT, TTYPE) + cmd(DONT, ECHO) + cmd(DONT, BINARY)}, "", ""},
        {"on, off, off again", {cmd(DO, SGA), cmd(DONT, SGA), cmd(DONT, SGA)}, "", cmd(WILL, SGA) + cmd(WONT, SGA)},
        {"his side on and off", {cmd(WILL, BINARY) + cmd(WONT, BINARY) + cmd(WONT, BINARY)}, "",
         cmd(DO, BINARY) + cmd(DONT, BINARY)},
        {"a command in three reads", {"a" + IAC, WILL, TTYPE + "b"}, "ab", cmd(DONT, TTYPE)},
        {"two-byte commands", {IAC + "\xf1" + IAC + "\xf9" + IAC + "\xf6" + IAC + "\xf2" + IAC + SE + "k"}, "k", ""},
        {"unknown two-byte command", {IAC + "\x42" "k"}, "k", ""},
        {"terminal type subnegotiation", {"a" + IAC + SB + TTYPE + z + "xterm" + IAC + SE + "b"}, "ab", ""},
        {"subnegotiation split", {IAC + SB, NAWS + z, "\x50" + z, "\x18" + IAC, SE + "q"}, "q", ""},
        {"IAC IAC inside a subnegotiation", {IAC + SB + TTYPE + IAC + IAC + "x" + IAC + SE + "k"}, "k", ""},
        {"a command where SE belonged", {IAC + SB + NAWS + z + "P" + IAC + WILL + TTYPE + "x"}, "x",
         cmd(DONT, TTYPE)},
        {"endless subnegotiation given up", {IAC + SB + TTYPE + std::string(VN_TELNET_SB_LIMIT + 904, 'z') + "k"},
         std::string(904, 'z') + "k", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        posix_telnet t;
        posix_telnet_reset(&t);
        result r = feed(t, c.chunks);
        EXPECT_EQ(r.data, c.data) << c.what;
        EXPECT_EQ(r.replies, c.replies) << c.what;
    }
}

TEST(Telnet, ScreenSizeKeptAndBounded)
{
    const std::string z("\x00", 1);
    struct Case {
        const char *what;
        std::string wire;
        int cols, rows;
        bool agreed = true;  // the caller offered NAWS first
    } cases[] = {
        {"80x24", IAC + SB + NAWS + z + "\x50" + z + "\x18" + IAC + SE, 80, 24},
        {"a size with NAWS not agreed", IAC + SB + NAWS + z + "\x50" + z + "\x18" + IAC + SE, 0, 0, false},
        {"a size after NAWS was turned off", cmd(WONT, NAWS) + IAC + SB + NAWS + z + "\x50" + z + "\x18" + IAC + SE, 0,
         0},
        {"a side of 255, its IAC doubled", IAC + SB + NAWS + z + IAC + IAC + z + "\x19" + IAC + SE, 255, 25},
        {"a side past the bound", IAC + SB + NAWS + "\x27\x10" + z + "\x18" + IAC + SE, VN_TELNET_MAX_SIDE, 24},
        {"too short: not a size", IAC + SB + NAWS + z + "\x50" + z + IAC + SE, 0, 0},
        {"too long: not a size", IAC + SB + NAWS + z + "\x50" + z + "\x18" + z + IAC + SE, 0, 0},
        {"cut short by a command", IAC + SB + NAWS + z + "\x50" + z + "\x18" + IAC + "\xf1", 0, 0},
    };
    for (const Case &c : cases) {
        posix_telnet t;
        posix_telnet_reset(&t);
        result r = feed(t, {(c.agreed ? cmd(WILL, NAWS) : "") + c.wire});
        EXPECT_EQ(r.data, "") << c.what;
        EXPECT_EQ(t.cols, c.cols) << c.what;
        EXPECT_EQ(t.rows, c.rows) << c.what;
    }
}

TEST(Telnet, OpeningRequestsAndTheirAnswers)
{
    posix_telnet t;
    posix_telnet_reset(&t);
    EXPECT_EQ(start(t), cmd(WILL, ECHO) + cmd(WILL, SGA) + cmd(DO, SGA) + cmd(WILL, BINARY) + cmd(DO, BINARY));
    EXPECT_EQ(start(t), "") << "asked once";
    // Asking is not enough: output counts as binary only once the caller has said DO.
    EXPECT_FALSE(posix_telnet_binary_out(&t));
    // A client agreeing to everything: no answer is owed to an answer.
    result r = feed(t, {cmd(DO, ECHO) + cmd(DO, SGA) + cmd(WILL, SGA), cmd(DO, BINARY) + cmd(WILL, BINARY)});
    // A DO ECHO out of the blue earns a WILL ECHO, as in the first table. Here it answers the
    // door's own WILL, and answering it again could keep two sides talking without end.
    EXPECT_EQ(r.replies, "");
    EXPECT_TRUE(posix_telnet_binary_out(&t));
    // In us is what the door does, in him what the caller does: DO ECHO settles the first, WILL
    // BINARY the second.
    EXPECT_EQ(t.us[TELNET_ECHO], TELNET_YES);
    EXPECT_EQ(t.him[TELNET_BINARY], TELNET_YES);

    // A client refusing: the refusals need no answer either.
    posix_telnet_reset(&t);
    // The reset forgot the requests, so they are made again; without them the refusals would
    // merely turn off what is off already.
    start(t);
    r = feed(t, {cmd(DONT, BINARY) + cmd(WONT, BINARY) + cmd(DONT, ECHO)});
    EXPECT_EQ(r.replies, "");
    EXPECT_FALSE(posix_telnet_binary_out(&t));
    EXPECT_EQ(t.us[TELNET_ECHO], TELNET_NO);
    // ... and a later change of mind is taken.
    r = feed(t, {cmd(DO, BINARY)});
    // After the refusal no request is open, so this DO is a new one and is owed a WILL.
    EXPECT_EQ(r.replies, cmd(WILL, BINARY));
    EXPECT_TRUE(posix_telnet_binary_out(&t));
}

TEST(Telnet, Encoding)
{
    const std::string z("\x00", 1);
    // In text a lone CR goes out as CR NUL, so that the other end does not wait for an LF: LF CR x
    // becomes 0a 0d 00 78. In binary it stays 0a 0d 78, and 0xFF is still doubled.
    struct Case {
        const char *what;
        std::string in, text, binary;  // out while BINARY is off / on toward the caller
        // clang-format off
    } cases[] = {
        {"plain", "hello", "hello", "hello"},
        {"IAC doubled", "a\xff" "b\xff", "a\xff\xff" "b\xff\xff", "a\xff\xff" "b\xff\xff"},
        {"a repeat run of 0xFF", "\x19\xff\xff", "\x19\xff\xff\xff\xff", "\x19\xff\xff\xff\xff"},
        {"CR LF kept", "x\r\ny", "x\r\ny", "x\r\ny"},
        {"a lone CR", "\rx", "\r" + z + "x", "\rx"},
        {"LF CR, the kit's new line", "\n\rx", "\n\r" + z + "x", "\n\rx"},
        {"CR at the end", "x\r", "x\r" + z, "x\r"},
        {"CR CR LF", "\r\r\n", "\r" + z + "\r\n", "\r\r\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        posix_telnet t;
        posix_telnet_reset(&t);
        EXPECT_EQ(encode(t, c.in), c.text) << c.what;
        // The caller's DO BINARY switches the encoder over through the shared state; the reply is
        // dropped, as nobody waits for it. The text form has to be tried before this.
        feed(t, {cmd(DO, BINARY)});
        EXPECT_EQ(encode(t, c.in), c.binary) << c.what;
    }
}

// Long text goes eight bytes at a time: an IAC or a CR on either side of
// a word's edge, or at the end, is still seen.
TEST(Telnet, EncodingAcrossWords)
{
    const std::string z("\x00", 1);
    for (size_t at = 0; at < 26; at++) {
        for (const std::string &special : {IAC, std::string("\r"), std::string("\r\n")}) {
            std::string in(26, 'x');
            in.replace(at, 1, special);
            std::string want = in.substr(0, at) +
                               (special == IAC    ? IAC + IAC
                                : special == "\r" ? "\r" + z
                                                  : "\r\n") +
                               in.substr(at + special.size());
            posix_telnet t;
            posix_telnet_reset(&t);
            EXPECT_EQ(encode(t, in), want) << "at " << at;
        }
    }
}

// Each side's answers go to the other until neither owes any: the Q
// method's promise, for two of the door's own parsers, both opening at once.
TEST(Telnet, TwoDoorsComeToRest)
{
    posix_telnet a, b;
    posix_telnet_reset(&a);
    posix_telnet_reset(&b);
    // Both openings are made before either side reads, so the requests cross: each parser sees a
    // WILL or DO while its own is still unanswered.
    std::string to_b = start(a), to_a = start(b);
    int rounds = 0;
    // The cap of ten rounds ends the test with a failure, not a hang, if the two keep answering
    // each other.
    while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
        // Both sides read before either string is overwritten, so the answers of one round cross
        // as well.
        result at_b = feed(b, {to_b}), at_a = feed(a, {to_a});
        EXPECT_EQ(at_a.data + at_b.data, "");
        to_b = at_a.replies;
        to_a = at_b.replies;
        rounds++;
    }
    EXPECT_LT(rounds, 4);
    for (posix_telnet *t : {&a, &b}) {
        EXPECT_TRUE(posix_telnet_binary_out(t));
        EXPECT_EQ(t->us[TELNET_SGA], TELNET_YES);
        EXPECT_EQ(t->him[TELNET_SGA], TELNET_YES);
        // Both offer to echo and each refuses the other's offer with DONT, so ECHO ends off. SGA
        // and BINARY are asked for in both directions and end on.
        EXPECT_EQ(t->us[TELNET_ECHO], TELNET_NO) << "neither lets the other echo";
    }
}

// What a caller who takes nothing is owed: one answer per option and side,
// the newest, in the order they were first owed, whole answers only.
TEST(Telnet, OwedAnswersKeepTheNewestPerOptionAndSide)
{
    struct owed_case {
        const char *name;
        std::vector<std::string> replies;  // as posix_telnet_rx wrote them, call after call
        size_t room;
        std::string taken;
    };
    // clang-format off
    const owed_case cases[] = {
        {"the newest of one option", {cmd(WILL, ECHO), cmd(WONT, ECHO) + cmd(WILL, ECHO)}, 99, cmd(WILL, ECHO)},
        {"the first owed first", {cmd(WILL, ECHO) + cmd(DONT, TTYPE), cmd(WONT, ECHO)}, 99,
         cmd(WONT, ECHO) + cmd(DONT, TTYPE)},
        {"both sides of one option", {cmd(WILL, SGA) + cmd(DO, SGA)}, 99, cmd(WILL, SGA) + cmd(DO, SGA)},
        {"whole answers in the room", {cmd(WILL, SGA) + cmd(DO, SGA) + cmd(DONT, TTYPE)}, 8,
         cmd(WILL, SGA) + cmd(DO, SGA)},
    };
    // clang-format on
    for (const owed_case &c : cases) {
        SCOPED_TRACE(c.name);
        posix_telnet_owed o = {};
        for (const std::string &r : c.replies)
            posix_telnet_owe(&o, reinterpret_cast<const uint8_t *>(r.data()), r.size());
        std::vector<uint8_t> out(3 * POSIX_TELNET_OWED_MAX);
        size_t n = posix_telnet_owed_take(&o, out.data(), c.room);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), n), c.taken);
        // Taken once: what was not taken comes next, and then nothing.
        posix_telnet_owed_take(&o, out.data(), out.size());
        EXPECT_EQ(posix_telnet_owed_take(&o, out.data(), out.size()), 0u);
        EXPECT_EQ(o.count, 0);
    }
}

// A storm of requests through the parser, every answer owed: what is owed
// at the end is one answer per option, and it is the door's state then.
TEST(Telnet, AStormOwesOneAnswerPerOptionAndItIsTheLastState)
{
    posix_telnet t;
    posix_telnet_reset(&t);
    start(t);
    posix_telnet_owed o = {};
    std::string storm;
    for (int i = 0; i < 20000; i++)
        storm += cmd(DO, ECHO) + cmd(DONT, ECHO) + cmd(WILL, SGA) + cmd(WONT, SGA) +
                 cmd(DO, std::string(1, char(i & 0xFF)));
    storm += cmd(DO, ECHO);
    for (size_t at = 0; at < storm.size(); at += 500) {
        result r = feed(t, {storm.substr(at, 500)});
        posix_telnet_owe(&o, reinterpret_cast<const uint8_t *>(r.replies.data()), r.replies.size());
        ASSERT_LE(o.count, POSIX_TELNET_OWED_MAX);
    }
    std::vector<uint8_t> out(3 * POSIX_TELNET_OWED_MAX);
    std::string owed(reinterpret_cast<char *>(out.data()), posix_telnet_owed_take(&o, out.data(), out.size()));
    // ECHO ends on: the door agreed last, so WILL is owed, once.
    EXPECT_EQ(t.us[TELNET_ECHO], TELNET_YES);
    EXPECT_NE(owed.find(cmd(WILL, ECHO)), std::string::npos);
    EXPECT_EQ(owed.find(cmd(WONT, ECHO)), std::string::npos);
    EXPECT_EQ(owed.find(cmd(WILL, ECHO)), owed.rfind(cmd(WILL, ECHO)));
    // SGA's side of the caller ends off, and one answer says so.
    EXPECT_EQ(t.him[TELNET_SGA], TELNET_NO);
    EXPECT_EQ(owed.find(cmd(DO, SGA)), std::string::npos);
    EXPECT_NE(owed.find(cmd(DONT, SGA)), std::string::npos);
    EXPECT_LE(owed.size(), 3u * POSIX_TELNET_OWED_MAX);
}
