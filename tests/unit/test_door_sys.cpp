// DOOR.SYS: both forms read and written back, and the start-up choices
// around them (newest file, critical errors, the exit's write-back).
#include <cstring>

#include "dropfile_test_util.h"

static std::string long_form(const char *line1 = "COM2:", const char *speed = "38400", const char *name = "JOHN SMITH",
                             const char *location = "Springfield, IL")
{
    // clang-format off
    return crlf({line1, "38400", "8", "1", speed, "Y", "Y", "Y", "Y", name, location, "555-123-4567",
                 "555-765-4321", "secret", "50", "17", "12/20/26", "7200", "120", "GR", "24", "N",
                 "                          ", "0", "01/01/70", "42", "3", "9", "0"});
    // clang-format on
}

// A new directory for each call, so a file written back by an earlier exit cannot be taken for the
// input of the next start.
static std::string door_sys_dir(const std::string &content, const char *name = "DOOR.SYS")
{
    std::string dir = temp_dir();
    write_file(dir + "/" + name, content);
    return dir;
}

TEST(DoorSys, LongFormFields)
{
    ASSERT_EQ(start_on(door_sys_dir(long_form())), -1);
    const vn_control_t &c = vn_control;
    EXPECT_EQ(+c.vn_info_type, 6);
    // Ports count from 0, so COM2: is 1.
    EXPECT_EQ(+c.port, 1);
    EXPECT_EQ(+c.baud, 38400u);
    EXPECT_STREQ(c.user_name, "John Smith");
    // The location goes through the same change of case as the name, which turns "IL" into "Il";
    // the password does too.
    EXPECT_STREQ(c.user_location, "Springfield, Il");
    EXPECT_STREQ(c.user_homephone, "555-123-4567");
    EXPECT_STREQ(c.user_dataphone, "555-765-4321");
    EXPECT_STREQ(c.user_password, "Secret");
    EXPECT_EQ(+c.user_security, 50);
    EXPECT_EQ(+c.user_numcalls, 17);
    EXPECT_STREQ(c.user_lastdate, "12/20/26");
    EXPECT_EQ(+c.user_timelimit, 120);
    EXPECT_EQ(+c.user_ansi, 1);
    EXPECT_EQ(+c.user_screen_length, 24);
    EXPECT_STREQ(c.user_subdate, "01/01/70");
    EXPECT_EQ(+c.user_num, 42);
    EXPECT_EQ(+c.user_uploads, 3);
    EXPECT_EQ(+c.user_downloads, 9);
    EXPECT_STREQ(kit_state.storestr[9], "                          ");
    EXPECT_EQ(fake.param_byte, 0x23);
}

TEST(DoorSys, FirstLineAndSpeedCases)
{
    struct Case {
        const char *line1, *speed;
        int8_t info_type, port;
        uint32_t baud;
        const char *name;
    } cases[] = {
        {"COM1:", "38400", 6, 0, 38400, "John Smith"},
        {"COM0:", "38400", 6, -1, 0, "John Smith"},
        {"COM1", "57600", 6, 0, 57600, "John Smith"},  // bare COMn, as Linux BBSes write it
        {"COM5", "115200", 6, 4, 115200, "John Smith"},
        {"COM1:", "65536", 6, 0, 65536, "John Smith"},  // wide speeds are not cut to 16 bits
        {"COM1:", "N", 6, 0, 38400, "John Smith"},      // no speed: the connect speed of line 2
        {"COM10:", "38400", 7, 0, 0, "Com10:"},         // short form: line 1 is the name
        {"com1:", "38400", 7, 0, 0, "Com1:"},
        {"COM12", "38400", 7, 0, 0, "Com12"},
    };
    for (const Case &c : cases) {
        // Short-form readings take lines 2 to 5: port from "38400"'s '3', etc.
        int rc = start_on(door_sys_dir(long_form(c.line1, c.speed)));
        ASSERT_EQ(rc, -1) << c.line1;
        EXPECT_EQ(+vn_control.vn_info_type, c.info_type) << c.line1;
        EXPECT_STREQ(vn_control.user_name, c.name) << c.line1;
        if (c.info_type == 6) {
            EXPECT_EQ(+vn_control.port, c.port) << c.line1;
            EXPECT_EQ(+vn_control.baud, c.baud) << c.line1;
        }
    }
}

TEST(DoorSys, ShortForm)
{
    // The port is written as a plain number counted from 1. The lower-case "gr" leaves ANSI off,
    // where "GR" in the long form turns it on, so the graphics line is read with regard to case.
    ASSERT_EQ(start_on(door_sys_dir(crlf({"MARY-ANN O'NEIL", "2", "2400", "45", "gr"}))), -1);
    EXPECT_EQ(+vn_control.vn_info_type, 7);
    EXPECT_STREQ(vn_control.user_name, "Mary-ann O'neil");
    EXPECT_EQ(+vn_control.port, 1);
    EXPECT_EQ(+vn_control.baud, 2400u);
    EXPECT_EQ(+vn_control.user_timelimit, 45);
    EXPECT_EQ(+vn_control.user_ansi, 0);
}

TEST(DoorSys, EndsEarlyIsInvalid)
{
    std::string full = long_form();
    // Cuts off the last line, leaving 28 of the 29. The four-line case in the list below is the
    // same test for the short form, which needs five.
    std::string short_by_one = full.substr(0, full.rfind("0\r\n"));
    for (const std::string &content : {short_by_one, std::string(""), crlf({"Name", "1", "2400", "45"})}) {
        std::string dir = door_sys_dir(content);
        EXPECT_EQ(start_on(dir), 0);
        EXPECT_EQ(fake.stdout_text, "Critical Error [Silvermoth]: Invalid door caller information file\n\n");
        // A start that fails must not run the write-back, or the BBS would lose its file to
        // half-read values.
        EXPECT_EQ(read_file(dir + "/DOOR.SYS"), content);
    }
}

TEST(DoorSys, LongKeptLineShiftsLines)
{
    // A kept line of exactly 79 characters leaves its line end as the next
    // line, so the file runs out one line early.
    std::string content = long_form();
    content.replace(content.find("38400\r\n8\r\n"), 5, std::string(79, 'k'));
    ASSERT_EQ(start_on(door_sys_dir(content)), -1);
    EXPECT_STREQ(kit_state.storestr[0], std::string(79, 'k').c_str());
    EXPECT_STREQ(kit_state.storestr[1], "");
    EXPECT_STREQ(vn_control.user_name, "Y");
    // Drops the last two lines. The 27 left count as 28 because of the split one, still one short
    // of 29; dropping a single line would leave exactly 29 and be accepted.
    std::string without_last = content.substr(0, content.rfind("9\r\n0\r\n"));
    EXPECT_EQ(start_on(door_sys_dir(without_last)), 0);
}

TEST(DoorSys, LfOnlyCtrlZAndCaseOfName)
{
    std::string content = long_form();
    std::string lf;
    for (char ch : content)
        if (ch != '\r')
            lf += ch;
    ASSERT_EQ(start_on(door_sys_dir(lf + "\x1a"
                                         "garbage",
                                    "door.sys")),
              -1);
    EXPECT_EQ(+vn_control.vn_info_type, 6);
    EXPECT_STREQ(vn_control.user_name, "John Smith");
    EXPECT_EQ(+vn_control.user_todayk, 0);
}

// The file the exit wrote: the case variant that was read is replaced.
static std::string written_door_sys(const std::string &dir)
{
    // A file that is not there reads as empty text, which is how the two spellings are told apart.
    std::string upper = read_file(dir + "/DOOR.SYS"), lower = read_file(dir + "/door.sys");
    EXPECT_TRUE(upper.empty() || lower.empty()) << "two DOOR.SYS files side by side";
    return upper.empty() ? lower : upper;
}

// One whole call: start, change of time and security, exit with code 10, and the text of the file
// afterwards. The security is set even when not passed; 50 is what long_form holds, so the default
// changes nothing there.
static std::string run_and_exit(const std::string &dir, int minutes_used = 0, uint16_t security = 50)
{
    EXPECT_EQ(start_on(dir), -1);
    // The subtraction is done in int, so the result is cast back to the 16-bit field; it may go
    // below 0.
    vn_control.user_timelimit = static_cast<int16_t>(vn_control.user_timelimit - minutes_used);
    vn_control.user_security = security;
    EXPECT_EQ(exit_code_of([] { vn_exit(10, 0); }), 10);
    return written_door_sys(dir);
}

TEST(DoorSys, WriteBackLongForm)
{
    std::string dir = door_sys_dir(long_form("COM2:", "38400", "JOHN SMITH", "A Location Of Thirty Chars....") +
                                   crlf({"extra", "lines", "beyond", "29"}));
    std::string written = run_and_exit(dir, 10, 40000);
    // clang-format off
    std::string expected = crlf({"2", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "John Smith",
                                 "A Location Of Thirty Char", "555-123-4567", "555-765-4321", "Secret",
                                 "-25536", "17", "12/20/26", "6600", "110", "G", "24", "N",
                                 "                          ", "0", "01/01/70", "42", "3", "9", "0",
                                 "extra", "lines", "beyond", "29"});
    // clang-format on
    EXPECT_EQ(written, expected);
}

// The lines a BBS wrote after line 29 go back as they came, line ends as
// the kit writes them; only what does not fit the kit's room is lost.
TEST(DoorSys, LinesAfter29GoBack)
{
    std::string head = long_form("COM1:");
    std::string long_line(300, 'p');
    std::string big;
    for (int i = 0; big.size() < KIT_DOOR_SYS_TAIL - 10; i++)
        big += "line " + std::to_string(i) + "\n";
    struct Case {
        const char *what;
        std::string tail;     // as the BBS wrote it after line 29
        std::string written;  // what follows line 29 in the file written back
    } cases[] = {
        {"none", "", ""},
        {"CR LF lines", "20240\r\n01/15/70\r\n", "20240\r\n01/15/70\r\n"},
        {"LF lines", "20240\n/sbbs/node1/\n", "20240\r\n/sbbs/node1/\r\n"},
        {"empty lines", "\r\n\r\n\r\n0\r\n", "\r\n\r\n\r\n0\r\n"},
        {"no last line end", "a\r\nb", "a\r\nb\r\n"},
        {"a line longer than any room", long_line + "\r\nend\r\n", long_line + "\r\nend\r\n"},
        {"Ctrl-Z ends the file",
         "kept\r\n\x1a"
         "dropped\r\n",
         "kept\r\n"},
        {"blanks and bytes above 127", "  \xb0\xb1 x  \r\n", "  \xb0\xb1 x  \r\n"},
        // Cut at a line end: the last line that does not fit whole is lost.
        {"more than the room", big + "last one that does not fit\n" + std::string(20, 'x') + "\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = door_sys_dir(head + c.tail);
        std::string written = run_and_exit(dir);
        ASSERT_GE(written.size(), 29u);
        std::string after = written.substr(written.find("\r\n9\r\n0\r\n") + 8);
        if (std::string(c.what) == "more than the room") {
            std::string want;
            for (char ch : big)
                want += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            EXPECT_EQ(after, want);
            EXPECT_NE(fake.log.find("longer than 4096 bytes"), std::string::npos) << fake.log;
        } else {
            EXPECT_EQ(after, c.written);
        }
    }
}

TEST(DoorSys, NumericLineWithoutNumberGoesBackAsRead)
{
    // Synchronet's line 27 is the default protocol, which the kit takes for
    // the uploads; a blank time line; a speed line with a letter.
    std::string content = long_form("COM1:", "N");
    content.replace(content.find("\r\n3\r\n9\r\n"), 5, "\r\nZ\r\n");
    std::string dir = door_sys_dir(content);
    ASSERT_EQ(start_on(dir), -1);
    EXPECT_EQ(+vn_control.user_uploads, 0);
    EXPECT_EQ(+vn_control.baud, 38400u);
    EXPECT_EQ(exit_code_of([] { vn_exit(10, 0); }), 10);
    std::vector<std::string> lines = crlf_split(written_door_sys(dir));
    ASSERT_EQ(lines.size(), 29u);
    // The field still holds what the start made of the line, so the exit writes the original text
    // back. Writing the 0 instead would destroy the BBS's protocol letter.
    EXPECT_EQ(lines[26], "Z");
    EXPECT_EQ(lines[4], "N");

    // A field the call changed is written as a number again.
    dir = door_sys_dir(content);
    ASSERT_EQ(start_on(dir), -1);
    vn_control.user_uploads = 4;
    vn_control.baud = 19200;
    EXPECT_EQ(exit_code_of([] { vn_exit(10, 0); }), 10);
    lines = crlf_split(written_door_sys(dir));
    ASSERT_EQ(lines.size(), 29u);
    // Now the values differ from what the start set, so they replace the kept texts "Z" and "N".
    EXPECT_EQ(lines[26], "4");
    EXPECT_EQ(lines[4], "19200");

    // Every numeric line, the time and the short form's included.
    for (int line : {15, 16, 19, 21, 26, 27, 28, 29}) {
        SCOPED_TRACE(line);
        std::vector<std::string> in = crlf_split(long_form("COM1:"));
        // Letters come first, so the line has no number to read even though digits follow. Each
        // line gets its own text, which would expose one line's text written in place of
        // another's.
        in[line - 1] = "n/a " + std::to_string(line);
        std::string d = door_sys_dir(crlf(in));
        ASSERT_EQ(start_timeless(d), -1);
        EXPECT_EQ(exit_code_of([] { vn_exit(10, 0); }), 10);
        // Using at() makes a file with too few lines throw instead of reading past its end.
        EXPECT_EQ(crlf_split(written_door_sys(d)).at(line - 1), in[line - 1]);
    }
    // The short form has two such lines, speed and minutes; both must come back as text.
    std::string d = door_sys_dir(crlf({"JOHN", "1", "?", "unlimited", "G"}));
    ASSERT_EQ(start_timeless(d), -1);
    EXPECT_EQ(exit_code_of([] { vn_exit(10, 0); }), 10);
    lines = crlf_split(written_door_sys(d));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "?");
    EXPECT_EQ(lines[3], "unlimited");
}

// The sysop's lock-out writes a security of 0 back, whatever the security
// line said; without it a line with no number goes back as read.
TEST(DoorSys, LockOutWinsOverTheSecurityLine)
{
    struct Case {
        const char *security;
        bool locked;
        const char *written;
    } cases[] = {
        {"50", false, "50"}, {"50", true, "0"}, {"n/a", false, "n/a"},
        {"n/a", true, "0"},  {"", true, "0"},   {"0", true, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.security) + (c.locked ? ", locked out" : ""));
        std::vector<std::string> in = crlf_split(long_form("COM1:"));
        in[14] = c.security;
        std::string dir = door_sys_dir(crlf(in));
        ASSERT_EQ(start_timeless(dir), -1);
        if (c.locked) {
            fake_key(0x2600);  // Alt-L
            EXPECT_EQ(exit_code_of([] { vn_kernal(); }), 2);
        } else {
            EXPECT_EQ(exit_door(), 10);
        }
        EXPECT_EQ(crlf_split(written_door_sys(dir)).at(14), c.written);
    }
}

// Line 18, the seconds left, goes back as the minutes left times 60 when
// it held a number, so that it agrees with line 19; as read otherwise, and
// while line 19 goes back as read.
TEST(DoorSys, SecondsLeftFollowsTheMinutes)
{
    struct Case {
        const char *seconds, *minutes;
        int used;
        const char *written;
    } cases[] = {
        {"7200", "120", 10, "6600"},
        {"7200", "120", 0, "7200"},
        {"0", "120", 10, "6600"},  // a BBS that writes 0 there
        {" 60 s", "120", 10, "6600"},
        {"", "120", 10, ""},  // no number: as read
        {"n/a", "120", 10, "n/a"},
        {"7200", "5", 10, "-300"},            // counted past 0 with the limit off
        {"5999940", "99999", 10, "5999940"},  // "unlimited" on line 19 too
        {"7200", "none", 0, "7200"},          // line 19 as read
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.seconds) + " / " + c.minutes);
        std::vector<std::string> in = crlf_split(long_form("COM1:"));
        in[17] = c.seconds;
        in[18] = c.minutes;
        std::string dir = door_sys_dir(crlf(in));
        ASSERT_EQ(start_timeless(dir), -1);
        EXPECT_EQ(std::string(kit_state.storestr[7]), c.seconds);
        vn_control.user_timelimit = static_cast<int16_t>(vn_control.user_timelimit - c.used);
        if (std::string(c.minutes) == "99999")
            kit_state.minutes_counted = c.used;  // as the kernel counts them
        EXPECT_EQ(exit_code_of([] { vn_exit(10, 0); }), 10);
        std::vector<std::string> out = crlf_split(written_door_sys(dir));
        ASSERT_EQ(out.size(), 29u);
        EXPECT_EQ(out[17], c.written);
    }
}

// The kernel counts `minutes` of the call, the inactivity timeout off.
static void count_minutes(int minutes)
{
    vn_control.vn_inactivity = 0;
    for (int m = 0; m < minutes; m++) {
        fake.ticks += KIT_TICKS_PER_MINUTE + 1;
        vn_kernal();
    }
}

// BBSes write "unlimited" as 32768, 65535 or 99999 minutes: read as the
// most the field holds, about 22 days, and written back as the BBS wrote
// it while only the kernel's counting moved the time; once the sysop's
// keys or the door move it, the time left is written. A time below 0 is
// kept both ways.
TEST(DoorSys, UnlimitedTimeGoesBackAsRead)
{
    const uint16_t less = 0x5000;  // the less-time key
    struct Case {
        const char *minutes;
        int read;
        const char *counted;    // after ten counted minutes
        const char *less_time;  // after those and the sysop's minute less
        const char *door_set;   // after those and the door setting 100
    } cases[] = {
        {"120", 120, "110", "109", "100"},
        {"32767", 32767, "32757", "32756", "100"},
        {"32768", 32767, "32768", "32756", "100"},
        {"40000", 32767, "40000", "32756", "100"},
        {"65535", 32767, "65535", "32756", "100"},
        {"99999", 32767, "99999", "32756", "100"},
        {" 99999 min", 32767, " 99999 min", "32756", "100"},
        {"9999999999999999999999", 32767, "9999999999999999999999", "32756", "100"},
        {"-5", -5, "-15", "-15", "100"},  // counted past 0 with the limit off
        {"5", 5, "-5", "-5", "100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minutes);
        for (bool long_one : {true, false}) {
            for (int change = 0; change < 3; change++) {
                std::vector<std::string> in = long_one ? crlf_split(long_form("COM1:"))
                                                       : std::vector<std::string>{"JOHN", "1", "2400", "", "G"};
                in[long_one ? 18 : 3] = c.minutes;
                std::string dir = door_sys_dir(crlf(in));
                ASSERT_EQ(start_timeless(dir), -1);
                EXPECT_EQ(+vn_control.user_timelimit, c.read);
                count_minutes(10);
                if (change == 1) {
                    fake_key(less);
                    vn_kernal();
                } else if (change == 2) {
                    vn_control.user_timelimit = 100;
                }
                EXPECT_EQ(exit_code_of([] { vn_exit(10, 0); }), 10);
                const char *want = change == 0 ? c.counted : change == 1 ? c.less_time : c.door_set;
                EXPECT_EQ(crlf_split(written_door_sys(dir)).at(long_one ? 18 : 3), want)
                    << (long_one ? "long form" : "short form") << ", change " << change;
            }
        }
    }
}

TEST(DoorSys, WriteBackLocalAndShort)
{
    std::string dir = door_sys_dir(long_form("COM0:"));
    std::string written = run_and_exit(dir);
    // A local call has port -1 and is written as such, without the step from counting at 0 to
    // counting at 1 that turns COM2: into "2".
    EXPECT_EQ(written.substr(0, 4), "-1\r\n");
    EXPECT_NE(written.find("\r\n0\r\n"), std::string::npos);

    dir = door_sys_dir(crlf({"JOHN", "1", "2400", "45", "G"}));
    // The name comes back in changed case and the minutes as 45 - 5 = 40; the port reads as 0 and
    // is written as "1" again.
    EXPECT_EQ(run_and_exit(dir, 5), crlf({"John", "1", "2400", "40", "G"}));
}

TEST(DoorSys, RoundTripKeepsKeptLines)
{
    std::string dir = door_sys_dir(long_form("COM1:"));
    std::string first = run_and_exit(dir);
    // The second call reads the file that the first one wrote, so the two must run in this order
    // on the same directory.
    std::string second = run_and_exit(dir);
    // Line 1 is written as the port number alone ("1"), which reads back
    // as the short form; so compare the kept lines of the first write.
    std::string original = long_form("COM1:");
    // Splits at CR LF; text after the last line end is left out, so a file that ends properly
    // gives exactly its number of lines.
    auto lines = [](const std::string &s) {
        std::vector<std::string> out;
        size_t start = 0, end;
        while ((end = s.find("\r\n", start)) != std::string::npos) {
            out.push_back(s.substr(start, end - start));
            start = end + 2;
        }
        return out;
    };
    std::vector<std::string> a = lines(original), b = lines(first);
    ASSERT_EQ(b.size(), 29u);
    for (int line : {2, 3, 4, 6, 7, 8, 9, 18, 22, 23, 24})
        EXPECT_EQ(a[line - 1], b[line - 1]) << "line " << line;
    // Read as the short form, the file is written as the short form, so five lines remain.
    EXPECT_EQ(lines(second).size(), 5u);
}

TEST(StartUp, NewestCandidate)
{
    // 2026-12-21 20:35:00 UTC and one day / one minute / no time later.
    const time_t base = 1798230900;
    // Type 6 is DOOR.SYS in its long form, type 3 is CHAIN.TXT. The base is an even number of
    // seconds, so base + 1 falls into the same two-second step and counts as equally new, which
    // gives the tie to CHAIN.TXT.
    struct Case {
        time_t door_sys, chain;
        int8_t expected;
        // clang-format off
    } cases[] = {
        {base + 86400, base, 6},
        {base, base + 86400, 3},
        {base + 60, base, 6},
        {base, base + 60, 3},
        {base, base, 3},     // a tie goes to the earlier in the search order
        {base + 1, base, 3}, // one second is below the two-second resolution
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string dir = temp_dir();
        write_file(dir + "/DOOR.SYS", long_form());
        // The content need not be readable: the type is set when the candidate is chosen, before
        // its lines matter.
        write_file(dir + "/CHAIN.TXT", "not a chain file");
        set_mtime(dir + "/DOOR.SYS", c.door_sys);
        set_mtime(dir + "/CHAIN.TXT", c.chain);
        // The result is left unchecked on purpose, since a start on this CHAIN.TXT may end with an
        // error and the type is still there to compare.
        start_on(dir);
        EXPECT_EQ(+vn_control.vn_info_type, c.expected) << c.door_sys - base << " " << c.chain - base;
    }
}

TEST(StartUp, CriticalErrors)
{
    std::string empty = temp_dir();
    EXPECT_EQ(start_on(empty), 0);
    EXPECT_EQ(fake.stdout_text, "Critical Error [Silvermoth]: Door information file missing.\n\n");

    // An EXITINFO.BBS of 1000 bytes is not accepted as a candidate, so the message is still that
    // the file is missing, not that it is invalid.
    write_file(empty + "/EXITINFO.BBS", std::string(1000, 'x'));
    EXPECT_EQ(start_on(empty), 0);
    EXPECT_EQ(fake.stdout_text, "Critical Error [Silvermoth]: Door information file missing.\n\n");

    std::string dir = door_sys_dir(long_form());
    fake_reset();
    kit_reset();
    // Has to come after fake_reset, which would undo it, and before vn_init, so the start is done
    // by hand here instead of through start_on.
    fake.driver_present = 0;
    snprintf(vn_control.info_path, sizeof vn_control.info_path, "%s", dir.c_str());
    EXPECT_EQ(exit_code_of([] { vn_init(); }), 0);
    EXPECT_EQ(fake.stdout_text, "Critical Error [Silvermoth]: Fossil driver not installed.\n\n");
    // The drop file is there and good, but the start ended first, so nothing may be written to it.
    EXPECT_EQ(read_file(dir + "/DOOR.SYS"), long_form());
}

TEST(StartUp, DisabledDropFileAndDefaults)
{
    fake_reset();
    kit_reset();
    vn_control.vn_disable = 1;
    vn_control.vn_rbbs_node = 12;
    // Set before the start to show that the start puts its own default over it.
    vn_control.vn_colour_char = 0x21;
    vn_init();
    // With the drop file disabled no type is chosen and the speed stays 0, a local call, so no
    // line is opened further down.
    EXPECT_EQ(+vn_control.vn_info_type, -1);
    EXPECT_EQ(+vn_control.baud, 0u);
    EXPECT_EQ(+vn_control.vn_colour_char, 0x40);
    EXPECT_EQ(+vn_control.key_hangup, 0x2300);
    EXPECT_EQ(+vn_control.vn_inactivity, 200);
    EXPECT_STREQ(vn_control.vn_no_time, "Sorry, you have used up your time for today...\n\r\n\r");
    // Checks the lengths against the 80 columns of the screen; the second text is one shorter than
    // the first.
    EXPECT_EQ(strlen(vn_control.vn_help_text), 80u);
    EXPECT_EQ(strlen(vn_control.vn_help_text2), 79u);
    EXPECT_EQ(fake.line_open, 0);
    // Window rows 1 to 23, status page 1 on rows 24 and 25.
    scr_text_info info;
    scr_gettextinfo(&info);
    EXPECT_EQ(info.wintop, 1);
    EXPECT_EQ(info.winbottom, 23);
    EXPECT_EQ(kit_state.status_line, 1);
    // A second call does nothing.
    vn_control.vn_colour_char = 0x21;
    vn_init();
    EXPECT_EQ(+vn_control.vn_colour_char, 0x21);
}

TEST(StartUp, DirectoryAndNode)
{
    // No directory given means the current one, written as ".\" with its backslash, so that file
    // names can be put straight behind it.
    start_on("");
    EXPECT_STREQ(kit_state.ipath, ".\\");
    EXPECT_STREQ(default_path, ".\\");
    EXPECT_STREQ(kit_state.info_files[0], ".\\DORINFO1.DEF");
    EXPECT_STREQ(kit_state.info_files[3], ".\\DOOR.SYS");

    fake_reset();
    kit_reset();
    vn_control.vn_rbbs_node = 3;
    snprintf(vn_control.info_path, sizeof vn_control.info_path, "C:\\BBS\\");
    // The exit may come from vn_init finding no drop file there; it is caught because only the
    // paths matter, and they are built before the search.
    try {
        vn_init();
    } catch (const fake_exit &) {
    }
    // The node number goes into the DORINFO name, 3 here, and a backslash already at the end of
    // the directory is not doubled.
    EXPECT_STREQ(kit_state.info_files[0], "C:\\BBS\\DORINFO3.DEF");
    EXPECT_STREQ(kit_makepath("C:\\BBS", "DOOR.SYS"), "C:\\BBS\\DOOR.SYS");
    // A bare drive gets a backslash too, which makes it the root of the drive and not its current
    // directory; an empty directory leaves the name alone.
    EXPECT_STREQ(kit_makepath("C:", "DOOR.SYS"), "C:\\DOOR.SYS");
    EXPECT_STREQ(kit_makepath("", "DOOR.SYS"), "DOOR.SYS");
}

TEST(DropFile, ToName)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"JOHN SMITH", "John Smith"},
        {"john  smith", "John  Smith"},
        {"o'NEIL", "O'neil"},
        {"MARY-ANN O'NEIL", "Mary-ann O'neil"},
        {"  JOHN", "  John"},
        {"", ""},
        {"name\n", "Name"},
        {"\x8e"
         "BC",
         "\x8e"
         "bc"},
    };
    for (const Case &c : cases) {
        char text[64];
        snprintf(text, sizeof text, "%s", c.in);
        kit_toname(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST(DropFile, FirstAndOtherWords)
{
    struct Case {
        const char *text, *first, *others;
    } cases[] = {
        {"JOHN SMITH", "JOHN", "SMITH"},
        {"JOHN   SMITH JR", "JOHN", "SMITH JR"},  // all blanks after the first word go
        {"JOHN", "JOHN", ""},                     // no blank: all of it, nothing else
        {"JOHN   ", "JOHN", ""},                  // nothing after the blanks
        {" JOHN", "", "JOHN"},                    // a leading blank ends an empty first word
        {"", "", ""},
    };
    for (const Case &c : cases) {
        char out[32];
        // Filled with letters, so an empty first word passes only if the function really writes
        // its terminator.
        memset(out, 'x', sizeof out);
        // The function returns the caller's own buffer, which lets it be used inside an
        // expression.
        EXPECT_EQ(kit_first_word(c.text, out), out) << c.text;
        EXPECT_STREQ(out, c.first) << c.text;
        EXPECT_STREQ(kit_other_words(c.text), c.others) << c.text;
    }
}

TEST(Exit, OrderAndLineCalls)
{
    // The last two columns are what the line must see: DTR lowered only on a hang-up, the line
    // closed on each exit of a remote call, and neither on a local one.
    struct Case {
        const char *line1;
        int hangup, noexit;
        int dtr, deinit;
    } cases[] = {
        {"COM1:", 0, 0, 0, 1},
        {"COM1:", 1, 0, 1, 1},
        {"COM0:", 1, 0, 0, 0},  // a local call makes no line call at all
        {"COM1:", 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        std::string dir = door_sys_dir(long_form(c.line1));
        ASSERT_EQ(start_on(dir), -1);
        vn_control.vn_noexit = static_cast<uint8_t>(c.noexit);
        vn_disp_str("on screen");
        int code = exit_code_of([&] {
            // Only the low 8 bits of the code count: 266 - 256 = 10.
            vn_exit(266, c.hangup);
            // With vn_noexit set, vn_exit returns; the throw then gives exit_code_of a value, -2,
            // that cannot be mistaken for an exit code of the kit.
            if (c.noexit)
                throw fake_exit{-2};
        });
        EXPECT_EQ(code, c.noexit ? -2 : 10);
        EXPECT_EQ(fake.dtr_lowered, c.dtr);
        EXPECT_EQ(fake.deinits, c.deinit);
        EXPECT_TRUE(file_exists(dir + "/door.sys") || file_exists(dir + "/DOOR.SYS"));
        // Returning keeps the screen; ending clears it.
        EXPECT_EQ(screen_row(1).substr(0, 9), c.noexit ? "on screen" : "         ");
    }
}

TEST(Exit, BeforeStartupAndHook)
{
    fake_reset();
    kit_reset();
    scr_puts("kept");
    // Nothing was started, so there is no line to close and no screen to clear, even with a
    // hang-up asked for; the code is still passed on.
    EXPECT_EQ(exit_code_of([] { vn_exit(3, 1); }), 3);
    EXPECT_EQ(fake.deinits, 0);
    EXPECT_EQ(screen_row(1).substr(0, 4), "kept");

    static std::string dir;
    dir = door_sys_dir(long_form());
    ASSERT_EQ(start_on(dir), -1);
    // The hook must run before the drop file is written, or its change of the time would not reach
    // the file.
    vn_control.vn_before_exit = [] { vn_control.user_timelimit = 7; };
    EXPECT_EQ(exit_code_of([] { vn_exit(10, 0); }), 10);
    EXPECT_NE(written_door_sys(dir).find("\r\n7\r\nG\r\n"), std::string::npos);
}

TEST(Exit, UnwritableDirectoryStillEnds)
{
    std::string dir = door_sys_dir(long_form());
    ASSERT_EQ(start_on(dir), -1);
    // The directory goes away under the door: the write-back fails quietly.
    snprintf(kit_state.ipath, sizeof kit_state.ipath, "%s/gone", dir.c_str());
    EXPECT_EQ(exit_code_of([] { vn_exit(10, 1); }), 10);
    // The failed write must not cut the exit short: the line is still closed and the code is still
    // 10.
    EXPECT_EQ(fake.deinits, 1);
    EXPECT_EQ(read_file(dir + "/DOOR.SYS"), long_form());
}
