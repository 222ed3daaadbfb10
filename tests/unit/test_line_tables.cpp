// Every text format driven through its line table both ways: a file whose
// every line holds a value of its own is read into the places the table
// names and, for the formats written back, comes back byte for byte.
#include <cstring>
#include <map>

#include "dropfile_test_util.h"

namespace {

struct own_line {
    std::string read, written;  // a format's own line as it comes and goes
};

struct table_case {
    const char *file;
    const kit_line *lines;
    size_t count;
    bool written;
    std::map<int, own_line> own;  // by line number
};

// A text of exactly `length` characters, distinct for each line, that
// kit_toname leaves as it is.
std::string name_text(int line, size_t length)
{
    std::string s = "L";
    s += std::to_string(line);
    s += " Name";
    while (s.size() < length)
        s += static_cast<char>('a' + s.size() % 26);
    return s.substr(0, length);
}

// What line `n` holds in the file, and what the read must have put where.
struct line_value {
    std::string text;
    long number;
};

line_value value_for(const kit_line &l, int n)
{
    switch (l.kind) {
    case kit_line_kind::kept: return {"kept line " + std::to_string(n) + ", as it was", 0};
    case kit_line_kind::skip: return {"passed over " + std::to_string(n), 0};
    case kit_line_kind::name: return {name_text(n, l.size - 1u), 0};
    case kit_line_kind::straight: return {name_text(n, l.room - 1u), 0};
    case kit_line_kind::cut: return {("cUt" + std::to_string(n) + "AbCdEfGhIjKlMnOp").substr(0, l.size - 1u), 0};
    case kit_line_kind::number:
        // Negative, so a sign lost either way shows.
        return {"", l.size == 1 ? -n : -(30000 + n)};
    case kit_line_kind::unsigned_number:
        // Above the signed range, so a sign made up shows.
        return {"", l.size == 1 ? 200 + n : 40000 + n};
    case kit_line_kind::minutes:
        // Near the most the field holds, so a wrong width or limit shows.
        return {"", 32700 + n};
    case kit_line_kind::on_off: return {n % 2 ? "TRUE" : "FALSE", n % 2};
    case kit_line_kind::own: break;
    }
    return {"", 0};
}

long field_number(const kit_line &l, bool is_signed)
{
    if (l.size == 1) {
        uint8_t v;
        memcpy(&v, l.field, 1);
        return is_signed ? static_cast<int8_t>(v) : v;
    }
    uint16_t v;
    memcpy(&v, l.field, 2);
    return is_signed ? static_cast<int16_t>(v) : v;
}

void check_read(const kit_line &l, int n, const line_value &v)
{
    const char *text = static_cast<const char *>(l.field);
    switch (l.kind) {
    case kit_line_kind::kept:
        EXPECT_EQ(kit_state.storestr[l.slot], v.text) << "line " << n << ", slot " << +l.slot;
        break;
    case kit_line_kind::name:
    case kit_line_kind::straight:
    case kit_line_kind::cut: EXPECT_EQ(text, v.text) << "line " << n; break;
    case kit_line_kind::number:
    case kit_line_kind::unsigned_number:
    case kit_line_kind::minutes:
        EXPECT_EQ(field_number(l, l.kind != kit_line_kind::unsigned_number), v.number) << "line " << n;
        break;
    case kit_line_kind::on_off: EXPECT_EQ(*static_cast<const uint8_t *>(l.field), v.number) << "line " << n; break;
    case kit_line_kind::skip:
    case kit_line_kind::own: break;
    }
}

}  // namespace

TEST(LineTables, EveryLineReadToItsPlaceAndWrittenBackFromThere)
{
    // clang-format off
    const table_case cases[] = {
        {"DOOR.SYS", kit_door_sys_lines, std::size(kit_door_sys_lines), true,
         // Line 18, the seconds left, from line 19's minutes (32719).
         {{1, {"COM2:", "2"}}, {5, {"38400", "38400"}}, {18, {"7200", "1963140"}}, {20, {"G", "G"}}}},
        {"DOOR.SYS", kit_door_sys_short_lines, std::size(kit_door_sys_short_lines), true,
         {{2, {"2", "2"}}, {3, {"2400", "2400"}}, {5, {"M", "M"}}}},
        {"CHAIN.TXT", kit_chain_txt_lines, std::size(kit_chain_txt_lines), true,
         {{6, {"F", "F"}}, {15, {"1", "1"}}, {16, {"    600.00", "    600.00"}}, {20, {"38400", "38400"}},
          {21, {"2", "2"}}}},
        {"SFDOORS.DAT", kit_sfdoors_lines, std::size(kit_sfdoors_lines), true,
         {{5, {"38400", "38400"}}, {6, {"2", "2"}}}},
        {"DORINFO1.DEF", kit_dorinfo_lines, std::size(kit_dorinfo_lines), false,
         {{2, {"JANE", ""}}, {3, {"SYSOP", ""}}, {4, {"COM2", ""}}, {5, {"38400 BAUD,N,8,1", ""}},
          {7, {"JOHN", ""}}, {8, {"SMITH", ""}}, {10, {"1", ""}}, {11, {"50", ""}}, {12, {"60", ""}}}},
        {"CALLINFO.BBS", kit_callinfo_lines, std::size(kit_callinfo_lines), false,
         {{6, {"COLOR", ""}}, {29, {"COM2", ""}}, {31, {"38400", ""}}}},
        {"DOOR32.SYS", kit_door32_lines, std::size(kit_door32_lines), false,
         {{1, {"2", ""}}, {2, {"7", ""}}, {3, {"38400", ""}}, {4, {"Some BBS 1.0", ""}}, {9, {"90", ""}},
          {10, {"1", ""}}, {11, {"3", ""}}}},
    };
    // clang-format on
    for (const table_case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + std::to_string(c.count) + " lines");
        std::vector<std::string> in, out;
        std::vector<line_value> values;
        for (size_t i = 0; i < c.count; i++) {
            int n = static_cast<int>(i) + 1;
            const kit_line &l = c.lines[i];
            line_value v = value_for(l, n);
            if (l.kind == kit_line_kind::own) {
                auto own = c.own.find(n);
                ASSERT_NE(own, c.own.end()) << "line " << n << " has a conversion of its own: give it a case";
                in.push_back(own->second.read);
                out.push_back(own->second.written);
            } else {
                std::string text = v.text.empty() ? std::to_string(v.number) : v.text;
                in.push_back(text);
                out.push_back(text);
            }
            values.push_back(v);
        }
        std::string dir = dir_with(c.file, crlf(in));
        ASSERT_EQ(start_timeless(dir), -1);
        for (size_t i = 0; i < c.count; i++)
            check_read(c.lines[i], static_cast<int>(i) + 1, values[i]);
        EXPECT_EQ(exit_door(), 10);
        if (c.written)
            EXPECT_EQ(crlf_split(read_file(dir + "/" + c.file)), out);
        else
            EXPECT_EQ(read_file(dir + "/" + c.file), crlf(in));
    }
}
