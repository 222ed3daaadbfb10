// vn-attach: the sysop's terminal as the console of a door that is already
// running, as `tmux attach` does for a session. Without an argument it
// lists the doors; with a node it attaches this terminal to that door's
// console until Ctrl-] detaches it, the terminal closes, another vn-attach
// takes the console over, or the door ends (the errorlevel is shown and is
// the exit status).
#include "tools/vn_attach/vn_attach.h"

#include "platform/posix/posix.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace vn_attach {

const char *const me = "vn-attach";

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

int open_run_dir(run_dir *d)
{
    if (!posix_attach_dir(d->path, sizeof d->path))
        fail(EXIT_UNAVAILABLE, "the run directory's path is too long (VN_RUN_DIR, XDG_RUNTIME_DIR)");
    const char *why = "";
    d->fd = posix_attach_dir_open(d->path, 0, 1, &d->owner, &why);
    if (d->fd >= 0)
        return 1;
    if (errno == ENOENT)
        return 0;
    fail(EXIT_UNAVAILABLE, "the run directory %s %s", d->path, why);
}

int connect_door(const run_dir &d, const char *name, uid_t *door_uid)
{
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
    if (uid != d.owner && uid != 0) {
        posix_close_fd(fd);
        fail(EXIT_UNAVAILABLE, "%s/%s is held by uid %lu, not by the directory's owner %lu", d.path, name,
             static_cast<unsigned long>(uid), static_cast<unsigned long>(d.owner));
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
            "usage: %s            list the running doors\n"
            "       %s NODE       attach this terminal to the door on NODE (NODE-PID for one of several)\n"
            "Ctrl-] detaches; the door goes on. See vn-attach(1).\n",
            me, me);
    return status;
}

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
