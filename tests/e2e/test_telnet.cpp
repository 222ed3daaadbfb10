// The real door speaking telnet (VN_TELNET=1) to a client: on a socketpair
// as a BBS that hands over the caller's raw socket, behind socat on a TCP
// port as the README's examples/tcp/serve runs it, and with a real telnet
// client when the machine has one.
#include "attach_runner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pty.h>

using namespace e2e;

namespace {

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa", SE = "\xf0",
                  NOP = "\xf1", AYT = "\xf6";
const std::string OPT_BINARY("\x00", 1), OPT_ECHO = "\x01", OPT_SGA = "\x03", OPT_TTYPE = "\x18", OPT_NAWS = "\x1f";
const std::string NUL("\x00", 1);

std::string cmd(const std::string &verb, const std::string &option)
{
    return IAC + verb + option;
}

const std::string opening = cmd(WILL, OPT_ECHO) + cmd(WILL, OPT_SGA) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_BINARY) +
                            cmd(DO, OPT_BINARY);

struct call {
    std::string work, drop;
};

call prepare(const std::string &quotes)
{
    call c{temp_dir(), ""};
    c.drop = c.work + "/node1";
    mkdir(c.drop.c_str(), 0755);
    write_file(c.work + "/HEADER.TXT", "Hello\r\n");
    write_file(c.work + "/QUOTES.TXT", quotes);
    write_file(c.drop + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN SMITH"));
    return c;
}

bool still_running(const door &d)
{
    int status;
    return waitpid(d.pid, &status, WNOHANG) == 0;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

}  // namespace

// A raw telnet client's bytes before the door reads anything and while it
// waits for the key are never a key; the door's answers are right; Enter,
// as CR NUL or CR LF, ends it normally.
TEST(Telnet, NegotiationNeverEndsTheDoor)
{
    for (const std::string &enter : {"\r" + NUL, std::string("\r\n")}) {
        call c = prepare("\r\nA stitch in \xff time.\r\n");
        door_options o = options(c.work, c.drop);
        o.env = {"VN_TELNET=1", "VN_LOG=" + c.work + "/door.log"};
        door d = start_door(o);
        // What a client says first, before it has heard a thing.
        send(d.caller,
             cmd(WILL, OPT_TTYPE) + cmd(WILL, OPT_NAWS) + IAC + SB + OPT_NAWS + NUL + "\x50" + NUL + "\x18" + IAC + SE);
        std::string got = read_until_text(d.caller, "Continue...");
        ASSERT_TRUE(has(got, "Continue...")) << got;
        EXPECT_EQ(got.substr(0, opening.size()), opening);
        EXPECT_TRUE(has(got, cmd(DONT, OPT_TTYPE))) << "the terminal type refused";
        EXPECT_TRUE(has(got, cmd(DO, OPT_NAWS))) << "the screen size agreed to";
        EXPECT_FALSE(has(got, cmd(DONT, OPT_NAWS)));
        EXPECT_TRUE(has(got, "A stitch in \xff\xff time.")) << "the 0xFF of QUOTES.TXT doubled";
        EXPECT_TRUE(has(got, "\n\r" + NUL + "A stitch")) << "a lone CR as CR NUL before BINARY";

        // The answers to the door's requests, commands, a command cut into
        // three writes: none of it is the key the door waits for.
        send(d.caller, cmd(DO, OPT_ECHO) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_SGA) + IAC + NOP + IAC + AYT);
        send(d.caller, IAC);
        usleep(50000);
        send(d.caller, WILL);
        usleep(50000);
        send(d.caller, OPT_TTYPE + IAC + SB + OPT_TTYPE + NUL + "xterm" + IAC + SE);
        std::string answers = read_all(d.caller, 300);
        EXPECT_TRUE(still_running(d)) << "negotiation ended the door";
        EXPECT_EQ(answers, cmd(DONT, OPT_TTYPE)) << "only the new request is answered";

        send(d.caller, enter);
        EXPECT_EQ(wait_door(d), 10);
        close_door(d);
        EXPECT_TRUE(has(read_file(c.work + "/door.log"), "the caller's screen is 80x24"));
    }
}

// Once the client takes BINARY, a lone CR goes as it is; 0xFF is still
// doubled, as every IAC must be.
TEST(Telnet, BinaryAgreed)
{
    call c = prepare("\r\nA stitch in \xff time.\r\n");
    door_options o = options(c.work, c.drop);
    o.env = {"VN_TELNET=1"};
    door d = start_door(o);
    send(d.caller,
         cmd(DO, OPT_ECHO) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_SGA) + cmd(DO, OPT_BINARY) + cmd(WILL, OPT_BINARY));
    std::string got = read_until_text(d.caller, "Continue...");
    size_t quote = got.find("A stitch");
    ASSERT_NE(quote, std::string::npos) << got;
    // The door may have sent its first lines before the answer came.
    EXPECT_TRUE(has(got.substr(quote), "A stitch in \xff\xff time.\n\r\x1b")) << got.substr(quote);
    EXPECT_FALSE(has(got.substr(quote), "\r" + NUL));
    send(d.caller, "x");
    EXPECT_EQ(wait_door(d), 10);
    close_door(d);
}

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP port nobody listens on now, on the loopback.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Waits until something listens on the loopback `port`: binding it then
// fails. No connection is made, so a one-call socat is not used up.
bool listening(int port, int timeout_ms = 5000)
{
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < end) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        int taken = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        close(s);
        if (taken)
            return true;
        usleep(20000);
    }
    return false;
}

int connect_to(int port, int timeout_ms = 5000)
{
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < end) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return s;
        close(s);
        usleep(20000);
    }
    return -1;
}

// The README's example: the examples in a work directory, the caller's
// drop file in caller/.
std::string demo_dir()
{
    std::string work = temp_dir();
    for (const char *name : {"HEADER.TXT", "QUOTES.TXT"})
        write_file(work + "/" + name, read_file(std::string(VN_SOURCE_DIR) + "/examples/" + name));
    mkdir((work + "/caller").c_str(), 0755);
    write_file(work + "/caller/DOOR.SYS", read_file(std::string(VN_SOURCE_DIR) + "/examples/caller/DOOR.SYS"));
    return work;
}

// Starts `argv` in `dir` with `env` added; standard output and error to
// /dev/null unless `pty_master` is given (then the program's terminal).
pid_t spawn(const std::string &dir, const std::vector<std::string> &argv, const std::vector<std::string> &env,
            int *pty_master = nullptr)
{
    int master = -1;
    pid_t pid;
    if (pty_master) {
        struct winsize ws = {24, 80, 0, 0};
        pid = forkpty(&master, nullptr, nullptr, &ws);
    } else {
        pid = fork();
    }
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        for (const auto &e : env)
            putenv(strdup(e.c_str()));
        if (!pty_master) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pty_master)
        *pty_master = master;
    return pid;
}

int wait_pid(pid_t pid, int timeout_ms)
{
    door d;
    d.pid = pid;
    return wait_door(d, timeout_ms);
}

// socat on the loopback `port`, handing its one connection to the door
// as its stdio, telnet on and the charset asked.
pid_t socat_door(const std::string &work, int port, const std::string &log)
{
    return spawn(work,
                 {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                  std::string("EXEC:") + VN_QUOTES_BIN + " caller"},
                 {"VN_TELNET=1", "VN_CHARSET=auto", "VN_LOG=" + log});
}

}  // namespace

namespace {

// The names in `dir` other than . and ..
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool emptied(const std::string &dir, int timeout_ms = 3000)
{
    for (int waited = 0; waited < timeout_ms && !entries(dir).empty(); waited += 10)
        usleep(10000);
    return entries(dir).empty();
}

}  // namespace

// The README's TCP recipe as written: examples/tcp/serve puts socat on a
// loopback port, and for each connection examples/tcp/call makes a node
// directory of the call's own with a fresh copy of examples/caller/DOOR.SYS,
// runs the door there and removes the directory after. The test is the
// telnet client and the UTF-8 terminal behind it. Two callers in a row are
// both that file's caller (John Smith, 120 minutes, ANSI), not what the
// call before wrote back.
TEST(Telnet, BehindSocatAsTheReadmeSays)
{
    ASSERT_EQ(system("command -v socat >/dev/null"), 0) << "socat is missing (make test installs it)";
    std::string work = temp_dir();
    std::string run = work + "/run", calls = work + "/tmp", log = work + "/door.log";
    mkdir(calls.c_str(), 0755);
    int port = free_port();
    pid_t serve = spawn(
        work, {"sh", std::string(VN_SOURCE_DIR) + "/examples/tcp/serve", std::to_string(port)},
        {std::string("QUOTES=") + VN_QUOTES_BIN, "VN_LOG=" + log, "VN_RUN_DIR=" + run, "TMPDIR=" + calls});
    for (int call = 1; call <= 2; call++) {
        SCOPED_TRACE("call " + std::to_string(call));
        int s = connect_to(port);
        ASSERT_GE(s, 0) << "serve did not listen on 127.0.0.1:" << port;
        std::string got = read_until_text(s, "\x1b[6n");
        ASSERT_TRUE(has(got, "\x1b[6n")) << "the terminal of an ANSI caller is asked for UTF-8: " << got;
        EXPECT_EQ(got.substr(0, opening.size()), opening);
        send(s, cmd(DO, OPT_ECHO) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_SGA) + cmd(DO, OPT_BINARY) +
                    cmd(WILL, OPT_BINARY) + "\x1b[1;1R");
        got += read_until_text(s, "Continue...");
        EXPECT_TRUE(has(got, "\x1b[1;32m")) << "the header's colour, in ANSI";
        EXPECT_TRUE(has(got, "╔═══")) << "the header's box in UTF-8";
        EXPECT_FALSE(has(got, "\xc9\xcd")) << "and not in CP437";
        EXPECT_FALSE(has(got, "remaining today")) << "no time warning";

        // The sysop's listing names the caller and the minutes left.
        std::string row = listed_row(run_attach(run).out, "1");
        EXPECT_TRUE(has(row, " John Smith ")) << row;
        EXPECT_TRUE(has(row, " 120 ")) << row;
        std::vector<std::string> in_calls = entries(calls);
        ASSERT_EQ(in_calls.size(), 1u) << "one directory for the call";
        EXPECT_EQ(in_calls[0].rfind("quotes-call.", 0), 0u) << in_calls[0];

        send(s, "\r\n");
        EXPECT_EQ(read_all(s, 3000), "") << "the door ends and socat closes the connection";
        close(s);
        EXPECT_TRUE(emptied(calls)) << "the call's directory is removed after it";
    }
    kill(serve, SIGTERM);
    EXPECT_GE(wait_pid(serve, 5000), 0) << "socat ends on SIGTERM";
    std::string logged = read_file(log);
    EXPECT_EQ(count_of(logged, "charset is UTF-8 (the terminal's cursor report)"), 2u) << logged;
    EXPECT_EQ(count_of(logged, "exit: errorlevel 10"), 2u) << logged;
}

// A real telnet client on a terminal of the test's own (a pty), when the
// machine has one: its negotiation must leave the door waiting for a key,
// and the key must end it.
TEST(Telnet, RealTelnetClient)
{
    if (system("command -v telnet >/dev/null") != 0)
        GTEST_SKIP() << "no telnet client on this machine (the socat test stands in)";
    std::string work = demo_dir();
    int port = free_port();
    std::string log = work + "/door.log";
    pid_t socat = socat_door(work, port, log);
    ASSERT_TRUE(listening(port)) << "socat did not listen";
    int term = -1;
    pid_t telnet = spawn(work, {"telnet", "127.0.0.1", std::to_string(port)}, {"TERM=xterm"}, &term);
    std::string got = read_until_text(term, "\x1b[6n");
    ASSERT_TRUE(has(got, "\x1b[6n")) << got;
    send(term, "\x1b[1;1R");  // the terminal's answer: a UTF-8 terminal
    got = read_until_text(term, "Continue...");
    EXPECT_TRUE(has(got, "╔═══")) << got;
    usleep(300000);
    EXPECT_FALSE(has(read_file(log), "errorlevel")) << "the door still waits for its key";
    send(term, "\r");
    EXPECT_GE(wait_pid(socat, 5000), 0) << "socat ends with its one call";
    std::string logged = read_file(log);
    EXPECT_TRUE(has(logged, "errorlevel 10")) << logged;
    kill(telnet, SIGKILL);
    waitpid(telnet, nullptr, 0);
    close(term);
}
