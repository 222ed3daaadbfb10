// The door under failing system calls, as SQLite tests its OS layer. Each
// scenario (start-up on each drop-file format, output, waiting for a key, a
// hang-up, the write-back, the shell key, a local call, a door server's
// rlogin call without a drop file) runs once for
// every call of the POSIX layer it makes, with the Nth call of a kind
// failing with each errno that call can give, for N from 0 until the
// scenario no longer reaches an Nth call. The real door runs in a forked
// child with the real POSIX layer, its system-call table replaced; the
// parent plays the caller and the sysop. Every run must end in bounded
// time with the right errorlevel, the drop files old or new and whole,
// the terminals given back, and a hard failure told in VN_LOG.
//
// The runs are shared out over FAULT_SHARDS tests, so that CTest runs them
// side by side; FAULT_MATRIX_VERBOSE=1 prints every run, and
// FAULT_MATRIX_RUN="shell read 4 EIO" makes the census test run that one
// run alone and print its log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/door_runner.h"
#include "platform/posix/posix.h"
#include "test_files.h"

// app/quotes.cpp, built here with its main renamed.
int vn_quotes_main(int argc, char *argv[]);

namespace {

// ---- the kinds of call and how each fails ----------------------------------

enum call_kind {
    K_READ, K_WRITE, K_WRITEV, K_PREAD, K_PWRITE, K_POLL, K_OPEN, K_FSTAT, K_CLOSE, K_TCGETATTR, K_TCSETATTR,
    K_TCFLUSH, K_IOCTL, K_MKSTEMP, K_FSYNC, K_RENAME, K_UNLINK, K_FCNTL, K_FTRUNCATE, K_DUP2, K_SHUTDOWN,
    K_DUP, K_SOCKET, K_BIND, K_LISTEN, K_ACCEPT4, K_CONNECT, K_SEND, K_RECV, K_GETSOCKOPT, K_GETPEERNAME, K_LINKAT, K_UNLINKAT,
    K_FLOCK, KIND_COUNT
};

enum { SHORT_COUNT = -1 };  // not an errno: the call does half of what it was asked

struct kind_info {
    const char *name;
    std::vector<int> errnos;
    std::vector<int> transient;  // those that must make no difference at all
};

// Each call with the errors it gives in life. EINTR and a short count are
// never a failure; EAGAIN is "not now" where a descriptor is non-blocking.
const kind_info kinds[KIND_COUNT] = {
    {"read", {EINTR, EAGAIN, EIO}, {EINTR, EAGAIN}},
    {"write", {EINTR, EAGAIN, SHORT_COUNT, EIO, ENOSPC, EPIPE}, {EINTR, EAGAIN, SHORT_COUNT}},
    {"writev", {EINTR, EAGAIN, SHORT_COUNT, EIO, EPIPE}, {EINTR, EAGAIN, SHORT_COUNT}},
    {"pread", {EINTR, EIO}, {EINTR}},
    {"pwrite", {EINTR, SHORT_COUNT, EIO, ENOSPC}, {EINTR, SHORT_COUNT}},
    {"poll", {EINTR, EAGAIN}, {EINTR, EAGAIN}},
    {"open", {EINTR, EACCES, EIO, ENOSPC}, {EINTR}},
    {"fstat", {EINTR, EIO}, {EINTR}},
    {"close", {EINTR, EIO, ENOSPC}, {EINTR}},
    {"tcgetattr", {EINTR, EIO}, {EINTR}},
    {"tcsetattr", {EINTR, EIO}, {EINTR}},
    {"tcflush", {EINTR, EIO}, {EINTR}},
    {"ioctl", {EINTR, EIO}, {EINTR}},
    {"mkstemp", {EINTR, EACCES, ENOSPC, EIO}, {EINTR}},
    {"fsync", {EINTR, EIO, ENOSPC}, {EINTR}},
    {"rename", {EACCES, EIO, ENOSPC}, {}},
    {"unlink", {EACCES, EIO}, {}},
    {"fcntl", {EINTR, EACCES}, {EINTR}},
    {"ftruncate", {EINTR, EIO}, {EINTR}},
    {"dup2", {EINTR, EBUSY}, {EINTR}},
    {"shutdown", {ENOTCONN}, {}},
    {"dup", {EMFILE}, {}},
    {"socket", {EMFILE, EACCES}, {}},
    {"bind", {EACCES, EADDRINUSE}, {}},
    {"listen", {EADDRINUSE}, {}},
    {"accept4", {EINTR, EAGAIN, EMFILE}, {EINTR, EAGAIN}},
    {"connect", {EACCES}, {}},
    {"send", {EINTR, EAGAIN, SHORT_COUNT, EPIPE}, {EINTR, EAGAIN, SHORT_COUNT}},
    {"recv", {EINTR, EAGAIN, ECONNRESET}, {EINTR, EAGAIN}},
    {"getsockopt", {ENOBUFS}, {}},
    {"getpeername", {ENOBUFS}, {}},
    {"linkat", {EACCES, EIO}, {}},
    {"unlinkat", {EACCES, EIO}, {}},
    {"flock", {EINTR, ENOLCK}, {EINTR}},
};

bool is_transient(int kind, int err)
{
    for (int t : kinds[kind].transient)
        if (t == err)
            return true;
    return false;
}

std::string errno_name(int err)
{
    switch (err) {
    case SHORT_COUNT: return "short";
    case EINTR: return "EINTR";
    case EAGAIN: return "EAGAIN";
    case EIO: return "EIO";
    case ENOSPC: return "ENOSPC";
    case EPIPE: return "EPIPE";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case ENOTCONN: return "ENOTCONN";
    case EMFILE: return "EMFILE";
    case EADDRINUSE: return "EADDRINUSE";
    case ECONNRESET: return "ECONNRESET";
    case ENOBUFS: return "ENOBUFS";
    case ENOLCK: return "ENOLCK";
    }
    return std::to_string(err);
}

// ---- what the door's process shares with the test ---------------------------

struct shared_state {
    std::atomic<int> calls[KIND_COUNT];
    int fail_kind, fail_at, fail_errno;
    std::atomic<int> injected;
    int own_log;        // the failing call was the log's own (it cannot tell of itself)
    pid_t door;         // the door's pid; its shell's calls count too, but no backtrace there
    void *where[12];
    int where_count;
    char log_path[512];
};

shared_state *shared;

void shared_reset(int kind, int at, int err)
{
    for (auto &c : shared->calls)
        c = 0;
    shared->fail_kind = kind;
    shared->fail_at = at;
    shared->fail_errno = err;
    shared->injected = 0;
    shared->own_log = 0;
    shared->where_count = 0;
}

bool is_log_fd(int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(shared->log_path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Counts the call; true when it is the one to fail.
bool fail_now(int kind, int fd = -1, const char *path = nullptr)
{
    int n = shared->calls[kind].fetch_add(1);
    if (kind != shared->fail_kind || n != shared->fail_at)
        return false;
    shared->own_log = (fd >= 0 && is_log_fd(fd)) || (path && strcmp(path, shared->log_path) == 0);
    if (getpid() == shared->door)
        shared->where_count = backtrace(shared->where, 12);
    shared->injected = 1;
    return true;
}

// A failure as the call gives it: -1 with errno.
template <typename T> T failed(void)
{
    errno = shared->fail_errno;
    return static_cast<T>(-1);
}

ssize_t f_read(int fd, void *buf, size_t len)
{
    return fail_now(K_READ, fd) ? failed<ssize_t>() : read(fd, buf, len);
}

ssize_t f_write(int fd, const void *buf, size_t len)
{
    if (!fail_now(K_WRITE, fd))
        return write(fd, buf, len);
    if (shared->fail_errno == SHORT_COUNT)
        return write(fd, buf, len > 1 ? len / 2 : len);
    return failed<ssize_t>();
}

ssize_t f_writev(int fd, const struct iovec *iov, int count)
{
    if (!fail_now(K_WRITEV, fd))
        return writev(fd, iov, count);
    if (shared->fail_errno == SHORT_COUNT) {
        struct iovec half = {iov[0].iov_base, iov[0].iov_len > 1 ? iov[0].iov_len / 2 : iov[0].iov_len};
        return writev(fd, &half, 1);
    }
    return failed<ssize_t>();
}

ssize_t f_pread(int fd, void *buf, size_t len, off_t at)
{
    return fail_now(K_PREAD, fd) ? failed<ssize_t>() : pread(fd, buf, len, at);
}

ssize_t f_pwrite(int fd, const void *buf, size_t len, off_t at)
{
    if (!fail_now(K_PWRITE, fd))
        return pwrite(fd, buf, len, at);
    if (shared->fail_errno == SHORT_COUNT)
        return pwrite(fd, buf, len > 1 ? len / 2 : len, at);
    return failed<ssize_t>();
}

int f_poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    return fail_now(K_POLL) ? failed<int>() : poll(fds, count, timeout_ms);
}

int f_open(const char *path, int flags, mode_t mode)
{
    return fail_now(K_OPEN, -1, path) ? failed<int>() : open(path, flags, mode);
}

int f_fstat(int fd, struct stat *st)
{
    return fail_now(K_FSTAT, fd) ? failed<int>() : fstat(fd, st);
}

int f_close(int fd)
{
    if (!fail_now(K_CLOSE, fd))
        return close(fd);
    // Linux closes the descriptor whatever close() then says.
    close(fd);
    return failed<int>();
}

int f_tcgetattr(int fd, struct termios *t)
{
    return fail_now(K_TCGETATTR, fd) ? failed<int>() : tcgetattr(fd, t);
}

int f_tcsetattr(int fd, int when, const struct termios *t)
{
    return fail_now(K_TCSETATTR, fd) ? failed<int>() : tcsetattr(fd, when, t);
}

int f_tcflush(int fd, int queue)
{
    return fail_now(K_TCFLUSH, fd) ? failed<int>() : tcflush(fd, queue);
}

int f_ioctl(int fd, unsigned long request, void *arg)
{
    return fail_now(K_IOCTL, fd) ? failed<int>() : ioctl(fd, request, arg);
}

int f_mkstemp(char *name)
{
    return fail_now(K_MKSTEMP) ? failed<int>() : mkstemp(name);
}

int f_fsync(int fd)
{
    return fail_now(K_FSYNC, fd) ? failed<int>() : fsync(fd);
}

int f_rename(const char *from, const char *to)
{
    return fail_now(K_RENAME) ? failed<int>() : rename(from, to);
}

int f_unlink(const char *path)
{
    return fail_now(K_UNLINK) ? failed<int>() : unlink(path);
}

int f_fcntl(int fd, int command, int arg)
{
    return fail_now(K_FCNTL, fd) ? failed<int>() : fcntl(fd, command, arg);
}

int f_ftruncate(int fd, off_t length)
{
    return fail_now(K_FTRUNCATE, fd) ? failed<int>() : ftruncate(fd, length);
}

int f_dup2(int from, int to)
{
    return fail_now(K_DUP2, from) ? failed<int>() : dup2(from, to);
}

int f_shutdown(int fd, int how)
{
    return fail_now(K_SHUTDOWN, fd) ? failed<int>() : shutdown(fd, how);
}

int f_dup(int fd)
{
    return fail_now(K_DUP, fd) ? failed<int>() : dup(fd);
}

int f_socket(int domain, int type, int protocol)
{
    return fail_now(K_SOCKET) ? failed<int>() : socket(domain, type, protocol);
}

int f_bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    return fail_now(K_BIND, fd) ? failed<int>() : bind(fd, addr, len);
}

int f_listen(int fd, int backlog)
{
    return fail_now(K_LISTEN, fd) ? failed<int>() : listen(fd, backlog);
}

int f_accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags)
{
    return fail_now(K_ACCEPT4, fd) ? failed<int>() : accept4(fd, addr, len, flags);
}

int f_connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    return fail_now(K_CONNECT, fd) ? failed<int>() : connect(fd, addr, len);
}

ssize_t f_send(int fd, const void *buf, size_t len, int flags)
{
    if (!fail_now(K_SEND, fd))
        return send(fd, buf, len, flags);
    if (shared->fail_errno == SHORT_COUNT)
        return send(fd, buf, len > 1 ? len / 2 : len, flags);
    return failed<ssize_t>();
}

ssize_t f_recv(int fd, void *buf, size_t len, int flags)
{
    return fail_now(K_RECV, fd) ? failed<ssize_t>() : recv(fd, buf, len, flags);
}

int f_getsockopt(int fd, int level, int name, void *value, socklen_t *len)
{
    return fail_now(K_GETSOCKOPT, fd) ? failed<int>() : getsockopt(fd, level, name, value, len);
}

int f_getpeername(int fd, struct sockaddr *addr, socklen_t *len)
{
    return fail_now(K_GETPEERNAME, fd) ? failed<int>() : getpeername(fd, addr, len);
}

int f_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    return fail_now(K_LINKAT) ? failed<int>() : linkat(from_dir, from, to_dir, to, flags);
}

int f_unlinkat(int dir, const char *path, int flags)
{
    return fail_now(K_UNLINKAT) ? failed<int>() : unlinkat(dir, path, flags);
}

int f_flock(int fd, int operation)
{
    return fail_now(K_FLOCK, fd) ? failed<int>() : flock(fd, operation);
}

const posix_syscalls failing_table = {
    .read = f_read,
    .write = f_write,
    .writev = f_writev,
    .pread = f_pread,
    .pwrite = f_pwrite,
    .poll = f_poll,
    .open = f_open,
    .fstat = f_fstat,
    .close = f_close,
    .tcgetattr = f_tcgetattr,
    .tcsetattr = f_tcsetattr,
    .tcflush = f_tcflush,
    .ioctl = f_ioctl,
    .mkstemp = f_mkstemp,
    .fsync = f_fsync,
    .rename = f_rename,
    .unlink = f_unlink,
    .fcntl = f_fcntl,
    .ftruncate = f_ftruncate,
    .dup2 = f_dup2,
    .shutdown = f_shutdown,
    .dup = f_dup,
    .socket = f_socket,
    .bind = f_bind,
    .listen = f_listen,
    .accept4 = f_accept4,
    .connect = f_connect,
    .send = f_send,
    .recv = f_recv,
    .getsockopt = f_getsockopt,
    .getpeername = f_getpeername,
    .linkat = f_linkat,
    .unlinkat = f_unlinkat,
    .flock = f_flock,
};

// ---- the scenarios -------------------------------------------------------------

enum class act {
    key,        // the caller presses a key at the prompt
    key_later,  // ... a moment after it, so the door is asleep in its wait
    hang_up,    // the caller's socket, or terminal, closes at the prompt
    sighup,     // the BBS sends SIGHUP at the prompt
    shell,      // the sysop presses Alt-J, then the caller a key
    local_key,  // a local call: the sysop presses a key
};

struct scenario {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // drop files: name, fixture path or contents
    act action;
    int errorlevel;
    bool socket_line = false;  // the caller on a socket, not a terminal
    bool console = false;      // the sysop watches on a terminal of his own
    std::string quote = "A short quotation.";
    // The scenario whose end is right too when a hard failure keeps a file
    // from being read: an EXITINFO.BBS that cannot be opened is no record,
    // and the text drop file goes back instead.
    const char *fallback = nullptr;
    // A door server's call: no drop file, the line speaks rlogin, and the
    // client's handshake is the first thing the caller sends.
    std::string rlogin_handshake = "";
};

std::string fixture(const std::string &rel)
{
    return read_file(std::string(VN_FIXTURES) + "/" + rel);
}

const std::string door_sys_text = e2e::door_sys("COM1:", "38400", "JOHN DOE", "60");

std::string exitinfo_record(void)
{
    std::string r(476, '\0');
    r[0] = 0x00;
    r[1] = static_cast<char>(0x96);  // 38400
    r[435] = 60;                     // minutes
    r[241] = 8;
    r.replace(242, 8, "John Doe");
    return r;
}

std::string long_quote(void)
{
    std::string q;
    for (int i = 0; i < 120; i++)
        q += (i ? "\r\n" : "") + ("Line " + std::to_string(i) + " of a long quotation, to fill the caller's screen.");
    return q;  // one quotation: QUOTES.TXT holds no other to draw
}

const std::vector<scenario> &scenarios(void)
{
    static const std::vector<scenario> all = {
        {"dorinfo", {{"DORINFO1.DEF", fixture("bbs/synchronet/DORINFO1.DEF")}}, act::key, 10},
        {"chain_txt", {{"CHAIN.TXT", fixture("bbs/synchronet/CHAIN.TXT")}}, act::key, 10},
        {"sfdoors", {{"SFDOORS.DAT", fixture("bbs/synchronet/SFDOORS.DAT")}}, act::key, 10},
        {"door_sys", {{"DOOR.SYS", door_sys_text}}, act::key, 10},
        {"callinfo", {{"CALLINFO.BBS", fixture("bbs/synchronet/CALLINFO.BBS")}}, act::key, 10},
        {"door32", {{"door32.sys", fixture("door32/mystic/door32.sys")}}, act::key, 10},
        {"exitinfo", {{"DOOR.SYS", door_sys_text}, {"EXITINFO.BBS", exitinfo_record()}}, act::key, 10, false, false,
         "A short quotation.", "door_sys"},
        {"output", {{"DOOR.SYS", door_sys_text}}, act::key, 10, false, false, long_quote()},
        {"wait", {{"DOOR.SYS", door_sys_text}}, act::key_later, 10},
        {"hang_up", {{"DOOR.SYS", door_sys_text}}, act::hang_up, 1, true},
        {"tty_hang_up", {{"DOOR.SYS", door_sys_text}}, act::hang_up, 1},
        {"sighup", {{"DOOR.SYS", door_sys_text}}, act::sighup, 1, true},
        {"shell", {{"DOOR.SYS", door_sys_text}}, act::shell, 10, false, true},
        {"local", {{"DOOR.SYS", e2e::door_sys("COM0:", "0", "SYSOP AT HOME", "60")}}, act::local_key, 10},
        {"rlogin", {}, act::key, 10, true, false, "A short quotation.", nullptr,
         std::string("\0secret\0John Doe\0ansi-bbs/38400\0", 32)},
    };
    return all;
}

// ---- one run -----------------------------------------------------------------------

struct terminal_state {
    struct termios t;
    int flags;
};

terminal_state terminal_of(int fd)
{
    terminal_state s;
    memset(&s, 0, sizeof s);
    tcgetattr(fd, &s.t);
    s.flags = fcntl(fd, F_GETFL);
    return s;
}

std::string terminal_difference(const terminal_state &a, const terminal_state &b)
{
    std::string d;
    if (a.t.c_iflag != b.t.c_iflag) d += " iflag";
    if (a.t.c_oflag != b.t.c_oflag) d += " oflag";
    if (a.t.c_cflag != b.t.c_cflag) d += " cflag";
    if (a.t.c_lflag != b.t.c_lflag) d += " lflag";
    if (memcmp(a.t.c_cc, b.t.c_cc, sizeof a.t.c_cc) != 0) d += " c_cc";
    if (a.flags != b.flags) d += " file flags";
    return d;
}

using file_map = std::map<std::string, std::string>;

file_map files_in(const std::string &dir)
{
    file_map out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                out[name] = read_file(dir + "/" + name);
        }
        closedir(d);
    }
    return out;
}

struct outcome {
    bool ended = false;
    int errorlevel = -1;  // 128 + signal when killed by one
    long ms = 0;
    std::string line, console, out, err, log;
    file_map drop;
    std::string terminals;  // what was not given back
    int calls[KIND_COUNT] = {};
    bool injected = false, own_log = false;
    bool waited = false;  // the test acted on its own timer: no prompt came
    std::vector<void *> where;
};

[[noreturn]] void run_door(const std::string &work, int line_fd, const char *console_name,
                           int local_fd, bool rlogin)
{
    if (chdir(work.c_str()) != 0)
        _exit(120);
    for (int port = 1; port <= 9; port++)
        unsetenv(("FOSSIL_COM" + std::to_string(port)).c_str());
    unsetenv("VN_CONSOLE");
    if (line_fd >= 0)
        setenv("FOSSIL_COM1", ("fd:" + std::to_string(line_fd)).c_str(), 1);
    if (console_name)
        setenv("VN_CONSOLE", console_name, 1);
    setenv("VN_LOG", shared->log_path, 1);
    setenv("VN_RUN_DIR", (work + "/run").c_str(), 1);  // the console socket's, the run's own
    setenv("COMSPEC", "/bin/true", 1);
    int null = open("/dev/null", O_RDWR);
    int out = open((work + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((work + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (local_fd >= 0) {
        setsid();
        ioctl(local_fd, TIOCSCTTY, 0);
        dup2(local_fd, 0);
        dup2(local_fd, 1);
    } else {
        dup2(null, 0);
        dup2(out, 1);
    }
    dup2(err, 2);
    shared->door = getpid();
    posix_sys = failing_table;  // counting, and failing the one call asked for
    std::string drop = rlogin ? "" : work + "/drop";
    if (rlogin) {
        setenv("VN_RLOGIN", "1", 1);
        setenv("VN_RLOGIN_SECRET", "secret", 1);
    }
    char *argv[] = {const_cast<char *>("quotes"), const_cast<char *>(drop.c_str()), nullptr};
    vn_quotes_main(2, argv);
    _exit(99);  // the door always ends through its exit
}

void send_bytes(int fd, const char *bytes)
{
    ssize_t ignored = write(fd, bytes, strlen(bytes));
    (void)ignored;
}

void send_bytes_n(int fd, const std::string &bytes)
{
    ssize_t ignored = write(fd, bytes.data(), bytes.size());
    (void)ignored;
}

// Everything that is there now; false once the other side has closed.
bool drain(int fd, std::string &into)
{
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

const int run_deadline_ms = 15000;  // a run that takes longer has hung
const int run_prompt_ms = 2000;     // a run that had its prompts takes no longer
const int prompt_wait_ms = 3000;    // the action comes at the prompt, or after this
const int shell_wait_ms = 1000;     // the caller's key after the shell's end, or after this

outcome run(const scenario &sc, const std::string &work, int kind, int at, int err)
{
    outcome o;
    shared_reset(kind, at, err);
    std::string drop = work + "/drop";
    mkdir(work.c_str(), 0755);
    mkdir(drop.c_str(), 0755);
    for (const auto &[name, content] : sc.files)
        write_file(drop + "/" + name, content);
    write_file(work + "/HEADER.TXT", "The quotation of the day\r\n");
    write_file(work + "/QUOTES.TXT", "\r\n" + sc.quote + "\r\n");
    snprintf(shared->log_path, sizeof shared->log_path, "%s/door.log", work.c_str());

    bool local = sc.action == act::local_key;
    int line_ours = -1, line_door = -1, con_master = -1, con_slave = -1;
    char con_name[128] = "";
    if (local || sc.console) {
        struct winsize ws = {25, 80, 0, 0};
        EXPECT_EQ(openpty(&con_master, &con_slave, con_name, nullptr, &ws), 0);
    }
    if (!local) {
        if (sc.socket_line) {
            int sv[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            line_ours = sv[0];
            line_door = sv[1];
        } else {
            EXPECT_EQ(openpty(&line_ours, &line_door, nullptr, nullptr, nullptr), 0);
        }
    }
    terminal_state line_before{}, con_before{};
    bool line_tty = line_door >= 0 && !sc.socket_line;
    if (line_tty)
        line_before = terminal_of(line_door);
    if (con_slave >= 0)
        con_before = terminal_of(con_slave);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (line_ours >= 0)
            close(line_ours);
        if (con_master >= 0)
            close(con_master);
        run_door(work, line_door, sc.console ? con_name : nullptr, local ? con_slave : -1,
                 !sc.rlogin_handshake.empty());
    }
    if (!sc.rlogin_handshake.empty())
        send_bytes_n(line_ours, sc.rlogin_handshake);
    if (line_ours >= 0)
        fcntl(line_ours, F_SETFL, O_NONBLOCK);
    if (con_master >= 0)
        fcntl(con_master, F_SETFL, O_NONBLOCK);
    if (sc.socket_line) {
        close(line_door);  // the door holds its own end; a hang-up is then ours alone to give
        line_door = -1;
    }

    e2e::vt_screen screen;
    bool acted = false, keyed = false, line_open = line_ours >= 0;
    long acted_ms = 0;
    int status = 0;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            o.ended = true;
            o.ms = ms;
            break;
        }
        if (ms > run_deadline_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            o.ms = ms;
            break;
        }
        struct pollfd p[2];
        int n = 0;
        if (line_open)
            p[n++] = {line_ours, POLLIN, 0};
        if (con_master >= 0)
            p[n++] = {con_master, POLLIN, 0};
        poll(p, n, 5);
        if (line_open && !drain(line_ours, o.line))
            line_open = false;
        if (con_master >= 0) {
            std::string got;
            drain(con_master, got);
            o.console += got;
            screen.feed(got);
        }
        bool prompt = local ? screen.shows("Continue...") : o.line.find("Continue...") != std::string::npos;
        if (!acted && (prompt || ms > prompt_wait_ms)) {
            acted = true;
            acted_ms = ms;
            o.waited = o.waited || !prompt;
            switch (sc.action) {
            case act::key:
                send_bytes(line_ours, "x");
                break;
            case act::key_later:
                usleep(30000);
                send_bytes(line_ours, "x");
                break;
            case act::hang_up:
                close(line_ours);
                line_ours = -1;
                line_open = false;
                break;
            case act::sighup:
                kill(pid, SIGHUP);
                break;
            case act::shell:
                send_bytes(con_master, "\x1bj");
                break;
            case act::local_key:
                send_bytes(con_master, "x");
                break;
            }
        }
        if (sc.action == act::shell && acted && !keyed &&
            (o.line.find("Thanks for waiting") != std::string::npos || ms > acted_ms + shell_wait_ms)) {
            keyed = true;
            o.waited = o.waited || o.line.find("Thanks for waiting") == std::string::npos;
            send_bytes(line_ours, "x");
        }
    }
    if (o.ended)
        o.errorlevel = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Looked at while the masters are open: closing one hangs its terminal
    // up, and a terminal hung up has no settings left to give back.
    if (line_tty && line_ours >= 0) {
        std::string d = terminal_difference(line_before, terminal_of(line_door));
        if (!d.empty())
            o.terminals += "line:" + d;
    }
    if (con_slave >= 0) {
        std::string d = terminal_difference(con_before, terminal_of(con_slave));
        if (!d.empty())
            o.terminals += " console:" + d;
    }
    if (line_ours >= 0) {
        drain(line_ours, o.line);
        close(line_ours);
    }
    if (line_door >= 0)
        close(line_door);
    if (con_master >= 0)
        close(con_master);
    if (con_slave >= 0)
        close(con_slave);
    o.out = read_file(work + "/stdout.txt") + (local ? o.console : "");
    o.err = read_file(work + "/stderr.txt");
    o.log = read_file(shared->log_path);
    o.drop = files_in(drop);
    for (int k = 0; k < KIND_COUNT; k++)
        o.calls[k] = shared->calls[k];
    o.injected = shared->injected;
    o.own_log = shared->own_log;
    o.where.assign(shared->where, shared->where + shared->where_count);
    test_files_detail::remove_tree(work);
    return o;
}

// Where in the POSIX layer the failing call was made, for the report of a
// run that went wrong.
std::string where_of(const outcome &o)
{
    std::string text;
    for (size_t i = 2; i < o.where.size() && i < 7; i++) {
        Dl_info info;
        if (!dladdr(o.where[i], &info) || !info.dli_fname)
            continue;
        char cmd[600];
        snprintf(cmd, sizeof cmd, "addr2line -Cfpe %s %#lx 2>/dev/null", info.dli_fname,
                 static_cast<unsigned long>(static_cast<char *>(o.where[i]) - static_cast<char *>(info.dli_fbase) - 1));
        if (FILE *p = popen(cmd, "r")) {
            char line[512];
            if (fgets(line, sizeof line, p)) {
                std::string s = line;
                size_t at = s.find(" at ");
                size_t slash = s.rfind('/');
                text += "\n      " + s.substr(0, at) + (slash != std::string::npos ? " " + s.substr(slash + 1) : "");
                if (!text.empty() && text.back() == '\n')
                    text.pop_back();
            }
            pclose(p);
        }
    }
    return text;
}

// ---- what a run must come to ---------------------------------------------------------

struct baseline {
    outcome o;
    file_map before;  // the drop directory as the BBS left it
    const outcome *fallback = nullptr;
};

// Every line of the log with its time in front and its end.
bool whole_lines(const std::string &log)
{
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            return false;
        int y, mo, d, h, mi, s;
        if (sscanf(log.c_str() + start, "%4d-%2d-%2d %2d:%2d:%2d [", &y, &mo, &d, &h, &mi, &s) != 6)
            return false;
        start = end + 1;
    }
    return true;
}

// The problems with a run; empty when it is right.
std::vector<std::string> judge(const scenario &sc, const baseline &base, const outcome &o, int kind, int err)
{
    std::vector<std::string> wrong;
    if (!o.ended) {
        wrong.push_back("did not end within " + std::to_string(run_deadline_ms / 1000) + " s");
        return wrong;
    }
    if (!o.waited && o.ms > run_prompt_ms)
        wrong.push_back("took " + std::to_string(o.ms) + " ms");
    bool hard = o.injected && !is_transient(kind, err);
    if (!hard) {
        if (o.errorlevel != sc.errorlevel)
            wrong.push_back("errorlevel " + std::to_string(o.errorlevel) + ", not " + std::to_string(sc.errorlevel));
        if (o.line != base.o.line)
            wrong.push_back("the caller saw " + std::to_string(o.line.size()) + " bytes, not the " +
                            std::to_string(base.o.line.size()) + " of a run without failure");
        if (o.drop != base.o.drop)
            wrong.push_back("the drop directory is not as a run without failure leaves it");
    } else {
        if (o.errorlevel != sc.errorlevel && o.errorlevel != 0 && o.errorlevel != 1)
            wrong.push_back("errorlevel " + std::to_string(o.errorlevel));
        if (o.errorlevel == 0 && o.out.find("Critical Error [Silvermoth]") == std::string::npos)
            wrong.push_back("errorlevel 0 without a critical error on standard output");
        if (o.errorlevel == 0 && o.drop != base.before)
            wrong.push_back("ended at start-up, yet the drop directory changed");
        for (const auto &[name, content] : o.drop) {
            auto was = base.before.find(name);
            auto now = base.o.drop.find(name);
            bool old_one = was != base.before.end() && was->second == content;
            bool new_one = now != base.o.drop.end() && now->second == content;
            if (base.fallback) {
                auto other = base.fallback->drop.find(name);
                new_one = new_one || (other != base.fallback->drop.end() && other->second == content);
            }
            // A temporary file that would not go waits for the next start-up.
            bool left_temp = kind == K_UNLINK && name.find(".vn-") != std::string::npos;
            if (!old_one && !new_one && !left_temp)
                wrong.push_back(name + " is neither the old one nor the new one (" + std::to_string(content.size()) +
                                " bytes)");
        }
        for (const auto &[name, content] : base.before)
            if (!o.drop.count(name))
                wrong.push_back(name + " is gone");
        std::string mark = "(errno " + std::to_string(err) + ")";
        if (!o.own_log && o.log.find(mark) == std::string::npos)
            wrong.push_back("no line in VN_LOG for the failure");
    }
    // A terminal whose restore itself failed cannot be given back.
    bool restore_failed = hard && (kind == K_TCSETATTR || kind == K_FCNTL);
    if (!o.terminals.empty() && !restore_failed)
        wrong.push_back("terminal not given back:" + o.terminals);
    if (o.log.find("exit: errorlevel") == std::string::npos && !o.own_log && o.errorlevel != 0)
        wrong.push_back("no exit line in VN_LOG");
    if (!whole_lines(o.log))
        wrong.push_back("a line of VN_LOG is not whole");
    return wrong;
}

// ---- the matrix, shared out over the shards ---------------------------------------------

#ifndef FAULT_SHARDS
#define FAULT_SHARDS 30
#endif

struct work_item {
    size_t scenario;
    int kind, err;
};

// Every (scenario, kind, errno) whose calls the baseline run reached.
std::vector<work_item> items_for(size_t s, const outcome &base)
{
    std::vector<work_item> out;
    for (int k = 0; k < KIND_COUNT; k++)
        if (base.calls[k] > 0)
            for (int e : kinds[k].errnos)
                out.push_back({s, k, e});
    return out;
}

shared_state *map_shared(void)
{
    void *p = mmap(nullptr, sizeof(shared_state), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    return new (p) shared_state();
}

struct fault_matrix : ::testing::TestWithParam<int> {
    static void SetUpTestSuite()
    {
        shared = map_shared();
        void *warm[2];
        backtrace(warm, 2);  // loads what backtrace needs before any fork
        signal(SIGPIPE, SIG_IGN);
    }
};

bool verbose(void)
{
    const char *v = getenv("FAULT_MATRIX_VERBOSE");
    return v && *v == '1';
}

TEST_P(fault_matrix, shard)
{
    const int shard = GetParam();
    std::string base_dir = temp_dir();
    int serial = 0;
    auto next_work = [&] { return base_dir + "/run" + std::to_string(serial++); };
    long runs = 0, slowest = 0, total_ms = 0;
    std::string slowest_what;
    int failures = 0;
    size_t item_index = 0;
    const std::vector<scenario> &all = scenarios();
    std::map<std::string, outcome> ends;  // each scenario's run without failure
    for (size_t s = 0; s < all.size(); s++) {
        const scenario &sc = all[s];
        // The run without failure, counting the calls: what every other run
        // is measured against. Every shard makes its own, which checks the
        // door's ordinary run over and over on the way.
        baseline base;
        std::string work = next_work();
        for (const auto &[name, content] : sc.files)
            base.before[name] = content;
        base.o = run(sc, work, -1, -1, 0);
        runs++;
        ASSERT_TRUE(base.o.ended) << sc.name << ": the door did not end without failures";
        ASSERT_EQ(base.o.errorlevel, sc.errorlevel) << sc.name << "\n" << base.o.log;
        ASSERT_TRUE(base.o.terminals.empty()) << sc.name << ": " << base.o.terminals;
        ends[sc.name] = base.o;
        if (sc.fallback) {
            ASSERT_TRUE(ends.count(sc.fallback)) << sc.fallback << " comes first";
            base.fallback = &ends[sc.fallback];
        }
        for (const work_item &item : items_for(s, base.o)) {
            if (item_index++ % FAULT_SHARDS != static_cast<size_t>(shard))
                continue;
            for (int n = 0;; n++) {
                outcome o = run(sc, next_work(), item.kind, n, item.err);
                runs++;
                total_ms += o.ms;
                std::string what = std::string(sc.name) + ": " + kinds[item.kind].name + " #" + std::to_string(n) +
                                   " " + errno_name(item.err);
                if (o.ms > slowest) {
                    slowest = o.ms;
                    slowest_what = what;
                }
                std::vector<std::string> wrong = judge(sc, base, o, item.kind, item.err);
                if (verbose())
                    printf("%s: errorlevel %d, %ld ms%s\n", what.c_str(), o.errorlevel, o.ms,
                           o.injected ? "" : " (not reached)");
                if (!wrong.empty()) {
                    failures++;
                    std::string text = what + (o.injected ? "" : " (not reached)") + ":";
                    for (const std::string &w : wrong)
                        text += "\n    " + w;
                    text += where_of(o);
                    if (failures <= 20)
                        ADD_FAILURE() << text << "\n  log:\n" << o.log;
                }
                if (!o.injected)
                    break;
            }
        }
    }
    printf("fault matrix shard %d of %d: %ld runs, %ld ms of runs, slowest %ld ms (%s), %d wrong\n", shard,
           FAULT_SHARDS, runs, total_ms, slowest, slowest_what.c_str(), failures);
}

INSTANTIATE_TEST_SUITE_P(shards, fault_matrix, ::testing::Range(0, FAULT_SHARDS));

// One run of the matrix, as FAULT_MATRIX_RUN names it, with all it did.
void one_run(const char *which)
{
    char name[64], kind_name[32], err_name[32];
    int n;
    ASSERT_EQ(sscanf(which, "%63s %31s %d %31s", name, kind_name, &n, err_name), 4);
    shared = map_shared();
    signal(SIGPIPE, SIG_IGN);
    for (const scenario &sc : scenarios()) {
        if (sc.name != std::string(name))
            continue;
        for (int k = 0; k < KIND_COUNT; k++)
            for (int e : kinds[k].errnos)
                if (kind_name == std::string(kinds[k].name) && err_name == errno_name(e)) {
                    outcome o = run(sc, temp_dir() + "/run", k, n, e);
                    printf("errorlevel %d after %ld ms%s%s\nlog:\n%s", o.errorlevel, o.ms,
                           o.injected ? "" : " (not reached)", where_of(o).c_str(), o.log.c_str());
                    return;
                }
    }
    FAIL() << "no such run: " << which;
}

// Each scenario without a failure: the normal end, and the calls it makes
// of each kind (the rows the shards then fail one by one).
TEST(fault_matrix_census, every_scenario_ends_normally)
{
    if (const char *which = getenv("FAULT_MATRIX_RUN")) {
        one_run(which);
        return;
    }
    shared = map_shared();
    signal(SIGPIPE, SIG_IGN);
    std::string base_dir = temp_dir();
    int serial = 0;
    long rows = 0;
    for (const scenario &sc : scenarios()) {
        outcome o = run(sc, base_dir + "/run" + std::to_string(serial++), -1, -1, 0);
        EXPECT_TRUE(o.ended) << sc.name;
        EXPECT_EQ(o.errorlevel, sc.errorlevel) << sc.name << "\n" << o.log;
        EXPECT_TRUE(o.terminals.empty()) << sc.name << ": " << o.terminals << "\n" << o.log;
        EXPECT_NE(o.log.find("exit: errorlevel"), std::string::npos) << sc.name;
        std::string counts;
        for (int k = 0; k < KIND_COUNT; k++)
            if (o.calls[k]) {
                counts += " " + std::string(kinds[k].name) + "=" + std::to_string(o.calls[k]);
                rows += static_cast<long>(o.calls[k]) * static_cast<long>(kinds[k].errnos.size());
            }
        printf("%-10s %4ld ms, %zu bytes to the caller:%s\n", sc.name, o.ms, o.line.size(), counts.c_str());
    }
    printf("about %ld failing runs in the matrix\n", rows);
}

}  // namespace
