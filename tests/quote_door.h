// QUOTES.TXT read the way the door reads it, for the tests that hold it
// against a reference: the count with its seek index, and the quotation
// shown after a skip with that index or without it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/quote_file.h"

namespace quote_tests {

struct door_files {
    quote_file file;
    quote_index index;
};

// One of each, kept: the index is large, and door_show reuses the one
// door_count built.
inline door_files &files()
{
    static auto f = std::make_unique<door_files>();
    return *f;
}

inline int64_t door_count(const std::string &path)
{
    quote_file &f = files().file;
    quote_open(&f, path.c_str());
    int64_t n = quote_count(&f, &files().index);
    quote_close(&f);
    return n;
}

// The skip and the shown quotation, after door_count() of the same file
// when `indexed`.
inline std::vector<std::string> door_show(const std::string &path, int64_t line_num, bool indexed)
{
    quote_file &f = files().file;
    quote_open(&f, path.c_str());
    quote_skip(&f, indexed ? &files().index : nullptr, line_num);
    std::vector<std::string> shown;
    char piece[81];
    for (int n; (n = quote_read_piece(&f, piece)) > 0 && strlen(piece) != 1;)
        shown.emplace_back(piece, n);
    quote_close(&f);
    return shown;
}

}  // namespace quote_tests
