// The listing: every door in the run directory is asked at once, and one
// that has not answered when LIST_WAIT_MS are up (stopped, busy, its queue
// full) is shown as not answering. A socket that refuses is a door's whose
// process is gone: it is left out, and the next door on its node takes
// the name over.
#include "tools/vn_attach/vn_attach.h"

#include "console/render.h"
#include "platform/posix/posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vn_attach {

namespace {

struct listed {
    std::string name;  // the socket's
    std::string arg;   // what `vn-attach ARG` attaches to
    int node = 0;
    long pid = 0;  // from the socket's name, else from the node's lock
    int fd = -1;   // asked, no answer yet
    int answered = 0;
    int version = VN_ATTACH_VERSION;  // what it is asked in
    posix_attach_info info = {};
    std::unique_ptr<posix_attach_inbox> in;
};

// The pid the node's lock file holds, for a door that does not answer; 0
// when there is none to be read.
long pid_in_lock(const run_dir &d, int node)
{
    char name[40], text[24] = "";
    if (!posix_attach_lock_name(name, sizeof name, node))
        return 0;
    int fd = openat(d.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char *end;
    long pid = strtol(text, &end, 10);
    return pid > 0 && *end == '\n' ? pid : 0;
}

// Asks the door behind l.name; 0 when nobody listens there any more.
int ask(const run_dir &d, listed &l)
{
    uid_t uid;
    l.fd = connect_door(d, l.name.c_str(), &uid);
    if (l.fd < 0)
        return !(errno == ECONNREFUSED || errno == ENOENT);  // a full queue is a live door's
    // A fresh connection has room for the hello: nothing waits here.
    if (!posix_attach_send_hello(l.fd, l.version, VN_ATTACH_WANT_INFO, 0, 0, 0)) {
        posix_close_fd(l.fd);
        l.fd = -1;
        return 1;
    }
    l.in = std::make_unique<posix_attach_inbox>();
    posix_attach_inbox_init(l.in.get());
    return 1;
}

// What came from l's door: done (answered or not) once it is whole, the
// door closed or anything was wrong. A door of an older version is asked
// again in its own.
void take_answer(const run_dir &d, listed &l)
{
    posix_attach_msg m;
    int got = posix_attach_inbox_fill(l.fd, l.in.get());
    int r = got > 0 ? posix_attach_inbox_take(l.in.get(), &m) : -1;
    if (r == 0)
        return;
    l.answered = r == 1 && m.type == VN_ATTACH_INFO && posix_attach_info_decode(m.payload, m.len, &l.info);
    int older;
    posix_close_fd(l.fd);
    l.fd = -1;
    if (r == 1 && l.version == VN_ATTACH_VERSION && posix_attach_older_door(&m, &older)) {
        l.version = older;
        ask(d, l);
    }
}

void wait_for_answers(const run_dir &d, std::vector<listed> &doors)
{
    int64_t until = posix_now_ms() + LIST_WAIT_MS;
    std::vector<struct pollfd> fds;
    std::vector<listed *> of;
    for (;;) {
        fds.clear();
        of.clear();
        for (listed &l : doors)
            if (l.fd >= 0) {
                fds.push_back({l.fd, POLLIN, 0});
                of.push_back(&l);
            }
        int64_t left = until - posix_now_ms();
        if (fds.empty() || left <= 0)
            break;
        int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            break;
        for (size_t i = 0; ready > 0 && i < fds.size(); i++)
            if (fds[i].revents)
                take_answer(d, *of[i]);
    }
    for (listed &l : doors)
        if (l.fd >= 0) {
            posix_close_fd(l.fd);
            l.fd = -1;
        }
}

}  // namespace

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

std::string cut_glyphs(const std::string &text, size_t width)
{
    size_t glyphs = 0, i = 0;
    for (; i < text.size(); i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (glyphs++ == width)
            break;
    }
    return text.substr(0, i);
}

int list_doors(void)
{
    run_dir d;
    if (!open_run_dir(&d)) {
        printf("no door is running (there is no %s)\n", d.path);
        return 0;
    }
    std::vector<listed> doors;
    int copy = posix_sys.dup(d.fd);
    DIR *dir = copy >= 0 ? posix_sys.fdopendir(copy) : nullptr;
    if (!dir)
        fail(EXIT_UNAVAILABLE, "%s: %s", d.path, strerror(errno));
    while (struct dirent *e = posix_sys.readdir(dir)) {
        listed l;
        if (!posix_attach_parse_name(e->d_name, &l.node, &l.pid))
            continue;
        l.name = e->d_name;
        l.arg = node_arg(l.node, l.pid);
        doors.push_back(std::move(l));
    }
    closedir(dir);
    std::vector<listed> live;
    for (listed &l : doors)
        if (ask(d, l))
            live.push_back(std::move(l));
    wait_for_answers(d, live);
    if (live.empty()) {
        printf("no door is running (none in %s)\n", d.path);
        return 0;
    }
    std::sort(live.begin(), live.end(),
              [](const listed &a, const listed &b) { return a.node != b.node ? a.node < b.node : a.pid < b.pid; });
    // 80 columns: the node never cut, the names take what is left.
    size_t node_w = 4;
    for (const listed &l : live)
        node_w = std::max(node_w, l.arg.size());
    size_t names = LIST_WIDTH - 46 - node_w;
    size_t program_w = std::max<size_t>(6, names / 3), caller_w = names - program_w;
    int nw = static_cast<int>(node_w), cw = static_cast<int>(caller_w), pw = static_cast<int>(program_w);
    printf("%-*s %-*s %-*s %7s %7s  %-16s  %s\n", nw, "NODE", cw, "CALLER", pw, "PROGRAM", "PID", "MINUTES", "SINCE",
           "ATTACHED");
    for (const listed &l : live) {
        if (!l.answered) {
            long pid = l.pid ? l.pid : pid_in_lock(d, l.node);
            printf("%-*s %s %-*s %7s %7s  %-16s  %s\n", nw, l.arg.c_str(),
                   cp437_field("(not answering)", caller_w).c_str(), pw, "-", pid ? std::to_string(pid).c_str() : "-",
                   "-", "-", "-");
            continue;
        }
        char since[32] = "-";
        time_t t = static_cast<time_t>(l.info.started);
        struct tm tm;
        if (localtime_r(&t, &tm))
            strftime(since, sizeof since, "%Y-%m-%d %H:%M", &tm);
        static const char *const console[] = {"no", "yes", "local"};
        printf("%-*s %s %s %7ld %7d  %-16s  %s\n", nw, l.arg.c_str(), cp437_field(l.info.name, caller_w).c_str(),
               cp437_field(l.info.program, program_w).c_str(), l.info.pid, l.info.minutes, since,
               console[l.info.console]);
    }
    return 0;
}

}  // namespace vn_attach
