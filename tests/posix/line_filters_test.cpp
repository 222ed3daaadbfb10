// The line's filters for real, on a socketpair: telnet (VN_TELNET=1) and
// the caller's charset (VN_CHARSET), their answers on the transmit path,
// keys split across reads, purge, and the auto probe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"
#include "posix/line_fixture.h"
#include "posix/posix_test.h"

namespace {

// Each test plays both ends of one line: raw bytes written to `peer` must come out of plat_line_rx
// as keys, and bytes given to plat_line_tx must reach `peer` as the filters rewrite them.
// open_line sets the environment and starts the line; caller_sends and door_keys then check one
// direction, door_sends and caller_gets the other. Telnet answers share the stream with the door's
// text, so tests under telnet read the opening away before they compare output. The fixture's
// TearDown undoes the line and its variables.
const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
// BINARY is option 0, so it needs the explicit length: built from the bare literal, the string
// would stop at the NUL and be empty.
const std::string BINARY("\x00", 1), ECHO = "\x01", SGA = "\x03", TTYPE = "\x18";
// Five three-byte commands, 15 bytes, compared exactly and in this order.
const std::string opening = IAC + WILL + ECHO + IAC + WILL + SGA + IAC + DO + SGA + IAC + WILL + BINARY + IAC + DO +
                            BINARY;

std::string cmd(const std::string &verb, const std::string &option)
{
    return IAC + verb + option;
}

struct filters_test : socketpair_line {
    // The variables are set before plat_line_init opens the line. A fixed charset is applied here,
    // but "auto" is left to the test, because plat_line_charset may then send a probe and block
    // until the caller answers.
    void open_line(const char *telnet, const char *charset, int emulation = PLAT_EMU_ANSI)
    {
        make_pair();
        if (telnet)
            setenv("VN_TELNET", telnet, 1);
        if (charset)
            setenv("VN_CHARSET", charset, 1);
        ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
        if (charset && strcmp(charset, "auto") != 0)
            plat_line_charset(0, emulation);
    }

    void caller_sends(const std::string &bytes)
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    void door_sends(const std::string &bytes)
    {
        line_send(0, bytes);
        posix_lines_push();
    }

    // What the caller receives within `ms` of quiet.
    std::string caller_gets(int ms = 200)
    {
        std::string got;
        char buf[4096];
        struct pollfd p = {peer, POLLIN, 0};
        // The timeout starts anew after each read, so `ms` measures silence and not the whole
        // call; output arriving in several pieces is joined.
        while (poll(&p, 1, ms) > 0) {
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // The keys the door reads, looking again until `want` of them came
    // or a quiet moment passed.
    std::string door_keys(size_t want, int ms = 300)
    {
        std::string keys;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // An empty look at the line stands for a moment, hence the forced new look on each turn.
        // The inner loop takes all that is ready, so more than `want` keys can come back and a
        // surplus key fails the comparison. A test expecting no keys waits out the full `ms`.
        while (keys.size() < want && std::chrono::steady_clock::now() < end) {
            posix_lines_look_again();
            while (plat_line_status(0) & PLAT_STATUS_DATA)
                keys += static_cast<char>(plat_line_rx(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return keys;
    }
};

}  // namespace

TEST_F(filters_test, TelnetKeysAndAnswers)
{
    open_line("1", nullptr);
    EXPECT_EQ(caller_gets(), opening);
    // The answers to the door's requests, a request of the caller's, keys
    // and Enter both ways, some of it split across writes.
    const std::string z("\x00", 1);
    // The first three commands agree to the opening and must draw no reply, or the two sides could
    // answer each other endlessly. The final IAC is half a command, held until WILL TTYPE
    // completes it in the next write.
    caller_sends(cmd(DO, ECHO) + cmd(DO, SGA) + cmd(WILL, SGA) + IAC);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(door_keys(1, 50), "");
    caller_sends(WILL + TTYPE + "a\r");
    EXPECT_EQ(door_keys(2), "a\r");
    // The leading NUL belongs to the CR of the previous write and vanishes. The rest gives five
    // keys: b, one 0xFF from the doubled IAC, CR with its LF dropped, c, CR.
    caller_sends(z + "b" + IAC + IAC + "\r\n" + "c\r");
    EXPECT_EQ(door_keys(5), "b\xff\rc\r");
    caller_sends("\n");
    EXPECT_EQ(door_keys(1, 100), "") << "the LF of a CR LF split across reads";
    EXPECT_EQ(caller_gets(), cmd(DONT, TTYPE)) << "one answer, to the one request";
}

TEST_F(filters_test, TelnetSending)
{
    open_line("1", nullptr);
    EXPECT_EQ(caller_gets(), opening);
    const std::string z("\x00", 1);
    // 0xFF is doubled, and a CR not followed by LF gets a NUL: the CR before z becomes CR NUL,
    // while the final CR LF passes unchanged.
    door_sends("x\xffy\n\rz\r\n");
    EXPECT_EQ(caller_gets(), "x\xff\xffy\n\r" + z + "z\r\n");
    // Once the caller takes binary, a lone CR is a CR.
    caller_sends(cmd(DO, BINARY));
    // Called for its reading, not its result: the line has to take in the DO BINARY before the
    // next bytes are sent.
    door_keys(1, 50);
    door_sends("\rq\xff");
    EXPECT_EQ(caller_gets(), "\rq\xff\xff");
}

// Pieces that telnet leaves as they are go without its pass, and the rest
// with it, alone and behind UTF-8: a CR before an LF, a lone CR inside and
// at a piece's end, an IAC, and CP437's 0xFF, which is no IAC in UTF-8.
TEST_F(filters_test, TelnetSendingPieceByPiece)
{
    const std::string z("\x00", 1);
    struct piece {
        const char *charset, *sent;
        std::string wire;
    } pieces[] = {
        {nullptr, "plain text\r\n", "plain text\r\n"},
        {nullptr, "a\rb", "a\r" + z + "b"},
        {nullptr, "end\r", "end\r" + z},
        {nullptr, "\r\n\r", "\r\n\r" + z},
        {nullptr, "x\xffy\r\n", "x\xff\xffy\r\n"},
        {"utf-8", "\xc9\xcd\xbb\r\n", "╔═╗\r\n"},
        {"utf-8", "\xc9\r", "╔\r" + z},
        {"utf-8", "\xff\r\n", "\xc2\xa0\r\n"},
    };
    for (const piece &p : pieces) {
        SCOPED_TRACE(p.sent);
        unsetenv("VN_CHARSET");
        open_line("1", p.charset);
        EXPECT_EQ(caller_gets(), opening);
        door_sends(p.sent);
        EXPECT_EQ(caller_gets(), p.wire);
        plat_line_deinit(0);
        close(ours);
        close(peer);
        ours = peer = -1;
    }
}

TEST_F(filters_test, WithoutTelnetTheLineIsEightBitClean)
{
    open_line(nullptr, nullptr);
    const std::string wire = cmd(WILL, TTYPE) + std::string("\r\0\r\n", 4);
    caller_sends(wire);
    EXPECT_EQ(door_keys(wire.size()), wire);
    door_sends("\xff\r");
    EXPECT_EQ(caller_gets(), "\xff\r");
}

TEST_F(filters_test, PurgeDropsKeysButAnswersRequests)
{
    open_line("1", nullptr);
    caller_gets();
    // The request sits between two runs of keys, so the purge has to run the bytes through the
    // telnet filter; throwing them away raw would lose the request and its answer.
    caller_sends("junk" + cmd(WILL, TTYPE) + "more");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    plat_line_purge(0);
    EXPECT_EQ(door_keys(1, 50), "");
    EXPECT_EQ(caller_gets(), cmd(DONT, TTYPE));
}

TEST_F(filters_test, Utf8BothWaysUnderTelnet)
{
    open_line("1", "utf-8");
    caller_gets();
    door_sends("\x0c\x1b[1;33m\xc9\xcd\xbb \xff");
    EXPECT_EQ(caller_gets(), "\x1b[2J\x1b[H\x1b[1;33m╔═╗ \xc2\xa0");
    // "é" split across reads, a telnet command inside the split; the rest
    // comes well within a lone ESC's time.
    caller_sends("\xc3" + IAC + "\xf1");
    EXPECT_EQ(door_keys(1, 5), "");
    caller_sends("\xa9"
                 "€\r\n");
    EXPECT_EQ(door_keys(3), "\x82?\r");
}

// A lead byte whose continuation never comes is a key ('?', as a sequence
// cut short) once a lone ESC's time has passed, and a wait for a key ends
// then rather than at its deadline.
TEST_F(filters_test, Utf8LeadByteAloneIsGivenUpInTime)
{
    open_line(nullptr, "utf8");
    for (const std::string lead : {"\xc3", "\xe2\x95", "\xf0\x9f\x98"}) {
        SCOPED_TRACE(testing::PrintToString(lead));
        caller_sends(lead);
        EXPECT_EQ(door_keys(1, 5), "");
        auto t0 = std::chrono::steady_clock::now();
        uint32_t deadline = plat_ticks() + 18 * 3;
        while (!(plat_line_status(0) & PLAT_STATUS_DATA) && static_cast<int32_t>(plat_ticks() - deadline) < 0)
            plat_wait(deadline);
        auto waited = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(waited, std::chrono::milliseconds(1000)) << "the wait ran to its deadline";
        EXPECT_EQ(door_keys(1), "?");
        // What follows is a key of its own, not a continuation.
        caller_sends("k");
        EXPECT_EQ(door_keys(1), "k");
    }
}

TEST_F(filters_test, CharsetByEmulation)
{
    struct Case {
        const char *charset;
        int emulation;
        std::string out;
    } cases[] = {
        {"utf8", PLAT_EMU_ANSI, "\x1b[2J\x1b[H╔"},
        {"UTF8", PLAT_EMU_PLAIN, "\x1b[2J\x1b[H╔"},
        {"utf8", PLAT_EMU_AVATAR, "\x0c\xc9"},
        {"cp437", PLAT_EMU_ANSI, "\x0c\xc9"},
        {"latin1", PLAT_EMU_ANSI, "\x0c\xc9"},
        {"auto", PLAT_EMU_PLAIN, "\x0c\xc9"},  // nothing to ask a plain terminal with
        {"auto", PLAT_EMU_AVATAR, "\x0c\xc9"},
    };
    for (const Case &c : cases) {
        open_line(nullptr, c.charset, c.emulation);
        if (strcmp(c.charset, "auto") == 0)
            plat_line_charset(0, c.emulation);
        // One control and one box character tell the outcomes apart: UTF-8 rewrites both,
        // otherwise both pass as they are. The exact comparison also shows that the "auto" cases
        // here send no probe.
        door_sends("\x0c\xc9");
        EXPECT_EQ(caller_gets(), c.out) << c.charset << " " << c.emulation;
        TearDown();
        // The descriptors are closed by now; resetting them keeps the fixture's own TearDown from
        // closing the same numbers again.
        ours = peer = -1;
    }
}

// The caller answers the probe; keys typed before and after the answer
// are the door's, the answer is not.
TEST_F(filters_test, ProbeAnsweredKeysKept)
{
    open_line("1", "auto");
    // The caller needs a thread of its own, because plat_line_charset blocks the test's thread
    // until the report arrives.
    std::thread caller([&] {
        std::string asked;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (asked.find("\x1b[6n") == std::string::npos && std::chrono::steady_clock::now() < end)
            asked += caller_gets(20);
        EXPECT_NE(asked.find("\xef\xbb\xbf\x1b[6n"), std::string::npos) << asked;
        // The two bytes of é lie on either side of a telnet command and the report. Column 1 in
        // the report means the three BOM bytes took no width, as on a UTF-8 terminal, so C3 and A9
        // must still join into 0x82.
        caller_sends("k\xc3");
        caller_sends(cmd(DO, ECHO) + "\x1b[3;1R" + "\xa9");
    });
    plat_line_charset(0, PLAT_EMU_ANSI);
    caller.join();
    EXPECT_EQ(door_keys(2), "k\x82");
    door_sends("\xc9");
    // Eight bytes: CR, NUL, the three of the erase sequence and three for the box character. The
    // length is given because of the NUL inside.
    EXPECT_EQ(caller_gets(), std::string("\r\0\x1b[K╔", 8)) << "the probe cleared, a lone CR as telnet sends it";
}

// No answer in time: CP437, and an answer that comes late is no key.
TEST_F(filters_test, ProbeUnansweredLateReportDropped)
{
    open_line(nullptr, "auto");
    auto t0 = std::chrono::steady_clock::now();
    plat_line_charset(0, PLAT_EMU_ANSI);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(VN_CHARSET_PROBE_MS - 50));
    EXPECT_LT(waited, std::chrono::milliseconds(VN_CHARSET_PROBE_MS + 500));
    // The report comes after the wait has ended, yet it is still cut out from between the two
    // keys.
    caller_sends("x\x1b[3;1Ry");
    EXPECT_EQ(door_keys(2), "xy");
    caller_sends("\x1b[3;1R");
    EXPECT_EQ(door_keys(6), "\x1b[3;1R") << "only the first report is the probe's";
    door_sends("\xc9");
    std::string got = caller_gets();
    // Only the last byte is compared, as the probe's own bytes are still unread ahead of it; a
    // bare C9 shows that the line settled on CP437.
    EXPECT_EQ(got.substr(got.size() - 1), "\xc9");
}

TEST_F(filters_test, ProbeEndsAtHangUp)
{
    open_line(nullptr, "auto");
    // The peer stays open and silent, so the signal alone has to end the probe, about 100 ms in.
    std::thread bbs([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGHUP);
    });
    auto t0 = std::chrono::steady_clock::now();
    plat_line_charset(0, PLAT_EMU_ANSI);
    auto waited = std::chrono::steady_clock::now() - t0;
    bbs.join();
    EXPECT_LT(waited, std::chrono::milliseconds(400));
    EXPECT_FALSE(plat_line_status(0) & PLAT_STATUS_CARRIER);
}

// A caller who asks without pause and reads nothing: the door goes on
// reading (no look waits for room), and once the caller reads it finds
// whole answers, far fewer than the requests, the last about ECHO saying
// what the door's ECHO came to.
TEST_F(filters_test, TelnetStormFromACallerWhoReadsNothing)
{
    open_line("1", nullptr);
    ASSERT_EQ(caller_gets(), opening);
    std::string unit;
    for (int i = 0; i < 1000; i++)
        unit += cmd(DO, ECHO) + cmd(DONT, ECHO);
    ASSERT_EQ(fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK), 0);
    size_t sent = 0, at = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (sent < 3000000 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
        ssize_t n = write(peer, unit.data() + at, unit.size() - at);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            at = (at + static_cast<size_t>(n)) % unit.size();
        }
        posix_lines_look_again();
        EXPECT_EQ(plat_line_status(0) & PLAT_STATUS_DATA, 0);
    }
    ASSERT_GE(sent, 3000000u) << "the door stopped reading";
    // The pair cut short ends, and a last request turns the door's ECHO on.
    std::string rest = unit.substr(at, (6 - at % 6) % 6) + cmd(DO, ECHO);
    for (size_t done = 0; done < rest.size();) {
        ssize_t n = write(peer, rest.data() + done, rest.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        posix_lines_look_again();
        plat_line_status(0);
    }
    std::string got;
    for (int quiet = 0; quiet < 5;) {
        for (int i = 0; i < 100; i++) {  // the door reads what is left of the storm
            posix_lines_look_again();
            plat_line_status(0);
        }
        std::string more = caller_gets(20);
        quiet = more.empty() ? quiet + 1 : 0;
        got += more;
    }
    ASSERT_EQ(got.size() % 3, 0u);
    for (size_t i = 0; i < got.size(); i += 3)
        ASSERT_TRUE(got.compare(i, 3, cmd(WILL, ECHO)) == 0 || got.compare(i, 3, cmd(WONT, ECHO)) == 0) << i;
    EXPECT_LT(got.size(), sent / 2) << "answers were not merged";
    EXPECT_EQ(got.substr(got.size() - 3), cmd(WILL, ECHO));
}
