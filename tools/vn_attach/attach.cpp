// Attaching: the door's socket for a node, the hello and the door's first
// screen within ATTACH_WAIT_MS, then frames to the terminal and keys to the
// door until Ctrl-] detaches, the terminal closes, another vn-attach takes
// the console over, or the door ends (its errorlevel is the exit status).
// The door does all the drawing and key decoding; this end passes bytes,
// and only the kinds of terminal code the door's renderer makes reach the
// terminal.
#include "tools/vn_attach/vn_attach.h"

#include "platform/posix/posix.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

namespace vn_attach {

namespace {

enum { DETACH_KEY = 0x1D };  // Ctrl-], as telnet has it
// While attached the door takes a message at once; one it leaves untaken
// this long means the connection is as good as lost.
enum { SEND_WAIT_MS = 5000 };

struct door_conn {
    int fd = -1;
    uid_t uid = 0;
    int busy = 0;  // its queue was full until the time ran out
};

// Connects to `name`, trying again while the door's queue is full (a busy
// door takes its connections late), until `until`.
door_conn connect_until(const run_dir &d, const char *name, int64_t until)
{
    door_conn c;
    for (;;) {
        c.fd = connect_door(d, name, &c.uid);
        if (c.fd >= 0 || errno != EAGAIN)
            return c;
        if (posix_now_ms() >= until) {
            c.busy = 1;
            return c;
        }
        usleep(10000);
    }
}

// The socket of node `node` (and `pid`, when given): node<N>.sock, else the
// one live node<N>-<pid>.sock.
door_conn find_door(const run_dir &d, int node, long pid, int64_t until, std::string *name)
{
    char plain[40];
    posix_attach_name(plain, sizeof plain, node, pid);
    *name = plain;
    door_conn c = connect_until(d, plain, until);
    if (c.fd >= 0 || c.busy || pid)
        return c;
    std::vector<std::string> live;
    door_conn found;
    int copy = posix_sys.dup(d.fd);
    DIR *dir = copy >= 0 ? posix_sys.fdopendir(copy) : nullptr;
    while (struct dirent *e = dir ? posix_sys.readdir(dir) : nullptr) {
        int n;
        long p;
        if (!posix_attach_parse_name(e->d_name, &n, &p) || n != node || !p)
            continue;
        door_conn other;
        other.fd = connect_door(d, e->d_name, &other.uid);
        if (other.fd < 0 && errno != EAGAIN)
            continue;  // a door's whose process is gone
        live.push_back(node_arg(n, p));
        if (found.fd >= 0)
            posix_close_fd(found.fd);
        found = other;
        found.busy = other.fd < 0;
        *name = e->d_name;
    }
    if (dir)
        closedir(dir);
    if (live.size() > 1) {
        if (found.fd >= 0)
            posix_close_fd(found.fd);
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
    terminal_give_back();
    va_list args;
    va_start(args, format);
    FILE *to = status == 0 ? stdout : stderr;
    fprintf(to, "%s: ", me);
    vfprintf(to, format, args);
    fputc('\n', to);
    va_end(args);
    exit(status);
}

int send_msg(int fd, uint8_t type, const void *payload, size_t len)
{
    return posix_attach_send(fd, type, payload, len, SEND_WAIT_MS);
}

int send_size(int fd)
{
    int rows, cols;
    terminal_size(&rows, &cols);
    uint8_t p[4] = {static_cast<uint8_t>(rows), static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(cols),
                    static_cast<uint8_t>(cols >> 8)};
    return send_msg(fd, VN_ATTACH_SIZE, p, sizeof p);
}

// A terminal that takes nothing more is seen gone when it is read.
void terminal_write(const void *bytes, size_t len)
{
    if (len)
        posix_write_all(1, bytes, len);
}

}  // namespace

int attach(int node, long pid)
{
    if (!isatty(0) || !isatty(1))
        fail(EXIT_USAGE, "attaching needs a terminal on standard input and output");
    run_dir d;
    if (!open_run_dir(&d))
        fail(EXIT_UNAVAILABLE, "no door is running (there is no %s)", d.path);
    char label[32];
    snprintf(label, sizeof label, pid ? "node %d-%ld" : "node %d", node, pid);
    int64_t until = posix_now_ms() + ATTACH_WAIT_MS;
    std::string name;
    door_conn c = find_door(d, node, pid, until, &name);
    if (c.busy)
        fail(EXIT_UNAVAILABLE, "%s is not answering (stopped or busy): its queue stayed full for %d ms", label,
             ATTACH_WAIT_MS);
    if (c.fd < 0) {
        if (pid)
            fail(EXIT_UNAVAILABLE, "no door %d-%ld in %s", node, pid, d.path);
        fail(EXIT_UNAVAILABLE, "no door on node %d in %s", node, d.path);
    }
    posix_close_fd(d.fd);

    int rows, cols;
    terminal_size(&rows, &cols);
    int64_t left = until - posix_now_ms();
    if (!posix_attach_send_hello(c.fd, VN_ATTACH_WANT_CONSOLE, rows, cols, left > 0 ? static_cast<int>(left) : 0))
        fail(EXIT_UNAVAILABLE, "%s took no hello", label);
    static posix_attach_inbox in;
    posix_attach_inbox_init(&in);
    posix_attach_msg m;
    left = until - posix_now_ms();
    int r = posix_attach_inbox_next(c.fd, &in, &m, left > 0 ? static_cast<int>(left) : 0);
    if (r == 0 && errno == ETIMEDOUT)
        fail(EXIT_UNAVAILABLE, "%s is not answering (stopped or busy): no answer to the hello in %d ms", label,
             ATTACH_WAIT_MS);
    if (r == 1 && m.type == VN_ATTACH_BYE && m.len == 2) {
        if (m.payload[0] == VN_ATTACH_BYE_OWN_TERMINAL)
            fail(EXIT_UNAVAILABLE, "%s has a terminal of its own as its console (a local call, or VN_CONSOLE)", label);
        if (m.payload[0] == VN_ATTACH_BYE_VERSION)
            fail(EXIT_UNAVAILABLE, "%s speaks version %d of the protocol, this vn-attach version %d", label,
                 m.payload[1], VN_ATTACH_VERSION);
    }
    posix_attach_info info;
    if (r != 1 || m.type != VN_ATTACH_WELCOME || !posix_attach_info_decode(m.payload, m.len, &info))
        fail(EXIT_UNAVAILABLE, "%s did not take the console over to this terminal", label);

    // Whose door this is; it stays above the sysop's own screen after the
    // door's screen is gone.
    fprintf(stderr, "%s: %s, uid %lu\n", label, cp437_field(info.name, strlen(info.name)).c_str(),
            static_cast<unsigned long>(c.uid));
    fflush(stderr);
    int signals = catch_signals();
    if (signals < 0)
        fail(EXIT_UNAVAILABLE, "pipe: %s", strerror(errno));
    if (!terminal_raw())
        fail(EXIT_UNAVAILABLE, "the terminal: %s", strerror(errno));
    terminal_write("\x1b[?1049h", 8);  // the door's screen over the sysop's, as tmux does
    atexit(terminal_give_back);

    screen_filter filter;
    for (;;) {
        // What has come already first: a frame may follow the welcome.
        for (;;) {
            r = posix_attach_inbox_take(&in, &m);
            if (r == 0)
                break;
            if (r < 0)
                end_attached(EXIT_UNAVAILABLE, "%s sent a malformed message; detached", label);
            if (m.type == VN_ATTACH_SCREEN && m.len > 0) {
                filter.out.clear();
                for (size_t i = 0; i < m.len; i++)
                    filter.feed(m.payload[i]);
                terminal_write(filter.out.data(), filter.out.size());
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

        struct pollfd fds[3] = {{0, POLLIN, 0}, {c.fd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            end_attached(EXIT_UNAVAILABLE, "poll: %s", strerror(errno));
        if (fds[2].revents) {
            unsigned char sigs[16];
            ssize_t n = read(signals, sigs, sizeof sigs);
            for (ssize_t i = 0; i < n; i++) {
                if (sigs[i] == SIGWINCH) {
                    send_size(c.fd);
                } else if (sigs[i] == SIGCONT) {
                    terminal_raw();  // back from a stop: the shell took the terminal meanwhile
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
                terminal_lost();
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
        if (fds[1].revents) {
            int got = posix_attach_inbox_fill(c.fd, &in);
            if (got <= 0)
                end_attached(EXIT_UNAVAILABLE, "the connection to %s was lost (the door ended without a word)",
                             label);
        }
    }
}

}  // namespace vn_attach
