// DORINFOx.DEF: the twelve lines read at start-up, the node in the name,
// and the exit that writes nothing back.
#include <functional>

#include "dropfile_test_util.h"

static const std::vector<std::string> dorinfo_lines = {
    "TEST BBS", "JANE", "SYSOP", "COM2", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH", "SPRINGFIELD, IL", "1", "50", "120"};

// The keys of changes are line numbers counted from 1, as in the file, not vector indexes: {6,
// "five"} puts "five" where "0" stood. Lines without an entry keep their default, so a case spells
// out just what it varies.
static std::string dorinfo(const std::map<int, std::string> &changes = {})
{
    return crlf_lines(dorinfo_lines, changes);
}

TEST(Dorinfo, Fields)
{
    // -1 means that start-up returned normally; a start that ends in a critical error gives its
    // exit code, 0, instead.
    ASSERT_EQ(start_on(dir_with("DORINFO1.DEF", dorinfo())), -1);
    const vn_control_t &c = vn_control;
    EXPECT_EQ(c.vn_info_type, 0);
    EXPECT_EQ(c.vn_extended_info, 0);
    EXPECT_STREQ(c.system_name, "Test Bbs");
    EXPECT_STREQ(c.sysop_name, "Jane Sysop");
    // Ports count from 0, so COM2 is 1; COM0, a local call, becomes -1.
    EXPECT_EQ(c.port, 1);
    EXPECT_EQ(+c.baud, 38400u);
    EXPECT_STREQ(kit_state.storestr[1], "0");
    EXPECT_STREQ(c.user_name, "John Smith");
    EXPECT_STREQ(c.user_location, "Springfield, Il");
    EXPECT_EQ(c.user_ansi, 1);
    EXPECT_EQ(c.user_avatar, 0);
    EXPECT_EQ(+c.user_security, 50);
    EXPECT_EQ(+c.user_timelimit, 120);
    // None of the twelve lines carries a password, so the field has to come out empty.
    EXPECT_STREQ(c.user_password, "");
    EXPECT_EQ(fake.line_open, 1);
}

// Every case starts afresh on a file that differs from the default in the lines it names, then
// compares one field as text, so that names and numbers share a table.
TEST(Dorinfo, LineCases)
{
    using field = std::function<std::string()>;
    // These functions read the global vn_control when called, not when the table is built, so a
    // case can be set up before its start-up has run.
    const field sysop = [] { return std::string(vn_control.sysop_name); };
    const field user = [] { return std::string(vn_control.user_name); };
    const field system = [] { return std::string(vn_control.system_name); };
    const field location = [] { return std::string(vn_control.user_location); };
    const field port = [] { return std::to_string(vn_control.port); };
    const field baud = [] { return std::to_string(vn_control.baud); };
    const field ansi = [] {
        return std::to_string(vn_control.user_ansi) + "/" + std::to_string(vn_control.user_avatar);
    };
    const field security = [] { return std::to_string(vn_control.user_security); };
    const field minutes = [] { return std::to_string(vn_control.user_timelimit); };
    // Both are longer than the room for a name. Of 25 letters, 17 survive in either half of the
    // user's name; the sysop's halves keep 19 each, which with the blank makes 39, the same length
    // the system name is cut to.
    const std::string a25(25, 'a'), x50(50, 'x');
    struct Case {
        std::map<int, std::string> lines;
        field got;
        std::string want;
    } cases[] = {
        {{{2, "JOHN"}, {3, "DOE"}}, sysop, "John Doe"},
        {{{2, "JOHN"}, {3, ""}}, sysop, "John "},
        {{{2, "Jane Sysop"}, {3, ""}}, sysop, "Jane Sysop "},
        {{{2, std::string(30, 'S')}, {3, std::string(30, 'T')}},
         sysop,
         "S" + std::string(18, 's') + " T" + std::string(18, 't')},
        {{{7, a25}}, user, "A" + std::string(16, 'a') + " Smith"},
        {{{8, a25}}, user, "John A" + std::string(16, 'a')},
        {{{1, x50}}, system, "X" + std::string(38, 'x')},
        {{{9, std::string(30, 'L')}}, location, "L" + std::string(24, 'l')},
        {{{4, "COM1"}}, port, "0"},
        {{{4, "COM2"}}, port, "1"},
        {{{4, "COM5:"}}, port, "4"},
        {{{4, "1"}}, port, "0"},  // bare number, as some BBSes write it
        {{{4, "2"}}, port, "1"},
        {{{4, ""}}, port, "0"},
        {{{4, "X"}}, port, "0"},
        {{{4, "COM0"}, {5, "0 BAUD-R,N,8,1"}}, port, "-1"},
        {{{4, "COM0"}, {5, "0 BAUD-R,N,8,1"}}, baud, "0"},
        {{{4, "COM0"}, {5, "2400"}}, baud, "2400"},  // no speed forced for COM0
        {{{5, "57600"}}, baud, "57600"},
        {{{5, "115200 BAUD,N,8,1"}}, baud, "115200"},
        {{{10, "0"}}, ansi, "0/0"},
        {{{10, "1"}}, ansi, "1/0"},
        {{{10, "2"}}, ansi, "1/0"},
        {{{10, "00"}}, ansi, "0/0"},
        {{{10, "GR"}}, ansi, "1/0"},
        {{{10, ""}}, ansi, "1/0"},
        {{{11, "none"}}, security, "0"},
        {{{11, "-1"}}, security, "65535"},
        {{{11, "70000"}}, security, "4464"},  // low 16 bits
        {{{11, " +20"}}, security, "20"},
        {{{12, "45"}}, minutes, "45"},
        {{{12, "none"}}, minutes, "0"},
        {{{12, ""}}, minutes, "0"},
        {{{12, "32767"}}, minutes, "32767"},
        {{{12, "32768"}}, minutes, "32767"},  // "unlimited", as BBSes write it
        {{{12, "65535"}}, minutes, "32767"},
        {{{12, "99999"}}, minutes, "32767"},
        {{{12, "-5"}}, minutes, "-5"},
        {{{12, "-40000"}}, minutes, "-32768"},
    };
    for (const Case &c : cases) {
        std::string content = dorinfo(c.lines);
        // Some cases leave 0 minutes or fewer, and start-up still has to return -1 for them, or
        // the field could not be compared.
        ASSERT_EQ(start_timeless(dir_with("DORINFO1.DEF", content)), -1) << content;
        EXPECT_EQ(c.got(), c.want) << content;
    }
}

TEST(Dorinfo, NodeNamesTheFile)
{
    // The x in the name is a digit for nodes 1 to 9 and a letter of either case from 10 on: b is
    // 10 + 1 = 11 and z is 10 + 25 = 35.
    struct Case {
        int node;                        // vn_rbbs_node as the door set it, 0 unset
        std::vector<std::string> files;  // each names itself on its line 6
        const char *read;                // the one read; null: none was a candidate
        int node_after;
    } cases[] = {
        {2, {"DORINFO2.DEF"}, "DORINFO2.DEF", 2},
        {2, {"dorinfo2.def"}, "dorinfo2.def", 2},
        {9, {"DORINFO9.DEF"}, "DORINFO9.DEF", 9},
        {0, {"DORINFO1.DEF"}, "DORINFO1.DEF", 1},                  // unset is node 1
        {12, {"DORINFO1.DEF"}, "DORINFO1.DEF", 1},                 // out of range is node 1
        {3, {"DORINFO1.DEF", "DORINFO3.DEF"}, "DORINFO3.DEF", 3},  // the node's own first
        {0, {"DORINFO1.DEF", "DORINFO3.DEF"}, "DORINFO1.DEF", 1},
        // The node's own absent and the node unset: the one DORINFOx.DEF
        // there is the call's, and the call is on its node.
        {0, {"DORINFO2.DEF"}, "DORINFO2.DEF", 2},
        {0, {"dorinfob.def"}, "dorinfob.def", 11},
        {0, {"DORINFOz.DEF"}, "DORINFOz.DEF", 35},
        {0, {"DORINFO0.DEF", "DORINFO4.DEF"}, "DORINFO4.DEF", 4},  // only an x naming a node counts
        // The door set its node, or more than one node's file: none is.
        {1, {"DORINFO2.DEF"}, nullptr, 1},
        {2, {"DORINFO1.DEF"}, nullptr, 2},
        {0, {"DORINFO7.DEF", "DORINFO3.DEF", "DORINFOB.DEF"}, nullptr, 1},
        {0, {"dorinfob.def", "DORINFOA.DEF"}, nullptr, 1},
        // No x that names a node.
        {0, {"DORINFO.DEF"}, nullptr, 1},
        {0, {"DORINFO0.DEF"}, nullptr, 1},
        {0, {"DORINFO-.DEF"}, nullptr, 1},
        {0, {"DORINFO12.DEF", "DORINFO1.DEFX", "XDORINFO1.DEF"}, nullptr, 1},
    };
    for (const Case &c : cases) {
        // A new directory for each case matters here, since a DORINFOx.DEF left from the case
        // before would count as another candidate.
        std::string dir = temp_dir();
        for (const std::string &name : c.files)
            write_file(dir + "/" + name, dorinfo({{6, name}}));
        SCOPED_TRACE(c.files[0] + ", node " + std::to_string(c.node));
        int rc = start_timeless(dir, c.node);
        if (c.read) {
            ASSERT_EQ(rc, -1);
            EXPECT_STREQ(kit_state.storestr[1], c.read);
            EXPECT_STREQ(vn_control.user_name, "John Smith");
            EXPECT_EQ(+vn_control.vn_node, c.node_after);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(fake.stdout_text, "Critical Error [Silvermoth]: Door information file missing.\n\n");
            // The log names the files of other nodes that were not taken.
            for (const std::string &name : c.files) {
                // DORINFOx.DEF has 7 + 1 + 4 = 12 characters with x at index 7. The length rules
                // out names such as DORINFO12.DEF, with 13, and kit_dorinfo_node rules out an x
                // like 0 or - that stands for no node.
                if (name.size() == 12 && kit_dorinfo_node(name[7])) {
                    EXPECT_NE(fake.log.find(name), std::string::npos) << fake.log;
                }
            }
        }
        // Checked after a failed start too: an unset node has become 1 by then, and a node the
        // door set is unchanged.
        EXPECT_EQ(+vn_control.vn_rbbs_node, c.node_after);
    }
}

TEST(Dorinfo, OnlyOrdinaryFilesStandForTheNode)
{
    std::string dir = temp_dir();
    // The directory and the link to nowhere both bear a node's name. If either counted, there
    // would be more than one candidate for the unset node, and start-up would end with the
    // missing-file error instead of taking DORINFO5.DEF.
    ASSERT_EQ(mkdir((dir + "/DORINFO2.DEF").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/DORINFO3.DEF").c_str()), 0);
    write_file(dir + "/DORINFO5.DEF", dorinfo({{6, "five"}}));
    ASSERT_EQ(start_timeless(dir, 0), -1);
    EXPECT_STREQ(kit_state.storestr[1], "five");
    EXPECT_EQ(+vn_control.vn_rbbs_node, 5);
}

TEST(Dorinfo, StatusLineShowsTheNode)
{
    for (int node : {1, 2, 9, 10, 35}) {
        SCOPED_TRACE(node);
        char name[] = "DORINFO?.DEF";
        // Node 10 gives A and node 35 gives 'A' + 25, which is Z. The node passed to
        // start_timeless is 0, so the number on the status line can come from the file name alone.
        name[7] = static_cast<char>(node < 10 ? '0' + node : 'A' + node - 10);
        ASSERT_EQ(start_timeless(dir_with(name, dorinfo()), 0), -1);
        std::string row = screen_row(24);
        // The text fills the last 11 columns: "[Node: 9]" is 9 characters and two blanks, "[Node:
        // 10]" is 10 and one blank. The blanks are compared as well, so the row must end exactly
        // at column 80.
        EXPECT_EQ(row.substr(69), "[Node: " + std::to_string(node) + "]" + (node < 10 ? "  " : " "));
        EXPECT_EQ(row.size(), 80u);
    }
}

TEST(Dorinfo, LongLineSixShiftsTheCaller)
{
    struct Case {
        std::string line6, slot, user, location;
    } cases[] = {
        {std::string(78, 'k'), std::string(78, 'k'), "John Smith", "Springfield, Il"},
        // 79 characters: the line end alone is line 7.
        {std::string(79, 'k'), std::string(79, 'k'), " John", "Smith"},
        {std::string(79, 'k') + "REST", std::string(79, 'k'), "Rest John", "Smith"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(start_on(dir_with("DORINFO1.DEF", dorinfo({{6, c.line6}}))), -1);
        EXPECT_EQ(kit_state.storestr[1], c.slot);
        EXPECT_STREQ(vn_control.user_name, c.user.c_str());
        EXPECT_STREQ(vn_control.user_location, c.location.c_str());
    }
}

TEST(Dorinfo, FileLengths)
{
    std::string full = dorinfo();
    std::string eleven = full.substr(0, full.rfind("120\r\n"));
    std::string no_last_end = full.substr(0, full.size() - 2);
    struct Case {
        std::string content;
        int rc;
    } cases[] = {
        {eleven, 0},
        {"", 0},
        {"\x1a" + full, 0},
        {no_last_end, -1},
        {full + "-1\r\nmore\r\n", -1},
        {full.substr(0, 40) + "\x1a" + full.substr(40), 0},
    };
    for (const Case &c : cases) {
        int rc = start_on(dir_with("DORINFO1.DEF", c.content));
        EXPECT_EQ(rc, c.rc) << c.content;
        if (c.rc == 0)
            EXPECT_EQ(fake.stdout_text, invalid_file_text);
        else
            EXPECT_EQ(+vn_control.user_timelimit, 120);
    }
}

TEST(Dorinfo, ExitWritesNothing)
{
    std::string content = dorinfo();
    std::string dir = dir_with("DORINFO1.DEF", content);
    ASSERT_EQ(start_on(dir), -1);
    // The time is changed first so that a write-back would show in the file; the directory listing
    // then catches a file written under another name.
    vn_control.user_timelimit = 3;
    EXPECT_EQ(exit_door(), 10);
    EXPECT_EQ(dir_names(dir), std::vector<std::string>{"DORINFO1.DEF"});
    EXPECT_EQ(read_file(dir + "/DORINFO1.DEF"), content);
}

TEST(Dorinfo, BbsFixtures)
{
    REQUIRE_BBS_FIXTURES();
    // The expected values are what the reader makes of each file, oddities included: a name such
    // as "Johnny " keeps the joining blank when its second half is empty.
    struct Case {
        const char *bbs, *file;
        const char *system, *sysop, *user;
        int port;
        uint32_t baud;
        int ansi, security, minutes;
    } cases[] = {
        {"synchronet", "DORINFO1.DEF", "Test Bbs", "Jane Sysop", "Johnny ", 0, 38400, 1, 50, 120},
        {"wwiv", "dorinfo1.def", "Test Bbs", "Jane Sysop ", "Johnny ", 0, 38400, 1, 50, 119},
        {"enigma", "DORINFO1.DEF", "Test Bbs", "Jane Jane", "Johnny Johnny", 0, 57600, 1, 30, 546},
        {"mystic", "DORINFO1.DEF", "Test Bbs", "Jane Sysop", "Johnny ", 0, 38400, 1, 50, 120},
        {"maximusng", "Dorinfo1.Def", "Test Bbs", "Jane Sysop", "Johnny ", 4, 57600, 1, 50, 120},
        {"magicka", "dorinfo1.def", "Test Bbs", "Jane Sysop", "John Smith", 0, 38400, 1, 50, 120},
        // An extra empty line 6 puts everything after it a line late.
        {"icyboard", "DORINFO1.DEF", "Test Bbs", "Sysop ", "0 John", 0, 57600, 1, 0, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(start_timeless(dir_with_fixtures(c.bbs, {c.file})), -1) << c.bbs;
        const vn_control_t &v = vn_control;
        EXPECT_EQ(v.vn_info_type, 0) << c.bbs;
        EXPECT_STREQ(v.system_name, c.system) << c.bbs;
        EXPECT_STREQ(v.sysop_name, c.sysop) << c.bbs;
        EXPECT_STREQ(v.user_name, c.user) << c.bbs;
        EXPECT_EQ(v.port, c.port) << c.bbs;
        EXPECT_EQ(+v.baud, c.baud) << c.bbs;
        EXPECT_EQ(v.user_ansi, c.ansi) << c.bbs;
        EXPECT_EQ(+v.user_security, c.security) << c.bbs;
        EXPECT_EQ(+v.user_timelimit, c.minutes) << c.bbs;
    }
}

// Files no BBS wrote: each reader ends by its rules, the invalid-file
// message or a complete read, and nothing is read or written out of bounds.
TEST(DropFiles, BadInputEndsByTheRules)
{
    std::string all_bytes;
    for (int b = 0; b < 256; b++)
        all_bytes += static_cast<char>(b);
    // The NULs are built with a count because a string literal would end at the first of them.
    // Each line thus reads as empty text, yet still counts as a line.
    std::string nul_lines;
    for (int i = 0; i < 40; i++)
        nul_lines += std::string(3, '\0') + "\n";
    // What decides completeness is whether the reader gets all its lines. A line too long for its
    // room carries on as the next, so 10000 digits make enough lines for these four formats, while
    // the 82 characters of the CR case do not.
    struct Input {
        const char *what;
        std::string content;
        int complete;
    } inputs[] = {
        {"CR only", std::string(40, 'A') + std::string(40, '\r') + "B\r", 0},
        {"every byte once", all_bytes, 0},  // Ctrl-Z at 26 ends it on line 2
        {"one line of 10000", std::string(10000, '7'), 1},
        {"NUL lines", nul_lines, 1},
        {"LF only", std::string(40, '\n'), 1},
    };
    // The file name selects the reader, so the same inputs run through four formats.
    for (const char *name : {"DORINFO1.DEF", "CHAIN.TXT", "SFDOORS.DAT", "CALLINFO.BBS"}) {
        for (const Input &in : inputs) {
            int rc = start_timeless(dir_with(name, in.content));
            EXPECT_EQ(rc, in.complete ? -1 : 0) << name << ": " << in.what;
            // A complete read of such input has to survive the exit as well, which then works with
            // whatever the fields were filled with.
            if (!in.complete)
                EXPECT_EQ(fake.stdout_text, invalid_file_text) << name << ": " << in.what;
            else
                EXPECT_EQ(exit_door(), 10) << name << ": " << in.what;
        }
    }
}
