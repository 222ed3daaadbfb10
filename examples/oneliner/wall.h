// The one-liner wall: one text file shared by every node, one record a
// line, each exactly WALL_RECORD_LEN bytes and a line feed:
//
//   2026-12-24 John Smith                          Hello from node 3   ...
//   ^ date     ^ name, padded to 35                ^ text, padded to 60
//
// A fixed width means that a record cut short (a crash, a full disk, an
// editor) can never pass for a whole one, even once a later writer has
// ended its line. Writers lock the file (fcntl) and append a whole record
// or nothing; readers read only the file's tail and skip whatever is not a
// well-formed record. Nothing here calls the door kit.
#pragma once

#include <cstddef>

enum {
    WALL_DATE_LEN = 10,  // YYYY-MM-DD
    WALL_NAME_MAX = 35,
    WALL_TEXT_MAX = 60,
    // A record without its LF.
    WALL_RECORD_LEN = WALL_DATE_LEN + 1 + WALL_NAME_MAX + 1 + WALL_TEXT_MAX,
    WALL_SHOWN = 10,    // records a caller sees
    WALL_TAIL = 65536,  // bytes read from the end of the file
};

struct wall_line {
    char date[WALL_DATE_LEN + 1];
    char name[WALL_NAME_MAX + 1];  // trailing blanks dropped
    char text[WALL_TEXT_MAX + 1];
};

// The newest records, oldest first.
struct wall_view {
    int count;
    wall_line line[WALL_SHOWN];
};

enum wall_result {
    WALL_ADDED,
    WALL_BUSY,    // another node held the lock for the whole wait
    WALL_FAILED,  // no file to write, no lock to be had, or the write failed (then undone)
};

// One line of the file without its line feed: 1 and `out` filled when it
// is a well-formed record.
int wall_parse(const char *bytes, size_t len, wall_line *out);

// The record for `line` with its line feed, into `out` (WALL_RECORD_LEN + 2
// bytes, NUL-terminated); its length, or 0 when the line is not one the
// wall takes (an empty or bad field).
int wall_format(const wall_line *line, char *out);

// `src` made fit for a field: bytes outside printable ASCII become '?',
// blanks at both ends go, at most `max` characters are kept.
void wall_clean(char *dest, int max, const char *src);

// The newest WALL_SHOWN well-formed records in the last WALL_TAIL bytes of
// the file. A missing or unreadable file reads as an empty wall; 0 when
// the file exists but is no regular file or cannot be read.
int wall_read(const char *path, wall_view *view);

// Appends the record under an exclusive lock, created when missing. While
// another node holds the lock, `waiting` (may be null) is called between
// tries, for up to `wait_ms` milliseconds.
wall_result wall_append(const char *path, const wall_line *line, int wait_ms, void (*waiting)(void));
