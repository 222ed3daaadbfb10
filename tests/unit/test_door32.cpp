// DOOR32.SYS: the eleven lines as every BBS of the fixtures writes them,
// each line's odd values, the handle offered to the line, its place among
// the candidates, and the exit that writes nothing back.
#include <functional>

#include "dropfile_test_util.h"

namespace {

// Comm type 2 with handle 7 is the one combination here from which a handle is offered, so a case
// that changes neither line still offers 7.
const std::vector<std::string> door32_lines = {"2",   "7", "38400", "Some BBS 1.0", "42", "JOHN SMITH", "JOHNNY", "50",
                                               "120", "1", "1"};

std::string door32(const std::map<int, std::string> &changes = {})
{
    // Line numbers count from 1: {{3, "0"}} changes the speed.
    return crlf_lines(door32_lines, changes);
}

std::string door32_fixture(const std::string &path)
{
    return std::string(VN_FIXTURES) + "/door32/" + path;
}

}  // namespace

TEST(Door32, EveryBbsOfTheFixtures)
{
    // Missing fixtures fail the test with a message here, before the table runs.
    ASSERT_TRUE(file_exists(door32_fixture("README.md"))) << "the DOOR32.SYS fixtures are missing";
    struct Case {
        const char *file;
        // The expected handle is signed so that -1 can stand for no offer: 0 is a real handle, as
        // the mystic case shows.
        int handle_offered;  // -1: none
        uint32_t baud;
        const char *name, *alias;
        int security, minutes, ansi;
    } cases[] = {
        {"synchronet/socket/DOOR32.SYS", 9, 38400, "John Smith", "Johnny", 50, 120, 1},
        {"synchronet/stdio/DOOR32.SYS", -1, 38400, "John Smith", "Johnny", 50, 120, 1},
        {"enigma/door32.sys", -1, 115200, "John Smith", "Johnny", 30, 546, 1},
        {"mystic/door32.sys", 0, 38400, "John Smith", "Johnny", 50, 120, 1},
        {"maximusng/door32.sys", 5, 57600, "Johnny", "Johnny", 50, 120, 1},  // the word ANSI
        {"magicka/door32.sys", 4, 38400, "John Smith", "Johnny", 50, 120, 1},
        {"wwiv/door32.sys", -1, 38400, "John Smith", "Johnny", 50, 119, 1},  // 7140 seconds
        {"icyboard/door32.sys", -1, 57600, "John Smith", "Johnny", 50, 120, 1},
        {"vision3/DOOR32.SYS", -1, 38400, "John Smith", "Johnny", 50, 120, 1},
        {"envy/door32.sys", -1, 38400, "John Smith", "Johnny", 50, 120, 1},  // comm type 0: handle 5 is not offered
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string src = door32_fixture(c.file);
        ASSERT_TRUE(file_exists(src));
        // The name is kept as the BBS spells it, DOOR32.SYS or door32.sys, so the search has to
        // find both.
        std::string name = src.substr(src.rfind('/') + 1);
        std::string dir = dir_with(name, read_file(src));
        ASSERT_EQ(start_on(dir), -1);
        const vn_control_t &v = vn_control;
        EXPECT_EQ(+v.vn_info_type, 9);
        EXPECT_EQ(+v.port, 0);
        EXPECT_EQ(+v.baud, c.baud);
        EXPECT_STREQ(v.user_name, c.name);
        EXPECT_STREQ(v.user_handle, c.alias);
        EXPECT_EQ(+v.user_num, 42);
        EXPECT_EQ(+v.user_security, c.security);
        // The WWIV fixture gives seconds: 7140 / 60 = 119. The other files give minutes, which are
        // taken as they stand.
        EXPECT_EQ(+v.user_timelimit, c.minutes);
        EXPECT_EQ(+v.user_ansi, c.ansi);
        EXPECT_EQ(+v.user_avatar, 0);
        EXPECT_EQ(+v.vn_rbbs_node, 1);
        EXPECT_EQ(fake.offered_handle, c.handle_offered);
        // The count catches what the handle alone would miss: a handle offered twice, or one
        // offered where none should be.
        EXPECT_EQ(fake.offers, c.handle_offered >= 0 ? 1 : 0);
        if (c.handle_offered >= 0) {
            EXPECT_EQ(fake.offered_port, 0);
        }
        EXPECT_EQ(fake.line_open, 1);  // a caller: every fixture has a speed
        // The exit is run for its effect on the directory: the file must keep its bytes, and no
        // other file may appear beside it.
        EXPECT_EQ(exit_door(), 10);
        EXPECT_EQ(dir_names(dir), std::vector<std::string>{name}) << "never written back";
        EXPECT_EQ(read_file(dir + "/" + name), read_file(src));
    }
}

TEST(Door32, LineCases)
{
    using field = std::function<std::string()>;
    // The count of offers is asked first, because a handle of 0 is valid and could not be told
    // from no offer by its value.
    const field offered = [] { return fake.offers ? std::to_string(fake.offered_handle) : std::string("none"); };
    const field baud = [] { return std::to_string(vn_control.baud); };
    const field name = [] { return std::string(vn_control.user_name); };
    const field alias = [] { return std::string(vn_control.user_handle); };
    const field record = [] { return std::to_string(vn_control.user_num); };
    const field security = [] { return std::to_string(vn_control.user_security); };
    const field minutes = [] { return std::to_string(vn_control.user_timelimit); };
    // Both terminal flags go into one text, so a case also shows that the other flag stayed off:
    // emulation 2 must give "0/1", not "1/1".
    const field terminal = [] {
        return std::to_string(vn_control.user_ansi) + "/" + std::to_string(vn_control.user_avatar);
    };
    const field node = [] { return std::to_string(vn_control.vn_rbbs_node); };
    // Whether the handle came marked as relayed. Without an offer there is no mark to look at,
    // hence "none" for comm type 0 even with Synchronet's name.
    const field relayed = [] { return fake.offers ? std::to_string(fake.offered_relayed) : std::string("none"); };
    // One or more changed lines and the one field they should affect, compared as text.
    struct Case {
        std::map<int, std::string> lines;
        field got;
        std::string want;
    } cases[] = {
        // Comm type and handle: only a telnet handle is offered to the line,
        // which sees for itself whether it names a socket.
        {{}, offered, "7"},
        {{{1, "0"}}, offered, "none"},
        {{{1, "1"}}, offered, "none"},
        {{{1, "3"}}, offered, "none"},
        {{{1, "-2"}}, offered, "none"},
        {{{1, "telnet"}}, offered, "none"},
        {{{1, ""}}, offered, "none"},
        {{{2, "-1"}}, offered, "none"},
        {{{2, "0"}}, offered, "0"},
        {{{2, " 12"}}, offered, "12"},
        {{{2, "2147483647"}}, offered, "2147483647"},
        {{{2, "2147483648"}}, offered, "none"},
        {{{2, "99999999999999999999"}}, offered, "none"},
        {{{2, "socket"}}, offered, "none"},
        // Speed: 0 is a local call whatever the comm type says; a line
        // without a number is a caller unless the comm type says local.
        {{{3, "0"}}, baud, "0"},
        {{{3, "19200"}}, baud, "19200"},
        {{{3, "115200"}}, baud, "115200"},
        {{{3, "-1"}}, baud, "65535"},
        {{{3, "fast"}}, baud, "115200"},
        {{{1, "1"}, {3, ""}}, baud, "115200"},
        {{{1, "0"}, {3, ""}}, baud, "0"},
        {{{1, "x"}, {3, "x"}}, baud, "0"},
        // Names.
        {{{6, "mary-ann o'NEIL"}}, name, "Mary-ann O'neil"},
        {{{6, std::string(50, 'N')}}, name, "N" + std::string(34, 'n')},
        {{{6, ""}}, name, ""},
        {{{7, "JOHNNY"}}, alias, "Johnny"},
        {{{7, std::string(40, 'a')}}, alias, "A" + std::string(34, 'a')},
        {{{5, "x"}}, record, "0"},
        {{{5, "70000"}}, record, "4464"},
        {{{8, "none"}}, security, "0"},
        {{{8, "-1"}}, security, "65535"},
        {{{8, "70000"}}, security, "4464"},
        // Minutes: "unlimited" as BBSes write it is the most the field holds.
        {{{9, "0"}}, minutes, "0"},
        {{{9, "  90 left"}}, minutes, "90"},
        {{{9, "32767"}}, minutes, "32767"},
        {{{9, "32768"}}, minutes, "32767"},
        {{{9, "40000"}}, minutes, "32767"},
        {{{9, "65535"}}, minutes, "32767"},
        {{{9, "99999"}}, minutes, "32767"},
        {{{9, "99999999999999999999"}}, minutes, "32767"},
        {{{9, "-5"}}, minutes, "-5"},
        {{{9, "lots"}}, minutes, "0"},
        // WWIV's seconds, told by its software line alone.
        {{{4, "WWIV 5.9.0"}, {9, "7140"}}, minutes, "119"},
        {{{4, "WWIV 5.9.0"}, {9, "59"}}, minutes, "0"},
        {{{4, "WWIV 5.9.0"}, {9, "99999999"}}, minutes, "32767"},
        {{{4, "WWIV 5.9.0"}, {9, "-60"}}, minutes, "-1"},
        {{{4, "WWIV"}, {9, "120"}}, minutes, "120"},
        {{{4, "WWIVnet Hub"}, {9, "120"}}, minutes, "120"},
        {{{4, "wwiv 5.9.0"}, {9, "120"}}, minutes, "120"},
        {{{4, "Synchronet BBS for Linux  Version 3.22a"}, {9, "120"}}, minutes, "120"},
        // Synchronet relays the caller through its own socket; no other
        // software, and no board merely named like it, is taken so.
        {{}, relayed, "0"},
        {{{4, "Synchronet BBS for Linux  Version 3.22a"}}, relayed, "1"},
        {{{4, "SYNCHRONET"}}, relayed, "1"},
        {{{4, "Synchronet"}, {1, "0"}}, relayed, "none"},
        {{{4, "SynchronetX 1.0"}}, relayed, "0"},
        {{{4, "My Synchronet BBS"}}, relayed, "0"},
        {{{4, "WWIV 5.9.0"}}, relayed, "0"},
        // Emulation: numbers, and the words MaximusNG writes.
        {{{10, "0"}}, terminal, "0/0"},
        {{{10, "1"}}, terminal, "1/0"},
        {{{10, "2"}}, terminal, "0/1"},
        {{{10, "3"}}, terminal, "1/0"},
        {{{10, "4"}}, terminal, "1/0"},
        {{{10, "5"}}, terminal, "0/0"},
        {{{10, "-1"}}, terminal, "0/0"},
        {{{10, "257"}}, terminal, "0/0"},
        {{{10, "ANSI"}}, terminal, "1/0"},
        {{{10, "ansi"}}, terminal, "1/0"},
        {{{10, "ASCII"}}, terminal, "0/0"},
        {{{10, "ANSIX"}}, terminal, "0/0"},
        {{{10, "AN"}}, terminal, "0/0"},
        {{{10, ""}}, terminal, "0/0"},
        // The node, as far as the field holds one.
        {{{11, "2"}}, node, "2"},
        {{{11, "255"}}, node, "255"},
        {{{11, "256"}}, node, "1"},
        {{{11, "0"}}, node, "1"},
        {{{11, "-3"}}, node, "1"},
        {{{11, "node"}}, node, "1"},
    };
    // Worked values: a record or security of 70000 keeps its low 16 bits, 70000 - 65536 = 4464,
    // while minutes are held at 32767 instead of wrapping. WWIV's 99999999 seconds are divided
    // first, giving 1666666, and held after that. A node of 256 does not wrap to 0 but leaves the
    // node at 1.
    for (const Case &c : cases) {
        std::string content = door32(c.lines);
        // Each case expects -1: an odd value on a line is replaced or limited, and does not make
        // the kit refuse the file. The content is printed on failure, since the table has no
        // names.
        ASSERT_EQ(start_timeless(dir_with("DOOR32.SYS", content)), -1) << content;
        // The getter reads the state of the start just made, so it must not be called before it.
        EXPECT_EQ(c.got(), c.want) << content;
    }
}

TEST(Door32, FileLengths)
{
    std::string full = door32();
    // The file's exact bytes, line ends included, and the result of the start.
    struct Case {
        std::string content;
        int rc;
    } cases[] = {
        {full, -1},
        {full + "a twelfth line\r\n", -1},
        {full.substr(0, full.size() - 2), -1},     // no last line end
        {full.substr(0, full.rfind("1\r\n")), 0},  // ten lines
        {"", 0},
        {"\x1a" + full, 0},
        {full.substr(0, 10) + "\x1a" + full.substr(10), 0},
        {std::string("2\n7\n38400\nX\n42\nA\nB\n50\n120\n1\n1"), -1},
    };
    for (const Case &c : cases) {
        std::string dir = dir_with("DOOR32.SYS", c.content);
        EXPECT_EQ(start_on(dir), c.rc) << c.content;
        if (c.rc == 0) {
            EXPECT_EQ(fake.stdout_text, invalid_file_text);
            EXPECT_EQ(fake.offers, 0) << "nothing offered from a file that is no drop file";
        }
        // Starting alone must not touch the file, whether it was accepted or refused.
        EXPECT_EQ(read_file(dir + "/DOOR32.SYS"), c.content);
    }
}

TEST(Door32, LastOfTheCandidates)
{
    // 2026-12-21 20:35:00 UTC and one minute later.
    const time_t base = 1798230900;
    // The two file times and the expected type, where 7 stands for DOOR.SYS and 9 for DOOR32.SYS.
    struct Case {
        time_t door_sys, door32;
        int8_t expected;
    } cases[] = {
        {base, base, 9},  // equally new: DOOR32.SYS before any other
        {base, base + 60, 9},
        {base + 60, base, 7},
    };
    for (const Case &c : cases) {
        std::string dir = temp_dir();
        // Five lines are enough for this file to be accepted when it is the newer one.
        write_file(dir + "/DOOR.SYS", crlf_lines({"JOHN", "1", "2400", "45", "G"}));
        write_file(dir + "/door32.sys", door32());
        // The times are set after both files are written, because writing would give them the
        // current time and make the order a matter of chance.
        set_mtime(dir + "/DOOR.SYS", c.door_sys);
        set_mtime(dir + "/door32.sys", c.door32);
        ASSERT_EQ(start_on(dir), -1);
        // The newer file wins, by a minute either way, and a tie goes to DOOR32.SYS.
        EXPECT_EQ(+vn_control.vn_info_type, c.expected);
    }
}

TEST(Door32, ExitinfoOverIt)
{
    std::string dir = dir_with("DOOR32.SYS", door32());
    // The record is zero but for the bytes set below, so a value found in vn_control afterwards
    // can be traced to its file.
    std::string record(476, '\0');
    // The speed is stored low byte first: 0x80 + 0x25 * 256 = 128 + 9472 = 9600.
    record[0] = static_cast<char>(0x80);  // 9600
    record[1] = 0x25;
    record[435] = 77;  // minutes
    write_file(dir + "/EXITINFO.BBS", record);
    ASSERT_EQ(start_on(dir), -1);
    EXPECT_EQ(+vn_control.vn_info_type, 1);
    EXPECT_EQ(+vn_control.user_timelimit, 77);
    EXPECT_STREQ(vn_control.user_handle, "Johnny");  // the record has no alias
    EXPECT_EQ(exit_door(), 10);
    // The exit must leave DOOR32.SYS alone here too, although the record beside it has taken over.
    EXPECT_EQ(read_file(dir + "/DOOR32.SYS"), door32());
}

// The status pages show what DOOR32.SYS told: the node on page 1, the
// alias on page 5; nothing it did not tell.
TEST(Door32, StatusPages)
{
    // A two-digit node and an alias unlike the user's name, so that neither can be mistaken for
    // another value on the pages.
    ASSERT_EQ(start_timeless(dir_with("DOOR32.SYS", door32({{11, "12"}, {7, "Countess"}}))), -1);
    // The node fills the last eleven columns of the row, 69 + 11 = 80, with a blank at the end.
    EXPECT_EQ(screen_row(24).substr(69), "[Node: 12] ");
    // The two blanks between "of" and "at" are the place of the caller's town, which this file
    // does not give.
    EXPECT_EQ(screen_row(24).substr(0, 30), "John Smith of  at 38400 BPS   ");
    vn_set_statusline(5);
    EXPECT_EQ(screen_row(24), std::string(80, ' '));
    // The alias is on the second status row; the credit before it stays blank because no line of
    // the file tells it.
    EXPECT_EQ(screen_row(25).substr(0, 46), "Netmail Credit :           Handle   : Countess");
    vn_set_statusline(2);
    EXPECT_EQ(screen_row(24).substr(0, 23), "Voice#:               L");
    vn_set_statusline(3);
    // Pages 3 and 6 have nothing from this file for their first row, so it has to be blank over
    // its whole width. Remains of the page shown before would fail the comparison.
    EXPECT_EQ(screen_row(24), std::string(80, ' '));
    vn_set_statusline(6);
    EXPECT_EQ(screen_row(24), std::string(80, ' '));
}
