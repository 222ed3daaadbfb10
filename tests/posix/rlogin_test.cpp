// rlogin: the handshake parser and the window-size filter alone, and the
// real line on a socketpair taking a client's handshake, answering it,
// refusing what it must, and passing the caller's bytes 8-bit clean with
// the window sizes taken off.
#include "line_fixture.h"
#include "posix_test.h"

#include "platform/posix/line/rlogin.h"

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

// Built by count, because a std::string made from the literal "\0" would stop at that NUL and be
// empty.
const std::string NUL(1, '\0');

// A leading NUL, then three fields that each end in a NUL. With all three empty it is 4 bytes, the
// shortest handshake that is complete.
std::string handshake(const std::string &first, const std::string &second, const std::string &terminal)
{
    return NUL + first + NUL + second + NUL + terminal + NUL;
}

// Makes a 12-byte message: FF FF, two letters s, then four 16-bit numbers with the high byte
// first. 400, for example, goes out as 01 90.
std::string window_size(uint16_t rows, uint16_t cols, uint16_t x, uint16_t y)
{
    std::string s = "\xff\xffss";
    for (uint16_t v : {rows, cols, x, y}) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 0xFF);
    }
    return s;
}

// The parser's state after the last read, and the bytes it accepted summed over all reads.
struct fed {
    int state;
    size_t taken;
};

// Puts every possible cut between two reads into a single run.
std::vector<std::string> one_by_one(const std::string &bytes)
{
    std::vector<std::string> reads;
    for (char c : bytes)
        reads.push_back(std::string(1, c));
    return reads;
}

// Resets first, so one handshake object serves many rows. Feeding goes on after a final state is
// reached, so the sum also shows whether a finished parser takes more bytes.
fed feed_all(posix_rlogin_handshake &h, const std::vector<std::string> &reads)
{
    posix_rlogin_handshake_reset(&h);
    size_t taken = 0;
    for (const std::string &r : reads)
        taken += posix_rlogin_handshake_feed(&h, reinterpret_cast<const uint8_t *>(r.data()), r.size());
    return {h.state, taken};
}

// Resets before the reads but not after, so the caller can still look at the count and the last
// size in k.
std::string filter(posix_rlogin_keys &k, const std::vector<std::string> &reads)
{
    posix_rlogin_keys_reset(&k);
    std::string out;
    for (const std::string &r : reads) {
        // One read can give out more than it brought, as bytes held back from an earlier read come
        // out with it: after "\xff", the read "x" yields two bytes. Hence the extra room.
        std::vector<uint8_t> buf(r.size() + POSIX_RLOGIN_HELD_MAX);
        size_t n = posix_rlogin_keys_take(&k, reinterpret_cast<const uint8_t *>(r.data()), r.size(), buf.data());
        out.append(reinterpret_cast<char *>(buf.data()), n);
    }
    // Bytes still held after the last read are not in the result: "ab\xff\xff" gives "ab".
    return out;
}

}  // namespace

TEST(RloginHandshake, StatesAndTheBytesTaken)
{
    static posix_rlogin_handshake h;
    const std::string whole = handshake("secret", "John Smith", "ansi-bbs/38400");
    // 1 + 1020 + 3 bytes, so the NUL that ends the last field is the last byte that fits.
    const std::string max_fields = NUL + std::string(1020, 'a') + NUL + NUL + NUL;  // 1024 bytes
    struct row {
        const char *what;
        std::vector<std::string> reads;
        int state;
        // Bytes after the handshake's end are not counted, as they are the caller's keys. A first
        // byte other than NUL settles the matter with nothing taken.
        size_t taken;
    } rows[] = {
        {"in one read, keys after it", {whole + "keys"}, POSIX_RLOGIN_DONE, whole.size()},
        {"empty fields", {handshake("", "", "")}, POSIX_RLOGIN_DONE, 4},
        {"three NULs only", {NUL + NUL + NUL}, POSIX_RLOGIN_MORE, 3},
        {"a telnet client", {"\xff\xfd\x01"}, POSIX_RLOGIN_NOT_RLOGIN, 0},
        {"text without NULs", {"hello there\r\n"}, POSIX_RLOGIN_NOT_RLOGIN, 0},
        {"1024 bytes exactly", {max_fields}, POSIX_RLOGIN_DONE, 1024},
        {"1025 bytes without the end", {NUL + std::string(1100, 'a')}, POSIX_RLOGIN_TOO_LONG, 1024},
        {"nothing after the NUL for 1024 bytes", {NUL, std::string(1023, 'x'), "y"}, POSIX_RLOGIN_TOO_LONG, 1024},
    };
    for (const row &r : rows) {
        fed f = feed_all(h, r.reads);
        EXPECT_EQ(f.state, r.state) << r.what;
        EXPECT_EQ(f.taken, r.taken) << r.what;
    }
    // A byte at a time ends at the same byte, and nothing is taken after.
    fed f = feed_all(h, one_by_one(whole + "k"));
    EXPECT_EQ(f.state, POSIX_RLOGIN_DONE);
    EXPECT_EQ(f.taken, whole.size());
}

TEST(RloginHandshake, FieldsAndSpeed)
{
    static posix_rlogin_handshake h;
    feed_all(h, {handshake("pw", "Mary-Ann O'Neil", "ansi-bbs/115200")});
    posix_rlogin_fields f;
    ASSERT_TRUE(posix_rlogin_fields_of(&h, &f));
    EXPECT_STREQ(f.first, "pw");
    EXPECT_STREQ(f.second, "Mary-Ann O'Neil");
    EXPECT_STREQ(f.terminal, "ansi-bbs/115200");
    // The leading NUL and one empty field: the handshake is unfinished, so no fields are given
    // out.
    feed_all(h, {NUL + NUL});
    EXPECT_FALSE(posix_rlogin_fields_of(&h, &f));

    struct row {
        const char *terminal;
        uint32_t speed;
        // Length of the part before the first slash. The speed is the digits right after that
        // slash, up to the first other character: "ansi/12ab" gives 12, "a/b/300" gives 0. Too
        // large a number stays at UINT32_MAX instead of wrapping.
        size_t name_len;
        // clang-format off
    } rows[] = {
        {"ansi-bbs/38400", 38400, 8}, {"xterm", 0, 5},           {"vt100/", 0, 5},
        {"/9600", 9600, 0},           {"ansi/12ab", 12, 4},      {"a/b/300", 0, 1},
        {"x/99999999999", UINT32_MAX, 1}, {"x/4294967295", UINT32_MAX, 1}, {"", 0, 0},
    };
    // clang-format on
    for (const row &r : rows) {
        // No row expects 99, so a call that left the length unset would fail.
        size_t len = 99;
        EXPECT_EQ(posix_rlogin_speed(r.terminal, &len), r.speed) << r.terminal;
        EXPECT_EQ(len, r.name_len) << r.terminal;
    }
}

TEST(RloginHandshake, SecretComparedWhole)
{
    struct row {
        const char *given, *secret;
        int same;
        // clang-format off
    } rows[] = {
        {"s3cret", "s3cret", 1}, {"s3cre", "s3cret", 0}, {"s3cret!", "s3cret", 0}, {"", "s3cret", 0},
        {"S3cret", "s3cret", 0}, {"s3creT", "s3cret", 0}, {"", "", 1},            {"x", "", 0},
    };
    // clang-format on
    for (const row &r : rows)
        EXPECT_EQ(posix_rlogin_same_secret(r.given, r.secret), r.same) << r.given << " vs " << r.secret;
}

TEST(RloginKeys, WindowSizesTakenOffEverythingElseKept)
{
    static posix_rlogin_keys k;
    const std::string size = window_size(25, 80, 640, 400);
    // Ends in FF, which could begin a window size, so that byte comes out only when the "x" of the
    // next read follows.
    std::string all_bytes;
    for (int b = 0; b < 256; b++)
        all_bytes += static_cast<char>(b);
    struct row {
        const char *what;
        std::vector<std::string> reads;
        std::string keys;
        // How many sizes were taken off. With three FF before the letters, the first is a key and
        // the other two begin the size.
        unsigned long sizes;
    } rows[] = {
        {"every byte value passes, FF once the next comes", {all_bytes, "x"}, all_bytes + "x", 0},
        {"a size between keys", {"ab" + size + "cd"}, "abcd", 1},
        {"a size cut over three reads", {"a\xff", "\xffs", "s" + size.substr(4, 3), size.substr(7) + "z"}, "az", 1},
        {"a size a byte at a time", one_by_one(size), "", 1},
        {"FF alone is a key once the next byte says so", {"\xff", "x"}, "\xffx", 0},
        {"FF FF s then a key", {"\xff\xffs", "x"}, "\xff\xffsx", 0},
        {"three FF before a size", {"\xff\xff\xff" + size.substr(2)}, "\xff", 1},
        {"two sizes back to back", {size + window_size(50, 132, 0, 0)}, "", 2},
        {"a start at the end waits", {"ab\xff\xff"}, "ab", 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(filter(k, r.reads), r.keys) << r.what;
        EXPECT_EQ(k.sizes, r.sizes) << r.what;
    }
    // The later size must win. Its four numbers all differ, so two swapped fields would show.
    filter(k, {"x" + size + window_size(50, 132, 1, 2)});
    EXPECT_EQ(k.rows, 50);
    EXPECT_EQ(k.cols, 132);
    EXPECT_EQ(k.xpixels, 1);
    EXPECT_EQ(k.ypixels, 2);
}

// ---- the real line --------------------------------------------------------------

struct rlogin_line : socketpair_line {
    void SetUp() override
    {
        make_pair();
        setenv("VN_RLOGIN", "1", 1);
    }
    // The environment belongs to the whole process, so whatever is left set here would reach the
    // tests that run next.
    void TearDown() override
    {
        socketpair_line::TearDown();
        unsetenv("VN_RLOGIN");
        unsetenv("VN_RLOGIN_SECRET");
        unsetenv("VN_RLOGIN_ORDER");
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void client_sends(const std::string &bytes)
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string keys_read(size_t want)
    {
        std::string got;
        // Each poll empties the line before it counts, so surplus bytes end up in the result as
        // well. The outcome of the wait is not checked: on a timeout the caller's comparison shows
        // what is lacking.
        eventually([&] {
            while (plat_line_status(0) & PLAT_STATUS_DATA)
                got += static_cast<char>(plat_line_rx(0));
            return got.size() >= want;
        });
        return got;
    }
};

TEST_F(rlogin_line, AnsweredWithOneNulThenEightBitClean)
{
    const std::string size = window_size(24, 80, 0, 0);
    // The length is given because the literal holds NULs, which would otherwise cut it short.
    const std::string keys("ab\xff\x00\xfe\x00", 6);
    // Handshake, keys and a window size go out in one write before the line starts, so the bytes
    // behind the handshake must reach the key filter.
    client_sends(handshake("pw", "John Smith", "ansi-bbs/38400") + keys.substr(0, 2) + size + keys.substr(2));
    ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    EXPECT_EQ(read_up_to(peer, 2, 200), NUL);  // a socketpair is no TCP: no urgent byte
    EXPECT_EQ(keys_read(keys.size()), keys);
    const uint8_t out[] = {0xFF, 0x00, 0x0D, 0x0A, 0x80};
    line_send(0, out, sizeof out);
    plat_line_deinit(0);
    // Read after the line is shut down, so all five bytes must have got out by then. FF is not
    // doubled, as telnet would do.
    EXPECT_EQ(read_up_to(peer, 5, 500), std::string(reinterpret_cast<const char *>(out), sizeof out));
}

TEST_F(rlogin_line, RefusalsTellTheCallerOneLine)
{
    struct row {
        const char *what;
        std::string sent;
        const char *secret;
        std::string told;
    } rows[] = {
        {"a telnet client", "\xff\xfd\x03", nullptr, "rlogin: this port speaks rlogin."},
        {"a handshake too long", NUL + std::string(1500, 'x'), nullptr, "rlogin: the handshake is too long."},
        {"the wrong secret", handshake("guess", "John Smith", "ansi/9600"), "s3cret", "Access denied."},
        {"the secret's start only", handshake("s3cre", "John Smith", "ansi/9600"), "s3cret", "Access denied."},
        {"the secret in the name's place", handshake("John Smith", "s3cret", "ansi/9600"), "s3cret", "Access denied."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.secret)
            setenv("VN_RLOGIN_SECRET", r.secret, 1);
        client_sends(r.sent);
        EXPECT_EQ(plat_line_init(0), PLAT_LINE_REFUSED);
        plat_line_deinit(0);
        // Asks for more than any row's text, so anything sent after the line would show. The NUL
        // comes first even when the caller is refused.
        EXPECT_EQ(read_up_to(peer, 100, 300), NUL + r.told + "\r\n");
        unsetenv("VN_RLOGIN_SECRET");
        // A fresh pair for the next row.
        close(ours);
        close(peer);
        make_pair();
    }
}

TEST_F(rlogin_line, TheRightSecretLetsTheCallerIn)
{
    setenv("VN_RLOGIN_SECRET", "s3cret", 1);
    client_sends(handshake("s3cret", "John Smith", "ansi/9600") + "k");
    ASSERT_EQ(plat_line_init(0), PLAT_DRIVER_PRESENT);
    EXPECT_EQ(read_up_to(peer, 1, 200), NUL);
    EXPECT_EQ(keys_read(1), "k");
}

TEST_F(rlogin_line, CallerGoneDuringTheHandshakeIsToldNothing)
{
    client_sends(NUL + "half");
    // Closes only the client's sending side. It can still receive, so the empty read below does
    // show that nothing was sent.
    shutdown(peer, SHUT_WR);
    EXPECT_EQ(plat_line_init(0), PLAT_LINE_REFUSED);
    plat_line_deinit(0);
    EXPECT_EQ(read_up_to(peer, 100, 300), "");
}

TEST_F(rlogin_line, HangUpSignalEndsTheWaitAtOnce)
{
    // The handshake stays unfinished and the socket open, so no data or end of file can end the
    // wait.
    client_sends(NUL + "never ends");
    std::thread bbs([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // SIGTERM ends a process by default, so its handler has to be in place before these 100 ms
        // are over.
        kill(getpid(), SIGTERM);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plat_line_init(0), PLAT_LINE_REFUSED);
    auto took = std::chrono::steady_clock::now() - start;
    // Joined before the test ends, as destroying a thread that is still joinable terminates the
    // program.
    bbs.join();
    EXPECT_LT(took, std::chrono::seconds(4));  // the handshake's own limit is 5 s
}
