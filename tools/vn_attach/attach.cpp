// vn-attach: the sysop's terminal as the console of a door that is already
// running, as `tmux attach` does for a session. Without an argument it
// lists the doors; with a node it attaches this terminal to that door's
// console until Ctrl-] detaches it, the terminal closes, another vn-attach
// takes the console over, or the door ends (the errorlevel is shown and is
// the exit status). The door does all the drawing and key decoding; this
// end passes bytes, and only the kinds of terminal code the door's
// renderer makes reach the terminal.
#include "console/render.h"
#include "platform/posix/attach.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Exit statuses of our own, apart from the errorlevels a door ends with.
enum { EXIT_USAGE = 64, EXIT_UNAVAILABLE = 69 };
enum { DETACH_KEY = 0x1D };  // Ctrl-], as telnet has it
enum { LIST_WAIT_MS = 1000, ATTACH_WAIT_MS = 5000 };

const char *me = "vn-attach";

[[noreturn]] void fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
void fail(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", me);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(status);
}

int64_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

int left_ms(int64_t until)
{
    int64_t left = until - now_ms();
    return left < 0 ? 0 : static_cast<int>(left);
}

// ---- the run directory and a door's socket ----------------------------------------

struct run_dir {
    char path[VN_ATTACH_PATH_MAX];
    int fd = -1;
    uid_t owner = 0;
};

// 0 when there is no such directory (no door has run); fails on one that
// is not safe to use: a socket there could be someone else's.
int open_run_dir(run_dir *d)
{
    if (!posix_attach_dir(d->path, sizeof d->path))
        fail(EXIT_UNAVAILABLE, "the run directory's path is too long (VN_RUN_DIR, XDG_RUNTIME_DIR)");
    const char *why = "";
    errno = 0;
    d->fd = posix_attach_dir_open(d->path, 0, 1, &d->owner, &why);
    if (d->fd >= 0)
        return 1;
    struct stat st;
    if (lstat(d->path, &st) != 0 && errno == ENOENT)
        return 0;
    fail(EXIT_UNAVAILABLE, "the run directory %s %s", d->path, why);
}

struct door_conn {
    int fd = -1;
    uid_t uid = 0;
    int refused = 0;  // nobody listens there: a killed door's socket
};

door_conn connect_to(const run_dir &d, const char *name, int wait_ms)
{
    door_conn c;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", d.path, name) >= static_cast<int>(sizeof addr.sun_path)) {
        errno = ENAMETOOLONG;
        return c;
    }
    int64_t until = now_ms() + wait_ms;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail(EXIT_UNAVAILABLE, "socket: %s", strerror(errno));
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) {
            c.fd = fd;
            break;
        }
        int err = errno;
        close(fd);
        if (err == EAGAIN && left_ms(until) > 0) {  // the door's queue is full: it is busy
            usleep(10000);
            continue;
        }
        c.refused = err == ECONNREFUSED;
        if (err == EACCES)
            fail(EXIT_UNAVAILABLE, "%s: permission denied (only the door's own user and root may attach)",
                 addr.sun_path);
        errno = err;
        return c;
    }
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        close(c.fd);
        c.fd = -1;
        return c;
    }
    c.uid = cred.uid;
    if (cred.uid != d.owner && cred.uid != 0) {
        close(c.fd);
        fail(EXIT_UNAVAILABLE, "%s is held by uid %lu, not by the directory's owner %lu", addr.sun_path,
             static_cast<unsigned long>(cred.uid), static_cast<unsigned long>(d.owner));
    }
    return c;
}

// A socket that nobody listens behind goes, under the lock the doors take,
// once a second look finds it so too.
void remove_if_dead(const run_dir &d, const char *name)
{
    if (flock(d.fd, LOCK_EX) != 0)
        return;
    door_conn again = connect_to(d, name, 0);
    if (again.fd >= 0)
        close(again.fd);
    else if (again.refused)
        unlinkat(d.fd, name, 0);
    flock(d.fd, LOCK_UN);
}

int send_all(int fd, const uint8_t *p, size_t len)
{
    int64_t until = now_ms() + ATTACH_WAIT_MS;
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left_ms(until) > 0) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, left_ms(until));
        } else {
            return 0;
        }
    }
    return 1;
}

int send_msg(int fd, uint8_t type, const void *payload, size_t len)
{
    uint8_t msg[VN_ATTACH_HEADER + VN_ATTACH_TO_DOOR_MAX];
    return send_all(fd, msg, posix_attach_put(msg, type, payload, len));
}

int send_hello(int fd, int want, int rows, int cols)
{
    posix_attach_hello h = {VN_ATTACH_VERSION, want, rows, cols};
    uint8_t payload[VN_ATTACH_HELLO_LEN];
    return send_msg(fd, VN_ATTACH_HELLO, payload, posix_attach_hello_encode(&h, payload));
}

// The door's messages, taken apart from what the socket gives.
struct inbox {
    uint8_t buf[VN_ATTACH_HEADER + VN_ATTACH_TO_CLIENT_MAX];
    posix_attach_reader rd;
    uint8_t raw[8192];
    size_t pos = 0, len = 0;
    inbox() { posix_attach_reader_init(&rd, buf, sizeof buf); }
};

enum { GOT = 1, NONE = 0, ENDED = -1, MALFORMED = -2 };

// The next whole message from what was read already: GOT, NONE (read
// more) or MALFORMED.
int take(inbox &in, posix_attach_msg *m)
{
    const uint8_t *p = in.raw + in.pos;
    size_t n = in.len - in.pos;
    int r = posix_attach_read(&in.rd, &p, &n, m);
    in.pos = static_cast<size_t>(p - in.raw);
    return r < 0 ? MALFORMED : r;
}

// One read from the socket: NONE, or ENDED when the door closed it.
int fill(int fd, inbox &in)
{
    ssize_t n;
    do
        n = recv(fd, in.raw, sizeof in.raw, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return NONE;
    if (n <= 0)
        return ENDED;
    in.pos = 0;
    in.len = static_cast<size_t>(n);
    return NONE;
}

// Waits up to `wait_ms` for one message.
int next_msg(int fd, inbox &in, posix_attach_msg *m, int wait_ms)
{
    int64_t until = now_ms() + wait_ms;
    for (;;) {
        int r = take(in, m);
        if (r != NONE)
            return r;
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, left_ms(until)) <= 0)
            return NONE;
        if (fill(fd, in) == ENDED)
            return ENDED;
    }
}

// ---- the listing ------------------------------------------------------------------

// What `vn-attach ARG` takes for a socket: N, or N-PID.
std::string node_arg(int node, long pid)
{
    char arg[32];
    if (pid)
        snprintf(arg, sizeof arg, "%d-%ld", node, pid);
    else
        snprintf(arg, sizeof arg, "%d", node);
    return arg;
}

struct listed {
    std::string arg;  // what `vn-attach ARG` attaches to
    int node;
    long pid;
    int answered;
    posix_attach_info info;
};

// The caller's name as the door's screen shows it: code page 437, every
// byte a glyph. Padded to `width` glyphs.
std::string cp437_field(const char *text, size_t width)
{
    std::string s;
    size_t glyphs = 0;
    for (const char *p = text; *p && glyphs < width; p++, glyphs++) {
        unsigned char c = static_cast<unsigned char>(*p);
        s += c < 0x20 ? "?" : scr_cp437_utf8(c);
    }
    s.append(width - glyphs, ' ');
    return s;
}

int list_doors(void)
{
    run_dir d;
    if (!open_run_dir(&d)) {
        printf("no door is running (there is no %s)\n", d.path);
        return 0;
    }
    std::vector<listed> doors;
    DIR *dir = fdopendir(dup(d.fd));
    if (!dir)
        fail(EXIT_UNAVAILABLE, "%s: %s", d.path, strerror(errno));
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir)) {
        int node;
        long pid;
        if (posix_attach_parse_name(e->d_name, &node, &pid))
            names.push_back(e->d_name);
    }
    closedir(dir);
    for (const std::string &name : names) {
        listed l = {};
        posix_attach_parse_name(name.c_str(), &l.node, &l.pid);
        l.arg = node_arg(l.node, l.pid);
        door_conn c = connect_to(d, name.c_str(), LIST_WAIT_MS);
        if (c.fd < 0) {
            if (c.refused)
                remove_if_dead(d, name.c_str());
            continue;
        }
        inbox in;
        posix_attach_msg m;
        l.answered = send_hello(c.fd, VN_ATTACH_WANT_INFO, 0, 0) && next_msg(c.fd, in, &m, LIST_WAIT_MS) == GOT &&
                     m.type == VN_ATTACH_INFO && posix_attach_info_decode(m.payload, m.len, &l.info);
        close(c.fd);
        doors.push_back(l);
    }
    if (doors.empty()) {
        printf("no door is running (none in %s)\n", d.path);
        return 0;
    }
    std::sort(doors.begin(), doors.end(),
              [](const listed &a, const listed &b) { return a.node != b.node ? a.node < b.node : a.pid < b.pid; });
    printf("%-12s %-25s %-12s %8s %7s  %-16s  %s\n", "NODE", "CALLER", "PROGRAM", "PID", "MINUTES", "SINCE",
           "ATTACHED");
    for (const listed &l : doors) {
        if (!l.answered) {
            printf("%-12s %-25s %-12s %8s %7s  %-16s  %s\n", l.arg.c_str(), "(not answering: busy)", "-",
                   l.pid ? std::to_string(l.pid).c_str() : "-", "-", "-", "-");
            continue;
        }
        char since[32] = "-";
        time_t t = static_cast<time_t>(l.info.started);
        struct tm tm;
        if (localtime_r(&t, &tm))
            strftime(since, sizeof since, "%Y-%m-%d %H:%M", &tm);
        static const char *const console[] = {"no", "yes", "local"};
        std::string program = cp437_field(l.info.program, 12);
        printf("%-12s %s %s %8ld %7d  %-16s  %s\n", l.arg.c_str(), cp437_field(l.info.name, 25).c_str(),
               program.c_str(), l.info.pid, l.info.minutes, since, console[l.info.console]);
    }
    return 0;
}

// ---- the terminal -----------------------------------------------------------------

struct termios saved_tty;
volatile sig_atomic_t tty_raw = 0;
int signal_pipe[2] = {-1, -1};

const char restore_codes[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void write_all(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void set_raw(void)
{
    struct termios t = saved_tty;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) == 0)
        tty_raw = 1;
}

void set_cooked(void)
{
    if (tty_raw) {
        tcsetattr(0, TCSANOW, &saved_tty);
        tty_raw = 0;
    }
}

// The terminal as it was found: mode, colours, cursor, the screen behind
// the door's. Async-signal-safe.
void give_back(void)
{
    if (!tty_raw)
        return;
    ssize_t ignored = write(1, restore_codes, sizeof restore_codes - 1);
    (void)ignored;
    tcsetattr(0, TCSANOW, &saved_tty);
    tty_raw = 0;
}

void on_signal(int sig)
{
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void catch_signal(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void terminal_size(int *rows, int *cols)
{
    struct winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = std::min<int>(ws.ws_row, VN_ATTACH_SIZE_MAX);
        *cols = std::min<int>(ws.ws_col, VN_ATTACH_SIZE_MAX);
    } else {
        *rows = 25;
        *cols = 80;
    }
}

int send_size(int fd)
{
    int rows, cols;
    terminal_size(&rows, &cols);
    uint8_t p[4] = {static_cast<uint8_t>(rows), static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(cols),
                    static_cast<uint8_t>(cols >> 8)};
    return send_msg(fd, VN_ATTACH_SIZE, p, sizeof p);
}

// Passes on the kinds of code the renderer makes (CSI cursor moves, SGR,
// the screen clear, the cursor shown or hidden), printable text, UTF-8
// glyphs and BEL; anything else is dropped, so not even a door gone wrong
// reaches this terminal with a control code.
struct screen_filter {
    enum { TEXT, ESC, CSI, UTF8 } state = TEXT;
    char seq[24];
    size_t len = 0, need = 0;
    std::string out;

    void csi_end(char final)
    {
        std::string params(seq + 2, len - 2);
        bool ok = false;
        if (final == 'H' || final == 'm')
            ok = params.find_first_not_of("0123456789;") == std::string::npos;
        else if (final == 'J')
            ok = params.empty() || params == "2";
        else if (final == 'h' || final == 'l')
            ok = params == "?25";
        if (ok) {
            out.append(seq, len);
            out += final;
        }
        state = TEXT;
    }

    void utf8_end(void)
    {
        uint32_t cp = static_cast<unsigned char>(seq[0]) & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (size_t i = 1; i < len; i++)
            cp = cp << 6 | (static_cast<unsigned char>(seq[i]) & 0x3F);
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp >= least[len] && cp >= 0xA0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
            out.append(seq, len);
        state = TEXT;
    }

    void feed(unsigned char b)
    {
        switch (state) {
        case ESC:
            if (b == '[') {
                seq[0] = 0x1B;
                seq[1] = '[';
                len = 2;
                state = CSI;
                return;
            }
            state = TEXT;
            break;  // the byte afresh
        case CSI:
            if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
                if (len < sizeof seq - 1)
                    seq[len++] = static_cast<char>(b);
                else
                    state = TEXT;  // longer than any the renderer makes
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                csi_end(static_cast<char>(b));
                return;
            }
            state = TEXT;
            break;
        case UTF8:
            if ((b & 0xC0) == 0x80) {
                seq[len++] = static_cast<char>(b);
                if (len == need)
                    utf8_end();
                return;
            }
            state = TEXT;
            break;
        case TEXT:
            break;
        }
        if (b == 0x1B) {
            state = ESC;
        } else if (b == 0x07 || (b >= 0x20 && b < 0x7F)) {
            out += static_cast<char>(b);
        } else if (b >= 0xC2 && b <= 0xF4) {
            seq[0] = static_cast<char>(b);
            len = 1;
            need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            state = UTF8;
        }
    }
};

// ---- the shell ------------------------------------------------------------------

int runs_directly(const char *command)
{
    struct stat st;
    return stat(command, &st) == 0 && S_ISREG(st.st_mode) && access(command, X_OK) == 0;
}

// The door's shell key: the command runs here, on this terminal, in the
// terminal's foreground with the terminal in its own mode, and in the
// door's directory. Only for the door's own user: vn-attach run by root
// on another user's door runs nothing the door asks for.
int run_shell(const posix_attach_msg &m, uid_t door_uid)
{
    if (m.len < 2)
        return -1;
    size_t dir_len = posix_attach_u16(m.payload);
    if (2 + dir_len >= m.len)
        return -1;
    std::string dir(reinterpret_cast<const char *>(m.payload) + 2, dir_len);
    std::string command(reinterpret_cast<const char *>(m.payload) + 2 + dir_len, m.len - 2 - dir_len);
    if (dir.find('\0') != std::string::npos || command.find('\0') != std::string::npos)
        return -1;
    if (door_uid != geteuid())
        return 0;
    write_all(1, "\x1b[0m\x1b[?25h", 10);
    set_cooked();
    struct sigaction ignore, old_int, old_quit, old_tstp;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGTSTP, &ignore, &old_tstp);
    sigset_t ttou, old_mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old_mask);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        tcsetpgrp(0, getpgrp());
        for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGWINCH, SIGHUP, SIGTERM, SIGCONT, SIGPIPE})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) {
            // The door's directory is not ours to enter: the command runs where we are.
        }
        if (runs_directly(command.c_str()))
            execl(command.c_str(), command.c_str(), static_cast<char *>(nullptr));
        else
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        setpgid(pid, pid);
        tcsetpgrp(0, pid);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        tcsetpgrp(0, getpgrp());
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTSTP, &old_tstp, nullptr);
    set_raw();
    return pid > 0;
}

// ---- attaching --------------------------------------------------------------------

// The socket of node `node` (and `pid`, when given): node<N>.sock, else the
// one live node<N>-<pid>.sock.
door_conn find_door(const run_dir &d, int node, long pid, std::string *name)
{
    char plain[40];
    posix_attach_name(plain, sizeof plain, node, pid);
    door_conn c = connect_to(d, plain, ATTACH_WAIT_MS);
    if (c.fd >= 0 || pid) {
        if (c.fd < 0 && c.refused)
            remove_if_dead(d, plain);
        *name = plain;
        return c;
    }
    if (c.refused)
        remove_if_dead(d, plain);
    std::vector<std::string> live;
    door_conn found;
    DIR *dir = fdopendir(dup(d.fd));
    while (struct dirent *e = dir ? readdir(dir) : nullptr) {
        int n;
        long p;
        if (!posix_attach_parse_name(e->d_name, &n, &p) || n != node || !p)
            continue;
        door_conn other = connect_to(d, e->d_name, LIST_WAIT_MS);
        if (other.fd < 0)
            continue;
        live.push_back(node_arg(n, p));
        if (found.fd >= 0)
            close(found.fd);
        found = other;
        *name = e->d_name;
    }
    if (dir)
        closedir(dir);
    if (live.size() > 1) {
        close(found.fd);
        std::string all;
        for (const std::string &s : live)
            all += " " + s;
        fail(EXIT_USAGE, "node %d has %zu doors; attach to one of:%s", node, live.size(), all.c_str());
    }
    return found;
}

[[noreturn]] void end_attached(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
void end_attached(int status, const char *format, ...)
{
    give_back();
    va_list args;
    va_start(args, format);
    FILE *to = status == 0 ? stdout : stderr;
    fprintf(to, "%s: ", me);
    vfprintf(to, format, args);
    fputc('\n', to);
    va_end(args);
    exit(status);
}

int attach(int node, long pid)
{
    if (!isatty(0) || !isatty(1))
        fail(EXIT_USAGE, "attaching needs a terminal on standard input and output");
    run_dir d;
    if (!open_run_dir(&d))
        fail(EXIT_UNAVAILABLE, "no door is running (there is no %s)", d.path);
    std::string name;
    door_conn c = find_door(d, node, pid, &name);
    if (c.fd < 0) {
        if (pid)
            fail(EXIT_UNAVAILABLE, "no door %d-%ld in %s", node, pid, d.path);
        fail(EXIT_UNAVAILABLE, "no door on node %d in %s", node, d.path);
    }
    close(d.fd);
    char label[32];
    snprintf(label, sizeof label, pid ? "node %d-%ld" : "node %d", node, pid);

    int rows, cols;
    terminal_size(&rows, &cols);
    if (!send_hello(c.fd, VN_ATTACH_WANT_CONSOLE, rows, cols))
        fail(EXIT_UNAVAILABLE, "%s: the door took no hello", label);
    inbox in;
    posix_attach_msg m;
    int r = next_msg(c.fd, in, &m, ATTACH_WAIT_MS);
    if (r == GOT && m.type == VN_ATTACH_BYE && m.len == 2) {
        if (m.payload[0] == VN_ATTACH_BYE_OWN_TERMINAL)
            fail(EXIT_UNAVAILABLE, "%s has a terminal of its own as its console (a local call, or VN_CONSOLE)", label);
        if (m.payload[0] == VN_ATTACH_BYE_VERSION)
            fail(EXIT_UNAVAILABLE, "%s speaks version %d of the protocol, this vn-attach version %d", label,
                 m.payload[1], VN_ATTACH_VERSION);
    }
    posix_attach_info info;
    if (r != GOT || m.type != VN_ATTACH_WELCOME || !posix_attach_info_decode(m.payload, m.len, &info))
        fail(EXIT_UNAVAILABLE, "%s did not take the console over to this terminal", label);

    if (pipe(signal_pipe) != 0)
        fail(EXIT_UNAVAILABLE, "pipe: %s", strerror(errno));
    for (int fd : signal_pipe)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGWINCH, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCONT})
        catch_signal(sig, on_signal);
    if (tcgetattr(0, &saved_tty) != 0)
        fail(EXIT_UNAVAILABLE, "the terminal: %s", strerror(errno));
    set_raw();
    write_all(1, "\x1b[?1049h", 8);  // the door's screen over the sysop's, as tmux does
    atexit(give_back);

    screen_filter filter;
    for (;;) {
        // What has come already first: a frame may follow the welcome.
        for (;;) {
            r = take(in, &m);
            if (r == NONE)
                break;
            if (r == MALFORMED)
                end_attached(EXIT_UNAVAILABLE, "%s sent a malformed message; detached", label);
            if (m.type == VN_ATTACH_SCREEN && m.len > 0) {
                filter.out.clear();
                for (size_t i = 0; i < m.len; i++)
                    filter.feed(m.payload[i]);
                write_all(1, filter.out.data(), filter.out.size());
            } else if (m.type == VN_ATTACH_BYE && m.len == 2) {
                if (m.payload[0] == VN_ATTACH_BYE_TAKEN_OVER)
                    end_attached(0, "detached: another vn-attach took %s over", label);
                if (m.payload[0] == VN_ATTACH_BYE_ENDED)
                    end_attached(m.payload[1], "the door on %s ended with errorlevel %d", label, m.payload[1]);
                end_attached(EXIT_UNAVAILABLE, "the door on %s ended", label);
            } else if (m.type == VN_ATTACH_SHELL) {
                int ran = run_shell(m, c.uid);
                if (ran < 0)
                    end_attached(EXIT_UNAVAILABLE, "%s sent a malformed message; detached", label);
                uint8_t done = static_cast<uint8_t>(ran);
                send_msg(c.fd, VN_ATTACH_SHELL_DONE, &done, 1);
                send_size(c.fd);  // the terminal may have changed meanwhile
            } else {
                end_attached(EXIT_UNAVAILABLE, "%s sent a malformed message; detached", label);
            }
        }

        struct pollfd fds[3] = {{0, POLLIN, 0}, {c.fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            end_attached(EXIT_UNAVAILABLE, "poll: %s", strerror(errno));
        if (fds[2].revents) {
            unsigned char sigs[16];
            ssize_t n = read(signal_pipe[0], sigs, sizeof sigs);
            for (ssize_t i = 0; i < n; i++) {
                if (sigs[i] == SIGWINCH) {
                    send_size(c.fd);
                } else if (sigs[i] == SIGCONT) {
                    set_raw();  // back from a stop: the shell took the terminal meanwhile
                    send_size(c.fd);
                } else {
                    send_msg(c.fd, VN_ATTACH_DETACH, nullptr, 0);
                    end_attached(0, "detached from %s by signal %d; the door goes on", label, sigs[i]);
                }
            }
        }
        if (fds[0].revents) {
            uint8_t keys[VN_ATTACH_KEYS_MAX];
            ssize_t n = read(0, keys, sizeof keys);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                // The terminal went away: nobody to tell but the door.
                send_msg(c.fd, VN_ATTACH_DETACH, nullptr, 0);
                tty_raw = 0;
                return 0;
            }
            const uint8_t *detach = static_cast<const uint8_t *>(memchr(keys, DETACH_KEY, static_cast<size_t>(n)));
            size_t typed = detach ? static_cast<size_t>(detach - keys) : static_cast<size_t>(n);
            if (typed && !send_msg(c.fd, VN_ATTACH_KEYS, keys, typed))
                end_attached(EXIT_UNAVAILABLE, "the connection to %s was lost", label);
            if (detach) {
                send_msg(c.fd, VN_ATTACH_DETACH, nullptr, 0);
                end_attached(0, "detached from %s; the door goes on", label);
            }
        }
        if (fds[1].revents && fill(c.fd, in) == ENDED)
            end_attached(EXIT_UNAVAILABLE, "the connection to %s was lost (the door ended without a word)", label);
    }
}

int usage(FILE *to, int status)
{
    fprintf(to,
            "usage: %s            list the running doors\n"
            "       %s NODE       attach this terminal to the door on NODE (NODE-PID for one of several)\n"
            "Ctrl-] detaches; the door goes on. See vn-attach(1).\n",
            me, me);
    return status;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc == 1)
        return list_doors();
    if (argc != 2)
        return usage(stderr, EXIT_USAGE);
    const char *arg = argv[1];
    if (!strcmp(arg, "-h") || !strcmp(arg, "--help"))
        return usage(stdout, 0);
    if (!strcmp(arg, "--version")) {
        printf("vn-attach %s (protocol version %d)\n", VN_VERSION, VN_ATTACH_VERSION);
        return 0;
    }
    // NODE or NODE-PID: the names of the sockets, with "node" and ".sock".
    std::string name = std::string("node") + arg + ".sock";
    int node;
    long pid;
    if (!posix_attach_parse_name(name.c_str(), &node, &pid))
        return usage(stderr, EXIT_USAGE);
    return attach(node, pid);
}
