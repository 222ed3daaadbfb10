// The Debian package unpacked into a root of its own (dpkg -x), and the
// door run from there as a sysop tries it first: a local call on the
// example files the package ships.
#include "e2e/door_runner.h"

#include <dirent.h>

using namespace e2e;

namespace {

std::string the_package(const std::string &dir)
{
    std::string found;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind("quotes_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".deb")
                found = dir + "/" + name;
        }
        closedir(d);
    }
    return found;
}

}  // namespace

TEST(Package, UnpackedDoorRunsALocalCallOnTheExamples)
{
    std::string deb = the_package(VN_INSTALL_ROOT "/deb");
    ASSERT_FALSE(deb.empty()) << "no package in " VN_INSTALL_ROOT "/deb";
    std::string unpacked = temp_dir();
    ASSERT_EQ(system(("dpkg -x '" + deb + "' '" + unpacked + "'").c_str()), 0);
    std::string door_bin = unpacked + "/usr/bin/quotes";
    ASSERT_TRUE(file_exists(door_bin));

    // The sysop's door directory: the shipped texts, a local caller.
    std::string work = temp_dir();
    for (const char *name : {"HEADER.TXT", "QUOTES.TXT"}) {
        std::string shipped = read_file(unpacked + "/usr/share/quotes/" + name);
        ASSERT_FALSE(shipped.empty()) << name;
        EXPECT_EQ(shipped, read_file(std::string(VN_SOURCE_DIR "/examples/") + name));
        write_file(work + "/" + name, shipped);
    }
    std::string drop = work + "/local";
    mkdir(drop.c_str(), 0755);
    write_file(drop + "/DOOR.SYS", read_file(VN_SOURCE_DIR "/examples/local/DOOR.SYS"));

    door_options o = options(work, drop, false, true);
    o.binary = door_bin;
    door d = start_door(o);
    vt_screen vt;
    ASSERT_TRUE(console_shows(d.console, vt, "Press Any Key To Continue", 5000)) << vt.raw;
    EXPECT_TRUE(vt.shows("P R O V E R B I A"));
    EXPECT_TRUE(vt.shows("Proverbia, Silvermoth Doors"));
    send(d.console, "x");
    EXPECT_EQ(wait_door(d), 10);
    close_door(d);
    // The call's figures went back into the drop file.
    EXPECT_EQ(crlf_split(read_file(drop + "/DOOR.SYS"))[0], "-1");
}
