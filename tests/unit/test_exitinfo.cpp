// EXITINFO.BBS: the string conversions, the three record sizes chosen by
// length, the fields taken over the text drop file, and the write in place.
#include <cstring>
#include <functional>

#include "dropfile_test_util.h"

// Builds EXITINFO.BBS records byte by byte, starts the kit on a directory holding one, and checks
// vn_control and then the file left after the exit. exitinfo_record lays strings and menu slots
// over a byte pattern, a test overwrites the offsets it cares about, and exitinfo_dir writes the
// result beside a DOOR.SYS. The kit's state is global, in vn_control and kit_state, so a start
// must come before the fields are read, and exit_door before the file is compared. The conversion
// and short-read tests call the kit's functions directly instead.
typedef std::string bytes_t;

// Low byte first, as the record stores its numbers. A negative value goes in as two's complement,
// so -2 becomes FE FF.
static void put16(bytes_t &r, size_t at, int v)
{
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Four bytes, low byte first: 100000 is 0x186A0 and goes in as A0 86 01 00. The 64-bit parameter
// takes signed and unsigned 32-bit figures alike, and -1 gives four FF bytes.
static void put32(bytes_t &r, size_t at, int64_t v)
{
    for (int i = 0; i < 4; i++)
        r[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Going through uint8_t stops a byte of 0x80 or more from being sign-extended over the other half.
// The answer is therefore 0 to 65535, and a stored -2 reads back as 65534.
static int get16(const bytes_t &r, size_t at)
{
    return static_cast<uint8_t>(r[at]) | static_cast<uint8_t>(r[at + 1]) << 8;
}

// A length-prefixed string; the filler after the text is left alone.
static void put_pstr(bytes_t &r, size_t at, const std::string &text)
{
    r[at] = static_cast<char>(text.size());
    r.replace(at + 1, text.size(), text);
}

// The length byte is read as unsigned, so 128 and up stay positive. It is not held against the
// field's maximum, so a wrong length shows up in the comparison instead of being hidden.
static std::string get_pstr(const bytes_t &r, size_t at)
{
    return r.substr(at + 1, static_cast<uint8_t>(r[at]));
}

// The maximum counts text only; with its length byte a field takes max + 1 bytes, so {6, 35}
// covers offsets 6 to 41.
struct pstr_at {
    int offset, max;
};

// The last two entries, at 453 and 459, belong to the 476-byte layout alone. In the 644-byte
// layout those offsets hold the chat flag, the menu count and the menu stack, so exitinfo_record
// passes 13 entries there instead of 15.
static const pstr_at common_strings[] = {{6, 35},   {170, 8},  {241, 35}, {277, 25}, {303, 15},
                                         {319, 12}, {332, 12}, {345, 5},  {351, 8},  {400, 5},
                                         {409, 8},  {420, 5},  {426, 8},  {453, 5},  {459, 15}};
// Offsets count from the start of the extended part, which is byte 476 of the record.
static const pstr_at ext_strings[] = {{453, 35}, {489, 80}, {570, 8},  {604, 8},  {613, 8}, {627, 35},
                                      {709, 40}, {750, 40}, {791, 40}, {832, 40}, {873, 40}};

// Every byte set, none zero by accident: a pattern everywhere, then each
// string given a valid length and text of its own.
static void fill_strings(bytes_t &r, size_t base, const pstr_at *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        // The remainder keeps the length within 0 to max while varying it from field to field.
        // Offset 6 with maximum 35 gives 42 % 36 = 6 and the text "GHIJKL", so a field read from
        // the wrong offset is likely to differ.
        int len = (s[i].offset * 7) % (s[i].max + 1);
        std::string text;
        for (int k = 0; k < len; k++)
            text += static_cast<char>('A' + (s[i].offset + k) % 26);
        put_pstr(r, base + s[i].offset, text);
    }
}

// As 37 is odd, any 256 bytes in a row hold each value once. Bytes moved or overwritten between
// the fields therefore show up when the file is compared.
static bytes_t pattern(size_t size, int seed)
{
    bytes_t r(size, '\0');
    for (size_t i = 0; i < size; i++)
        r[i] = static_cast<char>((i * 37 + seed) & 0xFF);
    return r;
}

// A slot is nine bytes, a length and up to eight characters. The text depends on the slot number:
// slot 0 is "a" and slot 9 is "jj".
static void fill_menus(bytes_t &r, size_t base, int first, int count)
{
    for (int i = first; i < first + count; i++)
        put_pstr(r, base + 9 * i, std::string(1 + i % 8, static_cast<char>('a' + i % 26)));
}

// The record a BBS would leave, `size` bytes long: the 644-byte layout for
// 477 to 1492 bytes, else the 476-byte one with the extended part after it.
static bytes_t exitinfo_record(size_t size, int menus = 2)
{
    // Built at full length even for a short record, so that the writes below stay inside the
    // buffer; the cut to size comes last.
    bytes_t r = pattern(size < 1493 ? 1493 : size, 11);
    fill_strings(r, 0, common_strings, size >= 477 && size < 1493 ? 13 : 15);
    put16(r, 0, 2400);
    put16(r, 435, 240);  // minutes: enough for start-up
    if (size >= 477 && size < 1493) {
        // The count byte comes just before the stack. Twenty slots of nine bytes run from 455 to
        // 634, so menus must not exceed 20 or the entries reach the current menu at 635.
        r[454] = static_cast<char>(menus);
        fill_menus(r, 455, 0, menus);
        put_pstr(r, 635, "MAIN");
    } else {
        fill_strings(r, 476, ext_strings, sizeof ext_strings / sizeof ext_strings[0]);
        // The stack starts two bytes into the extended part, and its fifty slots end at 928, where
        // the stack pointer is. For sizes up to 476 the final cut drops this part again.
        fill_menus(r, 478, 0, 50);
    }
    return r.substr(0, size);
}

// The speed of 9600 and the 45 minutes differ on purpose from the 2400 and 240 in the record, so a
// test can tell which file supplied a value.
static const std::string short_door_sys = crlf({"JOHN DOE", "1", "9600", "45", "G"});

// A directory with DOOR.SYS and the record beside it.
static std::string exitinfo_dir(const bytes_t &record, const char *name = "EXITINFO.BBS")
{
    std::string dir = dir_with("DOOR.SYS", short_door_sys);
    write_file(dir + "/" + name, record);
    return dir;
}

TEST(Exitinfo, Pasc2c)
{
    struct Case {
        // Some literals are split after the hex escape because it would otherwise swallow a
        // following A to F as further digits. The explicit sizes keep embedded NULs, which a plain
        // C string would end at.
        bytes_t src;
        int max;
        std::string want;
        // clang-format off
    } cases[] = {
        {bytes_t("\x05HELLOxyz", 9), 8, "HELLO"},
        {bytes_t("\x08" "ABCDEFGH", 9), 8, "ABCDEFGH"},
        {bytes_t("\x09" "ABCDEFGHI", 10), 8, ""},  // longer than the field: no text
        {bytes_t("\xff" "ABCDEFGH", 9), 8, ""},
        {bytes_t("\x00" "ABCDEFGH", 9), 8, ""},
        {bytes_t("\x03" "A\0B", 4), 8, std::string("A\0B", 3)},
    };
    // clang-format on
    for (const Case &c : cases) {
        char dest[64];
        // The filler marks bytes that were not written. With a maximum of 8 the function may use
        // dest[0] to dest[8], and from dest[9] on the '#' must survive.
        memset(dest, '#', sizeof dest);
        kit_pasc2c(dest, reinterpret_cast<const uint8_t *>(c.src.data()), c.max);
        // Compared by count and not as a C string, because the text "A\0B" has a NUL inside it.
        EXPECT_EQ(std::string(dest, c.want.size()), c.want);
        EXPECT_EQ(dest[c.want.size()], '\0');
        for (size_t i = c.max + 1; i < sizeof dest; i++)
            ASSERT_EQ(dest[i], '#') << "written past the field, max " << c.max;
    }
}

TEST(Exitinfo, C2pasc)
{
    struct Case {
        const char *src;
        int max;
        // The whole field as it should look afterwards, including the '#' bytes behind a short
        // text, which the conversion must not clear.
        bytes_t want;
        // clang-format off
    } cases[] = {
        {"HELLO", 8, bytes_t("\x05HELLO###", 9)},
        {"", 8, bytes_t("\x00########", 9)},
        {"ABCDEFGH", 8, bytes_t("\x08" "ABCDEFGH", 9)},
        {"ABCDEFGHIJKL", 8, bytes_t("\x08" "ABCDEFGH", 9)},  // cut at the maximum
        {"x", 0, bytes_t("\x00", 1)},
    };
    // clang-format on
    for (const Case &c : cases) {
        uint8_t dest[32];
        memset(dest, '#', sizeof dest);
        kit_c2pasc(dest, c.src, c.max);
        EXPECT_EQ(bytes_t(reinterpret_cast<char *>(dest), c.want.size()), c.want) << c.src;
        // The byte just behind the field. With a maximum of 0 only the length byte may be written,
        // so this is dest[1].
        EXPECT_EQ(dest[c.want.size()], '#') << c.src;
    }
    // A source with no NUL within the maximum is not read past it.
    char unterminated[8];
    memset(unterminated, 'Z', sizeof unterminated);
    uint8_t dest[9];
    kit_c2pasc(dest, unterminated, 8);
    EXPECT_EQ(dest[0], 8);
}

// Sizes and what each gives: the info type and the file after the exit.
TEST(Exitinfo, LengthChoosesVariant)
{
    // The sizes sit on both sides of each boundary. 451 is too short to be taken, 452 to 476 gives
    // type 1, 477 to 1492 type 8, and 1493 or more type 2.
    struct Case {
        size_t size;
        int info_type, extended, ra;
        // What the file should hold after an exit with nothing changed. A short record is filled
        // with zeros to its layout's full size, 452 + 24 = 476 or 477 + 167 = 644, while bytes
        // beyond the layout stay as they were.
        std::function<bytes_t(const bytes_t &)> after;
    } cases[] = {
        {451, 7, 0, 0, [](const bytes_t &r) { return r; }},
        {452, 1, 1, 0, [](const bytes_t &r) { return r + bytes_t(24, '\0'); }},
        {476, 1, 1, 0, [](const bytes_t &r) { return r; }},
        {477, 8, 1, 0, [](const bytes_t &r) { return r + bytes_t(167, '\0'); }},
        {644, 8, 1, 0, [](const bytes_t &r) { return r; }},
        {900, 8, 1, 0, [](const bytes_t &r) { return r; }},
        {1492, 8, 1, 0, [](const bytes_t &r) { return r; }},
        {1493, 2, 1, 1, [](const bytes_t &r) { return r; }},
        {1600, 2, 1, 1, [](const bytes_t &r) { return r; }},
    };
    for (const Case &c : cases) {
        bytes_t record = exitinfo_record(c.size);
        std::string dir = exitinfo_dir(record);
        ASSERT_EQ(start_on(dir), -1) << c.size;
        EXPECT_EQ(vn_control.vn_info_type, c.info_type) << c.size;
        EXPECT_EQ(vn_control.vn_extended_info, c.extended) << c.size;
        EXPECT_EQ(vn_control.vn_ra_info, c.ra) << c.size;
        // The unary plus hands EXPECT_EQ a promoted copy, as its parameters would otherwise be
        // references to the member itself.
        EXPECT_EQ(+vn_control.baud, c.extended ? 2400u : 9600u) << c.size;
        EXPECT_EQ(+vn_control.user_timelimit, c.extended ? 240 : 45) << c.size;
        EXPECT_EQ(exit_door(), 10);
        EXPECT_EQ(read_file(dir + "/EXITINFO.BBS"), c.after(record)) << c.size;
        // The text drop file is written back only when no record was taken.
        if (c.extended)
            EXPECT_EQ(read_file(dir + "/DOOR.SYS"), short_door_sys) << c.size;
        else
            EXPECT_EQ(read_file(dir + "/DOOR.SYS"), crlf({"John Doe", "1", "9600", "45", "G"}));
    }
}

TEST(Exitinfo, CommonFields)
{
    bytes_t r = exitinfo_record(476);
    put32(r, 2, 100000);
    put_pstr(r, 6, "Last Caller");
    put16(r, 179, 11);
    // Hour 23 of the 24 two-byte counters that start at 179, hence 2 * 23 = 46. The day counters
    // below work the same way, with day 6 at 2 * 6 = 12.
    put16(r, 179 + 46, -2);
    put16(r, 227 + 12, 7);
    put_pstr(r, 241, "JOHN SMITH");  // taken as it stands, not named
    put_pstr(r, 303, "secret");
    // 0x0C includes bit 0x08, which is why user_ansi is expected to be 8. The kit keeps the masked
    // bit, not 0 or 1, and does the same for avatar with bit 0x02 of byte 392.
    r[360] = 0x0C;
    r[361] = 'F';
    put16(r, 373, 50);
    put16(r, 389, 24);
    r[392] = 0x02;
    put_pstr(r, 420, "20:30");
    put16(r, 435, 240);
    put32(r, 437, -1);
    put32(r, 441, 10485760);
    put16(r, 445, 42);
    put16(r, 451, -3);
    put_pstr(r, 453, "12:00");
    put_pstr(r, 459, "logon");
    // The last byte of this layout.
    r[475] = 1;
    ASSERT_EQ(start_on(exitinfo_dir(r)), -1);
    const vn_control_t &c = vn_control;
    EXPECT_EQ(+c.system_calls, 100000);
    EXPECT_STREQ(c.system_last_caller, "Last Caller");
    EXPECT_EQ(+c.timelog_busyperhour[0], 11);
    EXPECT_EQ(+c.timelog_busyperhour[23], -2);
    EXPECT_EQ(+c.timelog_busyperday[6], 7);
    EXPECT_STREQ(c.user_name, "JOHN SMITH");
    EXPECT_STREQ(c.user_password, "secret");
    EXPECT_EQ(c.user_attribute, 0x0C);
    EXPECT_EQ(c.user_ansi, 8);
    EXPECT_EQ(c.user_avatar, 2);
    EXPECT_EQ(c.user_flags[0], 'F');
    EXPECT_EQ(+c.user_security, 50);
    EXPECT_EQ(+c.user_screen_length, 24);
    EXPECT_STREQ(c.user_logintime, "20:30");
    EXPECT_EQ(+c.user_timelimit, 240);
    EXPECT_EQ(+c.user_loginsec, -1);
    EXPECT_EQ(+c.user_credit, 10485760);
    EXPECT_EQ(+c.user_num, 42);
    EXPECT_EQ(+c.user_downlimit, -3);
    EXPECT_STREQ(c.user_timeofcreation, "12:00");
    EXPECT_STREQ(c.user_logonpassword, "logon");
    EXPECT_EQ(c.user_wantchat, 1);

    struct Attr {
        // The middle pairs clear just the bit under test: 0xF7 is everything but 0x08 and 0xFD
        // everything but 0x02. They prove that neighbouring bits do not switch the flags on.
        int attribute, attrib2, ansi, avatar;
    } attrs[] = {{0x08, 0x00, 8, 0}, {0x06, 0x02, 0, 2}, {0xF7, 0xFD, 0, 0}, {0xFF, 0xFF, 8, 2}};
    for (const Attr &a : attrs) {
        r[360] = static_cast<char>(a.attribute);
        r[392] = static_cast<char>(a.attrib2);
        ASSERT_EQ(start_on(exitinfo_dir(r)), -1);
        EXPECT_EQ(vn_control.user_ansi, a.ansi) << a.attribute;
        EXPECT_EQ(vn_control.user_avatar, a.avatar) << a.attrib2;
    }
}

TEST(Exitinfo, ExtendedFields)
{
    bytes_t r = exitinfo_record(1493);
    put16(r, 476 + 0, -15);
    // The fiftieth and last slot, at 476 + 2 + 441 = 919. It ends one byte before the stack
    // pointer set on the next line.
    put_pstr(r, 476 + 2 + 9 * 49, "LAST");
    r[476 + 452] = 3;
    put_pstr(r, 476 + 453, "Johnny");
    // Fills the field to its maximum, so the text in memory needs 81 bytes with its terminator.
    put_pstr(r, 476 + 489, std::string(80, 'c'));
    r[476 + 622] = 80;
    r[476 + 707] = 1;
    put_pstr(r, 476 + 873, "Software");
    r[476 + 916] = 24;
    ASSERT_EQ(start_on(exitinfo_dir(r)), -1);
    const vn_control_t &c = vn_control;
    EXPECT_EQ(c.vn_info_type, 2);
    EXPECT_EQ(+c.user_deducted_time, -15);
    // Slot 0 still has the text that fill_menus gave it.
    EXPECT_STREQ(c.user_menustack[0], "a");
    EXPECT_STREQ(c.user_menustack[49], "LAST");
    EXPECT_EQ(c.user_menustackpointer, 3);
    EXPECT_STREQ(c.user_handle, "Johnny");
    EXPECT_EQ(std::string(c.user_comment), std::string(80, 'c'));
    EXPECT_EQ(c.user_screenwidth, 80);
    EXPECT_EQ(c.sysop_next, 1);
    EXPECT_STREQ(c.user_emsi_software, "Software");
    EXPECT_EQ(c.user_hold_len, 24);
}

TEST(Exitinfo, ChangedFiguresGoBack)
{
    // One size for each of the three layouts.
    for (size_t size : {476, 644, 1493}) {
        bytes_t r = exitinfo_record(size);
        std::string dir = exitinfo_dir(r, "exitinfo.bbs");
        ASSERT_EQ(start_on(dir), -1);
        // The fields are changed between start and exit, as a door would do it; the exit has to
        // carry them into the record.
        vn_control.user_timelimit = 17;
        vn_control.user_security = 5;
        vn_control.user_wantchat = 1;
        vn_control.baud = 57600;                                         // the speed bytes go back as read
        memset(vn_control.user_name, 'N', sizeof vn_control.user_name);  // no NUL at all
        snprintf(vn_control.user_location, sizeof vn_control.user_location, "Elsewhere");
        if (size == 1493) {
            vn_control.sysop_next = 1;
            snprintf(vn_control.user_handle, sizeof vn_control.user_handle, "Handle");
            snprintf(vn_control.user_menustack[40], sizeof vn_control.user_menustack[40], "MENU40");
        }
        EXPECT_EQ(exit_door(), 10);
        bytes_t w = read_file(dir + "/exitinfo.bbs");
        ASSERT_EQ(w.size(), size);
        EXPECT_EQ(get16(w, 0), 2400) << size;
        EXPECT_EQ(get16(w, 435), 17) << size;
        EXPECT_EQ(get16(w, 373), 5) << size;
        // The chat flag is at 453 in the 644-byte layout and at 475 in the other two.
        EXPECT_EQ(w[size == 644 ? 453 : 475], 1) << size;
        EXPECT_EQ(get_pstr(w, 241), std::string(35, 'N')) << size;  // cut, length at the maximum
        EXPECT_EQ(get_pstr(w, 277), "Elsewhere") << size;
        // The new text is 9 characters, so bytes 278 to 286 change and the 16 from 287 to the
        // field's end at 302 must not. The old text had 15 characters, so its last six are still
        // there as filler.
        EXPECT_EQ(w.substr(277 + 10, 16), r.substr(277 + 10, 16)) << "filler kept, " << size;
        // These ranges lie between the fields the kit maps, here from the end of the string at 6
        // up to the one at 170. A BBS may keep its own data there, so the bytes must come back
        // unchanged.
        EXPECT_EQ(w.substr(42, 128), r.substr(42, 128)) << size;
        EXPECT_EQ(w.substr(396, 3), r.substr(396, 3)) << size;
        if (size == 1493) {
            EXPECT_EQ(w[476 + 707], 1);
            EXPECT_EQ(get_pstr(w, 476 + 453), "Handle");
            EXPECT_EQ(get_pstr(w, 476 + 2 + 9 * 40), "MENU40");
            EXPECT_EQ(w.substr(476 + 663, 43), r.substr(476 + 663, 43));
            // From just behind user_hold_len to the end of the record, as 476 + 917 + 100 = 1493.
            EXPECT_EQ(w.substr(476 + 917, 100), r.substr(476 + 917, 100));
        }
    }
}

TEST(Exitinfo, MenuStackOfThe644ByteRecord)
{
    struct Case {
        // The count byte is taken as signed and held to 0 to 20, the number of slots: 21 and 127
        // become 20, and -1 and -128 become 0.
        int count_byte, count;
    } cases[] = {{0, 0}, {1, 1}, {20, 20}, {21, 20}, {127, 20}, {-1, 0}, {-128, 0}};
    for (const Case &c : cases) {
        bytes_t r = exitinfo_record(644, 0);
        r[454] = static_cast<char>(c.count_byte);
        // Fills the twenty slots whatever the count says, so those above the count have contents
        // that can be checked after the exit.
        fill_menus(r, 455, 0, 20);
        std::string dir = exitinfo_dir(r);
        ASSERT_EQ(start_on(dir), -1) << c.count_byte;
        EXPECT_EQ(vn_control.user_menustackpointer, c.count) << c.count_byte;
        // The current menu from offset 635 is put on top of the stacked entries, at the index the
        // pointer gives. With a full stack that is index 20.
        EXPECT_STREQ(vn_control.user_menustack[c.count], "MAIN") << c.count_byte;
        if (c.count > 0) {
            EXPECT_STREQ(vn_control.user_menustack[c.count - 1], get_pstr(r, 455 + 9 * (c.count - 1)).c_str());
        }
        // Nine bytes hold eight characters and the terminator. The entry at the pointer goes back
        // to offset 635 and not into a stack slot.
        snprintf(vn_control.user_menustack[c.count], 9, "NEWMENU");
        EXPECT_EQ(exit_door(), 10);
        bytes_t w = read_file(dir + "/EXITINFO.BBS");
        // The file gets the count as limited on reading, not the byte it came with.
        EXPECT_EQ(w[454], c.count) << c.count_byte;
        EXPECT_EQ(get_pstr(w, 635), "NEWMENU") << c.count_byte;
        // Stacked entries above the count are not touched.
        for (int i = c.count; i < 20; i++)
            EXPECT_EQ(w.substr(455 + 9 * i, 9), r.substr(455 + 9 * i, 9)) << c.count_byte << " " << i;
    }
}

TEST(Exitinfo, EveryLengthByteAt255)
{
    for (size_t size : {476, 644, 1493}) {
        // A length of 255 is beyond the largest maximum, 80, so each string has to read as empty
        // instead of running into its neighbours.
        bytes_t r(size, '\xff');
        std::string dir = exitinfo_dir(r);
        ASSERT_EQ(start_timeless(dir), -1) << size;
        EXPECT_STREQ(vn_control.user_name, "");
        EXPECT_STREQ(vn_control.system_last_caller, "");
        EXPECT_STREQ(vn_control.user_menustack[0], "");
        EXPECT_STREQ(vn_control.user_handle, "");
        // The same two FF bytes give -1 here and 65535 below, because the time limit is signed and
        // the security level is not.
        EXPECT_EQ(+vn_control.user_timelimit, -1);
        EXPECT_EQ(+vn_control.user_security, 65535);
        EXPECT_EQ(exit_door(), 10);
        bytes_t w = read_file(dir + "/EXITINFO.BBS");
        ASSERT_EQ(w.size(), size);
        EXPECT_EQ(w[241], 0);  // an empty text now
        // Only the length byte becomes 0; the 35 text bytes behind it keep their FF.
        EXPECT_EQ(w.substr(242, 35), r.substr(242, 35));
    }
}

TEST(Exitinfo, ShortReadLeavesEverythingAlone)
{
    kit_reset();
    std::string dir = temp_dir();
    write_file(dir + "/part", exitinfo_record(476).substr(0, 300));
    // A value of its own, so that a partial copy of the record into vn_control would be noticed.
    vn_control.user_security = 77;
    vn_control_t before = vn_control;
    uint8_t record_before[sizeof kit_state.exitinfo];
    memcpy(record_before, kit_state.exitinfo, sizeof kit_state.exitinfo);
    FILE *fp = fopen((dir + "/part").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // 476 bytes are asked for and the file has 300. The call must answer 0 before it touches
    // either vn_control or the raw record in kit_state.
    EXPECT_EQ(kit_read_exitinfo_primitive(fp, 476), 0);
    fclose(fp);
    EXPECT_EQ(memcmp(&before, &vn_control, sizeof before), 0);
    EXPECT_EQ(memcmp(record_before, kit_state.exitinfo, sizeof kit_state.exitinfo), 0);

    fp = fopen((dir + "/part").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // The same file is long enough when 300 bytes are asked for, so the failure above came from
    // the count and not from the contents.
    EXPECT_EQ(kit_read_exitinfo_primitive(fp, 300), 1);
    fclose(fp);
    EXPECT_EQ(+vn_control.baud, 2400u);

    // Writing: the count of bytes written is the answer.
    fp = fopen((dir + "/out").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(kit_write_exitinfo_primitive(fp, 476), 1);
    fclose(fp);
    EXPECT_EQ(read_file(dir + "/out").size(), 476u);
    fp = fopen((dir + "/part").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // The stream is open for reading only, so nothing can be written and the answer is 0.
    EXPECT_EQ(kit_write_exitinfo_primitive(fp, 476), 0);
    fclose(fp);
}

TEST(Exitinfo, GoneAtExitIsNotCreated)
{
    std::string dir = exitinfo_dir(exitinfo_record(476));
    ASSERT_EQ(start_on(dir), -1);
    EXPECT_EQ(vn_control.vn_info_type, 1);
    // Removed between start and exit. The exit must neither create the record anew nor fall back
    // to rewriting DOOR.SYS, as the info type was settled at start-up.
    unlink((dir + "/EXITINFO.BBS").c_str());
    EXPECT_EQ(exit_door(), 10);
    EXPECT_EQ(dir_names(dir), std::vector<std::string>{"DOOR.SYS"});
    EXPECT_EQ(read_file(dir + "/DOOR.SYS"), short_door_sys);
}

TEST(Exitinfo, NotLookedForWithoutDropFile)
{
    std::string dir = temp_dir();
    write_file(dir + "/EXITINFO.BBS", exitinfo_record(476));
    // The record only adds to a text drop file; on its own it does not make a start succeed.
    EXPECT_EQ(start_on(dir), 0);
    EXPECT_EQ(vn_control.vn_extended_info, 0);
}

TEST(Exitinfo, BbsFixtures)
{
    REQUIRE_BBS_FIXTURES();
    // Synchronet's QuickBBS record: 903 bytes, so the 644-byte layout.
    std::string dir = dir_with_fixtures("synchronet", {"DOOR.SYS", "EXITINFO.BBS"});
    ASSERT_EQ(start_on(dir), -1);
    const vn_control_t &c = vn_control;
    EXPECT_EQ(c.vn_info_type, 8);
    EXPECT_STREQ(c.user_name, "Johnny");
    EXPECT_STREQ(c.user_lasttime, "21:15");
    EXPECT_STREQ(c.user_lastdate, "12/20/26");
    EXPECT_EQ(c.user_ansi, 8);
    EXPECT_EQ(+c.user_security, 50);
    EXPECT_EQ(+c.user_timelimit, 240);
    EXPECT_EQ(+c.user_credit, 10485760);
    EXPECT_EQ(+c.user_num, 42);
    EXPECT_STREQ(c.user_logintime, "20:30");
    EXPECT_STREQ(c.user_logindate, "12/21/26");
    bytes_t before = read_file(bbs_fixture("synchronet", "EXITINFO.BBS"));
    std::string door_sys = read_file(dir + "/DOOR.SYS");
    EXPECT_EQ(exit_door(), 10);
    // Nothing was changed, so reading and writing back must give the same bytes as the fixture.
    EXPECT_EQ(read_file(dir + "/EXITINFO.BBS"), before);
    EXPECT_EQ(read_file(dir + "/DOOR.SYS"), door_sys);

    // IcyBoard's record has no length bytes; it must still read and go back.
    dir = dir_with_fixtures("icyboard", {"DORINFO1.DEF", "EXITINFO.BBS"});
    ASSERT_EQ(start_timeless(dir), -1);
    EXPECT_EQ(vn_control.vn_info_type, 2);
    EXPECT_EQ(vn_control.vn_ra_info, 1);
    before = read_file(bbs_fixture("icyboard", "EXITINFO.BBS"));
    EXPECT_EQ(exit_door(), 10);
    bytes_t after = read_file(dir + "/EXITINFO.BBS");
    ASSERT_EQ(after.size(), before.size());
    // Only the tail and the speed bytes are compared. Where a length byte is too large the text
    // reads as empty and a 0 goes back, so bytes in between may differ.
    EXPECT_EQ(after.substr(1493), before.substr(1493));
    EXPECT_EQ(after.substr(0, 2), before.substr(0, 2));
}
