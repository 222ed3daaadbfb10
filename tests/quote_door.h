// QUOTES.TXT two ways, for the tests that hold the door against a plain
// reference: the reference itself (fgets(buf, 80, fp) on a DOS text-mode
// stream), and the door's count with its seek index and the quotation
// shown after a skip with that index or without it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/quote_file.h"

namespace quote_tests {

// The text as DOS text mode reads it, cut into pieces of fgets(buf, 80):
// up to 79 bytes, ending after a newline. A separator is a piece of one
// character as a C string.
struct plain_file {
    std::string text;
    std::vector<std::pair<size_t, size_t>> pieces;  // offset and length in text
    std::vector<bool> separator;
    int64_t separators = 0;

    explicit plain_file(const std::string &bytes)
    {
        size_t end = bytes.find('\x1a');  // the end of the file
        if (end == std::string::npos)
            end = bytes.size();
        text.assign(bytes, 0, end);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        for (size_t at = 0; at < text.size();) {
            size_t len = 0;
            while (at + len < text.size() && len < 79)  // fgets's, not the door's constant
                if (text[at + len++] == '\n')
                    break;
            pieces.emplace_back(at, len);
            separator.push_back(strnlen(text.data() + at, len) == 1);
            separators += separator.back();
            at += len;
        }
    }

    std::string piece(size_t i) const { return text.substr(pieces[i].first, pieces[i].second); }

    std::vector<std::string> all() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < pieces.size(); i++)
            out.push_back(piece(i));
        return out;
    }

    // The door's loops: past the n-th separator, then pieces up to the next.
    std::vector<std::string> show(int64_t n) const
    {
        size_t i = 0;
        for (int64_t passed = 0; passed < n && i < pieces.size(); i++)
            passed += separator[i];
        std::vector<std::string> shown;
        for (; i < pieces.size() && !separator[i]; i++)
            shown.push_back(piece(i));
        return shown;
    }
};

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
