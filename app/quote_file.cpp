// Line pieces of the door's text files, the separator count and seek index,
// and the quotation dice.
#include "app/quote_file.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const unsigned char CTRL_Z = 0x1A;

// ---- Reading ---------------------------------------------------------------

// Replaces the consumed buffer with the next block; false at the end.
bool refill(quote_file *f)
{
    if (f->eof || f->fd < 0)
        return false;
    f->base += f->len;
    f->pos = f->len = 0;
    for (;;) {
        ssize_t n = read(f->fd, f->buf, sizeof f->buf);
        if (n > 0) {
            f->len = (int)n;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        f->eof = 1;  // a read error ends the text like the end of the file
        return false;
    }
}

// Ctrl-Z at buf[pos]: nothing after it is text.
void end_at_ctrl_z(quote_file *f)
{
    f->len = f->pos;
    f->eof = 1;
}

void seek(quote_file *f, int64_t offset)
{
    f->base = offset;
    f->pos = f->len = 0;
    f->eof = 0;
    if (f->fd >= 0 && lseek(f->fd, offset, SEEK_SET) < 0)
        f->eof = 1;
}

// ---- Counting --------------------------------------------------------------

// The count and skip passes take the text 64 bytes at a time. Why: a 50 MB
// QUOTES.TXT is drawn in 1.2x the time of `wc -l` this way (bench/quote_draw,
// goal 4x); piece by piece through quote_read_piece its count pass alone
// takes 6-8x, a plain byte loop 6-7x, whole lines found with memchr 4.1x.
// tests/unit/test_quotes.cpp compares it with a plain reader of its own.

// The piece being read: its bytes so far, and its C string length once a
// NUL has cut it short.
struct piece_state {
    int col;
    int nul_at;  // -1: no NUL yet
};

struct scan_goal {
    int64_t seps;    // separators passed so far
    int64_t target;  // stop just after this one
    quote_index *index;
};

void index_add(quote_index *ix, int64_t offset)
{
    if (ix->count == QUOTE_INDEX_SIZE) {
        // Full: keep every other checkpoint at twice the stride.
        for (int i = 0; i < QUOTE_INDEX_SIZE / 2; i++)
            ix->offset[i] = ix->offset[2 * i];
        ix->count = QUOTE_INDEX_SIZE / 2;
        ix->stride *= 2;
    }
    ix->offset[ix->count++] = offset;
    ix->next = ix->count * ix->stride;
}

// A separator ended at `offset`; true when it is the one sought.
inline bool passed_separator(scan_goal *g, int64_t offset)
{
    g->seps++;
    if (g->index && g->seps == g->index->next)
        index_add(g->index, offset);
    return g->seps == g->target;
}

// One byte of text into the piece; true when it ends a separator piece.
inline bool feed(piece_state *p, unsigned char c)
{
    if (c == 0 && p->nul_at < 0)
        p->nul_at = p->col;
    p->col++;
    if (c != '\n' && p->col < QUOTE_PIECE_MAX)
        return false;
    int length = p->nul_at < 0 ? p->col : p->nul_at;
    p->col = 0;
    p->nul_at = -1;
    return length == 1;
}

enum { RUN_ON, RUN_STOPPED, RUN_ENDED };

// Byte by byte up to buf[end]: the way for CR, NUL and Ctrl-Z.
int slow_run(quote_file *f, piece_state *p, scan_goal *g, int end)
{
    while (f->pos < end) {
        unsigned char c = f->buf[f->pos];
        if (c == CTRL_Z) {
            end_at_ctrl_z(f);
            return RUN_ENDED;
        }
        f->pos++;
        if (c != '\r' && feed(p, c) && passed_separator(g, f->base + f->pos))
            return RUN_STOPPED;
    }
    return RUN_ON;
}

struct block_masks {
    uint64_t nl, cr, odd;  // bit i: byte i is LF / CR / NUL or Ctrl-Z
};

block_masks masks_of(const unsigned char *b)
{
    block_masks m = {0, 0, 0};
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128(), eof = _mm_set1_epi8((char)CTRL_Z);
    for (int k = 0; k < 4; k++) {
        __m128i v = _mm_loadu_si128((const __m128i *)(b + 16 * k));
        int shift = 16 * k;
        m.nl |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)) << shift;
        m.cr |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)) << shift;
        __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, eof));
        m.odd |= (uint64_t)(unsigned)_mm_movemask_epi8(odd) << shift;
    }
#else
    for (int i = 0; i < 64; i++) {
        uint64_t bit = (uint64_t)1 << i;
        if (b[i] == '\n')
            m.nl |= bit;
        if (b[i] == '\r')
            m.cr |= bit;
        if (b[i] == 0 || b[i] == CTRL_Z)
            m.odd |= bit;
    }
#endif
    return m;
}

inline int bit_count(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (int)((x * 0x0101010101010101ull) >> 56);
}

// Text bytes (not CR) among bits lo .. hi-1 of the block.
inline int text_between(uint64_t cr, int lo, int hi)
{
    if (lo >= hi)
        return 0;
    uint64_t span = (hi - lo == 64 ? ~(uint64_t)0 : (((uint64_t)1 << (hi - lo)) - 1)) << lo;
    return hi - lo - (cr ? bit_count(cr & span) : 0);
}

// Takes the separators of one block, given as bits at their newlines.
// Returns the bytes taken when it stopped at the target, else 0.
int take_separators(uint64_t seps, int64_t offset, piece_state *p, scan_goal *g)
{
    int64_t limit = g->target;
    if (g->index && g->index->next < limit)
        limit = g->index->next;
    int n = bit_count(seps);
    if (g->seps + n < limit) {
        g->seps += n;  // none of them is wanted one by one
        return 0;
    }
    for (; seps; seps &= seps - 1) {
        int at = __builtin_ctzll(seps);
        if (passed_separator(g, offset + at + 1)) {
            p->col = 0;
            return at + 1;
        }
    }
    return 0;
}

// A block whose lines follow one another closely: every line inside it is
// shorter than a piece, so a separator is a newline right after a newline
// (a CR between them dropped). Only the first line can be longer.
int near_block(const block_masks &m, int64_t offset, piece_state *p, scan_goal *g)
{
    int top_cr = (int)(m.cr >> 63);  // its LF opens the next block
    if (m.nl == 0) {
        p->col = (p->col + 64 - top_cr) % QUOTE_PIECE_MAX;
        return 0;
    }
    int first = __builtin_ctzll(m.nl);
    int before = first - (first > 0 ? (int)((m.cr >> (first - 1)) & 1) : 0);
    uint64_t seps = m.nl & ((m.nl << 1) | ((m.nl << 2) & (m.cr << 1)));
    if ((p->col + before) % QUOTE_PIECE_MAX == 0)
        seps |= (uint64_t)1 << first;
    p->col = __builtin_clzll(m.nl) - top_cr;
    return take_separators(seps, offset, p, g);
}

// A 64-byte block without NUL or Ctrl-Z, entered with no NUL in the piece:
// pieces follow from line lengths alone, and only a newline can end a
// separator (a piece of exactly one byte). Returns the bytes taken when it
// stopped at the target, else 0.
int fast_block(const block_masks &m, int64_t offset, piece_state *p, scan_goal *g)
{
    if (((m.cr << 1) & ~m.nl) == 0)
        return near_block(m, offset, p, g);
    // CRs standing alone or in runs: walk the newlines.
    int col = p->col, from = 0;
    for (uint64_t nl = m.nl; nl; nl &= nl - 1) {
        int at = __builtin_ctzll(nl);
        col = (col + text_between(m.cr, from, at)) % QUOTE_PIECE_MAX;
        from = at + 1;
        bool separator = col == 0;
        col = 0;
        if (separator && passed_separator(g, offset + from)) {
            p->col = 0;
            return from;
        }
    }
    p->col = (col + text_between(m.cr, from, 64)) % QUOTE_PIECE_MAX;
    return 0;
}

// Applies the piece rules from the current position until the target
// separator has been read (true, positioned just after it) or the text ends.
bool scan(quote_file *f, piece_state *p, scan_goal *g)
{
    while (f->pos < f->len || refill(f)) {
        while (f->len - f->pos >= 64) {
            block_masks m = masks_of(f->buf + f->pos);
            if (m.odd == 0 && p->nul_at < 0) {
                int taken = fast_block(m, f->base + f->pos, p, g);
                if (taken) {
                    f->pos += taken;
                    return true;
                }
                f->pos += 64;
                continue;
            }
            int r = slow_run(f, p, g, f->pos + 64);
            if (r == RUN_STOPPED)
                return true;
            if (r == RUN_ENDED)
                break;
        }
        int r = slow_run(f, p, g, f->len);
        if (r == RUN_STOPPED)
            return true;
        if (r == RUN_ENDED)
            break;
    }
    // The text ended inside a piece: that piece still counts.
    if (p->col > 0) {
        int length = p->nul_at < 0 ? p->col : p->nul_at;
        p->col = 0;
        p->nul_at = -1;
        if (length == 1 && passed_separator(g, f->base + f->pos))
            return true;
    }
    return false;
}

// ---- Dice ------------------------------------------------------------------

uint32_t rand_next = 1;

}  // namespace

int quote_open(quote_file *f, const char *path)
{
    f->eof = 0;
    f->base = 0;
    f->pos = f->len = 0;
    // The platform finds the file whatever the case of its name, as DOS did.
    f->fp = plat_open(path, "rb");
    f->fd = f->fp ? fileno(f->fp) : -1;
    return f->fd >= 0;
}

void quote_close(quote_file *f)
{
    if (f->fp)
        fclose(f->fp);
    f->fp = nullptr;
    f->fd = -1;
    f->eof = 1;
    f->pos = f->len = 0;
}

// Copies the bytes at the start of `b` (at most `n`) that are plain text
// (no LF, CR or Ctrl-Z) to `to`, and returns how many there are; `to` may
// get more of the `n` after them. 16 at a time, copied as they are looked
// at: a copy of its own after the scan cost as much again (perf, the door
// showing a 1 MiB header). Never reads past b[n - 1] or writes past
// to[n - 1].
static int plain_copy(char *to, const unsigned char *b, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), eof = _mm_set1_epi8((char)CTRL_Z);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i *)(b + i));
        _mm_storeu_si128((__m128i *)(to + i), v);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
        if (int m = _mm_movemask_epi8(hit))
            return i + __builtin_ctz((unsigned)m);
    }
    if (i < n && n >= 16) {
        // The last 16, over bytes already found plain.
        __m128i v = _mm_loadu_si128((const __m128i *)(b + n - 16));
        _mm_storeu_si128((__m128i *)(to + n - 16), v);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
        unsigned m = (unsigned)_mm_movemask_epi8(hit) & (0xFFFFu << (i - (n - 16)));
        return m ? n - 16 + __builtin_ctz(m) : n;
    }
#endif
    for (; i < n && b[i] != '\n' && b[i] != '\r' && b[i] != CTRL_Z; i++)
        to[i] = (char)b[i];
    return i;
}

// A run of plain text at a time: the door reads its header a piece at a
// time, and a byte loop cost 1500 instructions an 80-byte line, five times
// what showing it costs (callgrind); a run costs about 60.
int quote_read_piece(quote_file *f, char *piece)
{
    int n = 0;
    while (n < QUOTE_PIECE_MAX && (f->pos < f->len || refill(f))) {
        int avail = f->len - f->pos, room = QUOTE_PIECE_MAX - n;
        int k = avail < room ? avail : room;
        const unsigned char *from = f->buf + f->pos;
        int run = plain_copy(piece + n, from, k);
        n += run;
        f->pos += run;
        if (run == k)
            continue;
        unsigned char c = from[run];
        if (c == CTRL_Z) {
            end_at_ctrl_z(f);
            break;
        }
        f->pos++;
        if (c == '\r')
            continue;
        piece[n++] = '\n';
        break;
    }
    piece[n] = 0;
    return n;
}

int64_t quote_count(quote_file *f, quote_index *index)
{
    if (index) {
        index->stride = 1;
        index->next = 1;
        index->count = 1;
        index->offset[0] = f->base + f->pos;
    }
    scan_goal g = {0, INT64_MAX, index};
    piece_state p = {0, -1};
    scan(f, &p, &g);
    return g.seps;
}

void quote_skip(quote_file *f, const quote_index *index, int64_t n)
{
    scan_goal g = {0, n, nullptr};
    if (n <= 0)
        return;
    if (index && index->count > 0) {
        int64_t i = n / index->stride;
        if (i > index->count - 1)
            i = index->count - 1;
        seek(f, index->offset[i]);
        g.seps = i * index->stride;
        if (g.seps == n)
            return;
    }
    piece_state p = {0, -1};
    scan(f, &p, &g);
}

void quote_srand(uint32_t seed)
{
    rand_next = seed;
}

int quote_rand(void)
{
    rand_next = rand_next * 1103515245u + 12345u;
    return (int)((rand_next / 65536) % 32768);
}

int roll_die(int maxdie)
{
    // The product wraps in 32 bits as it did on the original machine.
    int32_t product = (int32_t)(uint32_t)((int64_t)quote_rand() * maxdie);
    return product / 32768 + 1;
}

int64_t quote_draw(int64_t count)
{
    if (count <= 32767)
        return roll_die((int)count);
    // Wider than one draw: stack 15-bit draws into just enough bits and
    // throw away values past the count, so every quotation is equally likely.
    int bits = 64 - __builtin_clzll((uint64_t)(count - 1));
    uint64_t mask = bits == 64 ? ~(uint64_t)0 : ((uint64_t)1 << bits) - 1;
    for (;;) {
        uint64_t v = 0;
        for (int have = 0; have < bits; have += 15)
            v = (v << 15) | (uint64_t)quote_rand();
        v &= mask;
        if (v < (uint64_t)count)
            return (int64_t)v + 1;
    }
}
