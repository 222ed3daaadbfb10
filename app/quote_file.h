// The door's own file work: HEADER.TXT and QUOTES.TXT read in line pieces as
// DOS text mode read them, the separator count with its seek index, and the
// dice that pick a quotation. No kit calls, so all of it is testable alone.
#pragma once

#include <cstdint>
#include <cstdio>

enum {
    QUOTE_PIECE_MAX = 79,      // bytes per piece: what fgets(buf, 80, fp) gives
    QUOTE_BLOCK = 256 * 1024,  // bytes per read()
    QUOTE_INDEX_SIZE = 4096,   // checkpoints kept by the counting pass
};

// A text file open for reading: carriage returns are dropped and Ctrl-Z ends
// it. A file that could not be opened reads as empty. Big (the block buffer
// lives inside), so give it static storage.
struct quote_file {
    FILE *fp;      // null when missing
    int fd;        // its descriptor, read in large blocks; -1 when missing
    int eof;       // end of file or Ctrl-Z reached
    int64_t base;  // file offset of buf[0]
    int pos, len;  // unread bytes are buf[pos .. len)
    unsigned char buf[QUOTE_BLOCK];
};

// Where every stride-th separator ends, so a later pass can seek next to the
// drawn quotation instead of reading the file again. Checkpoint i is the
// offset just after separator i * stride (checkpoint 0 is the file start).
struct quote_index {
    int64_t stride;
    int64_t next;  // the separator number the next checkpoint records
    int count;
    int64_t offset[QUOTE_INDEX_SIZE];
};

// Opens `path` for reading; a name that does not exist as written is looked
// up without regard to case, as DOS did. 1 if found, 0 if it reads as empty.
int quote_open(quote_file *f, const char *path);
void quote_close(quote_file *f);

// fgets(piece, 80, fp) on the file: up to 79 bytes, ending after a newline;
// `piece` (81 bytes) is NUL-terminated. Returns the bytes read (a NUL inside
// counts), 0 at the end of the file.
int quote_read_piece(quote_file *f, char *piece);

// Pieces whose C string length is 1, from a freshly opened file to its end.
// Fills `index` (may be null) for quote_skip on the same file.
int64_t quote_count(quote_file *f, quote_index *index);

// On a freshly opened file, reads past the n-th separator (or to the end),
// using the index of an earlier count of the same file when given.
void quote_skip(quote_file *f, const quote_index *index, int64_t n);

// The ISO C sample generator: 0 .. 32767.
void quote_srand(uint32_t seed);
int quote_rand(void);

// 1 .. maxdie from one draw: rand() * maxdie / 32768 + 1 in 32-bit signed
// arithmetic; maxdie 0 gives 1. Serves maxdie up to 32767.
int roll_die(int maxdie);

// The quotation to show, 1 .. count, uniform over every count; 1 for 0.
int64_t quote_draw(int64_t count);
