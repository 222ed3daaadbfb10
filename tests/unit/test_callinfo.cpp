// CALLINFO.BBS: the ten values taken from the first thirty-one lines, and
// the exit that writes nothing back.
#include <functional>

#include "dropfile_test_util.h"

// clang-format off
static const std::vector<std::string> callinfo_lines = {
    "JOHN SMITH", "6", "SPRINGFIELD, IL", "50", "120", "COLOR", "SECRET", "42", "7200", "20:35",
    "20:35 12/21/26", "", "0", "4294967295", "0", "20240", "555-123-4567", "12/20/26 21:15", "NOVICE",
    "All", "12/20/26", "17", "24", "0", "3", "9", "8", "REMOTE", "COM2", "01/15/70", "38400"};
// clang-format on

static std::string callinfo(const std::map<int, std::string> &changes = {})
{
    // Keys are line numbers counted from 1, so {6, "MONO"} replaces "COLOR"; a number past 31
    // throws from at() rather than making the file longer.
    return crlf_lines(callinfo_lines, changes);
}

TEST(Callinfo, Fields)
{
    // -1 means that start-up went on; an errorlevel here would leave the fields below without
    // meaning, hence ASSERT.
    ASSERT_EQ(start_on(dir_with("CALLINFO.BBS", callinfo())), -1);
    const vn_control_t &c = vn_control;
    EXPECT_EQ(c.vn_info_type, 5);
    // Names, places and passwords are stored with each word capitalised and the rest in lower
    // case, whatever the file has.
    EXPECT_STREQ(c.user_name, "John Smith");
    EXPECT_STREQ(c.user_location, "Springfield, Il");
    EXPECT_EQ(+c.user_security, 50);
    EXPECT_EQ(+c.user_timelimit, 120);
    EXPECT_EQ(c.user_ansi, 1);
    EXPECT_EQ(c.user_avatar, 0);
    EXPECT_STREQ(c.user_password, "Secret");
    EXPECT_STREQ(c.user_homephone, "555-123-4567");
    EXPECT_EQ(+c.user_screen_length, 24);
    EXPECT_EQ(c.port, 1);
    EXPECT_EQ(+c.baud, 38400u);
    EXPECT_EQ(fake.line_open, 1);
    // Nothing else is taken.
    EXPECT_STREQ(c.user_lastdate, "");
    EXPECT_EQ(+c.user_num, 0);
    EXPECT_STREQ(c.user_dataphone, "");
}

// Each case changes a few lines of the good file, starts the kit afresh and compares one field as
// text.
TEST(Callinfo, LineCases)
{
    using field = std::function<std::string()>;
    // Case matters: "M" and "MONO" turn colour off, while "mono" and an empty line leave it on.
    const field ansi = [] { return std::to_string(vn_control.user_ansi); };
    // The getters capture nothing and read vn_control when called, so one getter serves many
    // cases.
    const field port = [] { return std::to_string(vn_control.port); };
    const field baud = [] { return std::to_string(vn_control.baud); };
    // Text that is no number gives 23 lines, not 0.
    const field length = [] { return std::to_string(vn_control.user_screen_length); };
    // Forty letters come back as 35, one capital and 34 small: the name is cut there.
    const field name = [] { return std::string(vn_control.user_name); };
    const field password = [] { return std::string(vn_control.user_password); };
    // The value ends up in 16 unsigned bits: "-1" wraps to 65535, and "none" gives 0.
    const field security = [] { return std::to_string(vn_control.user_security); };
    // Digits count up to the first other character, so "45 minutes" is 45.
    const field minutes = [] { return std::to_string(vn_control.user_timelimit); };
    struct Case {
        std::map<int, std::string> lines;
        field got;
        std::string want;
    } cases[] = {
        {{{6, "MONO"}}, ansi, "0"},
        {{{6, "M"}}, ansi, "0"},
        {{{6, "mono"}}, ansi, "1"},
        {{{6, "COLOR"}}, ansi, "1"},
        {{{6, ""}}, ansi, "1"},
        {{{29, "COM1"}}, port, "0"},
        {{{29, "COM2"}}, port, "1"},
        {{{29, "COM4:"}}, port, "3"},
        {{{29, "1"}}, port, "0"},  // a bare number, as some BBSes write it
        {{{29, "3"}}, port, "2"},
        {{{29, ""}}, port, "0"},
        {{{29, "X"}}, port, "0"},
        {{{31, "0"}}, baud, "0"},
        {{{31, "2400"}}, baud, "2400"},
        {{{31, "115200"}}, baud, "115200"},
        {{{31, "0"}, {29, "COM5"}}, port, "4"},  // the port is not tested for a local call
        {{{23, "x"}}, length, "23"},
        {{{23, "50"}}, length, "50"},
        {{{1, "JOHN Q PUBLIC"}}, name, "John Q Public"},
        {{{1, std::string(40, 'N')}}, name, "N" + std::string(34, 'n')},
        {{{7, "sEcReT"}}, password, "Secret"},
        {{{7, "secret word"}}, password, "Secret Word"},
        {{{4, "none"}}, security, "0"},
        {{{4, "-1"}}, security, "65535"},
        {{{5, "45 minutes"}}, minutes, "45"},
    };
    for (const Case &c : cases) {
        std::string content = callinfo(c.lines);
        ASSERT_EQ(start_timeless(dir_with("CALLINFO.BBS", content)), -1) << content;
        EXPECT_EQ(c.got(), c.want) << content;
    }
}

TEST(Callinfo, FileLengths)
{
    // One line short of the thirty-one needed; the baud rate's line is the one missing.
    std::vector<std::string> lines30(callinfo_lines.begin(), callinfo_lines.end() - 1);
    struct Case {
        std::string content;
        // 0 is the errorlevel of a door that refused the file, not a success; -1 means that it
        // started.
        int rc;
    } cases[] = {
        {crlf_lines(lines30), 0},
        {"", 0},
        {callinfo(), -1},
        {callinfo() + "FALSE\r\nNormal Connection\r\n\x1a", -1},
        {callinfo().substr(0, callinfo().size() - 2), -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(start_on(dir_with("CALLINFO.BBS", c.content)), c.rc);
        if (c.rc == 0)
            EXPECT_EQ(fake.stdout_text, invalid_file_text);
        else
            EXPECT_EQ(+vn_control.baud, 38400u);
    }
}

TEST(Callinfo, ExitWritesNothing)
{
    // The lower-case name must be found too, and must keep its spelling after the exit.
    std::string dir = dir_with("callinfo.bbs", callinfo());
    ASSERT_EQ(start_on(dir), -1);
    // Gives the exit a value that differs from the file's 120, so that a write-back would change
    // the content compared below.
    vn_control.user_timelimit = 7;
    EXPECT_EQ(exit_door(), 10);
    // Catches a second file made beside the first, which comparing the content alone would miss.
    EXPECT_EQ(dir_names(dir), std::vector<std::string>{"callinfo.bbs"});
    EXPECT_EQ(read_file(dir + "/callinfo.bbs"), callinfo());
}

TEST(Callinfo, BbsFixtures)
{
    REQUIRE_BBS_FIXTURES();
    struct Case {
        const char *bbs, *file;
        const char *name, *password;
        // Counted from 0. For "TRUE" the fourth character is taken as the digit, as in "COM2": 'E'
        // - '1' is 69 - 49 = 20.
        int port;
        uint32_t baud;
        int minutes, length;
    } cases[] = {
        {"synchronet", "CALLINFO.BBS", "Johnny", "Secret", 0, 38400, 120, 24},
        {"wwiv", "callinfo.bbs", "John Smith", "X", 0, 38400, 119, 24},
        // Four lines short: line 29 reads TRUE and line 31 a 1.
        {"icyboard", "CALLINFO.BBS", "John Smith", "Secret", 'E' - '1', 1, 120, 9},
    };
    for (const Case &c : cases) {
        // The door runs on copies in a fresh directory, so the fixtures themselves stay as they
        // are.
        ASSERT_EQ(start_on(dir_with_fixtures(c.bbs, {c.file})), -1) << c.bbs;
        const vn_control_t &v = vn_control;
        EXPECT_EQ(v.vn_info_type, 5) << c.bbs;
        EXPECT_STREQ(v.user_name, c.name) << c.bbs;
        EXPECT_STREQ(v.user_password, c.password) << c.bbs;
        EXPECT_EQ(v.port, c.port) << c.bbs;
        EXPECT_EQ(+v.baud, c.baud) << c.bbs;
        EXPECT_EQ(+v.user_timelimit, c.minutes) << c.bbs;
        EXPECT_EQ(+v.user_screen_length, c.length) << c.bbs;
        // Security 50 and colour are common to all three fixtures, so they have no column in the
        // table.
        EXPECT_EQ(+v.user_security, 50) << c.bbs;
        EXPECT_EQ(v.user_ansi, 1) << c.bbs;
    }
}
