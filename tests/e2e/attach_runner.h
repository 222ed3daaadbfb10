// vn-attach as a sysop runs it: on a pty of its own (the sysop's
// terminal) or with its output on a pipe (a listing), against the run
// directory of doors a test started, as root or as another user.
#pragma once

#include "door_runner.h"

#include <sys/un.h>

namespace e2e {

const uid_t nobody = 65534;

// A door whose sockets go to `run` and whose log is `log`.
inline door_options attachable(const std::string &work, const std::string &drop, const std::string &run,
                               const std::string &log)
{
    door_options o = options(work, drop);
    o.env = {"VN_RUN_DIR=" + run, "VN_LOG=" + log};
    return o;
}

// HEADER.TXT and QUOTES.TXT of the door the attach tests look at.
inline void write_door_texts(const std::string &work, const std::string &header = "\xDA\xC4\xBF Hello @\x0Eworld\r\n")
{
    write_file(work + "/HEADER.TXT", header);
    write_file(work + "/QUOTES.TXT", "\r\nA stitch in time\r\nsaves nine.\r\n");
}

// The door of `o`, once its caller has the prompt.
inline door start_at_prompt(const door_options &o)
{
    door d = start_door(o);
    EXPECT_NE(read_until_text(d.caller, "Continue...").find("Continue..."), std::string::npos);
    return d;
}

// The caller's key ends the door, as a call ends normally.
inline void end_by_key(door &d)
{
    send(d.caller, "x");
    EXPECT_EQ(wait_door(d), 10);
    close_door(d);
}

// DOOR.SYS with `node` on its fourth line (the node number).
inline std::string door_sys_on_node(const std::string &node, const std::string &name = "JOHN SMITH")
{
    std::vector<std::string> lines = crlf_split(door_sys("COM1:", "38400", name));
    lines[3] = node;
    return crlf(lines);
}

struct attacher {
    pid_t pid = -1;
    int tty = -1;  // the pty master: what the sysop's terminal shows, what the sysop types
    vt_screen vt;  // the sysop's screen as drawn so far (vt.raw: every byte)
};

// vn-attach as `uid` runs it: a copy that user can reach for any but us.
inline std::string attach_program(uid_t uid)
{
    return uid == 0 ? std::string(VN_ATTACH_BIN) : copy_for_anyone(VN_ATTACH_BIN);
}

[[noreturn]] inline void exec_attach(const std::string &program, const std::string &run,
                                     const std::vector<std::string> &args, uid_t uid)
{
    // A caller's end of a line held here would keep that caller on line.
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    setenv("VN_RUN_DIR", run.c_str(), 1);
    setenv("TERM", "xterm", 1);
    become_user(uid);
    std::vector<char *> argv = {const_cast<char *>("vn-attach")};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// vn-attach ARGS on a terminal of `rows` x `cols`, its controlling terminal.
inline attacher start_attach(const std::string &run, const std::vector<std::string> &args, uid_t uid = 0, int rows = 25,
                             int cols = 80)
{
    attacher a;
    std::string program = attach_program(uid);
    int slave = -1;
    struct winsize ws = {static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    EXPECT_EQ(openpty(&a.tty, &slave, nullptr, nullptr, &ws), 0);
    a.pid = fork();
    if (a.pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2)
            close(slave);
        close(a.tty);
        exec_attach(program, run, args, uid);
    }
    close(slave);
    return a;
}

// Reads the terminal until vn-attach has ended: its exit status, or -1
// when it had to be killed.
inline int wait_attach(attacher &a, int timeout_ms = 5000)
{
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    int status = -1;
    bool ended = false;
    int quiet = 0;  // looks that found nothing since it ended
    while (clock_type::now() < end) {
        struct pollfd p = {a.tty, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buf[4096];
            ssize_t n = read(a.tty, buf, sizeof buf);
            if (n > 0) {
                a.vt.feed(std::string(buf, static_cast<size_t>(n)));
                quiet = 0;
                continue;
            }
            usleep(10000);  // hung up: what it wrote last may still be on its way
        }
        // A few looks after the end for what it wrote last.
        if (ended && ++quiet >= 3)
            break;
        if (!ended && waitpid(a.pid, &status, WNOHANG) == a.pid)
            ended = true;
    }
    if (!ended) {
        kill(a.pid, SIGKILL);
        waitpid(a.pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void close_attach(attacher &a)
{
    if (a.pid > 0 && waitpid(a.pid, nullptr, WNOHANG) == 0) {
        kill(a.pid, SIGKILL);
        waitpid(a.pid, nullptr, 0);
    }
    if (a.tty >= 0)
        close(a.tty);
    a.tty = -1;
    a.pid = -1;
}

struct run_result {
    int status = -1;
    std::string out, err;
};

// vn-attach ARGS with its output on pipes (the listing, or a refusal).
inline run_result run_attach(const std::string &run, const std::vector<std::string> &args = {}, uid_t uid = 0)
{
    run_result r;
    std::string program = attach_program(uid);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        exec_attach(program, run, args, uid);
    }
    close(out[1]);
    close(err[1]);
    r.out = read_all(out[0], 5000);
    r.err = read_all(err[0], 1000);
    close(out[0]);
    close(err[0]);
    int status;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The listing's row for node argument `node` ("1", "1-4242"), or "".
inline std::string listed_row(const std::string &listing, const std::string &node)
{
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, node.size() + 1, node + " ") == 0)
            return line;
    return "";
}

// vn-attach's hello, written out by hand: type 1, 0, 10 bytes; "VNAT",
// the version, what it wants (0 a listing, 1 the console, 2 a watch),
// rows, columns.
inline std::string attach_hello(int version, int want, int rows = 0, int cols = 0)
{
    std::string m("\x01\x00\x0a\x00VNAT", 8);
    for (int b : {version, want, rows & 0xFF, rows >> 8, cols & 0xFF, cols >> 8})
        m += static_cast<char>(b);
    return m;
}

// A raw client of the door's socket, for what vn-attach never sends;
// `flags` go with the socket's type (SOCK_NONBLOCK: a full queue fails the
// connect at once, -1, instead of waiting).
inline int connect_socket(const std::string &path, int flags = 0)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until `path` exists (true) or the time runs out.
inline bool appears(const std::string &path, int timeout_ms = 3000)
{
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (file_exists(path))
            return true;
        usleep(5000);
    }
    return file_exists(path);
}

}  // namespace e2e
