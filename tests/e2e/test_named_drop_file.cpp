// The argument naming the drop file itself, as WWIV's %E names door32.sys:
// in a WWIV node directory, where dorinfo1.def lies beside door32.sys and
// is as new, the caller is the one door32.sys names, on its node, and two
// nodes at once each show their own.
#include <sys/time.h>

#include "door_runner.h"

using namespace e2e;

namespace {

std::string fixture(const std::string &path)
{
    return std::string(VN_FIXTURES) + "/" + path;
}

std::string with_line(const std::string &text, int number, const std::string &value)
{
    std::vector<std::string> lines = text_lines(text);
    lines.at(number - 1) = value;
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";  // WWIV writes LF alone
    return out;
}

struct node {
    std::string dir, door32, dorinfo;
    door d;
    vt_screen vt;
};

// WWIV's files of node `n`, door32.sys and dorinfo1.def equally new.
node prepare(const std::string &work, int n)
{
    node s;
    s.dir = work + "/temp" + std::to_string(n);
    mkdir(s.dir.c_str(), 0755);
    s.door32 = with_line(read_file(fixture("door32/wwiv/door32.sys")), 11, std::to_string(n));
    s.dorinfo = read_file(fixture("bbs/wwiv/dorinfo1.def"));
    write_file(s.dir + "/door32.sys", s.door32);
    write_file(s.dir + "/dorinfo1.def", s.dorinfo);
    struct timeval tv[2] = {{1798230900, 0}, {1798230900, 0}};
    utimes((s.dir + "/door32.sys").c_str(), tv);
    utimes((s.dir + "/dorinfo1.def").c_str(), tv);
    return s;
}

}  // namespace

TEST(NamedDropFile, WwivNodesEachWithTheirOwnCaller)
{
    ASSERT_FALSE(read_file(fixture("door32/wwiv/door32.sys")).empty()) << "the fixtures are missing";
    std::string work = temp_dir();
    write_file(work + "/QUOTES.TXT", "\r\nThe early bird\r\ngets the worm.\r\n");
    std::vector<node> nodes;
    for (int n : {1, 2})
        nodes.push_back(prepare(work, n));
    for (node &s : nodes) {
        door_options o = options(work, s.dir + "/door32.sys", true, true);
        o.console_by_name = true;
        o.env = {"VN_LOG=" + s.dir + ".log"};
        s.d = start_door(o);
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        node &s = nodes[i];
        int n = static_cast<int>(i) + 1;
        SCOPED_TRACE("node " + std::to_string(n));
        std::string caller = read_until_text(s.d.caller, "Continue...");
        EXPECT_NE(caller.find("The early bird"), std::string::npos) << caller;
        ASSERT_TRUE(console_shows(s.d.console, s.vt, "Continue...")) << s.vt.raw;
        std::string row = s.vt.row_text(24);
        EXPECT_EQ(row.find("John Smith"), 0u) << row;  // not dorinfo1.def's JOHNNY
        EXPECT_NE(row.find("[Node: " + std::to_string(n) + "]"), std::string::npos) << row;
        send(s.d.caller, "x");
        EXPECT_EQ(wait_door(s.d), 10);
        close_door(s.d);
        // Neither format is written back; the log says which file was read.
        EXPECT_EQ(read_file(s.dir + "/door32.sys"), s.door32);
        EXPECT_EQ(read_file(s.dir + "/dorinfo1.def"), s.dorinfo);
        std::string log = read_file(s.dir + ".log");
        EXPECT_NE(log.find("door32.sys read (named by the argument)"), std::string::npos) << log;
    }
}

// The same directory given whole: DOOR32.SYS wins the tie with
// dorinfo1.def, so the node and the caller are right there too.
TEST(NamedDropFile, WwivNodeDirectoryGivesDoor32)
{
    std::string work = temp_dir();
    write_file(work + "/QUOTES.TXT", "\r\nThe early bird\r\ngets the worm.\r\n");
    node s = prepare(work, 2);
    door_options o = options(work, s.dir, true, true);
    o.console_by_name = true;
    s.d = start_door(o);
    ASSERT_NE(read_until_text(s.d.caller, "Continue...").find("Continue..."), std::string::npos);
    ASSERT_TRUE(console_shows(s.d.console, s.vt, "Continue...")) << s.vt.raw;
    std::string row = s.vt.row_text(24);
    EXPECT_EQ(row.find("John Smith"), 0u) << row;
    EXPECT_NE(row.find("[Node: 2]"), std::string::npos) << row;
    send(s.d.caller, "x");
    EXPECT_EQ(wait_door(s.d), 10);
    close_door(s.d);
}
