// Runs the real door as a BBS does: in a work directory, with the caller on
// a socketpair (FOSSIL_COM1=fd:N) or the sysop on a pty, and reads back
// what each side received.
#pragma once

#include <gtest/gtest.h>

#include "test_files.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace e2e {

// A door that has ended closes its end of the line; writing to it then
// must fail, not kill the test.
inline const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// A copy of `program` that any user may run: the build tree can sit in a
// directory that only its owner enters (a clone under /root), so a test
// that runs something as another user runs this copy. The copy goes with
// the test's other directories.
inline std::string copy_for_anyone(const std::string &program)
{
    std::string dir = temp_dir();
    chmod(dir.c_str(), 0755);
    std::string copy = dir + program.substr(program.rfind('/'));
    write_file(copy, read_file(program));
    chmod(copy.c_str(), 0755);
    return copy;
}

// Turns this child into `uid` (its group the same number) with no other
// groups, or ends it; uid 0 stays as it is.
inline void become_user(uid_t uid)
{
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
        _exit(121);
}

// A 29-line DOOR.SYS; `graphics` is line 20 (GR = ANSI).
inline std::string door_sys(const std::string &line1, const std::string &speed, const std::string &name,
                            const std::string &minutes = "120", const std::string &graphics = "GR")
{
    // clang-format off
    return crlf({line1, speed, "8", "1", speed, "Y", "Y", "Y", "Y", name, "Springfield, IL", "555-123-4567",
                 "555-765-4321", "SECRET", "50", "17", "12/20/26", "7200", minutes, graphics, "24", "N", "",
                 "0", "01/01/70", "42", "3", "9", "0"});
    // clang-format on
}

// An EXITINFO.BBS record of 476 bytes for an AVATAR caller at 38400.
inline std::string avatar_exitinfo()
{
    std::string rec(476, '\0');
    rec[0] = static_cast<char>(38400 & 0xFF);
    rec[1] = static_cast<char>(38400 >> 8);
    rec[241] = 10;
    rec.replace(242, 10, "John Smith");
    rec[360] = 0x02;  // clear the screen
    rec[392] = 0x02;  // AVATAR
    rec[435] = 120;   // minutes
    return rec;
}

// A work directory with the door's two files, and node1 in it with John
// Smith's DOOR.SYS on COM1 at 38400 (ANSI or not); for an AVATAR caller
// also the EXITINFO.BBS that says so.
struct prepared_call {
    std::string work, drop;
};

inline prepared_call prepare_call(const std::string &header, const std::string &quotes, bool ansi, bool avatar)
{
    prepared_call c{temp_dir(), ""};
    c.drop = c.work + "/node1";
    mkdir(c.drop.c_str(), 0755);
    write_file(c.work + "/HEADER.TXT", header);
    write_file(c.work + "/QUOTES.TXT", quotes);
    write_file(c.drop + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN SMITH", "120", ansi ? "GR" : "NG"));
    if (avatar)
        write_file(c.drop + "/EXITINFO.BBS", avatar_exitinfo());
    return c;
}

// What the door's standard input and output are, when they carry a caller
// (FOSSIL_COM1 then unset): as a BBS that bridges the caller to the door
// hands them over.
enum class stdio_line { none, socket, pipes, pty };

// A descriptor the door finds open at a number of the BBS's choosing, as a
// BBS leaves the caller's socket in the door's process (or something else
// under the number its drop file names).
struct fd_at {
    enum kind_t { stream_socket, datagram_socket, listening_socket, pipe_end, pty, closed } kind;
    int fd;
};

struct door {
    pid_t pid = -1;
    int caller = -1;    // our end of the caller's socketpair, or -1
    int console = -1;   // pty master of the local console, or -1
    int door_end = -1;  // the door's end of the line, held as a BBS holds it
    int status = -1;
    int stdio_in = -1, stdio_out = -1;  // ours for the door's stdin and stdout (stdio_line)
    std::vector<int> at_peer;           // ours for each fd_at, in order; -1 for closed
    std::vector<int> held;              // the door's ends of those, held as a BBS holds them
};

struct door_options {
    std::string work_dir;                        // current directory (HEADER.TXT, QUOTES.TXT)
    std::string drop_dir;                        // the argument
    bool caller_line = true;                     // FOSSIL_COM1=fd:N on a socketpair
    bool local_console = false;                  // a pty on stdin/stdout (or VN_CONSOLE)
    bool console_by_name = false;                // the pty named by VN_CONSOLE instead
    std::vector<std::string> env;                // extra NAME=value
    std::string stderr_file;                     // standard error to this file (else /dev/null)
    uid_t run_as = 0;                            // a uid to run the door as (0: ours), a copy of it then
    stdio_line stdio_caller = stdio_line::none;  // the caller on stdin/stdout
    std::vector<fd_at> fds_at;                   // descriptors left open (or closed) at given numbers
    std::string binary;                          // another door program to run (else the quote door)
};

inline door_options options(const std::string &work, const std::string &drop, bool caller = true, bool console = false)
{
    door_options o;
    o.work_dir = work;
    o.drop_dir = drop;
    o.caller_line = caller;
    o.local_console = console;
    return o;
}

inline door start_door(const door_options &o)
{
    door d;
    int pair[2] = {-1, -1};
    if (o.caller_line) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    }
    std::string program = o.binary.empty() ? VN_QUOTES_BIN : o.binary;
    if (o.run_as != 0)
        program = copy_for_anyone(program);
    int master = -1, slave = -1;
    char slave_name[128] = "";
    if (o.local_console) {
        struct winsize ws = {25, 80, 0, 0};
        EXPECT_EQ(openpty(&master, &slave, slave_name, nullptr, &ws), 0);
    }
    // The door's ends (door_side) and ours of the caller on stdio and of
    // each descriptor at its number.
    int stdio_door_in = -1, stdio_door_out = -1;
    if (o.stdio_caller == stdio_line::socket) {
        int sp[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
        d.stdio_in = d.stdio_out = sp[0];
        stdio_door_in = stdio_door_out = sp[1];
    } else if (o.stdio_caller == stdio_line::pipes) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        d.stdio_in = in[1];
        d.stdio_out = out[0];
        stdio_door_in = in[0];
        stdio_door_out = out[1];
    } else if (o.stdio_caller == stdio_line::pty) {
        int m, s;
        EXPECT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        d.stdio_in = d.stdio_out = m;
        stdio_door_in = stdio_door_out = s;
    }
    std::vector<int> at_door;
    for (const fd_at &a : o.fds_at) {
        int ends[2] = {-1, -1};  // ours, the door's
        if (a.kind == fd_at::stream_socket || a.kind == fd_at::datagram_socket) {
            EXPECT_EQ(socketpair(AF_UNIX, a.kind == fd_at::stream_socket ? SOCK_STREAM : SOCK_DGRAM, 0, ends), 0);
        } else if (a.kind == fd_at::listening_socket) {
            // A BBS's own listening port, on the loopback at a port of its own.
            ends[1] = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in at = {};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(bind(ends[1], reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
            EXPECT_EQ(listen(ends[1], 1), 0);
        } else if (a.kind == fd_at::pipe_end) {
            int p[2];
            EXPECT_EQ(pipe(p), 0);
            ends[0] = p[0];
            ends[1] = p[1];
        } else if (a.kind == fd_at::pty) {
            EXPECT_EQ(openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr), 0);
        }
        d.at_peer.push_back(ends[0]);
        at_door.push_back(ends[1]);
    }
    d.pid = fork();
    if (d.pid == 0) {
        if (chdir(o.work_dir.c_str()) != 0)
            _exit(120);
        if (!o.caller_line && (o.stdio_caller != stdio_line::none || !o.fds_at.empty())) {
            char name[32];
            for (int port = 1; port <= 9; port++) {
                snprintf(name, sizeof name, "FOSSIL_COM%d", port);
                unsetenv(name);
            }
        }
        if (o.caller_line) {
            close(pair[0]);
            // Clear of the numbers the descriptors at fixed places take.
            int line_fd = o.fds_at.empty() ? pair[1] : fcntl(pair[1], F_DUPFD, 200);
            // Whatever port the drop file names, it is this line.
            char line[32], name[32];
            snprintf(line, sizeof line, "fd:%d", line_fd);
            for (int port = 1; port <= 9; port++) {
                snprintf(name, sizeof name, "FOSSIL_COM%d", port);
                setenv(name, line, 1);
            }
        }
        for (const auto &e : o.env)
            putenv(strdup(e.c_str()));
        int null = open("/dev/null", O_RDWR);
        if (o.local_console && !o.console_by_name) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
        } else {
            if (o.local_console)
                setenv("VN_CONSOLE", slave_name, 1);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (!o.stderr_file.empty()) {
            int err = open(o.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0)
                dup2(err, 2);
        }
        if (o.stdio_caller != stdio_line::none) {
            dup2(stdio_door_in, 0);
            dup2(stdio_door_out, 1);
        }
        // Closed before the descriptors move: its number may be one of theirs.
        if (master >= 0)
            close(master);
        // Out of the way first, so that no target number takes a source.
        std::vector<int> high;
        for (int end : at_door)
            high.push_back(end >= 0 ? fcntl(end, F_DUPFD, 300) : -1);
        for (size_t i = 0; i < o.fds_at.size(); i++) {
            if (high[i] >= 0) {
                dup2(high[i], o.fds_at[i].fd);
                close(high[i]);
            } else {
                close(o.fds_at[i].fd);
            }
        }
        become_user(o.run_as);
        const char *name = o.binary.empty() ? "quotes" : o.binary.c_str();
        execl(program.c_str(), name, o.drop_dir.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (o.caller_line) {
        d.door_end = pair[1];
        d.caller = pair[0];
    }
    if (o.local_console) {
        close(slave);
        d.console = master;
    }
    if (o.stdio_caller == stdio_line::pty) {
        close(stdio_door_in);
    } else if (stdio_door_in >= 0) {
        d.held.push_back(stdio_door_in);
        if (stdio_door_out != stdio_door_in)
            d.held.push_back(stdio_door_out);
    }
    for (int end : at_door)
        if (end >= 0)
            d.held.push_back(end);
    return d;
}

// What a shell command wrote to its standard output.
inline std::string shell_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The rows of a tmux pane as the terminal shows them, the blanks at their
// ends dropped.
inline std::vector<std::string> tmux_rows(const std::string &socket, const std::string &target)
{
    std::string text = shell_output("tmux -S " + socket + " capture-pane -p -t " + target + " 2>&1");
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        rows.push_back(row);
    }
    return rows;
}

// A tmux server of the test's own, killed with it.
struct tmux_session {
    std::string socket;
    explicit tmux_session(const std::string &dir) : socket(dir + "/tmux.sock") {}
    std::string cmd(const std::string &args) const { return "tmux -S " + socket + " " + args + " 2>&1"; }
    ~tmux_session() { shell_output(cmd("kill-server")); }
};

// Whether a row of pane `target` shows `needle` within `timeout_ms`.
inline bool tmux_shows(const tmux_session &t, const std::string &needle, int timeout_ms = 5000,
                       const std::string &target = "door")
{
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        for (const auto &row : tmux_rows(t.socket, target))
            if (row.find(needle) != std::string::npos)
                return true;
        usleep(20000);
    }
    return false;
}

// The door's first screen on an 80x25 terminal (tmux_rows) for HEADER.TXT
// "\xDA\xC4\xBF Hello @\x0Eworld" and the stitch-in-time quotation: header,
// quotation, signature, prompt, and the status line's two rows naming
// `caller` ("Name of City at N BPS").
inline void expect_first_screen(const std::vector<std::string> &rows, const std::string &caller)
{
    ASSERT_GE(rows.size(), 25u);
    std::vector<std::string> want(25);
    want[4] = "┌─┐ Hello world";
    want[6] = "A stitch in time";
    want[7] = "saves nine.";
    want[10] = "Proverbia, Silvermoth Doors";
    want[11] = "Press Any Key To Continue...";
    for (int r = 0; r < 23; r++)
        EXPECT_EQ(rows[r], want[r]) << "row " << r + 1;
    EXPECT_EQ(rows[23], caller + std::string(69 - caller.size(), ' ') + "[Node: 1]");
    EXPECT_EQ(rows[24].substr(0, 31), "Security: 50     Time: 120 mins");
    EXPECT_NE(rows[24].find("[F9]=Help"), std::string::npos);
}

using clock_type = std::chrono::steady_clock;

// Reads from fd until `done(text)` holds or the time runs out.
template <typename Pred> std::string read_until(int fd, Pred done, int timeout_ms = 5000)
{
    std::string text;
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (!done(text)) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count());
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, n);
    }
    return text;
}

inline std::string read_until_text(int fd, const std::string &needle, int timeout_ms = 5000)
{
    return read_until(
        fd, [&](const std::string &t) { return t.find(needle) != std::string::npos; }, timeout_ms);
}

// Everything until the other side closes.
inline std::string read_all(int fd, int timeout_ms = 5000)
{
    return read_until(
        fd, [](const std::string &) { return false; }, timeout_ms);
}

// Waits for the door to end; returns its exit code, or -1 after the time
// runs out (the door is then killed), or 128+signal.
inline int wait_door(door &d, int timeout_ms = 10000)
{
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < end) {
        int status;
        pid_t r = waitpid(d.pid, &status, WNOHANG);
        if (r == d.pid) {
            d.status = status;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        usleep(2000);
    }
    kill(d.pid, SIGKILL);
    waitpid(d.pid, nullptr, 0);
    return -1;
}

inline void close_door(door &d)
{
    if (d.caller >= 0)
        close(d.caller);
    if (d.console >= 0)
        close(d.console);
    if (d.door_end >= 0)
        close(d.door_end);
    d.caller = d.console = d.door_end = -1;
    if (d.stdio_in >= 0)
        close(d.stdio_in);
    if (d.stdio_out >= 0 && d.stdio_out != d.stdio_in)
        close(d.stdio_out);
    d.stdio_in = d.stdio_out = -1;
    for (int fd : d.at_peer)
        if (fd >= 0)
            close(fd);
    for (int fd : d.held)
        close(fd);
    d.at_peer.clear();
    d.held.clear();
}

inline void send(int fd, const std::string &bytes)
{
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A whole call: the door started as `o` says, a key at its prompt when a
// caller is there to press one, and the door's exit code (-1 when it did
// not end in time).
inline int call_with_key(const door_options &o)
{
    door d = start_door(o);
    if (d.caller >= 0 && read_until_text(d.caller, "Continue...", 5000).find("Continue...") != std::string::npos)
        send(d.caller, "x");
    int errorlevel = wait_door(d, 8000);
    close_door(d);
    return errorlevel;
}

// Just enough of a terminal to read back what the door drew on the
// sysop's screen: cursor moves, clears, SGR (ignored), UTF-8 glyphs.
struct vt_screen {
    std::string cell[25][80];
    int row = 0, col = 0;
    std::string pending;  // an unfinished sequence or UTF-8 character
    std::string raw;      // every byte fed, for what was shown only briefly

    vt_screen() { clear(); }
    void clear()
    {
        for (auto &r : cell)
            for (auto &c : r)
                c = " ";
    }
    void put(const std::string &glyph)
    {
        if (row < 25 && col < 80)
            cell[row][col] = glyph;
        if (col < 79)
            col++;
    }
    void feed(const std::string &bytes)
    {
        raw += bytes;
        pending += bytes;
        size_t i = 0;
        while (i < pending.size()) {
            unsigned char b = pending[i];
            if (b == 0x1b) {
                if (i + 1 >= pending.size())
                    break;
                if (pending[i + 1] != '[') {
                    i += 2;
                    continue;
                }
                size_t j = i + 2;
                while (j < pending.size() && !(pending[j] >= 0x40 && pending[j] <= 0x7e))
                    j++;
                if (j >= pending.size())
                    break;
                std::string params = pending.substr(i + 2, j - i - 2);
                char final = pending[j];
                if (final == 'H') {
                    int r = 1, c = 1;
                    sscanf(params.c_str(), "%d;%d", &r, &c);
                    row = r - 1;
                    col = c - 1;
                } else if (final == 'J') {
                    clear();
                }
                i = j + 1;
            } else if (b == '\r') {
                col = 0;
                i++;
            } else if (b == '\n') {
                row++;
                i++;
            } else if (b < 0x20) {
                i++;
            } else {
                size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                if (i + len > pending.size())
                    break;
                put(pending.substr(i, len));
                i += len;
            }
        }
        pending.erase(0, i);
    }
    std::string row_text(int r) const
    {
        std::string s;
        for (const auto &c : cell[r - 1])
            s += c;
        return s;
    }
    bool shows(const std::string &text) const
    {
        for (int r = 1; r <= 25; r++)
            if (row_text(r).find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Reads the console into `vt` until it shows `text` or the time runs out.
inline bool console_shows(int fd, vt_screen &vt, const std::string &text, int timeout_ms = 3000)
{
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (!vt.shows(text)) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count());
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        vt.feed(std::string(buf, n));
    }
    return vt.shows(text);
}

}  // namespace e2e
