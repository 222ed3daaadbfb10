// Every drop file the BBSes of the fixtures write, each alone in its
// directory: the door reaches the caller's line (or ends by its own rules)
// and writes back what its format writes back.
#include <dirent.h>

#include "door_runner.h"

using namespace e2e;

namespace {

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

struct outcome {
    int errorlevel = -1;
    std::string caller_saw;
    std::string after;  // the drop file's content after the run
};

outcome run_alone(const std::string &src, const std::string &name)
{
    outcome out;
    std::string work = temp_dir();
    std::string drop = work + "/drop";
    mkdir(drop.c_str(), 0755);
    write_file(drop + "/" + name, read_file(src));
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    door d = start_door(options(work, drop));
    out.caller_saw = read_until(
        d.caller,
        [](const std::string &t) {
            return t.find("Continue...") != std::string::npos || t.find("today...\n\r") != std::string::npos;
        },
        4000);
    if (out.caller_saw.find("Continue...") != std::string::npos)
        send(d.caller, "x");
    out.errorlevel = wait_door(d, 8000);
    close_door(d);
    DIR *dir = opendir(drop.c_str());
    while (struct dirent *e = dir ? readdir(dir) : nullptr)
        if (upper(e->d_name) == upper(name))
            out.after = read_file(drop + "/" + e->d_name);
    if (dir)
        closedir(dir);
    return out;
}

}  // namespace

TEST(DropFiles, EveryFixtureAlone)
{
    const std::string fixtures = VN_FIXTURES "/bbs";
    DIR *top = opendir(fixtures.c_str());
    ASSERT_NE(top, nullptr) << "the BBS fixtures are missing: " << fixtures;
    int runs = 0;
    while (struct dirent *bbs = readdir(top)) {
        if (bbs->d_name[0] == '.')
            continue;
        std::string folder = fixtures + "/" + bbs->d_name;
        DIR *files = opendir(folder.c_str());
        if (!files)
            continue;
        while (struct dirent *f = readdir(files)) {
            std::string name = f->d_name, kind = upper(name);
            if (name[0] == '.' || kind == "DOOR.SYS" || kind == "README.MD")
                continue;
            std::string src = folder + "/" + name, original = read_file(src);
            if (original.empty())
                continue;
            SCOPED_TRACE(std::string(bbs->d_name) + "/" + name);
            outcome o = run_alone(src, name);
            runs++;
            if (kind == "EXITINFO.BBS") {
                // A binary record is only ever read beside a text drop file.
                EXPECT_EQ(o.errorlevel, 0);
                EXPECT_EQ(o.after, original);
                continue;
            }
            std::string which = std::string(bbs->d_name) + "/" + name;
            // Files that do not fit their format end at start-up: MaximusNG's
            // CHAIN.TXT is its own layout, one line short of ours; IcyBoard's
            // CALLINFO.BBS lacks four lines, so the port line reads "TRUE"
            // and names a port with no line configured.
            if (which == "maximusng/Chain.Txt" || which == "icyboard/CALLINFO.BBS") {
                EXPECT_EQ(o.errorlevel, 0);
                EXPECT_EQ(o.after, original);
                continue;
            }
            // Otherwise the normal end, or time used up where a format's
            // shifted lines leave the caller no minutes; never a crash.
            EXPECT_TRUE(o.errorlevel == 10 || o.errorlevel == 3) << "ended with " << o.errorlevel;
            if (kind == "CHAIN.TXT" || kind == "SFDOORS.DAT") {
                EXPECT_FALSE(o.after.empty());
                EXPECT_NE(o.after.find("\r\n"), std::string::npos) << "written back with CR LF";
            } else {
                EXPECT_EQ(o.after, original) << "this format is not written back";
            }
        }
        closedir(files);
    }
    closedir(top);
    EXPECT_GT(runs, 10);
}
