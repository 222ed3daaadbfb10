// The real door as a door server runs it (VN_RLOGIN=1, no drop file, the
// connection on standard input and output): called by Debian's rlogin and
// PuTTY's plink over TCP in both field orders, with and without the
// secret; on a pool of nodes that vn-attach lists; and against clients
// whose handshake never ends, is huge, has no NULs or comes a byte at a
// time.
#include "attach_runner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <pwd.h>
#include <sys/file.h>

#include <thread>

using namespace e2e;

namespace {

const std::string NUL(1, '\0');

std::string handshake(const std::string &first, const std::string &second, const std::string &terminal)
{
    return NUL + first + NUL + second + NUL + terminal + NUL;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// What a refused caller reads: `told`, and nothing more in the moments
// after (the door's end of the line is held, as a BBS holds it, so it
// never reads as closed).
std::string read_told(door &d, const std::string &told, int timeout_ms)
{
    std::string got = read_until(
        d.stdio_out, [&](const std::string &t) { return t.size() >= told.size(); }, timeout_ms);
    return got + read_all(d.stdio_out, 300);
}

bool program_exists(const char *name)
{
    return shell_output(std::string("command -v ") + name + " 2>/dev/null").size() > 0;
}

std::string own_user_name(void)
{
    struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

// A door server's directory: the door's two files, a run directory and a
// log of its own.
struct server {
    std::string work = temp_dir();
    std::string run = work + "/run";
    std::string log = work + "/door.log";
    server()
    {
        write_file(work + "/HEADER.TXT", "Hello\r\n");
        write_file(work + "/QUOTES.TXT", "A stitch in time\r\nsaves nine.\r\n\r\n");
    }
    std::vector<std::string> env(std::vector<std::string> more = {}) const
    {
        more.push_back("VN_RLOGIN=1");
        more.push_back("VN_RUN_DIR=" + run);
        more.push_back("VN_LOG=" + log);
        return more;
    }
    std::string log_text() const { return read_file(log); }
};

// The door on a socketpair as its standard input and output, no drop file.
door start_rlogin_door(const server &s, const std::vector<std::string> &env = {})
{
    door_options o = options(s.work, "", false);
    o.stdio_caller = stdio_line::socket;
    o.env = s.env(env);
    return start_door(o);
}

// ---- over TCP, as systemd or inetd hands the door a connection -------------------

struct tcp_listener {
    int fd = -1;
    int port = 0;
    tcp_listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        socklen_t len = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
        port = ntohs(at.sin_port);
    }
    ~tcp_listener() { close(fd); }
};

// Accepts one connection and runs the door on it as systemd's
// StandardInput=socket does; the door's pid, or -1 when nobody came.
pid_t serve_one(const tcp_listener &l, const server &s, const std::vector<std::string> &env)
{
    struct pollfd p = {l.fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1)
        return -1;
    int conn = accept(l.fd, nullptr, nullptr);
    if (conn < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(s.work.c_str()) != 0)
            _exit(120);
        for (const std::string &e : s.env(env))
            putenv(strdup(e.c_str()));
        setenv("FOSSIL_COM1", "stdio", 1);
        int null = open("/dev/null", O_RDWR);
        dup2(conn, 0);
        dup2(conn, 1);
        dup2(null, 2);
        execl(VN_QUOTES_BIN, "quotes", (char *)nullptr);
        _exit(127);
    }
    close(conn);
    return pid;
}

// A client program on a pty of 80x25, as a caller's terminal runs it.
struct client {
    pid_t pid = -1;
    int tty = -1;
};

client start_client(const std::vector<std::string> &argv, const std::string &term)
{
    client c;
    struct winsize ws = {25, 80, 0, 0};
    c.pid = forkpty(&c.tty, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        setenv("TERM", term.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(strdup(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return c;
}

void end_client(client &c)
{
    if (c.pid > 0) {
        int status;
        for (int i = 0; i < 200 && waitpid(c.pid, &status, WNOHANG) == 0; i++)
            usleep(10000);
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
    }
    if (c.tty >= 0)
        close(c.tty);
    c = client{};
}

struct call_result {
    std::string screen;  // what the client's terminal showed
    int errorlevel = -1;
};

// One call by a real client: the door is served the connection, the
// caller presses a key at the prompt, and the door's errorlevel comes back.
call_result call_with(const std::vector<std::string> &argv_before_host, const tcp_listener &l, const server &s,
                      const std::vector<std::string> &env)
{
    std::vector<std::string> argv = argv_before_host;
    argv.push_back("127.0.0.1");
    client c = start_client(argv, "ansi-bbs");
    call_result r;
    door d;
    d.pid = serve_one(l, s, env);
    if (d.pid < 0) {
        end_client(c);
        ADD_FAILURE() << "the client did not connect";
        return r;
    }
    r.screen = read_until(c.tty, [](const std::string &t) {
        return has(t, "Press Any Key") || has(t, "Access denied") || has(t, "rlogin:") || has(t, "busy");
    });
    if (has(r.screen, "Press Any Key"))
        send(c.tty, "x\r");  // plink leaves the terminal in line mode
    r.errorlevel = wait_door(d, 10000);
    r.screen += read_all(c.tty, 500);
    end_client(c);
    return r;
}

std::vector<std::string> rlogin_argv(const tcp_listener &l, const std::string &user)
{
    return {"rlogin", "-l", user, "-p", std::to_string(l.port)};
}

std::vector<std::string> plink_argv(const tcp_listener &l, const std::string &user)
{
    return {"plink", "-rlogin", "-batch", "-P", std::to_string(l.port), "-l", user};
}

}  // namespace

TEST(RloginClient, DebianRloginInBothFieldOrdersAndWithTheSecret)
{
    if (!program_exists("rlogin"))
        GTEST_SKIP() << "no rlogin client (Debian's rsh-redone-client)";
    const std::string me = own_user_name();
    ASSERT_FALSE(me.empty());
    // The client sends its own user's name first and -l's second.
    struct row {
        const char *what;
        std::vector<std::string> env;
        int errorlevel;
        std::string caller;  // named in the log; "" for a refusal
        const char *told;
    } rows[] = {
        {"password first (the default)", {}, 10, "John Smith", "Press Any Key"},
        {"user first", {"VN_RLOGIN_ORDER=user-first"}, 10, me, "Press Any Key"},
        {"the secret in the password field", {"VN_RLOGIN_SECRET=" + me}, 10, "John Smith", "Press Any Key"},
        {"another secret", {"VN_RLOGIN_SECRET=not-" + me}, 1, "", "Access denied."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        server s;
        tcp_listener l;
        call_result c = call_with(rlogin_argv(l, "John Smith"), l, s, r.env);
        EXPECT_EQ(c.errorlevel, r.errorlevel);
        EXPECT_TRUE(has(c.screen, r.told)) << c.screen;
        std::string log = s.log_text();
        if (!r.caller.empty()) {
            EXPECT_TRUE(has(log, "no drop file: the caller " + r.caller + " from the line's log-in, ANSI, on node 1"))
                << log;
            // Asked for by the urgent byte, the client's size came in band
            // and was taken off the keys.
            EXPECT_TRUE(has(log, "the caller's screen is 80x25")) << log;
            EXPECT_TRUE(has(log, "exit: errorlevel 10")) << log;
        } else {
            EXPECT_TRUE(has(log, "VN_RLOGIN_SECRET")) << log;
            EXPECT_FALSE(has(log, "no drop file")) << log;
            EXPECT_FALSE(has(log, me)) << "the password field is not logged: " << log;
        }
    }
}

TEST(RloginClient, PuttyPlinkInBothFieldOrders)
{
    if (!program_exists("plink"))
        GTEST_SKIP() << "no plink (Debian's putty-tools)";
    // plink sends an empty local user name first and -l's second.
    struct row {
        const char *what;
        std::vector<std::string> env;
        int errorlevel;
        const char *told;
        const char *logged;
        // clang-format off
    } rows[] = {
        {"password first", {}, 10, "Press Any Key", "no drop file: the caller Mary Jones from the line's log-in, ANSI"},
        {"user first names nobody", {"VN_RLOGIN_ORDER=user-first"}, 1, "rlogin: no user name was given.",
         "the handshake names no user"},
    };
    // clang-format on
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        server s;
        tcp_listener l;
        call_result c = call_with(plink_argv(l, "Mary Jones"), l, s, r.env);
        EXPECT_EQ(c.errorlevel, r.errorlevel);
        EXPECT_TRUE(has(c.screen, r.told)) << c.screen;
        EXPECT_TRUE(has(s.log_text(), r.logged)) << s.log_text();
    }
}

// ---- the nodes ----------------------------------------------------------------------

namespace {

// Holds node N's lock as a live door does.
struct node_holder {
    int fd = -1;
    node_holder(const std::string &run, int node)
    {
        mkdir(run.c_str(), 0700);
        fd = open((run + "/node" + std::to_string(node) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    ~node_holder() { close(fd); }
};

// A caller who logs in and stays at the prompt.
door caller_on_node(const server &s, const std::string &name, const std::vector<std::string> &env)
{
    door d = start_rlogin_door(s, env);
    send(d.stdio_in, handshake("", name, "ansi/38400"));
    EXPECT_TRUE(has(read_until_text(d.stdio_out, "Press Any Key"), "Press Any Key"));
    return d;
}

}  // namespace

TEST(RloginNodes, LowestFreeNodeListedAsAnyOtherAndAFullPoolRefused)
{
    server s;
    const std::vector<std::string> pool = {"VN_NODES=1-3"};
    node_holder other(s.run, 1);  // a door on node 1 already
    door a = caller_on_node(s, "Ann Able", pool);
    door b = caller_on_node(s, "Bob Baker", pool);
    run_result listing = run_attach(s.run);
    EXPECT_TRUE(has(listed_row(listing.out, "2"), "Ann Able")) << listing.out;
    EXPECT_TRUE(has(listed_row(listing.out, "3"), "Bob Baker")) << listing.out;
    EXPECT_TRUE(file_exists(s.run + "/node2.sock") && file_exists(s.run + "/node3.sock"));

    // Every node taken: the caller is told in one line and the door ends.
    door c = start_rlogin_door(s, pool);
    send(c.stdio_in, handshake("", "Cy Chase", "ansi/38400"));
    EXPECT_EQ(read_told(c, NUL + "All nodes are busy: please call again later.\r\n", 3000),
              NUL + "All nodes are busy: please call again later.\r\n");
    EXPECT_EQ(wait_door(c), 1);
    close_door(c);

    // A node comes free when its door ends, however it ends.
    kill(b.pid, SIGKILL);
    EXPECT_EQ(wait_door(b), 128 + SIGKILL);
    close_door(b);
    door d = caller_on_node(s, "Di Dunn", pool);
    listing = run_attach(s.run);
    EXPECT_TRUE(has(listed_row(listing.out, "3"), "Di Dunn")) << listing.out;
    for (door *x : {&a, &d}) {
        send(x->stdio_in, "x");
        EXPECT_EQ(wait_door(*x), 10);
        close_door(*x);
    }
    EXPECT_TRUE(has(s.log_text(), "nodes: all of 1-3 are taken")) << s.log_text();
}

// ---- hostile handshakes ------------------------------------------------------------

TEST(RloginHostile, HandshakesThatNeverEndAreHugeHaveNoNulsOrComeAByteAtATime)
{
    struct row {
        const char *what;
        std::string bytes;
        int gap_ms;        // between the bytes; 0 all at once
        int errorlevel;    // 0: the caller got in (and leaves by a key)
        std::string told;  // what the caller read, for a refusal
    } rows[] = {
        {"never ends", NUL + "John", 0, 1, NUL + "rlogin: no handshake in time.\r\n"},
        {"huge", NUL + std::string(64 * 1024, 'x'), 0, 1, NUL + "rlogin: the handshake is too long.\r\n"},
        {"huge with its NULs late", NUL + std::string(2000, 'n') + NUL + NUL + NUL, 0, 1,
         NUL + "rlogin: the handshake is too long.\r\n"},
        {"no NULs at all", std::string(3000, 'A'), 0, 1, NUL + "rlogin: this port speaks rlogin.\r\n"},
        {"a byte at a time", handshake("", "John Smith", "ansi/38400"), 20, 0, ""},
        {"a byte at a time, too slowly", handshake("", "John Smith", "ansi/38400"), 400, 1,
         NUL + "rlogin: no handshake in time.\r\n"},
    };
    // All at once: each door waits on its own.
    std::vector<server> servers(std::size(rows));
    std::vector<door> doors;
    for (size_t i = 0; i < std::size(rows); i++)
        doors.push_back(start_rlogin_door(servers[i]));
    std::vector<std::thread> feeders;
    for (size_t i = 0; i < std::size(rows); i++)
        feeders.emplace_back([&, i] {
            const row &r = rows[i];
            if (!r.gap_ms) {
                // The door stops reading at 1 KiB: what it never takes may not fit.
                ssize_t n = write(doors[i].stdio_in, r.bytes.data(), r.bytes.size());
                (void)n;
                return;
            }
            for (char c : r.bytes) {
                if (write(doors[i].stdio_in, &c, 1) != 1)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(r.gap_ms));
            }
        });
    for (size_t i = 0; i < std::size(rows); i++) {
        const row &r = rows[i];
        SCOPED_TRACE(r.what);
        door &d = doors[i];
        if (r.errorlevel == 0) {
            EXPECT_TRUE(has(read_until_text(d.stdio_out, "Press Any Key", 8000), "Press Any Key"));
            send(d.stdio_in, "x");
            EXPECT_EQ(wait_door(d), 10);
        } else {
            EXPECT_EQ(read_told(d, r.told, 8000), r.told);
            EXPECT_EQ(wait_door(d), r.errorlevel);
            EXPECT_FALSE(has(servers[i].log_text(), "console socket: listening")) << "the door went no further";
        }
    }
    for (size_t i = 0; i < std::size(rows); i++) {
        shutdown(doors[i].stdio_in, SHUT_RDWR);  // a feeder still writing stops
        feeders[i].join();
        close_door(doors[i]);
    }
}

TEST(RloginHostile, HangUpDuringTheHandshakeEndsTheCall)
{
    server s;
    door d = start_rlogin_door(s);
    send(d.stdio_in, NUL + "half a handshake");
    usleep(200000);
    kill(d.pid, SIGHUP);
    EXPECT_EQ(wait_door(d, 3000), 1);  // well within the handshake's 5 s
    EXPECT_TRUE(has(s.log_text(), "hung up during the handshake")) << s.log_text();
    close_door(d);
}
