// Reading the screen model back in tests: characters, attributes, dumps.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen.h"

// The characters of screen row `row` (1-based) from column `col`, `n` long.
inline std::string row_text(int row, int col, int n)
{
    std::string s;
    for (int x = col; x < col + n; ++x)
        s += (char)scr_row(row - 1)[x - 1].ch;
    return s;
}

inline uint8_t attr_at(int x, int y)
{
    return scr_row(y - 1)[x - 1].attr;
}

inline std::string dump()
{
    char buf[SCR_DUMP_SIZE];
    scr_dump(buf);
    return std::string(buf);
}
