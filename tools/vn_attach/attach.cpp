// Attaching: the door's socket for a node, the hello and the door's first
// screen within ATTACH_WAIT_MS, then frames to the terminal and keys to the
// door until Ctrl-] detaches, the terminal closes, another vn-attach takes
// the console over, or the door ends (its errorlevel is the exit status).
// A hint says whose door it is and how to detach: for a moment outside the
// caller's 80x25 screen when the terminal has room, else in its title.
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
// How long the hint stays, unless a key comes first.
enum { HINT_MS = 3000 };
// The columns the hint needs right of the screen (and one between).
enum { HINT_RIGHT_COLS = 17 };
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
door_conn find_door(const run_dir &d, int node, long pid, int64_t until, std::string *name, std::string *several)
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
        *several = "node " + std::to_string(node) + " has " + std::to_string(live.size()) + " doors; attach to one of:";
        for (const std::string &s : live)
            *several += " " + s;
        found = door_conn();
    }
    return found;
}

// How an attach ended: the exit status and what to say.
std::string said;
posix_attach_inbox in;

int say(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
int say(int status, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    said = text;
    return status;
}

// The end of an attach that had the terminal: given back first.
#define end_attached(status, ...) (terminal_give_back(), say(status, __VA_ARGS__))

// The hint: where it goes, and until when it stays.
struct hint {
    enum { NONE, BELOW, RIGHT } where = NONE;
    int64_t until = 0;
    std::string keys, whose;  // "Ctrl-] detaches ...", "node 1: John Smith"
    int cols = 80;
};

// Drawn with the cursor and the colours kept for the door's renderer.
// clang-format off
void draw_hint(const hint &h)
{
    std::string out = "\x1b" "7\x1b[0;7m";
    if (h.where == hint::BELOW) {
        std::string line = " " + h.keys + " - " + h.whose + " ";
        out += "\x1b[26;1H" + cut_glyphs(line, static_cast<size_t>(h.cols));
    } else {
        size_t room = static_cast<size_t>(h.cols - 81);
        const std::string *lines[] = {&h.whose, &h.keys};
        int row = 1;
        for (const std::string *l : lines)
            out += "\x1b[" + std::to_string(row++) + ";82H" + cut_glyphs(*l, room);
        out += "\x1b[" + std::to_string(row) + ";82H" + cut_glyphs("F9 shows the keys", room);
    }
    out += "\x1b" "8";
    terminal_write(out.data(), out.size());
}

void erase_hint(hint &h)
{
    if (h.where == hint::NONE)
        return;
    std::string out = "\x1b" "7\x1b[0m";
    if (h.where == hint::BELOW)
        out += "\x1b[26;1H\x1b[K";
    else
        for (int row = 1; row <= 3; row++)
            out += "\x1b[" + std::to_string(row) + ";81H\x1b[K";
    out += "\x1b" "8";
    terminal_write(out.data(), out.size());
    h.where = hint::NONE;
}
// clang-format on

// Below the caller's screen when there is a row, else right of it when
// there are columns enough, else in the terminal's title, which stays for
// the attach and is given back at its end.
hint place_hint(int rows, int cols, const std::string &label, const char *name)
{
    hint h;
    h.cols = cols;
    h.whose = label + ": " + cp437_field(name, strlen(name));
    if (rows > 25) {
        h.where = hint::BELOW;
        h.keys = "Ctrl-] detaches, F9 shows the keys";
    } else if (cols >= 81 + HINT_RIGHT_COLS) {
        h.where = hint::RIGHT;
        h.keys = "Ctrl-] detaches";
    } else {
        terminal_title(std::string(me) + ": " + h.whose + " - Ctrl-] detaches, F9 shows the keys");
        return h;
    }
    h.until = posix_now_ms() + HINT_MS;
    return h;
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

// The door's frames to the terminal and the sysop's keys to the door,
// until the attach ends: its exit status (what to say in `said`).
int attached(door_conn &c, const char *label, int signals, const posix_attach_info &info, int rows, int cols)
{
    posix_attach_msg m;
    int r;
    hint h = place_hint(rows, cols, label, info.name);
    screen_filter filter;
    for (;;) {
        // What has come already first: a frame may follow the welcome.
        for (;;) {
            r = posix_attach_inbox_take(&in, &m);
            if (r == 0)
                break;
            if (r < 0)
                return end_attached(EXIT_UNAVAILABLE, "%s sent a malformed message; detached", label);
            if (m.type == VN_ATTACH_SCREEN && m.len > 0) {
                filter.out.clear();
                for (size_t i = 0; i < m.len; i++)
                    filter.feed(m.payload[i]);
                terminal_write(filter.out.data(), filter.out.size());
                // The renderer's clear takes the hint with it.
                if (h.where != hint::NONE && filter.out.find("\x1b[2J") != std::string::npos)
                    draw_hint(h);
            } else if (m.type == VN_ATTACH_BYE && m.len == 2) {
                if (m.payload[0] == VN_ATTACH_BYE_TAKEN_OVER)
                    return end_attached(0, "detached: another vn-attach took %s over", label);
                if (m.payload[0] == VN_ATTACH_BYE_ENDED)
                    return end_attached(m.payload[1], "the door on %s ended with errorlevel %d", label, m.payload[1]);
                return end_attached(EXIT_UNAVAILABLE, "the door on %s ended", label);
            } else if (m.type == VN_ATTACH_SHELL) {
                erase_hint(h);
                int ran = run_shell(m, c.uid);
                if (ran < 0)
                    return end_attached(EXIT_UNAVAILABLE, "%s sent a malformed message; detached", label);
                uint8_t done = static_cast<uint8_t>(ran);
                send_msg(c.fd, VN_ATTACH_SHELL_DONE, &done, 1);
                send_size(c.fd);  // the terminal may have changed meanwhile
            } else {
                return end_attached(EXIT_UNAVAILABLE, "%s sent a malformed message; detached", label);
            }
        }

        int wait = -1;
        if (h.where != hint::NONE) {
            int64_t left = h.until - posix_now_ms();
            if (left <= 0)
                erase_hint(h);
            else
                wait = static_cast<int>(left);
        }
        struct pollfd fds[3] = {{0, POLLIN, 0}, {c.fd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 3, wait) < 0 && errno != EINTR)
            return end_attached(EXIT_UNAVAILABLE, "poll: %s", strerror(errno));
        if (fds[2].revents) {
            unsigned char sigs[16];
            ssize_t n = read(signals, sigs, sizeof sigs);
            for (ssize_t i = 0; i < n; i++) {
                if (sigs[i] == SIGWINCH) {
                    h.where = hint::NONE;  // the door draws the new size afresh, clear first
                    send_size(c.fd);
                } else if (sigs[i] == SIGCONT) {
                    terminal_raw();  // back from a stop: the shell took the terminal meanwhile
                    send_size(c.fd);
                } else {
                    send_msg(c.fd, VN_ATTACH_DETACH, nullptr, 0);
                    return end_attached(0, "detached from %s by signal %d; the door goes on", label, sigs[i]);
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
                said.clear();
                return 0;
            }
            erase_hint(h);
            const uint8_t *detach = static_cast<const uint8_t *>(memchr(keys, DETACH_KEY, static_cast<size_t>(n)));
            size_t typed = detach ? static_cast<size_t>(detach - keys) : static_cast<size_t>(n);
            if (typed && !send_msg(c.fd, VN_ATTACH_KEYS, keys, typed))
                return end_attached(EXIT_UNAVAILABLE, "the connection to %s was lost", label);
            if (detach) {
                send_msg(c.fd, VN_ATTACH_DETACH, nullptr, 0);
                return end_attached(0, "detached from %s; the door goes on", label);
            }
        }
        if (fds[1].revents) {
            int got = posix_attach_inbox_fill(c.fd, &in);
            if (got <= 0)
                return end_attached(EXIT_UNAVAILABLE, "the connection to %s was lost (the door ended without a word)",
                                    label);
        }
    }
}

}  // namespace

const std::string &attach_said(void)
{
    return said;
}

int attach_once(int node, long pid)
{
    run_dir d;
    if (!open_run_dir(&d))
        return say(EXIT_UNAVAILABLE, "no door is running (there is no %s)", d.path);
    char label[32];
    snprintf(label, sizeof label, pid ? "node %d-%ld" : "node %d", node, pid);
    int64_t until = posix_now_ms() + ATTACH_WAIT_MS;
    std::string name, several;
    door_conn c = find_door(d, node, pid, until, &name, &several);
    posix_close_fd(d.fd);
    if (!several.empty())
        return say(EXIT_USAGE, "%s", several.c_str());
    if (c.busy)
        return say(EXIT_UNAVAILABLE, "%s is not answering (stopped or busy): its queue stayed full for %d ms", label,
                   ATTACH_WAIT_MS);
    if (c.fd < 0) {
        if (pid)
            return say(EXIT_UNAVAILABLE, "no door %d-%ld in %s", node, pid, d.path);
        return say(EXIT_UNAVAILABLE, "no door on node %d in %s", node, d.path);
    }

    int rows, cols;
    terminal_size(&rows, &cols);
    posix_attach_msg m;
    int r = 0;
    // A door of an older version says so; it is asked again in its own.
    for (int version = VN_ATTACH_VERSION;;) {
        int64_t left = until - posix_now_ms();
        // A terminal that takes no UTF-8 gets the door's ASCII stand-ins.
        int want = VN_ATTACH_WANT_CONSOLE | (posix_terminal_utf8() ? 0 : VN_ATTACH_WANT_ASCII);
        if (!posix_attach_send_hello(c.fd, version, want, rows, cols, left > 0 ? static_cast<int>(left) : 0)) {
            posix_close_fd(c.fd);
            return say(EXIT_UNAVAILABLE, "%s took no hello", label);
        }
        posix_attach_inbox_init(&in);
        left = until - posix_now_ms();
        r = posix_attach_inbox_next(c.fd, &in, &m, left > 0 ? static_cast<int>(left) : 0);
        int older;
        if (r != 1 || version != VN_ATTACH_VERSION || !posix_attach_older_door(&m, &older))
            break;
        version = older;
        posix_close_fd(c.fd);
        run_dir again;
        if (!open_run_dir(&again))
            return say(EXIT_UNAVAILABLE, "no door is running (there is no %s)", again.path);
        c = connect_until(again, name.c_str(), until);
        posix_close_fd(again.fd);
        if (c.fd < 0)
            return say(EXIT_UNAVAILABLE, "%s went away", label);
    }
    posix_attach_info info;
    if (!(r == 1 && m.type == VN_ATTACH_WELCOME && posix_attach_info_decode(m.payload, m.len, &info))) {
        int timed_out = r == 0 && errno == ETIMEDOUT;
        posix_close_fd(c.fd);
        if (timed_out)
            return say(EXIT_UNAVAILABLE, "%s is not answering (stopped or busy): no answer to the hello in %d ms",
                       label, ATTACH_WAIT_MS);
        if (r == 1 && m.type == VN_ATTACH_BYE && m.len == 2) {
            if (m.payload[0] == VN_ATTACH_BYE_OWN_TERMINAL)
                return say(EXIT_UNAVAILABLE,
                           "%s has a terminal of its own as its console (a local call, or VN_CONSOLE)", label);
            if (m.payload[0] == VN_ATTACH_BYE_VERSION)
                return say(EXIT_UNAVAILABLE, "%s speaks version %d of the protocol, this vn-attach version %d", label,
                           m.payload[1], VN_ATTACH_VERSION);
        }
        return say(EXIT_UNAVAILABLE, "%s did not take the console over to this terminal", label);
    }

    // Whose door this is; it stays above the sysop's own screen after the
    // door's screen is gone.
    fprintf(stderr, "%s: %s, uid %lu\r\n", label, cp437_field(info.name, strlen(info.name)).c_str(),
            static_cast<unsigned long>(c.uid));
    fflush(stderr);
    int signals = catch_signals();
    if (signals < 0) {
        posix_close_fd(c.fd);
        return say(EXIT_UNAVAILABLE, "pipe: %s", strerror(errno));
    }
    if (!terminal_raw()) {
        posix_close_fd(c.fd);
        return say(EXIT_UNAVAILABLE, "the terminal: %s", strerror(errno));
    }
    terminal_write("\x1b[?1049h", 8);  // the door's screen over the sysop's, as tmux does
    static int at_exit;
    if (!at_exit++)
        atexit(terminal_give_back);
    int status = attached(c, label, signals, info, rows, cols);
    posix_close_fd(c.fd);
    return status;
}

int attach(int node, long pid)
{
    if (!isatty(0) || !isatty(1))
        fail(EXIT_USAGE, "attaching needs a terminal on standard input and output");
    int status = attach_once(node, pid);
    if (!said.empty())
        fprintf(status == 0 ? stdout : stderr, "%s: %s\n", me, said.c_str());
    return status;
}

}  // namespace vn_attach
