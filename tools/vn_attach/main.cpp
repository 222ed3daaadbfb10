// vn-attach: the sysop's terminal as the console of a door that is already
// running, as `tmux attach` does for a session. Without an argument it
// shows the doors live (the node monitor) on a terminal and lists them once
// elsewhere or with --list; with a node it attaches this terminal to that door's
// console until Ctrl-] detaches it, the terminal closes, another vn-attach
// takes the console over, or the door ends (the errorlevel is shown and is
// the exit status).
#include "tools/vn_attach/vn_attach.h"

#include "platform/posix/posix.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace vn_attach {

const char *const me = "vn-attach";
uid_t expected_uid;

void fail(int status, const char *format, ...)
{
    terminal_give_back();  // the monitor's, or an attach's
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", me);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(status);
}

// Only a directory of the expected user, open to nobody else, is used:
// anybody may make one under a name we look for (in /tmp, while no door
// of ours runs) and put a fake door in it.
int open_run_dir(run_dir *d)
{
    int fits = expected_uid == geteuid() ? posix_attach_dir(d->path, sizeof d->path)
                                         : posix_attach_dir_of(expected_uid, d->path, sizeof d->path);
    if (!fits)
        fail(EXIT_UNAVAILABLE, "the run directory's path is too long (VN_RUN_DIR, XDG_RUNTIME_DIR)");
    const char *why = "";
    d->fd = posix_attach_dir_open(d->path, 0, expected_uid, 1, &why);
    if (d->fd >= 0)
        return 1;
    if (errno == ENOENT)
        return 0;
    fail(EXIT_UNAVAILABLE, "the run directory %s %s; not used%s", d->path, why,
         geteuid() == 0 && expected_uid == 0 ? " (for a door of another user, name that user with --uid)" : "");
}

int connect_door(const run_dir &d, const char *name, uid_t *door_uid)
{
    struct stat st;
    if (posix_sys.fstatat(d.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;  // gone since the directory was read
    if (!S_ISSOCK(st.st_mode) || st.st_uid != expected_uid)
        fail(EXIT_UNAVAILABLE, "%s/%s is %s, not a socket of uid %lu; not used", d.path, name,
             S_ISSOCK(st.st_mode) ? "another user's" : "not a socket", static_cast<unsigned long>(expected_uid));
    int fd = posix_attach_connect(d.path, name);
    if (fd < 0) {
        if (errno == EACCES)
            fail(EXIT_UNAVAILABLE, "%s/%s: permission denied (only the door's own user and root may attach)", d.path,
                 name);
        return -1;
    }
    uid_t uid;
    if (!posix_attach_peer_uid(fd, &uid)) {
        int err = errno;
        posix_close_fd(fd);
        errno = err;
        return -1;
    }
    if (uid != expected_uid) {
        posix_close_fd(fd);
        fail(EXIT_UNAVAILABLE, "%s/%s is held by uid %lu, not by uid %lu; not used", d.path, name,
             static_cast<unsigned long>(uid), static_cast<unsigned long>(expected_uid));
    }
    *door_uid = uid;
    return fd;
}

std::string node_arg(int node, long pid)
{
    char arg[32];
    if (pid)
        snprintf(arg, sizeof arg, "%d-%ld", node, pid);
    else
        snprintf(arg, sizeof arg, "%d", node);
    return arg;
}

}  // namespace vn_attach

using namespace vn_attach;

static int usage(FILE *to, int status)
{
    fprintf(to,
            "usage: %s [--uid USER]         the running doors, live on a terminal (the node monitor)\n"
            "       %s [--uid USER] --list  list the running doors once\n"
            "       %s [--uid USER] NODE    attach this terminal to the door on NODE (NODE-PID for one of several)\n"
            "--uid: root reaches the doors of USER (a name or a uid). Ctrl-] detaches; the door goes on.\n"
            "See vn-attach(1).\n",
            me, me, me);
    return status;
}

// USER as a name or a number; -1 when there is no such user. Names come
// from /etc/passwd itself: the static binary has no name service of the
// system's (a user known only to LDAP is given by number).
static long user_id(const char *user)
{
    char *end = nullptr;
    errno = 0;
    long n = strtol(user, &end, 10);
    if (!errno && end != user && !*end && n >= 0 && n < 0x7FFFFFFF)
        return n;
    FILE *fp = fopen("/etc/passwd", "re");
    if (!fp)
        return -1;
    char line[1024];
    long uid = -1;
    size_t len = strlen(user);
    while (uid < 0 && fgets(line, sizeof line, fp)) {
        // name:password:uid:...
        char *colon = strchr(line, ':');
        if (!colon || static_cast<size_t>(colon - line) != len || strncmp(line, user, len) != 0)
            continue;
        char *uid_field = strchr(colon + 1, ':');
        if (!uid_field)
            continue;
        long found = strtol(uid_field + 1, &end, 10);
        if (end != uid_field + 1 && *end == ':' && found >= 0)
            uid = found;
    }
    fclose(fp);
    return uid;
}

int main(int argc, char *argv[])
{
    expected_uid = geteuid();
    if (argc >= 3 && !strcmp(argv[1], "--uid")) {
        long uid = user_id(argv[2]);
        if (uid < 0)
            fail(EXIT_USAGE, "no such user: %s", argv[2]);
        if (static_cast<uid_t>(uid) != geteuid() && geteuid() != 0)
            fail(EXIT_USAGE, "only root reaches the doors of another user");
        expected_uid = static_cast<uid_t>(uid);
        argv += 2;
        argc -= 2;
    }
    if (argc == 1)
        return isatty(0) && isatty(1) ? monitor_doors() : list_doors();
    if (argc != 2)
        return usage(stderr, EXIT_USAGE);
    const char *arg = argv[1];
    if (!strcmp(arg, "-h") || !strcmp(arg, "--help"))
        return usage(stdout, 0);
    if (!strcmp(arg, "--list"))
        return list_doors();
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
