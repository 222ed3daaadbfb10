// The sysop's terminal as it is: every terminal's bytes for the sysop's keys
// (8-bit meta in UTF-8 and in one byte, ESC + letter, the function keys of
// xterm, tmux and PuTTY) through the door's console on a pty; accented
// letters typed in chat, which reach the caller in CP437; the terminal's
// character set chosen from its locale; the status line at the bottom of a
// small terminal and the screen at the top left of a large one, in tmux
// (the black around it is in the renderer's golden captures).
#include "console_session.h"

using namespace e2e;

namespace {

using session = console_session;

// POSIX treats an empty LC_ALL or LC_CTYPE as unset, so LANG alone decides the character set here,
// whatever the locale of the machine that runs the tests.
session start(const std::string &lang)
{
    return start_console_call({"120", {"LANG=" + lang, "LC_ALL=", "LC_CTYPE="}});
}

// The bytes one terminal sends for each key. 8-bit meta adds 0x80 to the letter: c is 0x63, so
// Alt-C is 0xE3, sent as that one byte in a C locale and as U+00E3, the bytes C3 A3, in UTF-8. The
// other form is ESC and the plain letter.
struct terminal {
    const char *name, *lang;
    const char *f1, *f9, *up, *down;
    const char *alt_c, *alt_k, *alt_n, *alt_d;
};

}  // namespace

TEST(SysopTerminal, EveryTerminalsKeysReachTheDoor)
{
    // clang-format off
    const terminal terminals[] = {
        {"xterm, 8-bit meta in UTF-8", "C.UTF-8", "\x1bOP", "\x1b[20~", "\x1b[A", "\x1b[B", "\xc3\xa3", "\xc3\xab",
         "\xc3\xae", "\xc3\xa4"},
        {"xterm, 8-bit meta in a C locale", "C", "\x1bOP", "\x1b[20~", "\x1b[A", "\x1b[B", "\xe3", "\xeb", "\xee",
         "\xe4"},
        {"xterm, metaSendsEscape", "C.UTF-8", "\x1bOP", "\x1b[20~", "\x1bOA", "\x1bOB", "\x1b" "c", "\x1bk", "\x1bn",
         "\x1b" "d"},
        {"tmux", "C.UTF-8", "\x1bOP", "\x1b[20~", "\x1b[A", "\x1b[B", "\x1b" "c", "\x1bk", "\x1bn", "\x1b" "d"},
        {"PuTTY", "C.UTF-8", "\x1b[11~", "\x1b[20~", "\x1b[A", "\x1b[B", "\x1b" "c", "\x1bk", "\x1bn", "\x1b" "d"},
    };
    // clang-format on
    for (const terminal &t : terminals) {
        SCOPED_TRACE(t.name);
        session s = start(t.lang);
        at_prompt(s);
        // F9 comes before F1 because the status line shows [Node: 1] without a key pressed, as the
        // large tmux test sees; F1 pressed first would prove nothing.
        send(s.d.console, t.f9);
        EXPECT_TRUE(console_shows(s.d.console, s.vt, "[C]hat [H]angup"));
        send(s.d.console, t.f1);
        EXPECT_TRUE(console_shows(s.d.console, s.vt, "[Node: 1]"));
        // Two steps up and one down leave 120 + 1 + 1 - 1 = 121 minutes in the written file. A
        // lost Down would give 122 and a lost Up 120, so the one number checks both keys.
        send(s.d.console, std::string(t.up) + t.up + t.down);
        send(s.d.console, t.alt_k);
        EXPECT_TRUE(console_shows(s.d.console, s.vt, "[Keyboard]"));
        send(s.d.console, t.alt_k);
        send(s.d.console, t.alt_n);
        EXPECT_TRUE(console_shows(s.d.console, s.vt, "[SN]"));
        // The same key opens and closes the chat, and both times the proof is taken from what the
        // caller receives, not from the sysop's screen.
        send(s.d.console, t.alt_c);
        EXPECT_NE(read_until_text(s.d.caller, "breaking in").find("breaking in"), std::string::npos);
        send(s.d.console, t.alt_c);
        EXPECT_NE(read_until_text(s.d.caller, "Chat mode ended").find("Chat mode ended"), std::string::npos);
        send(s.d.console, t.alt_d);
        EXPECT_EQ(wait_door(s.d), 5);
        std::vector<std::string> lines = written(s);
        ASSERT_EQ(lines.size(), 29u);
        EXPECT_EQ(lines[18], "121");
        // The terminal was asked for ESC + letter, and given back so.
        console_shows(s.d.console, s.vt, "never", 100);
        // The wait above is for a text that is not expected; it only takes the door's last output
        // into vt.raw. The first request and the last reset are compared, so the mode must be off
        // again when the door has gone.
        size_t asked = s.vt.raw.find("\x1b[?1036h"), given = s.vt.raw.rfind("\x1b[?1036l");
        // Both searches need their own check: npos is the largest size_t, so a missing reset would
        // still pass the comparison of the two positions.
        EXPECT_NE(asked, std::string::npos);
        EXPECT_NE(given, std::string::npos);
        EXPECT_LT(asked, given);
        close_door(s.d);
    }
}

TEST(SysopTerminal, EndingKeysAsEightBitMeta)
{
    // Alt-H and Alt-L both end the door with 2, so the security line tells them apart: 50 is kept
    // for the first and 0 written for the second.
    struct Case {
        const char *name, *lang, *keys;
        int errorlevel;
        const char *security;
    } cases[] = {
        {"Alt-H in UTF-8", "C.UTF-8", "\xc3\xa8", 2, "50"},
        {"Alt-L in one byte", "C", "\xec", 2, "0"},
        {"Alt-D in one byte to a UTF-8 reader", "C.UTF-8", "\xe4", 5, "50"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session s = start(c.lang);
        at_prompt(s);
        // The lone 0xE4 of the last case is, to a UTF-8 reader, the first byte of a three-byte
        // character whose other two bytes do not come. The door must still take it for Alt-D and
        // end with 5.
        send(s.d.console, c.keys);
        EXPECT_EQ(wait_door(s.d), c.errorlevel);
        std::vector<std::string> lines = written(s);
        ASSERT_EQ(lines.size(), 29u);
        EXPECT_EQ(lines[14], c.security);
        close_door(s.d);
    }
}

TEST(SysopTerminal, AccentedLettersInChatReachTheCallerInCp437)
{
    struct Case {
        const char *lang, *chat_key, *typed, *shown;
    } cases[] = {
        // xterm's default Alt-C in UTF-8 starts chat; ä (Alt-D's form) is a
        // letter there.
        {"C.UTF-8", "\xc3\xa3", "Se\xc3\xb1or \xc2\xb0 B\xc3\xa4r", "Señor ° Bär"},
        // A terminal in a C locale: keys in one byte, the screen in ASCII.
        {"C", "\xe3", "Se\xf1or \xb0 B\xe4r", "Senor o Bar"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        session s = start(c.lang);
        at_prompt(s);
        send(s.d.console, c.chat_key);
        std::string caller = read_until_text(s.d.caller, "breaking in");
        ASSERT_NE(caller.find("breaking in"), std::string::npos);
        send(s.d.console, c.typed);
        caller = read_until_text(s.d.caller, "r\xF8 B\x84r");
        // Both encodings must come out as the same CP437 bytes: ñ is C3 B1 or F1 and becomes A4, °
        // is C2 B0 or B0 and becomes F8, ä is C3 A4 or E4 and becomes 84.
        EXPECT_NE(caller.find("Se\xA4or \xF8 B\x84r"), std::string::npos) << caller;
        EXPECT_TRUE(console_shows(s.d.console, s.vt, c.shown)) << s.vt.raw;
        // ESC also begins the function keys and the ESC + letter keys, so the door has to
        // recognise it standing alone as the end of the chat.
        send(s.d.console, "\x1b");
        EXPECT_NE(read_until_text(s.d.caller, "Chat mode ended").find("Chat mode ended"), std::string::npos);
        send(s.d.caller, "x");
        EXPECT_EQ(wait_door(s.d), 10);
        close_door(s.d);
    }
}

TEST(SysopTerminal, TheLocaleChoosesWhatTheScreenIsDrawnIn)
{
    for (const char *lang : {"C.UTF-8", "C", "POSIX"}) {
        SCOPED_TRACE(lang);
        bool utf8 = std::string(lang) == "C.UTF-8";
        std::string work = temp_dir();
        // DA C4 BF are the CP437 bytes of ┌─┐; a terminal without UTF-8 must get +-+ in their
        // place.
        write_file(work + "/HEADER.TXT", "\xDA\xC4\xBF Hello\r\n");
        write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
        write_file(work + "/DOOR.SYS", door_sys("COM0:", "0", "SYSOP AT HOME"));
        door_options o = options(work, work, false, true);
        o.env = {std::string("LANG=") + lang, "LC_ALL=", "LC_CTYPE="};
        door d = start_door(o);
        vt_screen vt;
        ASSERT_TRUE(console_shows(d.console, vt, "Continue..."));
        EXPECT_TRUE(vt.shows(utf8 ? "┌─┐ Hello" : "+-+ Hello")) << vt.row_text(5);
        bool ascii_only = true;
        for (unsigned char b : vt.raw)
            ascii_only = ascii_only && b < 0x80;
        // This covers the whole output, escape sequences included: one byte of 0x80 or above fails
        // the C and POSIX rounds, while the UTF-8 round needs at least one.
        EXPECT_EQ(ascii_only, !utf8);
        send(d.console, "x");
        EXPECT_EQ(wait_door(d), 10);
        close_door(d);
    }
}

namespace {

// The local call in a tmux pane of `cols` x `rows` under `lang`.
void run_in_tmux(const tmux_session &t, const std::string &work, int cols, int rows, const std::string &lang)
{
    mkdir((work + "/local").c_str(), 0755);
    write_file(work + "/HEADER.TXT", "\xDA\xC4\xBF Hello @\x0Eworld\r\n");
    write_file(work + "/QUOTES.TXT", "\r\nA stitch in time\r\nsaves nine.\r\n");
    write_file(work + "/local/DOOR.SYS", door_sys("COM0:", "0", "SYSOP AT HOME"));
    // The backslash keeps $? from the shell that starts tmux, which would put in a status of its
    // own; the sh inside the pane then expands it to the door's errorlevel. The file rc carries
    // that out, since the door is no child of the test. The sleep keeps the pane open after the
    // door ends.
    std::string run = "cd " + work + " && " VN_QUOTES_BIN " local; echo \\$? > rc; sleep 30";
    // Reading /dev/null as the configuration keeps the user's own tmux settings out of the test.
    shell_output(t.cmd("-f /dev/null new-session -d -s door -x " + std::to_string(cols) + " -y " +
                       std::to_string(rows) + " \"env TERM=xterm LANG=" + lang + " LC_ALL= sh -c '" + run + "'\""));
}

}  // namespace

TEST(SysopTerminal, ASmallTerminalKeepsTheStatusLineAtItsBottom)
{
    ASSERT_FALSE(shell_output("command -v tmux").empty()) << "tmux is not installed (make test installs it)";
    for (const char *lang : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(lang);
        std::string work = temp_dir();
        tmux_session t(work);
        run_in_tmux(t, work, 60, 20, lang);
        ASSERT_TRUE(tmux_shows(t, "Press Any Key")) << shell_output(t.cmd("capture-pane -p -t door"));
        std::vector<std::string> rows = tmux_rows(t.socket, "door");
        ASSERT_GE(rows.size(), 20u);
        EXPECT_EQ(rows[4], std::string(lang) == "C" ? "+-+ Hello world" : "┌─┐ Hello world");
        EXPECT_EQ(rows[11], "Press Any Key To Continue...");
        // On the full screen these two lines are rows 24 and 25; in a pane of 20 rows they must
        // move up to rows 19 and 20.
        EXPECT_EQ(rows[18], "Sysop At Home of Springfield, Il at 0 BPS");
        EXPECT_EQ(rows[19].substr(0, 31), "Security: 50     Time: 120 mins");
        shell_output(t.cmd("send-keys -t door x"));
        // Waits up to 250 * 20 ms = 5 seconds. The shell creates rc empty before echo writes to
        // it, so the wait is for content and not for the file.
        for (int i = 0; i < 250 && read_file(work + "/rc").empty(); i++)
            usleep(20000);
        EXPECT_EQ(read_file(work + "/rc"), "10\n");
    }
}

TEST(SysopTerminal, ALargeTerminalShowsTheScreenAtItsTopLeft)
{
    ASSERT_FALSE(shell_output("command -v tmux").empty()) << "tmux is not installed (make test installs it)";
    std::string work = temp_dir();
    tmux_session t(work);
    run_in_tmux(t, work, 132, 50, "C.UTF-8");
    ASSERT_TRUE(tmux_shows(t, "Press Any Key")) << shell_output(t.cmd("capture-pane -p -t door"));
    std::vector<std::string> rows = tmux_rows(t.socket, "door");
    ASSERT_GE(rows.size(), 50u);
    // The name part is 41 characters long, so with 28 spaces [Node: 1] begins in column 70.
    EXPECT_EQ(rows[23], "Sysop At Home of Springfield, Il at 0 BPS" + std::string(28, ' ') + "[Node: 1]");
    EXPECT_EQ(rows[24].substr(0, 31), "Security: 50     Time: 120 mins");
    // Nothing beyond the screen's 80 columns and 25 rows.
    for (size_t r = 0; r < 50; r++) {
        // size() counts bytes, not columns: the header row is 15 columns wide but 21 bytes long,
        // as each box character takes three.
        EXPECT_LE(rows[r].size(), 80u) << "row " << r + 1;
        if (r >= 25) {
            EXPECT_EQ(rows[r], "") << "row " << r + 1;
        }
    }
    shell_output(t.cmd("send-keys -t door x"));
    for (int i = 0; i < 250 && read_file(work + "/rc").empty(); i++)
        usleep(20000);
    EXPECT_EQ(read_file(work + "/rc"), "10\n");
}
