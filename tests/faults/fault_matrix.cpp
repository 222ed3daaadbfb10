// The door under failing system calls, as SQLite tests its OS layer. Each
// scenario (start-up on each drop-file format, output, waiting for a key, a
// hang-up, the write-back, the shell key, a local call, a drop file that is
// a link, a dead door's temporary file, a door server's rlogin call without
// a drop file) runs once for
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
#include <tuple>
#include <type_traits>
#include <vector>

#include "e2e/door_runner.h"
#include "platform/posix/posix.h"
#include "test_files.h"

// app/quotes.cpp, built here with its main renamed.
int vn_quotes_main(int argc, char *argv[]);

namespace {

// ---- the kinds of call and how each fails ----------------------------------

// One kind for each call of the table, as syscalls.def lists them.
enum call_kind {
#define POSIX_SYSCALL(type, name, parameters, arguments) K_##name,
#include "platform/posix/syscalls.def"
#undef POSIX_SYSCALL
    KIND_COUNT
};

enum { SHORT_COUNT = -1 };  // not an errno: the call does half of what it was asked

// The errors a call gives in life, and those of them that must make no
// difference at all. EINTR and a short count are never a failure; EAGAIN
// is "not now" where a descriptor is non-blocking.
struct failures {
    std::vector<int> errnos;
    std::vector<int> transient;
};

// One for each call in syscalls.def, named fails_<call>: a call added there
// without its row here does not build.
const failures fails_read = {{EINTR, EAGAIN, EIO}, {EINTR, EAGAIN}};
const failures fails_write = {{EINTR, EAGAIN, SHORT_COUNT, EIO, ENOSPC, EPIPE}, {EINTR, EAGAIN, SHORT_COUNT}};
const failures fails_writev = {{EINTR, EAGAIN, SHORT_COUNT, EIO, EPIPE}, {EINTR, EAGAIN, SHORT_COUNT}};
const failures fails_pread = {{EINTR, EIO}, {EINTR}};
const failures fails_pwrite = {{EINTR, SHORT_COUNT, EIO, ENOSPC}, {EINTR, SHORT_COUNT}};
const failures fails_poll = {{EINTR, EAGAIN}, {EINTR, EAGAIN}};
const failures fails_open = {{EINTR, EACCES, EIO, ENOSPC}, {EINTR}};
const failures fails_fstat = {{EINTR, EIO}, {EINTR}};
const failures fails_close = {{EINTR, EIO, ENOSPC}, {EINTR}};
const failures fails_tcgetattr = {{EINTR, EIO}, {EINTR}};
const failures fails_tcsetattr = {{EINTR, EIO}, {EINTR}};
const failures fails_tcflush = {{EINTR, EIO}, {EINTR}};
const failures fails_ioctl = {{EINTR, EIO}, {EINTR}};
const failures fails_mkstemp = {{EINTR, EACCES, ENOSPC, EIO}, {EINTR}};
const failures fails_fsync = {{EINTR, EIO, ENOSPC}, {EINTR}};
const failures fails_rename = {{EACCES, EIO, ENOSPC}, {}};
const failures fails_unlink = {{EACCES, EIO}, {}};
const failures fails_fcntl = {{EINTR, EACCES}, {EINTR}};
const failures fails_ftruncate = {{EINTR, EIO}, {EINTR}};
const failures fails_dup2 = {{EINTR, EBUSY}, {EINTR}};
const failures fails_shutdown = {{ENOTCONN}, {}};
const failures fails_dup = {{EMFILE}, {}};
const failures fails_socket = {{EMFILE, EACCES}, {}};
const failures fails_bind = {{EACCES, EADDRINUSE}, {}};
const failures fails_listen = {{EADDRINUSE}, {}};
const failures fails_accept4 = {{EINTR, EAGAIN, EMFILE}, {EINTR, EAGAIN}};
const failures fails_connect = {{EACCES}, {}};
const failures fails_send = {{EINTR, EAGAIN, SHORT_COUNT, EPIPE}, {EINTR, EAGAIN, SHORT_COUNT}};
const failures fails_recv = {{EINTR, EAGAIN, ECONNRESET}, {EINTR, EAGAIN}};
const failures fails_getsockopt = {{ENOBUFS}, {}};
const failures fails_getpeername = {{ENOBUFS}, {}};
// Only TCP_NODELAY is set, for speed alone; ENOPROTOOPT says the socket
// is not TCP.
const failures fails_setsockopt = {{ENOPROTOOPT, ENOBUFS}, {ENOPROTOOPT}};
const failures fails_linkat = {{EACCES, EIO}, {}};
const failures fails_unlinkat = {{EACCES, EIO}, {}};
const failures fails_flock = {{EINTR, ENOLCK}, {EINTR}};
const failures fails_stat = {{EACCES, EIO}, {}};
const failures fails_lstat = {{EACCES, EIO}, {}};
const failures fails_fstatat = {{EACCES, EIO}, {}};
const failures fails_fchmod = {{EPERM, EIO}, {}};
const failures fails_realpath = {{EACCES, EIO, ELOOP}, {}};
const failures fails_opendir = {{EACCES, EMFILE, ENOMEM}, {}};
const failures fails_fdopendir = {{ENOMEM}, {}};
// EIO alone: every failure of readdir takes the same path.
const failures fails_readdir = {{EIO}, {}};
const failures fails_mkdir = {{EACCES, ENOSPC}, {}};
// Another door's socket in the run directory: it stays, as it must.
const failures fails_rmdir = {{ENOTEMPTY, EACCES, EBUSY}, {ENOTEMPTY}};
const failures fails_getcwd = {{ENOENT, EACCES}, {}};
const failures fails_chdir = {{ENOENT, EACCES}, {}};
const failures fails_pipe = {{EMFILE, ENFILE}, {}};
const failures fails_fork = {{EAGAIN, ENOMEM}, {}};
const failures fails_execv = {{ENOENT, EACCES, ENOEXEC}, {}};
const failures fails_waitpid = {{EINTR, ECHILD}, {EINTR}};

struct kind_info {
    const char *name;
    const failures &fails;
};

const kind_info kinds[KIND_COUNT] = {
#define POSIX_SYSCALL(type, name, parameters, arguments) {#name, fails_##name},
#include "platform/posix/syscalls.def"
#undef POSIX_SYSCALL
};

bool is_transient(int kind, int err)
{
    for (int t : kinds[kind].fails.transient)
        if (t == err)
            return true;
    return false;
}

std::string errno_name(int err)
{
    if (err == SHORT_COUNT)
        return "short";
    const char *name = strerrorname_np(err);
    return name ? name : std::to_string(err);
}

// ---- what the door's process shares with the test ---------------------------

struct shared_state {
    std::atomic<int> calls[KIND_COUNT];
    int fail_kind, fail_at, fail_errno;
    std::atomic<int> injected;
    int own_log;  // the failing call was the log's own (it cannot tell of itself)
    pid_t door;   // the door's pid; its shell's calls count too, but no backtrace there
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
    return fd >= 0 && fstat(fd, &a) == 0 && stat(shared->log_path, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// What a call acts on, from its first argument: a descriptor, a path, or
// neither (socket's domain and waitpid's pid are numbers, not descriptors).
struct subject {
    int fd = -1;
    const char *path = nullptr;
};

template <int kind, typename... Args> subject subject_of(Args... args)
{
    subject s;
    if constexpr (sizeof...(Args) > 0) {
        auto first = std::get<0>(std::tuple{args...});
        if constexpr (std::is_same_v<decltype(first), int>) {
            if (kind != K_socket && kind != K_waitpid)
                s.fd = first;
        } else if constexpr (std::is_same_v<decltype(first), const char *>) {
            s.path = first;
        }
    }
    return s;
}

// Counts the call; true when it is the one to fail.
bool fail_now(int kind, subject on)
{
    int n = shared->calls[kind].fetch_add(1);
    if (kind != shared->fail_kind || n != shared->fail_at)
        return false;
    shared->own_log = is_log_fd(on.fd) || (on.path && strcmp(on.path, shared->log_path) == 0);
    if (getpid() == shared->door)
        shared->where_count = backtrace(shared->where, 12);
    shared->injected = 1;
    return true;
}

// The failure of call `kind`, made with the system's own `call` where the
// failure still does part of the work: a short count does half of what it
// was asked, and close() closes the descriptor whatever it then says
// (Linux does). Otherwise -1, or NULL, with errno.
template <int kind, typename Call> auto fail_as(Call call)
{
    return [call](auto... args) -> decltype(call(args...)) {
        using result = decltype(call(args...));
        if constexpr (kind == K_write || kind == K_pwrite || kind == K_send) {
            if (shared->fail_errno == SHORT_COUNT) {
                auto half = [](auto fd, auto buf, size_t len, auto... rest) {
                    return std::tuple{fd, buf, len > 1 ? len / 2 : len, rest...};
                };
                return std::apply(call, half(args...));
            }
        } else if constexpr (kind == K_writev) {
            if (shared->fail_errno == SHORT_COUNT) {
                auto first_half = [call](int fd, const struct iovec *iov, int) {
                    struct iovec half = {iov[0].iov_base, iov[0].iov_len > 1 ? iov[0].iov_len / 2 : iov[0].iov_len};
                    return call(fd, &half, 1);
                };
                return first_half(args...);
            }
        } else if constexpr (kind == K_close) {
            call(args...);
        }
        errno = shared->fail_errno;
        if constexpr (std::is_pointer_v<result>)
            return nullptr;
        else
            return static_cast<result>(-1);
    };
}

// Each call counted, and failed when it is the one asked for.
#define POSIX_SYSCALL(type, name, parameters, arguments) \
    type f_##name parameters \
    { \
        if (!fail_now(K_##name, subject_of<K_##name> arguments)) \
            return posix_sys_system.name arguments; \
        return fail_as<K_##name>(posix_sys_system.name) arguments; \
    }
#include "platform/posix/syscalls.def"
#undef POSIX_SYSCALL

const posix_syscalls failing_table = {
#define POSIX_SYSCALL(type, name, parameters, arguments) .name = f_##name,
#include "platform/posix/syscalls.def"
#undef POSIX_SYSCALL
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
    // Each drop file a symbolic link to the BBS's own file in a directory
    // beside the drop directory: the write-back follows the link.
    bool linked = false;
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
    // clang-format off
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
        {"link", {{"DOOR.SYS", door_sys_text}}, act::key, 10, false, false, "A short quotation.", nullptr, true},
        // The temporary file of a door long gone (no process has that pid),
        // which start-up removes.
        {"stale", {{"DOOR.SYS", door_sys_text}, {".DOOR.SYS.vn-2147483646.AbC123", "half of it"}}, act::key, 10},
        {"rlogin", {}, act::key, 10, true, false, "A short quotation.", nullptr, false,
         std::string("\0secret\0John Doe\0ansi-bbs/38400\0", 32)},
    };
    // clang-format on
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
    if (a.t.c_iflag != b.t.c_iflag)
        d += " iflag";
    if (a.t.c_oflag != b.t.c_oflag)
        d += " oflag";
    if (a.t.c_cflag != b.t.c_cflag)
        d += " cflag";
    if (a.t.c_lflag != b.t.c_lflag)
        d += " lflag";
    if (memcmp(a.t.c_cc, b.t.c_cc, sizeof a.t.c_cc) != 0)
        d += " c_cc";
    if (a.flags != b.flags)
        d += " file flags";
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

[[noreturn]] void run_door(const std::string &work, int line_fd, const char *console_name, int local_fd, bool rlogin)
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
    std::string bbs = work + "/bbs";
    if (sc.linked)
        mkdir(bbs.c_str(), 0755);
    for (const auto &[name, content] : sc.files) {
        if (!sc.linked) {
            write_file(drop + "/" + name, content);
            continue;
        }
        write_file(bbs + "/" + name, content);
        EXPECT_EQ(symlink(("../bbs/" + name).c_str(), (drop + "/" + name).c_str()), 0);
    }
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
            case act::key: send_bytes(line_ours, "x"); break;
            case act::key_later:
                usleep(30000);
                send_bytes(line_ours, "x");
                break;
            case act::hang_up:
                close(line_ours);
                line_ours = -1;
                line_open = false;
                break;
            case act::sighup: kill(pid, SIGHUP); break;
            case act::shell: send_bytes(con_master, "\x1bj"); break;
            case act::local_key: send_bytes(con_master, "x"); break;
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
        // Start-up may have removed a dead door's temporary file first, as
        // the run without failure does.
        file_map kept = base.before;
        for (const auto &[name, content] : base.before)
            if (!base.o.drop.count(name) && !o.drop.count(name))
                kept.erase(name);
        if (o.errorlevel == 0 && o.drop != kept)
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
            bool left_temp = kind == K_unlink && name.find(".vn-") != std::string::npos;
            if (!old_one && !new_one && !left_temp)
                wrong.push_back(name + " is neither the old one nor the new one (" + std::to_string(content.size()) +
                                " bytes)");
        }
        for (const auto &[name, content] : base.before)
            if (!o.drop.count(name) && base.o.drop.count(name))
                wrong.push_back(name + " is gone");
        std::string mark = "(errno " + std::to_string(err) + ")";
        if (!o.own_log && o.log.find(mark) == std::string::npos)
            wrong.push_back("no line in VN_LOG for the failure");
        // A file the run without failure wrote back and this one did not:
        // standard error says so with the errno, as a BBS without VN_LOG
        // has nothing else to tell the sysop.
        for (const auto &[name, content] : base.o.drop) {
            auto was = base.before.find(name);
            auto now = o.drop.find(name);
            if (was == base.before.end() || was->second == content || now == o.drop.end() ||
                now->second != was->second || o.errorlevel == 0)
                continue;
            if (base.fallback) {
                auto other = base.fallback->drop.find(name);
                if (other != base.fallback->drop.end() && other->second == was->second)
                    continue;  // the fallback's end leaves it old
            }
            if (o.err.find(mark) == std::string::npos)
                wrong.push_back(name + " was not written back and standard error does not say why with " + mark + ": " +
                                o.err);
        }
    }
    // A terminal whose restore itself failed cannot be given back.
    bool restore_failed = hard && (kind == K_tcsetattr || kind == K_fcntl);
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
            for (int e : kinds[k].fails.errnos)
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
            for (int e : kinds[k].fails.errnos)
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
                rows += static_cast<long>(o.calls[k]) * static_cast<long>(kinds[k].fails.errnos.size());
            }
        printf("%-10s %4ld ms, %zu bytes to the caller:%s\n", sc.name, o.ms, o.line.size(), counts.c_str());
    }
    printf("about %ld failing runs in the matrix\n", rows);
}

}  // namespace
