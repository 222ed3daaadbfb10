// Where the write-back goes: the drop-file directory is the one given,
// whole, and the file written is the file start-up read.
#include <cstring>

#include "dropfile_test_util.h"

static const char too_long_text[] = "Critical Error [Silvermoth]: Door information path too long.\n\n";

static std::string door_sys_lines(const std::string &name)
{
    // clang-format off
    return crlf({"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", name, "Springfield", "555-123-4567",
                 "555-765-4321", "SECRET", "50", "17", "12/20/26", "7200", "60", "GR", "24", "N", "", "0",
                 "01/01/70", "42", "3", "9", "0"});
    // clang-format on
}

// A directory field filled to its end holds a longer directory than it
// can: the door ends at once rather than look in a cut one.
TEST(WriteBack, DirectoryThatFillsItsFieldEndsStartUp)
{
    struct field_case {
        const char *name;
        void (*set)(void);
    };
    const field_case cases[] = {
        {"info_path", [] { memset(vn_control.info_path, 'x', sizeof vn_control.info_path); }},
        {"default_path", [] { memset(default_path, 'x', sizeof default_path); }},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        kit_reset();
        c.set();
        EXPECT_EQ(exit_code_of([] { vn_init(); }), 0);
        EXPECT_EQ(fake.stdout_text, too_long_text);
        EXPECT_EQ(fake.stderr_text, "Critical Error [Silvermoth]: Door information path too long.\n");
        EXPECT_NE(fake.log.find(std::string(c.name) + " holds " + std::string(60, 'x') + "... with no end"),
                  std::string::npos)
            << fake.log;
        EXPECT_EQ(fake.line_open, 0);
    }

    // An info_path of 59 characters is used as it is, and a full
    // default_path is not looked at while info_path names the directory.
    fake_reset();
    kit_reset();
    memset(default_path, 'x', sizeof default_path);
    memset(vn_control.info_path, 'y', sizeof vn_control.info_path - 1);
    EXPECT_EQ(exit_code_of([] { vn_init(); }), 0);
    EXPECT_EQ(fake.stdout_text, "Critical Error [Silvermoth]: Door information file missing.\n\n");
    // The log names it as the machine knows it: under the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_NE(fake.log.find("looked in " + std::string(cwd) + "/" + std::string(59, 'y') + ")"), std::string::npos)
        << fake.log;
}

// The name on disk start-up found is written, whatever else the directory
// holds by the exit.
TEST(WriteBack, TheFileReadIsTheFileWritten)
{
    std::string dir = temp_dir();
    write_file(dir + "/Door.Sys", door_sys_lines("READ ME"));
    ASSERT_EQ(start_on(dir), -1);
    // While the door runs, the file read goes and a variant appears.
    unlink((dir + "/Door.Sys").c_str());
    write_file(dir + "/door.sys", "the BBS's other file");
    EXPECT_EQ(exit_door(), 10);
    EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"Door.Sys", "door.sys"}));
    EXPECT_EQ(text_lines(read_file(dir + "/Door.Sys")).at(9), "Read Me");
    EXPECT_EQ(read_file(dir + "/door.sys"), "the BBS's other file");
    EXPECT_NE(fake.log.find("drop file door.sys written back (" + dir + "/Door.Sys)"), std::string::npos) << fake.log;
}

TEST(WriteBack, ExitinfoReadIsExitinfoWritten)
{
    std::string dir = temp_dir();
    write_file(dir + "/DOOR.SYS", door_sys_lines("JOHN DOE"));
    std::string record(476, '\0');
    record[435] = 60;
    write_file(dir + "/ExitInfo.Bbs", record);
    ASSERT_EQ(start_on(dir), -1);
    ASSERT_EQ(vn_control.vn_info_type, 1);
    vn_control.user_timelimit = 33;
    unlink((dir + "/ExitInfo.Bbs").c_str());
    write_file(dir + "/exitinfo.bbs", std::string(476, 'o'));
    EXPECT_EQ(exit_door(), 10);
    EXPECT_EQ(read_file(dir + "/exitinfo.bbs"), std::string(476, 'o'));  // another file: not written
    EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"DOOR.SYS", "exitinfo.bbs"}));
    EXPECT_NE(fake.log.find("EXITINFO.BBS could not be opened for writing back at " + dir + "/ExitInfo.Bbs"),
              std::string::npos)
        << fake.log;

    // Back in its place, it takes the caller's minutes.
    write_file(dir + "/ExitInfo.Bbs", record);
    EXPECT_EQ(exit_door(), 10);
    EXPECT_EQ(read_file(dir + "/ExitInfo.Bbs")[435], 33);
}

// A door that switches to another format writes that one under its name,
// or over a case variant of it already there.
TEST(WriteBack, AFormatSwitchedToFindsItsOwnName)
{
    std::string dir = temp_dir();
    write_file(dir + "/DOOR.SYS", door_sys_lines("JOHN DOE"));
    ASSERT_EQ(start_on(dir), -1);
    vn_control.vn_info_type = 4;  // SFDOORS.DAT
    EXPECT_EQ(exit_door(), 10);
    EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"DOOR.SYS", "sfdoors.dat"}));
    EXPECT_EQ(read_file(dir + "/DOOR.SYS"), door_sys_lines("JOHN DOE"));

    unlink((dir + "/sfdoors.dat").c_str());
    write_file(dir + "/SFDoors.Dat", "old");
    EXPECT_EQ(exit_door(), 10);
    EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"DOOR.SYS", "SFDoors.Dat"}));
    EXPECT_NE(read_file(dir + "/SFDoors.Dat"), "old");
}
