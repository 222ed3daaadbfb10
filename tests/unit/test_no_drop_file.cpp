// A call without a drop file: a door server's line logged the caller in,
// and start-up builds the caller from what it said; nothing is written
// back. A drop file in the argument's place is read as ever.
#include "dropfile_test_util.h"

namespace {

// Gives each test a temporary directory of its own and puts the working directory back afterwards.
// The working directory belongs to the whole process, so without TearDown the tests that follow
// would run inside this one's directory.
struct in_temp_dir : ::testing::Test {
    std::string dir = temp_dir();
    char before[4096] = "";
    // getcwd gives null when the path does not fit the buffer. The test then fails here, before
    // its body has moved anywhere.
    void SetUp() override { ASSERT_TRUE(getcwd(before, sizeof before)); }
    void TearDown() override { EXPECT_EQ(chdir(before), 0); }
};

}  // namespace

using NoDropFile = in_temp_dir;

TEST_F(NoDropFile, TheCallerIsWhatTheLineSaid)
{
    fake_reset();
    struct row {
        const char *terminal;
        uint32_t speed;
        // What vn_control.baud must hold after start-up. A reported speed passes through
        // unchanged, 2400 as 2400, but 0 must come out as 38400.
        uint32_t baud;
        int ansi;
        // clang-format off
    } rows[] = {
        {"ansi-bbs", 38400, 38400, 1}, {"xterm-256color", 115200, 115200, 1}, {"dumb", 2400, 2400, 0},
        {"", 0, 38400, 0},
    };
    // clang-format on
    for (const row &r : rows) {
        SCOPED_TRACE(r.terminal);
        // Both resets come before the fields are set, so nothing from the previous row's start or
        // exit carries over.
        fake_reset();
        kit_reset();
        fake.login = PLAT_LOGIN_DONE;
        fake.login_name = "Mary-Ann O'NEIL";
        fake.login_terminal = r.terminal;
        fake.login_speed = r.speed;
        fake.login_node = 7;
        fake.login_minutes = 45;
        fake.login_security = 20;
        // The directory is empty, so a search of the current directory finds no drop file, and a
        // file written there by start-up or exit shows up in the check at the end of the row.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        vn_control.vn_disable = 4;
        ASSERT_NO_THROW(vn_init());
        EXPECT_EQ(fake.logins, 1);
        EXPECT_EQ(fake.login_port, 0);
        // The unary plus hands the macro a promoted value, so a narrow field is printed as a
        // number when the check fails.
        EXPECT_EQ(+vn_control.vn_info_type, INFO_NO_DROP_FILE);
        EXPECT_STREQ(vn_control.user_name, "Mary-Ann O'NEIL");  // as the BBS spelled it
        EXPECT_STREQ(vn_control.user_handle, "Mary-Ann O'NEIL");
        EXPECT_EQ(+vn_control.user_ansi, r.ansi);
        EXPECT_EQ(+vn_control.user_avatar, 0);
        EXPECT_EQ(+vn_control.baud, r.baud);
        EXPECT_EQ(+vn_control.port, 0);
        EXPECT_EQ(+vn_control.user_timelimit, 45);
        EXPECT_EQ(+vn_control.user_security, 20);
        EXPECT_EQ(+vn_control.vn_node, 7);
        EXPECT_EQ(+vn_control.vn_extended_info, 0);
        EXPECT_EQ(fake.line_open, 1);
        EXPECT_EQ(fake.emulation, r.ansi ? PLAT_EMU_ANSI : PLAT_EMU_PLAIN);
        EXPECT_NE(screen_row(24).find("[Node: 7]"), std::string::npos) << screen_row(24);
        // The name is 15 characters long and must begin in the first column of the row.
        EXPECT_EQ(screen_row(24).substr(0, 15), "Mary-Ann O'NEIL");
        EXPECT_NE(fake.log.find("no drop file: the caller Mary-Ann O'NEIL"), std::string::npos) << fake.log;
        // The exit has to run before the directory is checked, or a file written back on the way
        // out would be missed.
        EXPECT_EQ(exit_door(10), 10);
        EXPECT_TRUE(dir_names(dir).empty()) << "nothing written back";
    }
}

TEST(NoDropFileTerminal, AnsiCapableTypes)
{
    // Case does not matter, and a name may carry a prefix or a suffix: "screen.xterm" and
    // "xterm-256color" both count.
    const char *ansi[] = {"ansi",           "ANSI-BBS", "pcansi", "syncterm",  "linux",        "xterm",
                          "xterm-256color", "vt100",    "vt102",  "VT220",     "screen.xterm", "tmux-256color",
                          "rxvt-unicode",   "putty",    "cterm",  "ansi-color"};
    // A shared beginning is not enough: "vt52" is plain although "vt100" is not. An empty name is
    // plain too, which the last row of the test above relies on.
    const char *plain[] = {"", "dumb", "unknown", "network", "vt52", "tty", "ascii", "avatar", "adm3a"};
    for (const char *t : ansi)
        EXPECT_TRUE(kit_terminal_is_ansi(t)) << t;
    for (const char *t : plain)
        EXPECT_FALSE(kit_terminal_is_ansi(t)) << t;
}

TEST_F(NoDropFile, OtherAnswersOfTheLine)
{
    struct row {
        int login;
        int errorlevel;
        const char *stdout_text;
    } rows[] = {
        // Not a door server's line: the current directory is looked in, and holds nothing.
        {PLAT_LOGIN_NONE, 0, "Critical Error [Silvermoth]: Door information file missing.\n\n"},
        // Refused: the caller was told by the line; nothing more is said.
        {PLAT_LOGIN_REFUSED, 1, ""},
        {PLAT_LOGIN_NO_LINE, 0, "Critical Error [Silvermoth]: Fossil driver not installed.\n\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.login);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        fake_reset();
        kit_reset();
        fake.login = r.login;
        vn_control.vn_disable = 4;
        int code = exit_code_of([] { vn_init(); });
        EXPECT_EQ(code, r.errorlevel);
        // The whole output is compared, so the refused row fails if even one character is printed.
        EXPECT_EQ(fake.stdout_text, r.stdout_text);
        EXPECT_TRUE(dir_names(dir).empty());
    }
}

TEST_F(NoDropFile, ADropFileInTheArgumentsPlaceIsReadAsEver)
{
    // clang-format off
    std::string drop = dir_with("DOOR.SYS", crlf_lines({"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y",
                                                        "JOHN SMITH", "Springfield, IL", "555-123-4567",
                                                        "555-765-4321", "secret", "50", "17", "12/20/26", "7200",
                                                        "120", "GR", "24", "N", "", "0", "01/01/70", "42", "3", "9",
                                                        "0"}));
    // clang-format on
    fake_reset();
    ASSERT_EQ(start_timeless(drop), -1);
    // With a drop file found through the argument, the line is not asked to log anyone in.
    EXPECT_EQ(fake.logins, 0);
    // A name from the file is recased, JOHN SMITH to John Smith, while one from the line's login
    // keeps its spelling.
    EXPECT_STREQ(vn_control.user_name, "John Smith");
    EXPECT_EQ(+vn_control.vn_info_type, INFO_DOOR_SYS);

    // The line may still log its caller in and refuse: errorlevel 1, and
    // nothing written back.
    std::string before = read_file(drop + "/DOOR.SYS");
    fake_reset();
    kit_reset();
    vn_control.vn_disable = 4;
    snprintf(vn_control.info_path, sizeof vn_control.info_path, "%s", drop.c_str());
    fake.line_refused = 1;
    EXPECT_EQ(exit_code_of([] { vn_init(); }), 1);
    // Compared with the local string read after the first start, not with the fixture's member of
    // the same name, so only the refused start is judged.
    EXPECT_EQ(read_file(drop + "/DOOR.SYS"), before);
    EXPECT_NE(fake.log.find("errorlevel 1"), std::string::npos) << fake.log;
}
