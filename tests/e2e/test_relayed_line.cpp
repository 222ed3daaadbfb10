// The sysop's hang-up on a socket the BBS relays through (Synchronet's
// Socket mode) and on a caller's own socket (Magicka's). The BBS keeps its
// own copy of the door's end, as Synchronet does, so the test holds one.
#include "door_runner.h"

#include <fcntl.h>
#include <poll.h>

using namespace e2e;

namespace {

const std::string prompt = "Press Any Key To Continue...";

struct hang_up_case {
    const char *name;
    const char *fixture;  // under fixtures/door32
    int handle;           // the descriptor the file names
    std::string keys;     // on the sysop's console
    bool relayed;
};

struct outcome {
    int errorlevel = -1;
    bool hangup_now = false;        // hangup.now in the node directory
    bool peer_sees_end = false;     // the caller's side read the end of the socket
    std::string to_bbs, to_caller;  // bytes through the socket after the door ended
    bool bbs_blocking = false;      // the BBS's copy is blocking again, as it was
};

outcome hang_up(const hang_up_case &c)
{
    outcome r;
    std::string work = temp_dir();
    std::string node = work + "/node1";
    mkdir(node.c_str(), 0755);
    std::string src = std::string(VN_FIXTURES) + "/door32/" + c.fixture;
    std::string name = src.substr(src.rfind('/') + 1);
    std::string content = read_file(src);
    EXPECT_FALSE(content.empty()) << "the DOOR32.SYS fixtures are missing: " << src;
    write_file(node + "/" + name, content);
    write_file(work + "/QUOTES.TXT", "\r\nThe early bird\r\ngets the worm.\r\n");
    door_options o = options(work, node, false, true);
    o.console_by_name = true;
    o.stdio_caller = stdio_line::pty;
    o.fds_at = {{fd_at::stream_socket, c.handle}};
    door d = start_door(o);
    int caller = d.at_peer[0];
    std::string seen = read_until_text(caller, prompt, 5000);
    EXPECT_NE(seen.find(prompt), std::string::npos) << c.name << ": the caller saw " << seen;
    vt_screen vt;
    console_shows(d.console, vt, "Continue...");
    send(d.console, c.keys);
    r.errorlevel = wait_door(d, 8000);
    r.hangup_now = file_exists(node + "/hangup.now");

    // What the door's end still carries: the BBS's copy of it both ways.
    int bbs = d.held.empty() ? -1 : d.held.back();
    EXPECT_GE(bbs, 0);
    r.bbs_blocking = bbs >= 0 && !(fcntl(bbs, F_GETFL) & O_NONBLOCK);
    read_all(caller, 100);  // what the door sent before it ended
    char byte;
    struct pollfd p = {caller, POLLIN, 0};
    if (poll(&p, 1, 100) == 1 && read(caller, &byte, 1) == 0) {
        r.peer_sees_end = true;
    } else if (bbs >= 0) {
        send(bbs, "menu");
        r.to_caller = read_all(caller, 300);
        send(caller, "key");
        r.to_bbs = read_all(bbs, 300);
    }
    close_door(d);
    return r;
}

}  // namespace

TEST(RelayedLine, SysopHangUpLeavesTheRelayAndAsksTheBbs)
{
    const hang_up_case cases[] = {
        {"Synchronet, Alt-H", "synchronet/socket/DOOR32.SYS", 9, "\x1bh", true},
        {"Synchronet, Alt-L", "synchronet/socket/DOOR32.SYS", 9, "\x1bl", true},
        {"Magicka, Alt-H", "magicka/door32.sys", 4, "\x1bh", false},
        {"Magicka, Alt-L", "magicka/door32.sys", 4, "\x1bl", false},
    };
    for (const hang_up_case &c : cases) {
        SCOPED_TRACE(c.name);
        outcome r = hang_up(c);
        EXPECT_EQ(r.errorlevel, 2);
        EXPECT_EQ(r.hangup_now, c.relayed);
        if (c.relayed) {
            EXPECT_FALSE(r.peer_sees_end) << "the BBS's relay was shut down";
            EXPECT_EQ(r.to_caller, "menu");
            EXPECT_EQ(r.to_bbs, "key");
            EXPECT_TRUE(r.bbs_blocking) << "the door left the BBS's socket non-blocking";
        } else {
            EXPECT_TRUE(r.peer_sees_end) << "the caller's own socket was not shut down";
        }
    }
}

// Alt-D hands the caller back without a hang-up: no hangup.now.
TEST(RelayedLine, DropToBbsLeavesNoHangUpFile)
{
    outcome r = hang_up({"Synchronet, Alt-D", "synchronet/socket/DOOR32.SYS", 9,
                         "\x1b"
                         "d",
                         true});
    EXPECT_EQ(r.errorlevel, 5);
    EXPECT_FALSE(r.hangup_now);
    EXPECT_FALSE(r.peer_sees_end);
    EXPECT_TRUE(r.bbs_blocking);
}
