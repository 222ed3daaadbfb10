// SFDOORS.DAT: the thirty-two lines read at start-up and written back at
// exit, with all fifteen kept slots at their own lines.
#include <cstring>
#include <functional>

#include "dropfile_test_util.h"

// clang-format off
static const std::vector<std::string> sfdoors_lines = {
    "42", "JOHN SMITH", "SECRET", "JOHN", "38400", "2", "120", "74100", "/sbbs/node1/", "TRUE",
    "50", "3", "9", "240", "73800", "0", "FALSE", "FALSE", "FALSE", "38400",
    "TRUE", "0", "0", "1", "4294967295", "0", "20725760", "7", "300", "900",
    "555-123-4567", "SPRINGFIELD, IL"};
// clang-format on

static std::string sfdoors(const std::map<int, std::string> &changes = {})
{
    // Keys in changes count file lines from 1, so {10, "FALSE"} replaces the first "TRUE" of the
    // list, which sits at index 9.
    return crlf_lines(sfdoors_lines, changes);
}

// Reads the unchanged sample and checks both halves of the result: figures and texts converted
// into vn_control, and the other lines kept as raw text in kit_state.storestr.
TEST(Sfdoors, Fields)
{
    // A start returns -1 when the drop file was accepted and 0 when it was refused, so nothing
    // below is worth checking after a failure here.
    ASSERT_EQ(start_on(dir_with("SFDOORS.DAT", sfdoors())), -1);
    const vn_control_t &c = vn_control;
    EXPECT_EQ(c.vn_info_type, 4);
    // The unary plus hands the macro a promoted copy of the value instead of a reference bound to
    // the field itself.
    EXPECT_EQ(+c.user_num, 42);
    // Names, passwords and locations are recapitalised word by word on reading: JOHN SMITH becomes
    // John Smith.
    EXPECT_STREQ(c.user_name, "John Smith");
    EXPECT_STREQ(c.user_password, "Secret");
    EXPECT_EQ(+c.baud, 38400u);
    EXPECT_EQ(c.port, 1);
    EXPECT_EQ(+c.user_timelimit, 120);
    EXPECT_NE(c.user_ansi, 0);
    EXPECT_EQ(+c.user_security, 50);
    EXPECT_EQ(+c.user_uploads, 3);
    EXPECT_EQ(+c.user_downloads, 9);
    EXPECT_EQ(c.sysop_next, 0);
    EXPECT_NE(c.user_error_free, 0);
    EXPECT_EQ(+c.user_todayk, 7);
    EXPECT_EQ(+c.user_upk, 300);
    EXPECT_EQ(+c.user_downk, 900);
    EXPECT_STREQ(c.user_homephone, "555-123-4567");
    EXPECT_STREQ(c.user_location, "Springfield, Il");
    const char *slots[15] = {"JOHN", "240", "73800",      "0", "FALSE",    "FALSE", "38400",       "0",
                             "0",    "1",   "4294967295", "0", "20725760", "74100", "/sbbs/node1/"};
    for (int slot = 0; slot < 15; slot++)
        EXPECT_STREQ(kit_state.storestr[slot], slots[slot]) << "slot " << slot;
}

// Each case changes one line of the sample, starts the kit on it and compares one field as text,
// so a single table can cover numbers, switches and strings.
TEST(Sfdoors, LineCases)
{
    using field = std::function<std::string()>;
    // The readers capture nothing and look at the global vn_control when called, so they must run
    // after the start that fills it. Switches are reduced to 0 or 1 because only zero or nonzero
    // matters.
    const field ansi = [] { return std::to_string(vn_control.user_ansi != 0); };
    const field next = [] { return std::to_string(vn_control.sysop_next != 0); };
    const field error_free = [] { return std::to_string(vn_control.user_error_free != 0); };
    const field baud = [] { return std::to_string(vn_control.baud); };
    const field port = [] { return std::to_string(vn_control.port); };
    const field name = [] { return std::string(vn_control.user_name); };
    const field password = [] { return std::string(vn_control.user_password); };
    const field phone = [] { return std::string(vn_control.user_homephone); };
    const field location = [] { return std::string(vn_control.user_location); };
    const field security = [] { return std::to_string(vn_control.user_security); };
    // The out-of-range port results fit a number first clamped to a 64-bit long, then cut to its
    // low byte, then lowered by one. The negative one clamps to a low byte of 0, giving -1; the
    // run of nines clamps to 0xFF, which is -1 as a signed byte, giving -2; 257 leaves 1, giving
    // 0. Text with no number, such as X or an empty line, gives port 0.
    struct Case {
        std::map<int, std::string> lines;
        field got;
        std::string want;
    } cases[] = {
        {{{10, "FALSE"}}, ansi, "0"},
        {{{10, "TRUE"}}, ansi, "1"},
        {{{10, "false"}}, ansi, "1"},  // the match is exact
        {{{10, "No"}}, ansi, "1"},
        {{{10, ""}}, ansi, "1"},
        {{{10, "FALSE "}}, ansi, "1"},
        {{{17, "TRUE"}}, next, "1"},
        {{{17, "FALS\xc8\xa8"}}, next, "1"},
        {{{21, "FALSE"}}, error_free, "0"},
        {{{5, "0"}}, baud, "0"},
        {{{5, "57600"}}, baud, "57600"},
        {{{6, "1"}}, port, "0"},
        {{{6, "2"}}, port, "1"},
        {{{6, " 4"}}, port, "3"},
        {{{6, "COM1"}}, port, "0"},
        {{{6, "COM3:"}}, port, "2"},
        {{{6, "X"}}, port, "0"},
        {{{6, ""}}, port, "0"},
        // Past what a long holds: the number's low byte, as in CHAIN.TXT.
        {{{6, "-9223372036854775809"}}, port, "-1"},
        {{{6, "99999999999999999999"}}, port, "-2"},
        {{{6, "257"}}, port, "0"},
        {{{2, std::string(40, 'N')}}, name, "N" + std::string(34, 'n')},
        {{{2, std::string(35, 'N')}}, name, "N" + std::string(34, 'n')},
        {{{2, "mary-ann o'neil"}}, name, "Mary-ann O'neil"},
        {{{3, "SeCrEt WORD"}}, password, "Secret Word"},
        {{{3, std::string(20, 'P')}}, password, "P" + std::string(14, 'p')},
        {{{31, "555-123-4567 x89"}}, phone, "555-123-4567"},
        {{{32, std::string(30, 'L')}}, location, "L" + std::string(24, 'l')},
        {{{11, "none"}}, security, "0"},
        {{{11, "65535"}}, security, "65535"},
    };
    for (const Case &c : cases) {
        std::string content = sfdoors(c.lines);
        // A failed start ends the whole test, since the reader would otherwise see values left by
        // an earlier case; a wrong value only records a failure and the loop goes on.
        ASSERT_EQ(start_timeless(dir_with("SFDOORS.DAT", content)), -1) << content;
        EXPECT_EQ(c.got(), c.want) << content;
    }
}

// Thirty-two lines are the minimum: one fewer or an empty file is refused with a message, while
// two extra lines at the end do no harm.
TEST(Sfdoors, FileLengths)
{
    // Drops just the location, the last line, to get the longest file that is still too short.
    std::vector<std::string> lines31(sfdoors_lines.begin(), sfdoors_lines.end() - 1);
    struct Case {
        std::string content;
        int rc;
    } cases[] = {
        {crlf_lines(lines31), 0},
        {"", 0},
        {sfdoors(), -1},
        {sfdoors() + "3600\r\nFALSE\r\n", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(start_on(dir_with("SFDOORS.DAT", c.content)), c.rc);
        if (c.rc == 0)
            EXPECT_EQ(fake.stdout_text, invalid_file_text);
        else
            EXPECT_STREQ(vn_control.user_location, "Springfield, Il");
    }
}

// Ends the run and returns the file as it then stands. The exit has to come first because that is
// when the file is rewritten. The result counts from 0, so file line n is at n - 1.
static std::vector<std::string> sfdoors_after_run(const std::string &dir)
{
    EXPECT_EQ(exit_door(), 10);
    return crlf_split(read_file(dir + "/SFDOORS.DAT"));
}

TEST(Sfdoors, WriteBackKeepsEveryLine)
{
    // These are all kept lines, so outer spaces, a 78-character text, backslashes, an empty line,
    // non-ASCII bytes and a negative number must come back byte for byte.
    std::map<int, std::string> odd = {{4, "  JOHN  "}, {8, std::string(78, '#')}, {9, "C:\\SFBBS\\"},
                                      {16, ""},        {19, "FALS\xc8\xa8"},      {27, "-1"}};
    std::string dir = dir_with("SFDOORS.DAT", sfdoors(odd));
    ASSERT_EQ(start_on(dir), -1);
    std::vector<std::string> expected = sfdoors_lines;
    for (const auto &[n, text] : odd)
        expected[n - 1] = text;
    // These three differ from the input because they are written from the recapitalised fields,
    // not from kept text.
    expected[1] = "John Smith";
    expected[2] = "Secret";
    expected[31] = "Springfield, Il";
    EXPECT_EQ(sfdoors_after_run(dir), expected);
    // Writing back must leave no additional file in the directory.
    EXPECT_EQ(dir_names(dir), std::vector<std::string>{"SFDOORS.DAT"});

    // A second run over the written file must change nothing more: text already recapitalised
    // stays as it is.
    ASSERT_EQ(start_on(dir), -1);
    EXPECT_EQ(sfdoors_after_run(dir), expected);
}

TEST(Sfdoors, WriteBackChangedFigures)
{
    std::string dir = dir_with("SFDOORS.DAT", sfdoors({{5, "0"}, {10, "FALSE"}, {6, "1"}}));
    ASSERT_EQ(start_on(dir), -1);
    EXPECT_EQ(fake.line_open, 0);  // local: no line opened
    vn_control.vn_inactivity = 0;
    // The key only waits here; the vn_kernal pass below takes it and turns the switch on.
    fake_key(vn_control.key_sysopnext);
    vn_kernal();
    EXPECT_EQ(vn_control.sysop_next, 1);
    fake.ticks += 1093;
    vn_kernal();
    std::vector<std::string> written = sfdoors_after_run(dir);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(written[4], "0");
    EXPECT_EQ(written[5], "1");
    EXPECT_EQ(written[6], "119");
    EXPECT_EQ(written[9], "FALSE");
    EXPECT_EQ(written[16], "TRUE");
    EXPECT_EQ(written[20], "TRUE");

    // Read back, the port and the switches are the same.
    ASSERT_EQ(start_on(dir), -1);
    EXPECT_EQ(vn_control.port, 0);
    EXPECT_EQ(vn_control.user_ansi, 0);
    EXPECT_NE(vn_control.sysop_next, 0);
}

TEST(Sfdoors, WriteBackPort)
{
    for (const char *line6 : {"1", "2", "COM2", "8"}) {
        std::string dir = dir_with("SFDOORS.DAT", sfdoors({{6, line6}}));
        ASSERT_EQ(start_on(dir), -1);
        // Copied now because the second start below fills vn_control afresh.
        int8_t port = vn_control.port;
        std::vector<std::string> written = sfdoors_after_run(dir);
        ASSERT_EQ(written.size(), 32u);
        // The line is written as a plain number whatever its form was: COM2 is read as port 1 and
        // comes back as 2.
        EXPECT_EQ(written[5], std::to_string(port + 1)) << line6;
        ASSERT_EQ(start_on(dir), -1);
        EXPECT_EQ(vn_control.port, port) << line6;
    }
}

TEST(Sfdoors, FullFieldsAreWrittenWithinTheirWidth)
{
    std::string dir = dir_with("SFDOORS.DAT", sfdoors());
    ASSERT_EQ(start_on(dir), -1);
    // Filling each field to its last byte leaves no terminator inside it, so the writer has to
    // stop at the field's width and not run on into the next one.
    memset(vn_control.user_name, 'N', sizeof vn_control.user_name);
    memset(vn_control.user_password, 'P', sizeof vn_control.user_password);
    memset(vn_control.user_homephone, '5', sizeof vn_control.user_homephone);
    memset(vn_control.user_location, 'L', sizeof vn_control.user_location);
    std::vector<std::string> written = sfdoors_after_run(dir);
    ASSERT_EQ(written.size(), 32u);
    // These widths, 35, 15, 12 and 25, are the same ones that overlong lines are cut to on
    // reading.
    EXPECT_EQ(written[1], std::string(35, 'N'));
    EXPECT_EQ(written[2], std::string(15, 'P'));
    EXPECT_EQ(written[30], std::string(12, '5'));
    EXPECT_EQ(written[31], std::string(25, 'L'));
}

TEST(Sfdoors, ExitinfoBesideIsWrittenInstead)
{
    std::string dir = dir_with("SFDOORS.DAT", sfdoors());
    // With this second file present the start reports type 8 instead of 4, even though SFDOORS.DAT
    // is complete.
    write_file(dir + "/exitinfo.bbs", std::string(644, '\0'));
    ASSERT_EQ(start_timeless(dir), -1);
    EXPECT_EQ(vn_control.vn_info_type, 8);
    EXPECT_EQ(exit_door(), 10);
    // Any rewrite would show here, because the name would come back as John Smith instead of JOHN
    // SMITH.
    EXPECT_EQ(read_file(dir + "/SFDOORS.DAT"), sfdoors());
    EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"SFDOORS.DAT", "exitinfo.bbs"}));
}

TEST(Sfdoors, BbsFixtures)
{
    REQUIRE_BBS_FIXTURES();
    struct Case {
        const char *bbs;
        int num;
        const char *name, *password;
        uint32_t baud;
        int port, minutes, next;
    } cases[] = {
        {"synchronet", 42, "Johnny", "Secret", 38400, 0, 120, 0},
        {"icyboard", 41, "John Smith", "Secret", 57600, 0, 120, 1},  // "FALSȨ" is not FALSE
    };
    for (const Case &c : cases) {
        std::string dir = dir_with_fixtures(c.bbs, {"SFDOORS.DAT"});
        ASSERT_EQ(start_on(dir), -1) << c.bbs;
        const vn_control_t &v = vn_control;
        EXPECT_EQ(v.vn_info_type, 4) << c.bbs;
        EXPECT_EQ(+v.user_num, c.num) << c.bbs;
        EXPECT_STREQ(v.user_name, c.name) << c.bbs;
        EXPECT_STREQ(v.user_password, c.password) << c.bbs;
        EXPECT_EQ(+v.baud, c.baud) << c.bbs;
        EXPECT_EQ(v.port, c.port) << c.bbs;
        EXPECT_EQ(+v.user_timelimit, c.minutes) << c.bbs;
        EXPECT_EQ(v.sysop_next != 0, c.next != 0) << c.bbs;
        EXPECT_STREQ(v.user_homephone, "555-123-4567") << c.bbs;
        // Taken from the fixture itself, since the copy in the working directory is rewritten at
        // exit.
        std::vector<std::string> before = text_lines(read_file(bbs_fixture(c.bbs, "SFDOORS.DAT")));
        EXPECT_EQ(exit_door(), 10);
        std::vector<std::string> after = crlf_split(read_file(dir + "/SFDOORS.DAT"));
        ASSERT_EQ(after.size(), 32u) << c.bbs;
        // These are the file lines behind the fifteen kept slots. The rest are left out because
        // they are written from fields that may have been converted, such as the recapitalised
        // name.
        for (int line : {4, 8, 9, 14, 15, 16, 18, 19, 20, 22, 23, 24, 25, 26, 27})
            EXPECT_EQ(after[line - 1], before[line - 1]) << c.bbs << " line " << line;
    }
}
