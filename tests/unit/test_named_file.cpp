// The argument may name the drop file itself rather than its directory:
// that file alone is read and written back, its directory is the drop-file
// directory. And which of several equally new files a directory gives.
#include "dropfile_test_util.h"

namespace {

const std::string door_sys_text = crlf_lines(
    // clang-format off
    {"COM1:", "38400", "8", "2", "38400", "Y", "Y", "Y", "Y", "DOOR SYS", "Springfield, IL", "555-123-4567",
     "555-765-4321", "secret", "50", "17", "12/20/26", "7200", "120", "GR", "24", "N", "", "0", "01/01/70",
     "42", "3", "9", "0"});
// clang-format on
const std::string chain_text = crlf_lines(
    // clang-format off
    {"42", "CHAIN", "CHAIN TXT", "", "56", "M", "0", "12/20/26", "80", "24", "50", "0", "0", "1", "1", "7200",
     "/g/", "/d/", "log", "38400", "1", "Test BBS", "Sysop", "0", "0", "0", "0", "0", "0", "8N1"});
const std::string door32_text = crlf_lines({"2", "7", "38400", "Some BBS 1.0", "42", "DOOR THIRTYTWO", "D32", "50",
                                            "120", "1", "4"});
// clang-format on

std::string dorinfo_text(const std::string &first)
{
    return crlf_lines(
        {"TEST BBS", "JANE", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", first, "INFO", "SPRINGFIELD", "1", "50", "120"});
}

// A node directory as BBSes that write several formats leave it, every
// file equally new but `newest`, a minute newer when given.
std::string node_dir(const char *newest = nullptr)
{
    const time_t base = 1798230900;  // 2026-12-21 20:35:00 UTC
    std::string dir = temp_dir();
    const std::pair<const char *, std::string> files[] = {{"dorinfo1.def", dorinfo_text("ONE")},
                                                          {"DORINFO3.DEF", dorinfo_text("THREE")},
                                                          {"chain.txt", chain_text},
                                                          {"door.sys", door_sys_text},
                                                          {"door32.sys", door32_text}};
    for (const auto &[name, text] : files) {
        write_file(dir + "/" + name, text);
        set_mtime(dir + "/" + name, newest && std::string(newest) == name ? base + 60 : base);
    }
    return dir;
}

}  // namespace

TEST(NamedFile, ReadAloneAndWrittenBack)
{
    struct Case {
        std::string arg;     // after the directory
        int node;            // vn_rbbs_node as the door set it, 0 unset
        const char *newest;  // the file made a minute newer, or none
        int info_type;       // read
        const char *user;
        int node_after, vn_node;
        const char *written;  // the one file that changed, or none
    } cases[] = {
        {"/door32.sys", 0, nullptr, 9, "Door Thirtytwo", 4, 4, nullptr},
        {"/DOOR32.SYS", 0, "door.sys", 9, "Door Thirtytwo", 4, 4, nullptr},  // any case; not the newest
        {"\\Door32.Sys", 0, nullptr, 9, "Door Thirtytwo", 4, 4, nullptr},
        {"/door.sys", 0, "door32.sys", 6, "Door Sys", 1, 2, "door.sys"},
        {"/CHAIN.TXT", 1, nullptr, 3, "Chain Txt", 1, 0, "chain.txt"},
        {"/dorinfo1.def", 0, "door32.sys", 0, "One Info", 1, 1, nullptr},
        // Another node's file, named: read whatever node the door set;
        // the node the door set stays.
        {"/DORINFO3.DEF", 0, nullptr, 0, "Three Info", 3, 3, nullptr},
        {"/dorinfo3.def", 2, nullptr, 0, "Three Info", 2, 3, nullptr},
        // A directory, with or without its separator: the newest, and of
        // equally new files DOOR32.SYS.
        {"", 0, nullptr, 9, "Door Thirtytwo", 4, 4, nullptr},
        {"/", 0, "chain.txt", 3, "Chain Txt", 1, 0, "chain.txt"},
        {"\\", 0, "door.sys", 6, "Door Sys", 1, 2, "door.sys"},
    };
    for (const Case &c : cases) {
        std::string dir = node_dir(c.newest);
        SCOPED_TRACE(c.arg + (c.newest ? std::string(", newest ") + c.newest : ""));
        std::map<std::string, std::string> before;
        for (const std::string &name : dir_names(dir))
            before[name] = read_file(dir + "/" + name);
        ASSERT_EQ(start_timeless(dir + c.arg, c.node), -1);
        EXPECT_EQ(+vn_control.vn_info_type, c.info_type);
        EXPECT_STREQ(vn_control.user_name, c.user);
        EXPECT_EQ(+vn_control.vn_rbbs_node, c.node_after);
        EXPECT_EQ(+vn_control.vn_node, c.vn_node);
        // The record holds the directory, as for a directory argument.
        std::string held = vn_control.info_path;
        EXPECT_TRUE(held == dir || held == dir + c.arg) << held;
        EXPECT_EQ(std::string(kit_state.ipath), held);
        vn_control.user_timelimit = 100;
        EXPECT_EQ(exit_door(), 10);
        EXPECT_EQ(dir_names(dir).size(), before.size()) << "no file made, none gone";
        for (const auto &[name, text] : before) {
            if (c.written && name == c.written)
                EXPECT_NE(read_file(dir + "/" + name), text) << name;
            else
                EXPECT_EQ(read_file(dir + "/" + name), text) << name;
        }
    }
}

TEST(NamedFile, WhatIsNoDropFileName)
{
    struct Case {
        std::string arg;
        int rc;           // start-up's errorlevel, -1 when it went on
        const char *out;  // on standard output, for an end
        const char *log;  // in the log
    } cases[] = {
        // A drop file's name that is not there: no other file stands in.
        {"/DOOR.SYS.BAK", 0, "Door information file missing.", "looked in"},
        {"/DORINFO2.DEF", 0, "Door information file missing.", "looked for"},
        {"/exitinfo.bbs", 0, "Door information file missing.", "looked in"},
        {"/DORINFO0.DEF", 0, "Door information file missing.", "looked in"},
        {"/door.sys/", 0, "Door information file missing.", "looked in"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        std::string dir = temp_dir();
        write_file(dir + "/DOOR.SYS.BAK", door_sys_text);
        write_file(dir + "/EXITINFO.BBS", std::string(476, '\0'));
        write_file(dir + "/DORINFO0.DEF", dorinfo_text("ZERO"));
        EXPECT_EQ(start_timeless(dir + c.arg, 0), c.rc);
        EXPECT_NE(fake.stdout_text.find(c.out), std::string::npos) << fake.stdout_text;
        EXPECT_NE(fake.log.find(c.log), std::string::npos) << fake.log;
    }
}

// The field holds 59 characters: a longer argument cannot be told apart
// from a cut one, so it ends the door whether it names a file or not.
TEST(NamedFile, PathThatFillsTheField)
{
    std::string dir = temp_dir();
    std::string deep = dir + "/" + std::string(49 - dir.size(), 'n');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    write_file(deep + "/DOOR.SYS", door_sys_text);
    ASSERT_EQ((deep + "/DOOR.SYS").size(), 59u);
    EXPECT_EQ(start_timeless(deep + "/DOOR.SYS", 0), -1);
    EXPECT_STREQ(vn_control.user_name, "Door Sys");
    EXPECT_EQ(std::string(vn_control.info_path), deep);

    fake_reset();
    kit_reset();
    memcpy(vn_control.info_path, (deep + "X/DOOR.SYS").data(), sizeof vn_control.info_path);
    EXPECT_EQ(exit_code_of([] { vn_init(); }), 0);
    EXPECT_NE(fake.stdout_text.find("path too long"), std::string::npos) << fake.stdout_text;
}

// Ties in a directory: DOOR32.SYS before any other equally new file; the
// others keep their order (DORINFOx.DEF, CHAIN.TXT, SFDOORS.DAT,
// DOOR.SYS, CALLINFO.BBS); the newest file still wins.
TEST(NamedFile, TiesInADirectory)
{
    struct Case {
        std::vector<const char *> files;
        const char *newest;
        int info_type;
    } cases[] = {
        {{"dorinfo1.def", "door32.sys"}, nullptr, 9},
        {{"chain.txt", "door32.sys"}, nullptr, 9},
        {{"door.sys", "door32.sys"}, nullptr, 9},
        {{"dorinfo1.def", "chain.txt", "door.sys", "door32.sys"}, nullptr, 9},
        {{"dorinfo1.def", "chain.txt", "door.sys"}, nullptr, 0},
        {{"chain.txt", "door.sys"}, nullptr, 3},
        {{"dorinfo1.def", "door32.sys"}, "dorinfo1.def", 0},
        {{"door.sys", "door32.sys"}, "door.sys", 6},
    };
    const time_t base = 1798230900;
    for (const Case &c : cases) {
        std::string dir = temp_dir();
        std::string names;
        for (const char *name : c.files) {
            names += std::string(name) + " ";
            std::string text = std::string(name) == "dorinfo1.def" ? dorinfo_text("ONE")
                               : std::string(name) == "chain.txt"  ? chain_text
                               : std::string(name) == "door.sys"   ? door_sys_text
                                                                   : door32_text;
            write_file(dir + "/" + name, text);
            set_mtime(dir + "/" + name, c.newest && std::string(c.newest) == name ? base + 60 : base);
        }
        SCOPED_TRACE(names);
        ASSERT_EQ(start_timeless(dir, 0), -1);
        EXPECT_EQ(+vn_control.vn_info_type, c.info_type);
    }
}
