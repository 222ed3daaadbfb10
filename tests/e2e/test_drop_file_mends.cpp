// What failed under real BBSes: the DORINFOx.DEF of node 2 with the door
// on node 1, "unlimited" time, and the DOOR.SYS a BBS reads back losing
// its lines after 29 and the default protocol on line 27.
#include "door_runner.h"

using namespace e2e;

namespace {

const std::string quotes = "\r\nThe early bird\r\ngets the worm.\r\n";
const std::string prompt = "Press Any Key To Continue...";

std::string bbs_fixture(const std::string &path)
{
    return std::string(VN_FIXTURES) + "/bbs/" + path;
}

std::string with_line(const std::string &text, int number, const std::string &value)
{
    std::vector<std::string> lines = text_lines(text);
    lines.at(number - 1) = value;
    return crlf(lines);
}

struct call {
    int errorlevel = -1;
    std::string caller_saw;
    std::string after;  // the drop file afterwards, whatever case it has now
};

// The drop file alone in the drop directory, the caller on FOSSIL_COM1.
call run_alone(const std::string &name, const std::string &content)
{
    call c;
    std::string work = temp_dir();
    std::string drop = work + "/drop";
    mkdir(drop.c_str(), 0755);
    write_file(drop + "/" + name, content);
    write_file(work + "/QUOTES.TXT", quotes);
    door d = start_door(options(work, drop));
    c.caller_saw = read_until(d.caller, [](const std::string &t) {
        return t.find(prompt) != std::string::npos || t.find("today...") != std::string::npos;
    });
    bool prompted = c.caller_saw.find(prompt) != std::string::npos;
    if (prompted)
        send(d.caller, "x");
    c.errorlevel = wait_door(d, prompted ? 8000 : 2000);
    close_door(d);
    c.after = read_file(drop + "/" + name);
    return c;
}

}  // namespace

TEST(DropFileMends, DorinfoOfAnotherNodeAlone)
{
    std::string dorinfo = read_file(bbs_fixture("synchronet/DORINFO1.DEF"));
    ASSERT_FALSE(dorinfo.empty()) << "the BBS fixtures are missing";
    for (const char *name : {"DORINFO2.DEF", "dorinfo7.def", "DORINFOA.DEF"}) {
        SCOPED_TRACE(name);
        call c = run_alone(name, dorinfo);
        EXPECT_NE(c.caller_saw.find(prompt), std::string::npos) << c.caller_saw;
        EXPECT_EQ(c.errorlevel, 10);
        EXPECT_EQ(c.after, dorinfo);
    }
}

// 32768, 65535 and 99999 are how BBSes were seen to write "unlimited".
TEST(DropFileMends, UnlimitedTime)
{
    std::string chain = read_file(bbs_fixture("wwiv/chain.txt"));
    std::string sfdoors = read_file(bbs_fixture("synchronet/SFDOORS.DAT"));
    std::string dorinfo = read_file(bbs_fixture("synchronet/DORINFO1.DEF"));
    std::string door32 = read_file(std::string(VN_FIXTURES) + "/door32/magicka/door32.sys");
    ASSERT_FALSE(chain.empty() || sfdoors.empty() || dorinfo.empty() || door32.empty()) << "fixtures missing";
    for (long minutes : {32768L, 40000L, 65535L, 99999L}) {
        std::string m = std::to_string(minutes);
        struct Case {
            const char *name;
            std::string content;
            int time_line;  // where the time is written back; 0 for a file never written
        } cases[] = {
            {"DOOR.SYS", door_sys("COM1:", "38400", "JOHN SMITH", m), 19},
            {"CHAIN.TXT", with_line(chain, 16, "    " + std::to_string(minutes * 60) + ".00"), 16},
            {"SFDOORS.DAT", with_line(sfdoors, 7, m), 7},
            {"DORINFO1.DEF", with_line(dorinfo, 12, m), 0},
            {"DOOR32.SYS", with_line(door32, 9, m), 0},
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + m + " minutes");
            call c = run_alone(k.name, k.content);
            EXPECT_NE(c.caller_saw.find(prompt), std::string::npos) << c.caller_saw;
            EXPECT_EQ(c.caller_saw.find("used up your time"), std::string::npos);
            EXPECT_EQ(c.errorlevel, 10);
            if (!k.time_line) {
                EXPECT_EQ(c.after, k.content);
                continue;
            }
            // Unlimited goes back as the BBS wrote it, a minute counted or not.
            std::vector<std::string> back = text_lines(c.after), before = text_lines(k.content);
            ASSERT_GE(back.size(), static_cast<size_t>(k.time_line));
            EXPECT_EQ(back[k.time_line - 1], before[k.time_line - 1]);
        }
    }
}

// Every 52-line DOOR.SYS of the fixtures comes back with its 52 lines:
// 30 to 52 and line 27 (which the kit takes for a number) as they were.
TEST(DropFileMends, FiftyTwoLineDoorSysComesBackWhole)
{
    const char *files[] = {"synchronet/DOOR.SYS", "synchronet/door-sys-31/DOOR.SYS",
                           "wwiv/door.sys",       "enigma/DOOR.SYS",
                           "mystic/DOOR.SYS",     "magicka/door.sys"};
    for (const char *file : files) {
        SCOPED_TRACE(file);
        std::string original = read_file(bbs_fixture(file));
        ASSERT_FALSE(original.empty()) << "the BBS fixtures are missing";
        std::vector<std::string> before = text_lines(original);
        ASSERT_EQ(before.size(), 52u);
        std::string name = std::string(file).substr(std::string(file).rfind('/') + 1);
        call c = run_alone(name, original);
        EXPECT_EQ(c.errorlevel, 10) << c.caller_saw;
        std::vector<std::string> after = crlf_split(c.after);
        ASSERT_EQ(after.size(), 52u) << c.after;
        EXPECT_EQ(c.after.substr(c.after.size() - 2), "\r\n");
        EXPECT_EQ(after[26], before[26]) << "line 27";
        for (int line = 30; line <= 52; line++)
            EXPECT_EQ(after[line - 1], before[line - 1]) << "line " << line;
    }
}
