// The node monitor: every door in the run directory in one live table, as
// a BBS's node monitor shows its nodes. Nothing is polled: the directory
// is watched with inotify for new sockets, and each door is watched over
// its socket (a watch connection), which tells of every change of the
// minutes, the idle time's step and the console, and of the door's end
// with its errorlevel. A door that ended keeps its row for KEEP_ENDED_MS.
// The table is drawn at most every DRAW_GAP_MS; with nothing changing the
// monitor sleeps in poll() with no timeout. The arrow keys choose a door,
// Enter attaches to it and comes back here after it, q quits.
#include "tools/vn_attach/vn_attach.h"

#include "platform/posix/posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn_attach {

namespace {

enum {
    KEEP_ENDED_MS = 5000,  // an ended door's row, with its errorlevel
    DRAW_GAP_MS = 200,     // the table is drawn at most this often
    RETRY_MS = 50,         // a socket bound but not listening yet, or a full queue
    RETRIES = 40,
    REFRESH_OLD_MS = 5000,  // a door of version 1 has no watch: asked again this often
};

struct watched {
    std::string name;  // the socket's
    std::string arg;   // what `vn-attach ARG` attaches to
    int node = 0;
    long named_pid = 0;  // from the socket's name; 0 for node<N>.sock
    int fd = -1;
    std::unique_ptr<posix_attach_inbox> in;
    int version = VN_ATTACH_VERSION;
    int has_info = 0;
    posix_attach_info info = {};
    int ended = 0;  // 1 with its errorlevel, 2 gone without one
    int errorlevel = 0;
    int64_t ended_at = 0;
    int64_t again_at = 0;  // ms: connect again (a retry, or a door of version 1)
    int tries = 0;
    int drop = 0;
};

struct monitor {
    run_dir dir;
    std::string dir_state;  // why there is no directory to watch, or ""
    int inotify = -1;
    int dir_wd = -1, parent_wd = -1;
    std::string parent, base;  // the run directory's parent and its own name there
    std::vector<std::unique_ptr<watched>> doors;
    long selected_pid = 0;
    int dirty = 1;
    int64_t drawn_at = 0;
    std::string status;
    int signals = -1;
};

monitor mon;

int64_t now_ms(void)
{
    return posix_now_ms();
}

void close_watch(watched &w)
{
    if (w.fd >= 0)
        posix_close_fd(w.fd);
    w.fd = -1;
}

// Connects to w's socket and says hello: a watch, or a listing for a door
// of version 1. 0 when nobody listens there and it is not worth a retry.
int connect_watch(watched &w)
{
    uid_t uid;
    w.fd = connect_door(mon.dir, w.name.c_str(), &uid);
    if (w.fd < 0) {
        // Refused: bound and not yet listening, or a door's that is gone.
        int again = errno == EAGAIN ||
                    (errno == ECONNREFUSED && w.named_pid && kill(static_cast<pid_t>(w.named_pid), 0) == 0);
        if (again && w.tries++ < RETRIES) {
            w.again_at = now_ms() + RETRY_MS;
            return 1;
        }
        return 0;
    }
    w.again_at = 0;
    int want = w.version >= 2 ? VN_ATTACH_WANT_WATCH : VN_ATTACH_WANT_INFO;
    if (!posix_attach_send_hello(w.fd, w.version, want, 0, 0, 0)) {
        close_watch(w);
        return 0;
    }
    w.in = std::make_unique<posix_attach_inbox>();
    posix_attach_inbox_init(w.in.get());
    return 1;
}

// A socket seen in the directory: watched, unless it is already.
void found_socket(const char *name)
{
    int node;
    long pid;
    if (!posix_attach_parse_name(name, &node, &pid))
        return;
    for (auto &w : mon.doors)
        if (w->name == name && !w->ended && !w->drop)
            return;
    auto w = std::make_unique<watched>();
    w->name = name;
    w->node = node;
    w->named_pid = pid;
    w->arg = node_arg(node, pid);
    if (connect_watch(*w))
        mon.doors.push_back(std::move(w));
}

void scan(void)
{
    int copy = dup(mon.dir.fd);
    DIR *d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0)
            close(copy);
        return;
    }
    while (struct dirent *e = readdir(d))
        found_socket(e->d_name);
    closedir(d);
}

// The run directory, watched from before it is read so no socket is
// missed; its parent is watched all along for it to appear and to go (the
// last door removes it, and a removed directory we hold open would report
// nothing until we let it go).
void open_dir(void)
{
    // The parent first: the directory may be made right after it was not there.
    if (mon.inotify >= 0 && mon.parent_wd < 0)
        mon.parent_wd = inotify_add_watch(mon.inotify, mon.parent.c_str(),
                                          IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
    if (mon.dir.fd < 0) {
        const char *why = "";
        mon.dir.fd = posix_attach_dir_open(mon.dir.path, 0, expected_uid, 1, &why);
        if (mon.dir.fd < 0) {
            mon.dir_state = errno == ENOENT
                                ? "no door is running (there is no " + std::string(mon.dir.path) + ")"
                                : "the run directory " + std::string(mon.dir.path) + " " + why + "; not used";
            mon.dirty = 1;
            return;
        }
    }
    mon.dir_state.clear();
    if (mon.inotify >= 0 && mon.dir_wd < 0) {
        mon.dir_wd = inotify_add_watch(mon.inotify, mon.dir.path,
                                       IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    scan();
    mon.dirty = 1;
}

void lose_dir(void)
{
    if (mon.dir.fd >= 0)
        posix_close_fd(mon.dir.fd);
    mon.dir.fd = -1;
    if (mon.dir_wd >= 0 && mon.inotify >= 0)
        inotify_rm_watch(mon.inotify, mon.dir_wd);
    mon.dir_wd = -1;
    open_dir();  // made again already, or its parent watched from now on
}

void read_inotify(void)
{
    alignas(struct inotify_event) char buf[4096];
    ssize_t n = read(mon.inotify, buf, sizeof buf);
    int rescan = 0, gone = 0;
    for (char *p = buf; n > 0 && p < buf + n;) {
        auto *e = reinterpret_cast<struct inotify_event *>(p);
        if (e->mask & IN_Q_OVERFLOW)
            rescan = 1;
        else if (e->wd == mon.dir_wd && (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)))
            gone = 1;
        else if (e->wd == mon.dir_wd && e->len)
            found_socket(e->name);
        else if (e->wd == mon.parent_wd && e->len && mon.base == e->name && (e->mask & (IN_DELETE | IN_MOVED_FROM)))
            gone = mon.dir.fd >= 0;
        else if (e->wd == mon.parent_wd && e->len && mon.base == e->name && mon.dir.fd < 0)
            open_dir();
        p += sizeof *e + e->len;
    }
    if (gone)
        lose_dir();
    else if (rescan && mon.dir.fd >= 0)
        scan();
    else if (rescan)
        open_dir();
}

void ended(watched &w, int errorlevel)
{
    close_watch(w);
    if (!w.has_info) {
        w.drop = 1;
        return;
    }
    w.ended = errorlevel >= 0 ? 1 : 2;
    w.errorlevel = errorlevel;
    w.ended_at = now_ms();
    mon.dirty = 1;
}

// A door told of twice (its own socket and the node's name for it) keeps
// one row: the node's name's.
void drop_twin(watched &w)
{
    for (auto &o : mon.doors)
        if (o.get() != &w && o->has_info && !o->ended && !o->drop && o->info.pid == w.info.pid) {
            watched &gone = o->named_pid ? *o : w;
            close_watch(gone);
            gone.drop = 1;
            return;
        }
}

void take_messages(watched &w)
{
    int got = posix_attach_inbox_fill(w.fd, w.in.get());
    for (;;) {
        posix_attach_msg m;
        int r = got > 0 ? posix_attach_inbox_take(w.in.get(), &m) : -1;
        if (r == 0)
            return;
        int older;
        if (r == 1 && m.type == VN_ATTACH_INFO && posix_attach_info_decode(m.payload, m.len, &w.info)) {
            w.has_info = 1;
            mon.dirty = 1;
            drop_twin(w);
            if (w.drop)
                return;
            if (w.version >= 2)
                continue;
            close_watch(w);  // a listing of a door of version 1
            w.tries = 0;
            w.again_at = now_ms() + REFRESH_OLD_MS;
            return;
        }
        if (r == 1 && w.version >= 2 && posix_attach_older_door(&m, &older)) {
            close_watch(w);
            w.version = older;
            if (!connect_watch(w))
                ended(w, -1);
            return;
        }
        if (r == 1 && m.type == VN_ATTACH_BYE && m.len == 2)
            ended(w, m.payload[0] == VN_ATTACH_BYE_ENDED ? m.payload[1] : -1);
        else
            ended(w, -1);  // closed without a word: killed, or a malformed message
        return;
    }
}

// What is due: retries and old doors asked again, ended rows gone.
void run_timers(int64_t now)
{
    for (auto &w : mon.doors) {
        if (w->drop)
            continue;
        if (w->ended && now - w->ended_at >= KEEP_ENDED_MS) {
            w->drop = 1;
            mon.dirty = 1;
        } else if (!w->ended && w->again_at && now >= w->again_at && w->fd < 0) {
            w->again_at = 0;
            if (!connect_watch(*w))
                ended(*w, -1);
        }
    }
    mon.doors.erase(std::remove_if(mon.doors.begin(), mon.doors.end(), [](const auto &w) { return w->drop != 0; }),
                    mon.doors.end());
}

int64_t next_due(void)
{
    int64_t due = -1;
    auto soonest = [&](int64_t t) {
        if (t && (due < 0 || t < due))
            due = t;
    };
    for (auto &w : mon.doors) {
        if (w->ended)
            soonest(w->ended_at + KEEP_ENDED_MS);
        else if (w->fd < 0)
            soonest(w->again_at);
    }
    if (mon.dirty)
        soonest(std::max<int64_t>(mon.drawn_at + DRAW_GAP_MS, 1));
    if (mon.inotify < 0)
        soonest(now_ms() + 1000);  // no inotify: the directory is read every second
    return due;
}

// ---- the table ----------------------------------------------------------------------

std::vector<watched *> rows(void)
{
    std::vector<watched *> r;
    for (auto &w : mon.doors)
        if (w->has_info && !w->drop)
            r.push_back(w.get());
    std::sort(r.begin(), r.end(), [](const watched *a, const watched *b) {
        return a->node != b->node ? a->node < b->node : a->info.pid < b->info.pid;
    });
    return r;
}

std::string idle_text(long seconds)
{
    long step = posix_attach_idle_step(seconds);
    char text[48];
    if (step < 0)
        return "?";
    if (step < 60)
        snprintf(text, sizeof text, "%lds", step);
    else if (step < 3600)
        snprintf(text, sizeof text, "%ldm", step / 60);
    else
        snprintf(text, sizeof text, "%ldh%02ld", step / 3600, step % 3600 / 60);
    return text;
}

void draw(void)
{
    int rows_n, cols;
    terminal_size(&rows_n, &cols);
    std::vector<watched *> r = rows();
    int chosen = -1;
    for (size_t i = 0; i < r.size(); i++)
        if (r[i]->info.pid == mon.selected_pid)
            chosen = static_cast<int>(i);
    if (chosen < 0 && !r.empty()) {
        chosen = 0;
        mon.selected_pid = r[0]->info.pid;
    }
    size_t node_w = 4;
    for (watched *w : r)
        node_w = std::max(node_w, w->arg.size());
    size_t caller_w = std::min<size_t>(VN_ATTACH_NAME_MAX, LIST_WIDTH - 32 - node_w);
    int nw = static_cast<int>(node_w), cw = static_cast<int>(caller_w);
    size_t width = static_cast<size_t>(cols);

    std::string out = "\x1b[?25l\x1b[H\x1b[0m";
    auto line = [&](const std::string &text, bool chosen_row = false) {
        if (chosen_row)
            out += "\x1b[7m";
        out += cut_glyphs(text, width);
        out += chosen_row ? "\x1b[0m\x1b[K\r\n" : "\x1b[K\r\n";
    };
    line(std::string(me) + ": the doors in " + mon.dir.path);
    line("");
    char head[128];
    snprintf(head, sizeof head, "%-*s %-*s %7s %6s %5s  %s", nw, "NODE", cw, "CALLER", "MINUTES", "IDLE", "EXIT",
             "ATTACHED");
    line(head);
    if (r.empty())
        line(mon.dir_state.empty() ? "no door is running" : mon.dir_state);
    for (size_t i = 0; i < r.size(); i++) {
        const watched &w = *r[i];
        static const char *const console[] = {"no", "yes", "local"};
        std::string exit_text = w.ended == 1 ? std::to_string(w.errorlevel) : w.ended == 2 ? "?" : "";
        char cells[96];
        snprintf(cells, sizeof cells, " %7d %6s %5s  %s", w.info.minutes, idle_text(w.info.idle).c_str(),
                 exit_text.c_str(), w.ended ? "ended" : console[w.info.console]);
        char node[24];
        snprintf(node, sizeof node, "%-*s ", nw, w.arg.c_str());
        line(node + cp437_field(w.info.name, caller_w) + cells, static_cast<int>(i) == chosen);
    }
    line("");
    line("Up/Down choose a door, Enter attaches to it, q quits");
    if (!mon.status.empty())
        line(mon.status);
    out += "\x1b[J";
    terminal_write(out.data(), out.size());
    mon.dirty = 0;
    mon.drawn_at = now_ms();
}

void move_selection(int by)
{
    std::vector<watched *> r = rows();
    if (r.empty())
        return;
    int at = 0;
    for (size_t i = 0; i < r.size(); i++)
        if (r[i]->info.pid == mon.selected_pid)
            at = static_cast<int>(i);
    at = std::clamp(at + by, 0, static_cast<int>(r.size()) - 1);
    mon.selected_pid = r[static_cast<size_t>(at)]->info.pid;
    mon.dirty = 1;
}

void take_terminal(void)
{
    terminal_raw();
    terminal_write("\x1b[?1049h", 8);
    mon.dirty = 1;
    mon.drawn_at = 0;
}

// Attaches to the chosen door; the monitor comes back after it.
void attach_chosen(void)
{
    for (watched *w : rows()) {
        if (w->info.pid != mon.selected_pid)
            continue;
        if (w->ended) {
            mon.status = "the door on node " + w->arg + " has ended";
            mon.dirty = 1;
            return;
        }
        int node = w->node;
        long pid = w->named_pid;
        terminal_write("\x1b[H\x1b[2J", 7);
        attach_once(node, pid);
        mon.status = attach_said();
        take_terminal();
        return;
    }
}

// The sysop's keys: 1 to go on, 0 to quit.
int take_keys(void)
{
    unsigned char keys[64];
    ssize_t n = read(0, keys, sizeof keys);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return 0;  // the terminal is gone
    for (ssize_t i = 0; i < n; i++) {
        unsigned char k = keys[i];
        if (k == 0x1B && i + 2 < n && (keys[i + 1] == '[' || keys[i + 1] == 'O')) {
            if (keys[i + 2] == 'A')
                move_selection(-1);
            else if (keys[i + 2] == 'B')
                move_selection(1);
            i += 2;
        } else if (k == 'q' || k == 'Q' || k == 0x03) {
            return 0;
        } else if (k == '\r' || k == '\n') {
            attach_chosen();
            return 1;  // what was typed after Enter belonged to the door
        } else if (k == 'k') {
            move_selection(-1);
        } else if (k == 'j') {
            move_selection(1);
        }
    }
    return 1;
}

}  // namespace

int monitor_doors(void)
{
    // A directory that is not safe to use ends the monitor as it ends the
    // listing; one that is not there yet is waited for.
    open_run_dir(&mon.dir);
    std::string path = mon.dir.path;
    size_t slash = path.find_last_of('/');
    mon.parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    mon.base = slash == std::string::npos ? path : path.substr(slash + 1);
    mon.signals = catch_signals();
    if (mon.signals < 0)
        fail(EXIT_UNAVAILABLE, "pipe: %s", strerror(errno));
    mon.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!terminal_raw())
        fail(EXIT_UNAVAILABLE, "the terminal: %s", strerror(errno));
    atexit(terminal_give_back);
    take_terminal();
    open_dir();

    for (;;) {
        int64_t now = now_ms();
        run_timers(now);
        if (mon.inotify < 0) {
            if (mon.dir.fd >= 0 && !posix_attach_dir_current(mon.dir.path, mon.dir.fd))
                lose_dir();
            else if (mon.dir.fd >= 0)
                scan();
            else
                open_dir();
        }
        if (mon.dirty && now - mon.drawn_at >= DRAW_GAP_MS)
            draw();
        int64_t due = next_due();
        int wait = due < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, due - now));

        std::vector<struct pollfd> fds = {{0, POLLIN, 0}, {mon.signals, POLLIN, 0}, {mon.inotify, POLLIN, 0}};
        std::vector<watched *> of;
        for (auto &w : mon.doors)
            if (w->fd >= 0) {
                fds.push_back({w->fd, POLLIN, 0});
                of.push_back(w.get());
            }
        if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
            break;
        if (fds[1].revents) {
            unsigned char sigs[16];
            ssize_t n = read(mon.signals, sigs, sizeof sigs);
            for (ssize_t i = 0; i < n; i++) {
                if (sigs[i] == SIGWINCH)
                    mon.dirty = 1;
                else if (sigs[i] == SIGCONT)
                    take_terminal();
                else
                    return 0;
            }
        }
        if (fds[2].revents)
            read_inotify();
        for (size_t i = 0; i < of.size(); i++)
            if (fds[3 + i].revents && of[i]->fd >= 0)
                take_messages(*of[i]);
        if (fds[0].revents && !take_keys())
            break;
    }
    terminal_give_back();
    return 0;
}

}  // namespace vn_attach
