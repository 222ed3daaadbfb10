// The real door with a caller on a socketpair: exactly the bytes the caller
// receives for ANSI, AVATAR and plain terminals, the key that ends the door,
// and the DOOR.SYS written back.
#include "door_runner.h"

using namespace e2e;

namespace {

const std::string header = "Hello @\x0Eworld\r\n";
const std::string quotes = "\r\nThe early bird\r\ngets the worm.\r\n";

enum terminal { ansi, avatar, plain };

std::string attr(terminal t, const char *ansi_code, int attribute)
{
    if (t == ansi)
        return ansi_code;
    if (t == avatar)
        return std::string("\x16\x01") + static_cast<char>(attribute);
    return "";
}

// What the door sends, code by code, from its start to its prompt.
std::string expected(terminal t)
{
    std::string s;
    s += attr(t, "\x1b[0;37;40m", 0x07);
    s += "\x0c";
    if (t == avatar)
        s += "\x16\x01\x07";
    s += attr(t, "\x1b[1;32m", 0x0A);
    s += "\n\r\n\r\n\r\n\r";
    s += "Hello " + attr(t, "\x1b[33m", 0x0E) + "world\n\r";
    s += attr(t, "\x1b[37m", 0x0F);
    s += "\n\rThe early bird\n\rgets the worm.\n\r";
    s += attr(t, "\x1b[33m", 0x0E) + "\n\r\n\rProverbia, Silvermoth Doors";
    s += attr(t, "\x1b[31m", 0x0C) + "\n\rPress Any Key To Continue...";
    return s;
}

using call = prepared_call;

call prepare(terminal t)
{
    return prepare_call(header, quotes, t == ansi, t == avatar);
}

}  // namespace

TEST(CallerLine, ExactBytesForEachTerminal)
{
    for (terminal t : {ansi, avatar, plain}) {
        call c = prepare(t);
        door d = start_door(options(c.work, c.drop));
        std::string want = expected(t);
        std::string got = read_until_text(d.caller, "Continue...");
        EXPECT_EQ(got, want) << "terminal " << t;
        send(d.caller, "x");
        EXPECT_EQ(wait_door(d), 10) << "terminal " << t;
        // Nothing more after the prompt; the line is left up.
        EXPECT_EQ(read_all(d.caller, 200), "");
        close_door(d);
    }
}

TEST(CallerLine, DoorSysWrittenBack)
{
    call c = prepare(ansi);
    door d = start_door(options(c.work, c.drop));
    read_until_text(d.caller, "Continue...");
    send(d.caller, "\r");
    ASSERT_EQ(wait_door(d), 10);
    close_door(d);
    std::string written = read_file(c.drop + "/door.sys");
    if (written.empty())
        written = read_file(c.drop + "/DOOR.SYS");
    std::vector<std::string> lines = crlf_split(written);
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(written.size(), [&] {
        size_t n = 0;
        for (auto &l : lines)
            n += l.size() + 2;
        return n;
    }());
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[4], "38400");
    EXPECT_EQ(lines[9], "John Smith");
    EXPECT_EQ(lines[13], "Secret");
    EXPECT_EQ(lines[18], "120");
    EXPECT_EQ(lines[19], "G");
    // Replaced in place: one DOOR.SYS in the directory, whatever its case.
    int count = 0;
    for (const char *name : {"/door.sys", "/DOOR.SYS"})
        count += access((c.drop + name).c_str(), F_OK) == 0;
    EXPECT_EQ(count, 1);
}

TEST(CallerLine, StartsFromEveryBbsDoorSys)
{
    const std::string fixtures = VN_FIXTURES "/bbs";
    struct stat st;
    ASSERT_EQ(stat(fixtures.c_str(), &st), 0) << "the BBS fixtures are missing: " << fixtures;
    struct Case {
        const char *bbs;
        int errorlevel;     // 10: the door ran and the caller's key ended it
        const char *shown;  // what the caller saw last
    } cases[] = {
        {"synchronet", 10, "Continue..."},
        {"synchronet/door-sys-31", 10, "Continue..."},
        {"wwiv", 10, "Continue..."},
        {"enigma", 10, "Continue..."},
        {"mystic", 10, "Continue..."},
        {"maximusng", 10, "Continue..."},
        {"magicka", 10, "Continue..."},
        // Its missing speed line moves every later line up one: the time
        // limit line holds no number, so the caller has no time left.
        {"icyboard", 3, "Sorry, you have used up your time for today...\n\r\n\r"},
    };
    for (const Case &c : cases) {
        std::string work = temp_dir();
        std::string drop = work + "/drop";
        mkdir(drop.c_str(), 0755);
        for (const char *name : {"DOOR.SYS", "door.sys", "Door.Sys"}) {
            std::string src = fixtures + "/" + c.bbs + "/" + name;
            if (access(src.c_str(), F_OK) == 0)
                write_file(drop + "/" + name, read_file(src));
        }
        write_file(work + "/QUOTES.TXT", quotes);
        door d = start_door(options(work, drop));
        std::string got = read_until_text(d.caller, c.shown, 5000);
        EXPECT_NE(got.find(c.shown), std::string::npos) << c.bbs << ": " << got;
        if (c.errorlevel == 10)
            send(d.caller, "x");
        EXPECT_EQ(wait_door(d), c.errorlevel) << c.bbs;
        close_door(d);
    }
}

// FOSSIL_COM1=fd:N for a number the BBS never passed names no line, even
// when the door itself has since opened something there (its wake-up
// pipe, its log, its socket for vn-attach): no driver, nothing written
// back, instead of a call that ends at once as a lost carrier.
TEST(CallerLine, ADescriptorTheBbsNeverPassedIsNoLine)
{
    std::vector<fd_at> closed;
    for (int fd = 3; fd <= 12; fd++)
        closed.push_back({fd_at::closed, fd});
    for (int fd = 3; fd <= 12; fd++) {
        SCOPED_TRACE("fd:" + std::to_string(fd));
        std::string work = temp_dir();
        const std::string content = door_sys("COM1:", "38400", "JOHN DOE");
        write_file(work + "/DOOR.SYS", content);
        write_file(work + "/QUOTES.TXT", quotes);
        door_options o = options(work, work, false);
        o.fds_at = closed;
        o.env = {"FOSSIL_COM1=fd:" + std::to_string(fd), "VN_LOG=" + work + "/door.log", "VN_RUN_DIR=" + work + "/run"};
        o.stderr_file = work + "/stderr.txt";
        door d = start_door(o);
        EXPECT_EQ(wait_door(d, 5000), 0);
        close_door(d);
        EXPECT_EQ(read_file(work + "/stderr.txt"), "Critical Error [Silvermoth]: Fossil driver not installed.\n");
        std::string log = read_file(work + "/door.log");
        std::string named = "line COM1: FOSSIL_COM1=fd:" + std::to_string(fd) + " is ";
        bool own = log.find(named + "a descriptor of the door's own") != std::string::npos;
        bool closed_one = log.find(named + "no open descriptor") != std::string::npos;
        EXPECT_TRUE(own || closed_one) << log;
        EXPECT_EQ(log.find("carrier"), std::string::npos) << log;
        EXPECT_EQ(read_file(work + "/DOOR.SYS"), content);
    }
}
