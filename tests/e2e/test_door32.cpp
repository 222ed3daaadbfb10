// Every DOOR32.SYS of the fixtures, alone in its drop directory, with the
// door's descriptors as that BBS leaves them: the prompt reaches the caller
// on the line the file names (or on standard input and output), a key ends
// the door with errorlevel 10, and the file stays as the BBS wrote it.
//
// The tests of the suite Door32SocketHandle need the line's open to take
// the socket the drop file offers (posix_line_offered_fd) when FOSSIL_COM1
// is unset; until that is wired into platform/posix/line/line.cpp they fail.
#include "door_runner.h"

using namespace e2e;

namespace {

const std::string quotes = "\r\nThe early bird\r\ngets the worm.\r\n";
const std::string prompt = "Press Any Key To Continue...";

std::string door32_fixture(const std::string &path)
{
    return std::string(VN_FIXTURES) + "/door32/" + path;
}

struct setup {
    const char *fixture;     // under fixtures/door32
    stdio_line stdio;        // what the door's stdin and stdout are
    std::vector<fd_at> fds;  // what else the BBS leaves in the door
    int line;                // where the caller is: -1 stdio, else the index into fds
    std::vector<std::string> env = {};
    bool fossil_line = false;  // FOSSIL_COM1=fd:N on a socketpair of its own
};

struct result {
    int errorlevel = -1;
    std::string caller_saw;           // on the caller's line
    std::vector<std::string> others;  // stdio (first) and every other descriptor: nothing
    std::string before, after;        // the drop file
};

result run(const setup &s)
{
    result r;
    std::string work = temp_dir();
    std::string drop = work + "/drop";
    mkdir(drop.c_str(), 0755);
    std::string src = door32_fixture(s.fixture);
    std::string name = src.substr(src.rfind('/') + 1);
    r.before = read_file(src);
    EXPECT_FALSE(r.before.empty()) << "the DOOR32.SYS fixtures are missing: " << src;
    write_file(drop + "/" + name, r.before);
    write_file(work + "/QUOTES.TXT", quotes);
    door_options o = options(work, drop, s.fossil_line);
    o.stdio_caller = s.stdio;
    o.fds_at = s.fds;
    o.env = s.env;
    door d = start_door(o);
    int in = s.fossil_line ? d.caller : s.line < 0 ? d.stdio_in : d.at_peer[s.line];
    int out = s.fossil_line ? d.caller : s.line < 0 ? d.stdio_out : d.at_peer[s.line];
    r.caller_saw = read_until_text(out, prompt, 5000);
    bool prompted = r.caller_saw.find(prompt) != std::string::npos;
    if (prompted)
        send(in, "x");
    r.errorlevel = wait_door(d, prompted ? 8000 : 500);
    // What reached anywhere else; a pty gives EIO once the door is gone.
    if (out != d.stdio_out && d.stdio_out >= 0)
        r.others.push_back(read_all(d.stdio_out, 100));
    for (size_t i = 0; i < d.at_peer.size(); i++)
        if (d.at_peer[i] >= 0 && d.at_peer[i] != out)
            r.others.push_back(read_all(d.at_peer[i], 100));
    close_door(d);
    r.after = read_file(drop + "/" + name);
    return r;
}

void expect_call(const setup &s)
{
    SCOPED_TRACE(s.fixture);
    result r = run(s);
    EXPECT_NE(r.caller_saw.find(prompt), std::string::npos) << "the caller saw: " << r.caller_saw;
    EXPECT_NE(r.caller_saw.find("The early bird"), std::string::npos);
    EXPECT_EQ(r.errorlevel, 10);
    for (const std::string &other : r.others)
        EXPECT_EQ(other, "") << "output on a descriptor that is not the caller's line";
    EXPECT_EQ(r.after, r.before) << "DOOR32.SYS is never written back";
}

}  // namespace

// The BBSes whose file says the caller is on standard input and output,
// by handle -1, a handle 0 that is the pty or pipe, or comm type 0 (which
// WWIV and Envy write beside a socket number the door must not take).
TEST(Door32, EveryFixtureOnStandardInputAndOutput)
{
    const setup cases[] = {
        {"synchronet/stdio/DOOR32.SYS", stdio_line::pty, {}, -1},
        {"enigma/door32.sys", stdio_line::pty, {}, -1},
        {"mystic/door32.sys", stdio_line::pty, {}, -1},
        {"icyboard/door32.sys", stdio_line::pipes, {}, -1},
        {"vision3/DOOR32.SYS", stdio_line::pipes, {}, -1},
        {"wwiv/door32.sys", stdio_line::pty, {{fd_at::stream_socket, 8}}, -1},
        {"envy/door32.sys", stdio_line::pty, {{fd_at::stream_socket, 5}}, -1},
        // MaximusNG's xtern_run mode: the same file, fd 5 closed, a pty.
        {"maximusng/door32.sys", stdio_line::pty, {{fd_at::closed, 5}}, -1},
    };
    for (const setup &s : cases)
        expect_call(s);
}

// A handle that names no stream socket leaves the line at its default.
TEST(Door32, HandleThatIsNoStreamSocket)
{
    for (fd_at::kind_t kind :
         {fd_at::closed, fd_at::pipe_end, fd_at::datagram_socket, fd_at::listening_socket, fd_at::pty}) {
        SCOPED_TRACE(kind);
        expect_call({"maximusng/door32.sys", stdio_line::pty, {{kind, 5}}, -1});
    }
    // Mystic's 0 on a pipe rather than a pty.
    expect_call({"mystic/door32.sys", stdio_line::pipes, {}, -1});
}

// FOSSIL_COM1 is the sysop's word and always wins over the drop file's.
TEST(Door32, ExplicitFossilComWins)
{
    setup on_fossil = {"magicka/door32.sys", stdio_line::socket, {{fd_at::stream_socket, 4}}, -1, {}, true};
    expect_call(on_fossil);
    setup on_stdio = {"magicka/door32.sys", stdio_line::socket, {{fd_at::stream_socket, 4}}, -1, {"FOSSIL_COM1=stdio"}};
    expect_call(on_stdio);
}

// Needs the wiring named at the top of this file.
TEST(Door32SocketHandle, FixturesNamingASocket)
{
    const setup cases[] = {
        // Synchronet's loopback pair: the door's stdio is something else again.
        {"synchronet/socket/DOOR32.SYS", stdio_line::socket, {{fd_at::stream_socket, 9}}, 0},
        // MaximusNG's AF_UNIX session socket; stdio left as Maximus had it.
        {"maximusng/door32.sys", stdio_line::pty, {{fd_at::stream_socket, 5}}, 0},
        // Magicka's caller's own socket, inherited through system().
        {"magicka/door32.sys", stdio_line::pipes, {{fd_at::stream_socket, 4}, {fd_at::stream_socket, 5}}, 0},
    };
    for (const setup &s : cases)
        expect_call(s);
}
