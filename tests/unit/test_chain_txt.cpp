// CHAIN.TXT: the thirty lines read at start-up and written back at exit,
// kept lines at their own places, and EXITINFO.BBS taking over the write.
#include <cstring>
#include <functional>

#include "dropfile_test_util.h"

// clang-format off
static const std::vector<std::string> chain_lines = {
    "42", "JOHNNY", "JOHN SMITH", "", "56", "M", "20725760", "12/20/26", "80", "24",
    "50", "0", "1", "1", "1", "7200", "/sbbs/node1/", "/sbbs/data/", "node.log", "38400",
    "2", "Test BBS", "SECRET", "73800", "300", "300", "3", "900", "9", "8N1"};
// clang-format on

static std::string chain(const std::map<int, std::string> &changes = {})
{
    // Changes are keyed by line number counted from 1, so {{20, "KB"}} replaces the 38400 and
    // leaves the other twenty-nine lines alone. Code that indexes chain_lines or a split file
    // directly has to subtract 1.
    return crlf_lines(chain_lines, changes);
}

// Checks the sample line by line after one start. A result of -1 means the drop file was taken; a
// refused file gives 0, as FileLengths shows.
TEST(ChainTxt, Fields)
{
    ASSERT_EQ(start_on(dir_with("CHAIN.TXT", chain())), -1);
    const vn_control_t &c = vn_control;
    EXPECT_EQ(c.vn_info_type, 3);
    // The unary plus hands the macro a promoted copy of the field instead of a reference to it, so
    // a byte-wide field is also printed as a number.
    EXPECT_EQ(+c.user_num, 42);
    // Names are stored with a capital at the start of each blank-separated word and small letters
    // after it, so JOHNNY becomes Johnny. The password goes the same way.
    EXPECT_STREQ(c.user_handle, "Johnny");
    EXPECT_STREQ(c.user_name, "John Smith");
    EXPECT_STREQ(c.user_callsign, "");
    EXPECT_EQ(c.user_sex, 'M');
    EXPECT_STREQ(c.user_lastdate, "12/20/26");
    EXPECT_EQ(c.user_screenwidth, 80);
    EXPECT_EQ(+c.user_screen_length, 24);
    EXPECT_EQ(+c.user_security, 50);
    EXPECT_EQ(+kit_state.is_sysop, 0);
    EXPECT_EQ(+kit_state.is_cosys, 1);
    EXPECT_EQ(c.user_ansi, 1);
    EXPECT_EQ(+c.user_timelimit, 120);
    EXPECT_EQ(+c.baud, 38400u);
    EXPECT_EQ(c.port, 1);
    EXPECT_STREQ(c.user_password, "Secret");
    // Kept lines, by slot.
    const char *slots[13] = {"56",  "20725760", "73800", "/sbbs/node1/", "/sbbs/data/", "node.log", "Test BBS",
                             "300", "300",      "3",     "900",          "9",           "8N1"};
    for (int slot = 0; slot < 13; slot++)
        EXPECT_STREQ(kit_state.storestr[slot], slots[slot]) << "slot " << slot;
    // Thirteen lines are kept, so the slot after them must stay empty.
    EXPECT_STREQ(kit_state.storestr[13], "");
}

TEST(ChainTxt, LineCases)
{
    using field = std::function<std::string()>;
    // The getters capture nothing and read vn_control when they are called, that is, after the
    // start of the case at hand. They return strings so that one table can hold numbers and texts
    // alike.
    const field baud = [] { return std::to_string(vn_control.baud); };
    const field port = [] { return std::to_string(vn_control.port); };
    const field minutes = [] { return std::to_string(vn_control.user_timelimit); };
    const field handle = [] { return std::string(vn_control.user_handle); };
    // Sex is compared as a character code: "Female" gives its first letter, 70, and an empty line
    // gives 0.
    const field sex = [] { return std::to_string(vn_control.user_sex); };
    const field date = [] { return std::string(vn_control.user_lastdate); };
    const field width = [] { return std::to_string(vn_control.user_screenwidth); };
    const field length = [] { return std::to_string(vn_control.user_screen_length); };
    const field ansi = [] { return std::to_string(vn_control.user_ansi); };
    const field callsign = [] { return std::string(vn_control.user_callsign); };
    const field password = [] { return std::string(vn_control.user_password); };
    // The lines to change, the one field to look at, and its expected value as text.
    struct Case {
        std::map<int, std::string> lines;
        field got;
        std::string want;
    } cases[] = {
        {{{20, "KB"}}, baud, "0"},
        {{{20, "38400"}}, baud, "38400"},
        {{{20, "115200"}}, baud, "115200"},
        {{{20, "kb"}}, baud, "0"},  // no number: the start-up value stands
        {{{20, "KB "}}, baud, "0"},
        {{{21, "2"}}, port, "1"},
        {{{21, "1"}}, port, "0"},
        {{{21, "0"}}, port, "-1"},
        {{{21, "COM2"}}, port, "0"},  // no number: the port stands
        {{{21, "2"}, {20, "19200"}}, baud, "19200"},
        {{{16, "    600.00"}}, minutes, "10"},
        {{{16, "600"}}, minutes, "10"},
        {{{16, "59"}}, minutes, "0"},
        {{{16, "-90"}}, minutes, "-1"},      // toward zero, and below 0 kept
        {{{16, "86400"}}, minutes, "1440"},  // past 16-bit seconds
        // "Unlimited": more minutes than the field holds is the most it holds.
        {{{16, "1966020"}}, minutes, "32767"},
        {{{16, "1966080"}}, minutes, "32767"},
        {{{16, "5999940.00"}}, minutes, "32767"},
        {{{16, "99999999999999999999"}}, minutes, "32767"},
        {{{16, "abc"}}, minutes, "0"},
        {{{2, "JOHN SMITH"}}, handle, "John Smith"},
        {{{2, "mary-ann o'neil"}}, handle, "Mary-ann O'neil"},
        {{{6, ""}}, sex, "0"},
        {{{6, "Female"}}, sex, "70"},
        {{{8, "12/20/2026"}}, date, "12/20/20"},
        {{{8, "1/2/3"}}, date, "1/2/3"},
        {{{9, "132"}}, width, "132"},
        {{{9, "300"}}, width, "44"},     // one byte
        {{{10, "none"}}, length, "23"},  // the start-up default stands
        {{{10, "-1"}}, length, "65535"},
        {{{14, "0"}}, ansi, "0"},
        {{{14, "-1"}}, ansi, "255"},
        {{{4, "n0call"}}, callsign, "N0call"},
        {{{4, "W1AW/1234"}}, callsign, "W1aw/1234"},
        {{{23, "sEcReT wOrD"}}, password, "Secret Word"},
    };
    // Each case needs a start of its own, since got() reads the state left by the latest one.
    // Worked values: 1966020 / 60 is exactly 32767, and 1966080 / 60 would be 32768 and is held at
    // 32767; a width of 300 keeps its low byte, 300 - 256 = 44; a length of -1 reads back as
    // 65535.
    for (const Case &c : cases) {
        std::string content = chain(c.lines);
        ASSERT_EQ(start_timeless(dir_with("CHAIN.TXT", content)), -1) << content;
        EXPECT_EQ(c.got(), c.want) << content;
    }
}

TEST(ChainTxt, LongAliasShiftsLines)
{
    // 34 characters fill the alias; the rest of the line is line 3, and
    // every later line is taken one line late.
    std::string alias = std::string(34, 'A') + "REST";
    ASSERT_EQ(start_timeless(dir_with("CHAIN.TXT", chain({{2, alias}}))), -1);
    // The stored alias is 34 characters long, recased as one word: one capital and 33 small
    // letters.
    EXPECT_STREQ(vn_control.user_handle, ("A" + std::string(33, 'a')).c_str());
    EXPECT_STREQ(vn_control.user_name, "Rest");
    EXPECT_STREQ(vn_control.user_callsign, "John Smith");
    EXPECT_STREQ(kit_state.storestr[0], "");
    EXPECT_EQ(vn_control.user_sex, '5');

    // One character less is the other side of the limit: 33 characters leave room to take the line
    // end as well, so the name comes from its own line again.
    ASSERT_EQ(start_on(dir_with("CHAIN.TXT", chain({{2, std::string(33, 'B')}}))), -1);
    EXPECT_EQ(strlen(vn_control.user_handle), 33u);
    EXPECT_STREQ(vn_control.user_name, "John Smith");
}

TEST(ChainTxt, FileLengths)
{
    // All but the last line, which makes the file one line too short.
    std::vector<std::string> lines29(chain_lines.begin(), chain_lines.end() - 1);
    struct Case {
        std::string content;
        int rc;
    } cases[] = {
        {crlf_lines(lines29), 0},
        {"", 0},
        {chain(), -1},
        {chain() + "38400\r\n0\r\n", -1},
    };
    // Thirty lines are the least that is accepted and further lines are ignored. Finding 8N1 in
    // slot 12 proves that the last line was reached without a shift.
    for (const Case &c : cases) {
        EXPECT_EQ(start_on(dir_with("CHAIN.TXT", c.content)), c.rc);
        if (c.rc == 0)
            EXPECT_EQ(fake.stdout_text, invalid_file_text);
        else
            EXPECT_STREQ(kit_state.storestr[12], "8N1");
    }
}

// Ends the door and returns what the exit left in CHAIN.TXT. The caller must have started the kit
// on the same directory first, because the write happens inside exit_door.
static std::string chain_after_run(const std::string &dir)
{
    EXPECT_EQ(exit_door(), 10);
    return read_file(dir + "/CHAIN.TXT");
}

TEST(ChainTxt, WriteBackKeepsEveryLine)
{
    // Odd but legal kept lines: blanks, punctuation, 78 characters.
    std::map<int, std::string> odd = {
        {5, "  56  "}, {7, std::string(78, '#')}, {17, "C:\\WWIV\\GFILES\\"}, {19, "890519.LOG "},
        {24, ""},      {30, "8N1 trailing"}};
    std::string dir = dir_with("CHAIN.TXT", chain(odd));
    ASSERT_EQ(start_on(dir), -1);
    // The split is on CRLF, so the comparison below also covers the line ends of the written file.
    std::vector<std::string> written = crlf_split(chain_after_run(dir));
    std::vector<std::string> expected = chain_lines;
    for (const auto &[n, text] : odd)
        expected[n - 1] = text;
    // These lines are made anew from the fields, not from kept text, so they come back in the form
    // the fields have: recased names and password, and the time as four blanks and the seconds
    // with two decimals. The blanks are a fixed lead, not padding to a width: 86400 gets four as
    // well.
    expected[1] = "Johnny";
    expected[2] = "John Smith";
    expected[15] = "    7200.00";
    expected[22] = "Secret";
    EXPECT_EQ(written, expected);
    // The write must leave no second file beside CHAIN.TXT.
    EXPECT_EQ(dir_names(dir), std::vector<std::string>{"CHAIN.TXT"});

    // Read again, it is written the same.
    ASSERT_EQ(start_on(dir), -1);
    // What the exit writes must be valid input that means the same: "    7200.00" is read as 120
    // minutes and written as 7200.00 again.
    EXPECT_EQ(crlf_split(chain_after_run(dir)), expected);
}

TEST(ChainTxt, WriteBackChangedFigures)
{
    // Ten minutes left, a local caller, a remote flag that contradicts the KB, and an empty sex
    // line.
    std::string dir = dir_with("CHAIN.TXT", chain({{16, "    600.00"}, {20, "KB"}, {15, "1"}, {6, ""}}));
    ASSERT_EQ(start_on(dir), -1);
    EXPECT_EQ(+vn_control.baud, 0u);
    EXPECT_EQ(fake.line_open, 0);
    // Five minutes counted by the kernel, a lock-out and the more-time key.
    vn_control.vn_inactivity = 0;
    // 1093 ticks are just over a minute at 18.2 ticks a second (1092), so each pass of the kernel
    // sees one more full minute gone and ten minutes become five.
    for (int minute = 0; minute < 5; minute++) {
        fake.ticks += 1093;
        vn_kernal();
    }
    EXPECT_EQ(+vn_control.user_timelimit, 5);
    vn_control.user_security = 5;
    std::vector<std::string> written = crlf_split(chain_after_run(dir));
    ASSERT_EQ(written.size(), 30u);
    // A sex of 0 is written as an empty line again, not as a NUL byte.
    EXPECT_EQ(written[5], "");
    EXPECT_EQ(written[10], "5");
    // The remote flag follows the speed, not the 1 that was read: KB means a speed of 0 and so a
    // local caller.
    EXPECT_EQ(written[14], "0");
    // 5 minutes * 60 = 300 seconds.
    EXPECT_EQ(written[15], "    300.00");
    // The speed field holds 0, yet the line reads KB again, the file's word for a local caller.
    EXPECT_EQ(written[19], "KB");
    EXPECT_EQ(written[20], "2");

    ASSERT_EQ(start_on(dir), -1);
    // 1440 minutes are 86400 seconds, more than 16 bits hold, so the product has to be formed in a
    // wider type. The start after it checks the way back.
    vn_control.user_timelimit = 1440;
    written = crlf_split(chain_after_run(dir));
    EXPECT_EQ(written[15], "    86400.00");
    ASSERT_EQ(start_on(dir), -1);
    EXPECT_EQ(+vn_control.user_timelimit, 1440);
}

TEST(ChainTxt, WriteBackSpeedAndPort)
{
    struct Case {
        const char *speed, *com;
        const char *remote, *speed_out, *com_out;
    } cases[] = {
        {"38400", "2", "1", "38400", "2"},
        {"57600", "1", "1", "57600", "1"},
        {"KB", "0", "0", "KB", "0"},
        {"KB", "1", "0", "KB", "1"},
    };
    for (const Case &c : cases) {
        std::string dir = dir_with("CHAIN.TXT", chain({{20, c.speed}, {21, c.com}}));
        ASSERT_EQ(start_on(dir), -1);
        std::vector<std::string> written = crlf_split(chain_after_run(dir));
        ASSERT_EQ(written.size(), 30u);
        EXPECT_EQ(written[14], c.remote) << c.speed;
        EXPECT_EQ(written[19], c.speed_out) << c.speed;
        EXPECT_EQ(written[20], c.com_out) << c.speed;
    }
}

TEST(ChainTxt, FullFieldsAreWrittenWithinTheirWidth)
{
    std::string dir = dir_with("CHAIN.TXT", chain());
    ASSERT_EQ(start_on(dir), -1);
    // The door filled the fields to the last byte, no NUL left.
    memset(vn_control.user_handle, 'H', sizeof vn_control.user_handle);
    memset(vn_control.user_name, 'N', sizeof vn_control.user_name);
    memset(vn_control.user_lastdate, '9', sizeof vn_control.user_lastdate);
    std::vector<std::string> written = crlf_split(chain_after_run(dir));
    // With no NUL to stop at, the writer has to end each text at its own width, 35 for the names
    // and 8 for the date. Running on into the next field would show as a longer line.
    ASSERT_EQ(written.size(), 30u);
    EXPECT_EQ(written[1], std::string(35, 'H'));
    EXPECT_EQ(written[2], std::string(35, 'N'));
    EXPECT_EQ(written[7], std::string(8, '9'));
}

TEST(ChainTxt, ExitinfoBesideIsWrittenInstead)
{
    std::string dir = dir_with("CHAIN.TXT", chain());
    // A record of zero bytes is enough: its presence beside CHAIN.TXT changes the type from 3 to 1
    // and makes it the file that the exit writes.
    write_file(dir + "/EXITINFO.BBS", std::string(476, '\0'));
    ASSERT_EQ(start_timeless(dir), -1);
    EXPECT_EQ(vn_control.vn_info_type, 1);
    vn_control.user_timelimit = 33;
    EXPECT_EQ(exit_door(), 10);
    // CHAIN.TXT must stay the same byte for byte, even the 7200 that a write-back would have
    // turned into "    7200.00". The new time is at byte 435 of the record instead.
    EXPECT_EQ(read_file(dir + "/CHAIN.TXT"), chain());
    EXPECT_EQ(read_file(dir + "/EXITINFO.BBS")[435], 33);
}

TEST(ChainTxt, BbsFixtures)
{
    REQUIRE_BBS_FIXTURES();
    struct Case {
        const char *bbs, *file;
        int rc;
        int num;
        const char *handle, *name;
        int minutes;
        uint32_t baud;
        int port;
    } cases[] = {
        {"synchronet", "CHAIN.TXT", -1, 42, "Johnny", "John Smith", 120, 38400, 0},
        {"mystic", "CHAIN.TXT", -1, 42, "Johnny", "John Smith", 120, 38400, 0},
        {"wwiv", "chain.txt", -1, 42, "Johnny", "John Smith", 120, 38400, 0},
        {"icyboard", "CHAIN.TXT", -1, 41, "Johnny", "John Smith", 120, 57600, 0},
        // Another order of 29 lines: it ends early.
        {"maximusng", "Chain.Txt", 0, 0, "", "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string dir = dir_with_fixtures(c.bbs, {c.file});
        ASSERT_EQ(start_timeless(dir), c.rc) << c.bbs;
        // A refused file fills no fields and has no exit to test, so only the message is checked
        // before the next case.
        if (c.rc != -1) {
            EXPECT_EQ(fake.stdout_text, invalid_file_text) << c.bbs;
            continue;
        }
        const vn_control_t &v = vn_control;
        EXPECT_EQ(v.vn_info_type, 3) << c.bbs;
        EXPECT_EQ(+v.user_num, c.num) << c.bbs;
        EXPECT_STREQ(v.user_handle, c.handle) << c.bbs;
        EXPECT_STREQ(v.user_name, c.name) << c.bbs;
        EXPECT_EQ(+v.user_timelimit, c.minutes) << c.bbs;
        EXPECT_EQ(+v.baud, c.baud) << c.bbs;
        EXPECT_EQ(v.port, c.port) << c.bbs;
        EXPECT_EQ(v.user_sex, 'M') << c.bbs;
        // Written back: the kept lines at their own places.
        std::vector<std::string> before = text_lines(read_file(bbs_fixture(c.bbs, c.file)));
        EXPECT_EQ(exit_door(), 10);
        // The file is read under the name the BBS gave it, so chain.txt in small letters has to be
        // written back under that same name.
        std::vector<std::string> after = crlf_split(read_file(dir + "/" + c.file));
        ASSERT_EQ(after.size(), 30u) << c.bbs;
        // The thirteen lines that are kept as text. The remaining lines are made from fields and
        // may differ in form from the fixture.
        for (int line : {5, 7, 17, 18, 19, 22, 24, 25, 26, 27, 28, 29, 30})
            EXPECT_EQ(after[line - 1], before[line - 1]) << c.bbs << " line " << line;
    }
}
