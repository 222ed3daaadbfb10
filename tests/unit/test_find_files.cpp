// Listing a directory as the kit asks for it: a DOS wildcard without regard
// to case, ordinary files only, the names as they are on disk.
#include <algorithm>
#include <vector>

#include "dropfile_test_util.h"

namespace {

// Checks plat_find_files against real directories: which names a wildcard matches, which kinds of
// entry count, and how DOS paths are taken. The helper gathers the names through the callback's
// context pointer and sorts them, so the tests do not depend on directory order. It can also pass
// on the returned count, to be compared with the names delivered.
std::vector<std::string> found(const std::string &dir, const char *pattern, int *count = nullptr)
{
    std::vector<std::string> names;
    int n = plat_find_files(
        dir.c_str(), pattern,
        [](const char *name, void *context) { static_cast<std::vector<std::string> *>(context)->push_back(name); },
        &names);
    if (count)
        *count = n;
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(FindFiles, WildcardAnyCaseOrdinaryFiles)
{
    std::string dir = temp_dir();
    // A question mark stands for exactly one character and the whole name must match, so
    // DORINFO.DEF, DORINFO12.DEF, XDORINFO1.DEF and DORINFO1.DEFX are near misses.
    for (const char *name : {"DORINFO1.DEF", "dorinfo2.def", "DorInfoA.Def", "DORINFO.DEF", "DORINFO12.DEF",
                             "XDORINFO1.DEF", "DORINFO1.DEFX", "DORINFO3.TXT"})
        write_file(dir + "/" + name, "x");
    ASSERT_EQ(mkdir((dir + "/DORINFO4.DEF").c_str(), 0755), 0);              // a directory
    ASSERT_EQ(symlink("gone", (dir + "/DORINFO5.DEF").c_str()), 0);          // a link to nothing
    ASSERT_EQ(symlink("DORINFO1.DEF", (dir + "/DORINFO6.DEF").c_str()), 0);  // a link to a file
    int count = -1;
    // Sorting is by byte value, which puts capitals before small letters.
    EXPECT_EQ(found(dir, "DORINFO?.DEF", &count),
              (std::vector<std::string>{"DORINFO1.DEF", "DORINFO6.DEF", "DorInfoA.Def", "dorinfo2.def"}));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(found(dir, "dorinfo1.def"), std::vector<std::string>{"DORINFO1.DEF"});
    EXPECT_EQ(found(dir, "DORINFO??.DEF"), std::vector<std::string>{"DORINFO12.DEF"});
    // Twelve question marks match names of twelve characters, the dot included. The directory and
    // the dead link are as long but stay out.
    EXPECT_EQ(found(dir, "????????????"), (std::vector<std::string>{"DORINFO1.DEF", "DORINFO3.TXT", "DORINFO6.DEF",
                                                                    "DorInfoA.Def", "dorinfo2.def"}));
    EXPECT_TRUE(found(dir, "").empty());
}

TEST(FindFiles, DosPathsAndMissingDirectories)
{
    std::string dir = temp_dir();
    mkdir((dir + "/node1").c_str(), 0755);
    write_file(dir + "/node1/DOOR32.SYS", "x");
    // A backslash has to work as a separator, with or without one at the end.
    std::string dos = dir + "\\node1";
    EXPECT_EQ(found(dos, "door32.sys"), std::vector<std::string>{"DOOR32.SYS"});
    EXPECT_EQ(found(dos + "\\", "door32.sys"), std::vector<std::string>{"DOOR32.SYS"});
    // Starts at -1 so that the 0 must come from the call.
    int count = -1;
    EXPECT_TRUE(found(dir + "/none", "DOOR32.SYS", &count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(plat_find_files(nullptr, "DOOR32.SYS", nullptr, nullptr), 0);
}
