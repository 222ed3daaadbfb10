// Fuzzes the QUOTES.TXT reader (app/quote_file.*) against a plain reader of
// its own: fgets(buf, 80, fp) on a DOS text-mode stream, one piece at a
// time. The first byte places the text: as it is (most often), behind a
// filler that puts it across the 256 KB block boundary, or repeated until
// the separators outnumber the seek index (so the index halves its
// checkpoints); the second seeds the dice. Properties:
//   - quote_read_piece gives the plain reader's pieces, byte for byte;
//   - the fast count finds the plain reader's number of separators;
//   - the quotation drawn is in 1..count (1 for none; for counts far past a
//     file's too), and what the door
//     shows for it, after a skip with the count's index and without one, is
//     what the plain reader shows; so is every quotation of a short file and
//     the first, the last and one past it of a long one.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/quote_file.h"
#include "quote_door.h"
#include "fuzz_util.h"

namespace {

using pieces = std::vector<std::string>;

using quote_tests::plain_file;

// ---- The door's reader -----------------------------------------------------

using quote_tests::door_count;
using quote_tests::door_show;
using quote_tests::files;

pieces door_pieces(const std::string &path)
{
    quote_file &f = files().file;
    quote_open(&f, path.c_str());
    pieces out;
    char piece[81];
    while (int n = quote_read_piece(&f, piece)) {
        FUZZ_CHECK(n > 0 && n <= QUOTE_PIECE_MAX && piece[n] == '\0', "a piece of %d bytes", n);
        out.emplace_back(piece, n);
    }
    quote_close(&f);
    return out;
}

// ---- The file --------------------------------------------------------------

// Lines of a quotation file, a separator now and then: a block's worth,
// made once.
const std::string &filler(void)
{
    static std::string out;
    const char *lines[] = {"Ut enim ad minim veniam\r\n", "\r\n", "quis nostrud\n", "\n",
                           "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure\r\n"};
    for (unsigned k = 1; out.size() < QUOTE_BLOCK; k = k * 1103515245u + 12345u)
        out += lines[(k >> 16) % 5];
    return out;
}

std::string make_file(uint8_t mode, uint8_t seed, const std::string &text)
{
    // The costly ones now and then: most inputs are the text alone.
    switch (mode % 8) {
    case 1:
        // The text begins a little before the first block ends.
        return filler().substr(0, QUOTE_BLOCK - seed % 160) + text;
    case 2: {
        // Past the index's checkpoints: at least QUOTE_INDEX_SIZE separators.
        std::string base = text.empty() ? std::string("\n") : text;
        std::string out = base;
        size_t times = seed % 8 + 2;
        while (out.size() < QUOTE_INDEX_SIZE * times && out.size() < 1024 * 1024)
            out += base;
        return out + std::string(QUOTE_INDEX_SIZE, '\n');
    }
    default: return text;
    }
}

void check_shown(const std::string &path, const plain_file &plain, int64_t n)
{
    pieces want = plain.show(n);
    for (bool indexed : {true, false}) {
        pieces got = door_show(path, n, indexed);
        FUZZ_CHECK(got == want, "quotation %lld (%s index): %zu pieces, the plain reader shows %zu%s%s",
                   static_cast<long long>(n), indexed ? "with the" : "without an", got.size(), want.size(),
                   got.empty() ? "" : ", first ", got.empty() ? "" : fuzz_show(got[0]).c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    uint8_t mode = in.byte(), seed = in.byte();
    std::string bytes = make_file(mode, seed, in.rest());
    fuzz_put_file("QUOTES.TXT", bytes);
    const std::string path = fuzz_path("QUOTES.TXT");

    plain_file plain(bytes);
    int64_t count = plain.separators;

    if (bytes.size() < 64 * 1024) {
        pieces got = door_pieces(path);
        FUZZ_CHECK(got.size() == plain.pieces.size(), "%zu pieces, the plain reader reads %zu", got.size(),
                   plain.pieces.size());
        for (size_t i = 0; i < got.size(); i++)
            FUZZ_CHECK(got[i] == plain.piece(i), "piece %zu is %s, the plain reader's %s", i, fuzz_show(got[i]).c_str(),
                       fuzz_show(plain.piece(i)).c_str());
    }
    int64_t counted = door_count(path);
    FUZZ_CHECK(counted == count, "counted %lld separators, the plain reader %lld", static_cast<long long>(counted),
               static_cast<long long>(count));

    quote_srand(seed * 2654435761u);
    int64_t drawn = quote_draw(count);
    FUZZ_CHECK(drawn >= 1 && drawn <= (count > 0 ? count : 1), "quotation %lld drawn of %lld",
               static_cast<long long>(drawn), static_cast<long long>(count));
    check_shown(path, plain, drawn);
    // Collections too big for a file here: the draw stays in range, also
    // just past one draw's 15 bits, where a value past the count is likeliest.
    for (int64_t n :
         {count * 65537 + seed + 1, (int64_t{1} << 40) + seed, INT64_MAX / (seed + 1), 32768 + int64_t{seed}})
        for (int k = 0; k < 64; k++) {
            int64_t d = quote_draw(n);
            FUZZ_CHECK(d >= 1 && d <= n, "quotation %lld drawn of %lld", static_cast<long long>(d),
                       static_cast<long long>(n));
        }

    if (count <= 24) {
        for (int64_t n = 0; n <= count + 1; n++)
            check_shown(path, plain, n);
    } else {
        for (int64_t n : {int64_t{1}, count / 2, count - 1, count, count + 1})
            check_shown(path, plain, n);
    }
    return 0;
}
