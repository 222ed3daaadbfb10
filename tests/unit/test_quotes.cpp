// The door's file side: pieces as DOS text mode gave them, the separator
// count, the seek index against a plain piece-by-piece reference, the dice.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/quote_file.h"
#include "quote_door.h"
#include "test_files.h"

namespace {

using pieces = std::vector<std::string>;

// ---- The reference: fgets(buf, 80, fp) on a DOS text-mode stream -----------

using quote_tests::plain_file;

pieces ref_pieces(const std::string &bytes)
{
    return plain_file(bytes).all();
}

// ---- The code under test, driven the way the door drives it --------------

using quote_tests::door_count;
using quote_tests::door_show;
using quote_tests::files;

// Goes through the shared files().file and ignores what quote_open returns, so a missing file
// simply gives no pieces. The length comes from quote_read_piece, not from a NUL search, so NUL
// bytes survive into the result; a length of 0 ends the loop.
pieces read_all(const std::string &path)
{
    quote_file &f = files().file;
    quote_open(&f, path.c_str());
    pieces out;
    char piece[81];
    while (int n = quote_read_piece(&f, piece))
        out.emplace_back(piece, n);
    quote_close(&f);
    return out;
}

class quote_dir : public ::testing::Test {
protected:
    void SetUp() override { dir = temp_dir(); }
    // Binary mode keeps CR, CR LF and Ctrl-Z exactly as given. The temporary stream is destroyed
    // at the end of its statement, so the file is flushed and closed before the path is returned.
    // Writing the same name again replaces the old content.
    std::string put(const std::string &name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir;
};

std::string x(size_t n)
{
    return std::string(n, 'x');
}

using namespace std::string_literals;

// ---- Pieces ---------------------------------------------------------------

struct piece_case {
    const char *name;
    std::string bytes;
    pieces expected;
};

// A piece holds at most 79 bytes, counted after CRs are dropped: 78 x's, two CRs and one more x
// fill a piece, and the line's newline is then left as a piece of its own. The Ctrl-Z literal is
// split because "\x1acd" would read c and d as hex digits, and the s suffix keeps text after an
// embedded NUL.
const piece_case piece_cases[] = {
    {"empty file", "", {}},
    {"crlf lines", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
    {"cr only ends nothing", "ab\rcd\r", {"abcd"}},
    {"79 bytes then newline alone", x(79) + "\n", {x(79), "\n"}},
    {"80 bytes", x(80) + "\n", {x(79), "x\n"}},
    {"158 bytes", x(158) + "\n", {x(79), x(79), "\n"}},
    {"cr inside a long line", x(78) + "\r\rx\r\n", {x(79), "\n"}},
    {"no final newline", "ab\ncd", {"ab\n", "cd"}},
    {"ctrl-z ends the file",
     "ab\n\x1a"
     "cd\n",
     {"ab\n"}},
    {"ctrl-z mid line", "a\x1a\n\n", {"a"}},
    {"nul kept in the piece", "a\0b\n"s, {"a\0b\n"s}},
    {"empty lines", "\n\r\n\n", {"\n", "\n", "\n"}},
};

// Checks the reference against hand-written answers first, since the generated files below have
// nothing but the reference to be compared with.
TEST(quote_pieces, reference_reads_as_dos_text_mode)
{
    for (const auto &c : piece_cases)
        EXPECT_EQ(ref_pieces(c.bytes), c.expected) << c.name;
}

TEST_F(quote_dir, pieces_read_as_dos_text_mode)
{
    for (const auto &c : piece_cases)
        EXPECT_EQ(read_all(put("T.TXT", c.bytes)), c.expected) << c.name;
}

// ---- Counting and showing -------------------------------------------------

struct count_case {
    const char *name;
    std::string bytes;
    int64_t count;
};

// Length here runs up to the first NUL: "x\0yz\n" counts as one byte and "\0\n" as none. A 79-byte
// line counts because its newline is left over as a one-byte piece, while 80 bytes leave "x\n",
// which is two. A lone last byte without a newline counts too.
const count_case count_cases[] = {
    {"no separators", "one\ntwo\n", 0},
    {"leading empty line", "\na\n\nb\n", 2},
    {"text before the first", "intro\n\na\n\nb\n", 2},
    {"empty lines in a row", "\n\n\n", 3},
    {"79-byte line", x(79) + "\n", 1},
    {"158-byte line", x(158) + "\n", 1},
    {"80-byte line", x(80) + "\n", 0},
    {"one byte without newline", "a\n\nx", 2},
    {"nul after one byte", "x\0yz\n"s, 1},
    {"nul first", "\0\n"s, 0},
    {"crlf empty lines", "\r\n\r\n", 2},
    {"ctrl-z hides the rest", "\n\x1a\n\n", 1},
};

TEST_F(quote_dir, counts_pieces_of_length_one)
{
    for (const auto &c : count_cases) {
        std::string path = put("QUOTES.TXT", c.bytes);
        EXPECT_EQ(door_count(path), c.count) << c.name;
        EXPECT_EQ(plain_file(c.bytes).separators, c.count) << c.name;
    }
}

struct show_case {
    const char *name;
    std::string bytes;
    // Counts separators from 1: quotation n starts after the nth separator and runs to the next
    // one or to the end of the file.
    int64_t line_num;
    pieces shown;
};

// In the 79-byte case the leftover newline is the second separator, so draw 1 shows only the x's
// and draw 2 shows "rest". The 200-byte line splits as 79 + 79 + 42, the newline going with the
// last part.
const show_case show_cases[] = {
    {"no separators: empty quotation", "one\ntwo\n", 1, {}},
    {"first of two", "\na\nb\n\nc\n", 1, {"a\n", "b\n"}},
    {"last of two", "\na\nb\n\nc\n", 2, {"c\n"}},
    {"text before the first is skipped", "intro\n\na\n", 1, {"a\n"}},
    {"79-byte line ends its quotation", "\n" + x(79) + "\nrest\n", 1, {x(79)}},
    {"after the 79-byte line", "\n" + x(79) + "\nrest\n", 2, {"rest\n"}},
    {"empty quotation between empty lines", "\n\n\nz\n", 2, {}},
    {"after empty lines", "\n\n\nz\n", 3, {"z\n"}},
    {"long line in pieces", "\n" + x(200) + "\n", 1, {x(79), x(79), x(42) + "\n"}},
    {"last line without newline", "\nab\ncd", 1, {"ab\n", "cd"}},
};

TEST_F(quote_dir, shows_the_drawn_quotation)
{
    for (const auto &c : show_cases) {
        std::string path = put("QUOTES.TXT", c.bytes);
        door_count(path);
        // Both values of the last argument must give the same pieces.
        EXPECT_EQ(door_show(path, c.line_num, true), c.shown) << c.name;
        EXPECT_EQ(door_show(path, c.line_num, false), c.shown) << c.name;
        EXPECT_EQ(plain_file(c.bytes).show(c.line_num), c.shown) << c.name;
    }
}

TEST_F(quote_dir, missing_file_reads_as_empty)
{
    std::string path = dir + "/QUOTES.TXT";
    EXPECT_EQ(read_all(path), pieces{});
    EXPECT_EQ(door_count(path), 0);
    EXPECT_EQ(door_show(path, 1, true), pieces{});
    quote_file &f = files().file;
    EXPECT_EQ(quote_open(&f, path.c_str()), 0);
    quote_close(&f);
}

TEST_F(quote_dir, name_found_without_regard_to_case)
{
    // Equally new: the exact name, else the first in byte order.
    const time_t now = time(nullptr);
    // Every stamp is taken from the one `now`, in whole seconds, so two files given the same age
    // tie exactly however long the test runs. Without that the file written later would be newer
    // and the tie rule would go untested.
    auto stamp = [&](const std::string &name, time_t ago) {
        struct timespec t[2] = {{now - ago, 0}, {now - ago, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), t, 0), 0);
    };
    put("Quotes.txt", "first\n");
    put("quotes.TXT", "second\n");
    stamp("Quotes.txt", 60);
    stamp("quotes.TXT", 60);
    // 'Q' sorts before 'q' in byte order, so Quotes.txt wins the tie.
    EXPECT_EQ(read_all(dir + "/QUOTES.TXT"), pieces{"first\n"});
    put("QUOTES.TXT", "exact\n");
    // Writing the file has just made it the newest; the same age as the others is needed to show
    // that the exact name wins a tie.
    stamp("QUOTES.TXT", 60);
    EXPECT_EQ(read_all(dir + "/QUOTES.TXT"), pieces{"exact\n"});
    // A newer twin wins over the exact name.
    stamp("quotes.TXT", 0);
    EXPECT_EQ(read_all(dir + "/QUOTES.TXT"), pieces{"second\n"});
    // A name that is only the beginning of an existing one does not match.
    EXPECT_EQ(read_all(dir + "/QUOTES.TX"), pieces{});
}

// ---- Generated files against the reference --------------------------------

// Random mixes of empty lines, lines around the piece size, CR, CR LF, NUL
// and Ctrl-Z; `dense` leaves out the very long lines, for many separators.
std::string generate(std::mt19937 &rng, size_t target, bool dense)
{
    // Lengths sit on and beside multiples of the 79-byte piece: 79, 158 and 237.
    static const size_t lengths[] = {0, 1, 2, 5, 40, 63, 64, 65, 77, 78, 79, 80, 157, 158, 159, 237};
    auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
    std::string s;
    bool plain = pick(3) == 0;  // mostly ordinary lines: the fast paths
    while (s.size() < target) {
        // When `plain` is set, rolls 45 to 59 fall through to the later branches: a long run of
        // L's if `dense` is off, otherwise letters. No branch but the newline ones ends a line, so
        // neighbouring rolls join into longer lines.
        int r = pick(100);
        if (r < 30) {
            s += '\n';
        } else if (r < 45) {
            s += "\r\n";
        } else if (r < 50 && !plain) {
            s += '\r';
        } else if (r < 54 && !plain) {
            s += '\0';
        } else if (r < 55 && !plain && pick(20) == 0) {
            // Reached only by roll 54 and then one time in twenty, about once in 2000 steps,
            // because a Ctrl-Z hides everything after it.
            s += '\x1a';
        } else if (r < 60 && !plain) {
            s += std::string(1 + pick(4), '\r');
        } else if (r < 62 && !dense) {
            s += std::string(500 + pick(4000), 'L');
        } else {
            size_t n = r < 80 ? lengths[pick(16)] : (size_t)pick(70);
            for (size_t i = 0; i < n; i++)
                s += (char)('a' + pick(26));
        }
    }
    if (pick(2))
        s += '\n';
    return s;
}

TEST_F(quote_dir, same_as_piece_by_piece_reading)
{
    std::mt19937 rng(20240601);
    for (int file = 0; file < 240; file++) {
        // Gives 6 files of about 700000 bytes, 54 of about 20000 and 180 small ones. The larger
        // sizes fall on even numbers, which are also the dense ones, so the long L runs occur only
        // in small files.
        size_t size = file % 40 == 0 ? 700000 : file % 4 == 0 ? 20000 : 1 + rng() % 3000;
        std::string bytes = generate(rng, size, file % 2 == 0);
        std::string path = put("QUOTES.TXT", bytes);
        plain_file plain(bytes);
        ASSERT_EQ(read_all(path), plain.all()) << "file " << file;
        int64_t count = plain.separators;
        ASSERT_EQ(door_count(path), count) << "file " << file;
        // The edges: the first quotation, the last, and one past the last. With no separators this
        // also asks for quotation 0.
        std::vector<int64_t> draws = {1, count, count + 1};
        // The test on count avoids a remainder by zero when the file has no separators.
        for (int i = 0; i < 12; i++)
            draws.push_back(1 + (count ? (int64_t)(rng() % count) : 0));
        for (int64_t n : draws) {
            pieces expected = plain.show(n);
            ASSERT_EQ(door_show(path, n, true), expected) << "file " << file << " quotation " << n;
            if (n % 3 == 0) {
                ASSERT_EQ(door_show(path, n, false), expected) << "file " << file << " quotation " << n;
            }
        }
    }
}

// ---- The seek index on a big collection ---------------------------------------

TEST_F(quote_dir, index_finds_any_of_many_quotations)
{
    const int64_t total = 100000;
    std::string bytes;
    for (int64_t k = 1; k <= total; k++)
        bytes += "\r\nquotation " + std::to_string(k) + "\r\n";
    std::string path = put("QUOTES.TXT", bytes);
    ASSERT_EQ(door_count(path), total);

    const quote_index &ix = files().index;
    ASSERT_GT(ix.stride, 1);  // it had to thin out
    ASSERT_LE(ix.count, QUOTE_INDEX_SIZE);
    // Checkpoint i stands for separator i * stride. With a stride of 64, for example, 1563 entries
    // would be right: 1562 * 64 = 99968 still fits in 100000, and 1563 * 64 = 100032 does not.
    ASSERT_LE((ix.count - 1) * ix.stride, total);  // each checkpoint that fits is there
    ASSERT_GT(ix.count * ix.stride, total);
    // Offsets are raw file positions, CRs included, and must fall just after a newline, or reading
    // from there would start mid-line.
    for (int i = 1; i < ix.count; i++)
        ASSERT_EQ(bytes[ix.offset[i] - 1], '\n') << "checkpoint " << i;

    quote_srand(7);
    std::vector<int64_t> draws = {1, 2, ix.stride, ix.stride + 1, total - 1, total};
    for (int i = 0; i < 30; i++)
        draws.push_back(quote_draw(total));
    for (int64_t n : draws) {
        ASSERT_EQ(door_show(path, n, true), pieces{"quotation " + std::to_string(n) + "\n"}) << n;
    }
}

// ---- Dice ---------------------------------------------------------------------

TEST(quote_rand, follows_the_iso_c_sample_generator)
{
    quote_srand(1);
    // The first value by hand: 1 * 1103515245 + 12345 = 1103527590, divided by 65536 is 16838,
    // already below 32768.
    const int published[] = {16838, 5758, 10113, 17515, 31051};  // rand() after srand(1)
    for (int v : published)
        EXPECT_EQ(quote_rand(), v);
}

TEST(roll_die, scales_one_draw_to_the_range)
{
    for (int maxdie : {0, 1, 2, 6, 100, 32767}) {
        quote_srand(99);
        uint32_t next = 99;
        for (int i = 0; i < 2000; i++) {
            // Repeats the generator beside the real one; unsigned arithmetic wraps at 32 bits,
            // which the sequence depends on.
            next = next * 1103515245u + 12345u;
            int r = (int)((next / 65536) % 32768);
            int die = roll_die(maxdie);
            // With maxdie 6 and r 16838, 101028 / 32768 is 3, so the die shows 4. A maxdie of 0
            // gives 1, and even 32767 * 32767 fits in an int.
            ASSERT_EQ(die, r * maxdie / 32768 + 1) << maxdie;
            ASSERT_GE(die, 1);
            ASSERT_LE(die, maxdie > 0 ? maxdie : 1);
        }
    }
}

// Replaying the same seed shows that quote_draw takes exactly one generator step here: an extra
// step would shift the later values away from the recorded dice.
TEST(quote_draw, small_counts_roll_one_die)
{
    for (int64_t count : {0, 1, 7, 32767}) {
        quote_srand(5);
        std::vector<int> dice;
        for (int i = 0; i < 100; i++)
            dice.push_back(roll_die((int)count));
        quote_srand(5);
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(quote_draw(count), dice[i]) << count;
    }
}

struct wide_case {
    int64_t count;
    int draws;
};

TEST(quote_draw, wide_counts_reach_every_quotation_evenly)
{
    // 32768 is the first count that one 15-bit draw cannot cover with a die. The draws average
    // about 12 and 20 per quotation for the first two counts, enough to expect both ends to turn
    // up; for 2^40 they are far too few, so the ends are not checked there.
    const wide_case cases[] = {{32768, 400000}, {100000, 2000000}, {(int64_t)1 << 40, 200000}};
    for (const auto &c : cases) {
        quote_srand(12345);
        const int buckets = 100;
        std::vector<int64_t> seen(buckets);
        int64_t low = INT64_MAX, high = 0;
        for (int i = 0; i < c.draws; i++) {
            int64_t v = quote_draw(c.count);
            ASSERT_GE(v, 1);
            ASSERT_LE(v, c.count);
            low = std::min(low, v);
            high = std::max(high, v);
            // Maps 1..count onto buckets 0..99: v = count gives (count - 1) * 100 / count, which
            // rounds down to 99.
            seen[(int)((__int128)(v - 1) * buckets / c.count)]++;
        }
        double expected = (double)c.draws / buckets, chi2 = 0;
        for (int64_t s : seen)
            chi2 += (s - expected) * (s - expected) / expected;
        // For an even spread the sum averages about 99 with a standard deviation near 14, so 200
        // leaves wide room, and the fixed seed makes the result repeatable.
        EXPECT_LT(chi2, 200.0) << c.count;  // 99 degrees of freedom
        if (c.count <= 100000) {
            EXPECT_EQ(low, 1) << c.count;
            EXPECT_EQ(high, c.count) << c.count;
        }
    }
}

}  // namespace
