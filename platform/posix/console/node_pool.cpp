// The door server's nodes (node_pool.h): the lowest free node<N>.lock of
// VN_NODES, taken with the same rules as the attach socket's lock.
#include "platform/posix/console/node_pool.h"

#include "platform/posix/console/attach.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct pool_state {
    int node = 0;  // held, 0 none
    int fd = -1;
    char dir[VN_ATTACH_PATH_MAX] = "";
    char name[40] = "";
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t owner = 0;
};

pool_state pool;

// "N" or "N-M" with 1 <= N <= M <= 65535; 0 for anything else.
int parse_range(const char *text, int *first, int *last)
{
    char *end;
    errno = 0;
    long a = strtol(text, &end, 10), b = a;
    if (end == text || errno)
        return 0;
    if (*end == '-') {
        const char *from = end + 1;
        b = strtol(from, &end, 10);
        if (end == from || errno)
            return 0;
    }
    if (*end || a < 1 || b < a || b > 65535)
        return 0;
    *first = static_cast<int>(a);
    *last = static_cast<int>(b);
    return 1;
}

void range_wanted(int *first, int *last)
{
    *first = VN_NODES_FIRST;
    *last = VN_NODES_LAST;
    const char *v = getenv("VN_NODES");
    if (v && *v && !parse_range(v, first, last))
        posix_log("nodes: VN_NODES=%s is not N or N-M (1 to 65535): nodes %d-%d", v, *first, *last);
}

// A door that ends removes its lock file and then lets the lock go, so a
// name removed before the process ends is never taken for a free node.
void release_at_exit(void)
{
    if (pool.fd < 0 || getpid() != pool.owner)
        return;
    char path[VN_ATTACH_PATH_MAX + 40];
    snprintf(path, sizeof path, "%s/%s", pool.dir, pool.name);
    struct stat st;
    if (lstat(path, &st) == 0 && st.st_dev == pool.dev && st.st_ino == pool.ino && posix_sys.unlink(path) != 0)
        posix_log_errno("nodes: unlink of %s", path);
    rmdir(pool.dir);  // only when nothing else is in it
}

void close_logged(int fd, const char *name)
{
    if (posix_close_fd(fd) != 0)
        posix_log_errno("nodes: close of %s/%s", pool.dir, name);
}

// 1 when node `node`'s lock was free and is ours now; 0 when it is held
// (or cannot be taken: logged); -1 when the run directory has gone.
int take(int node)
{
    char name[40], path[VN_ATTACH_PATH_MAX + 40];
    if (!posix_attach_lock_name(name, sizeof name, node))
        return 0;
    snprintf(path, sizeof path, "%s/%s", pool.dir, name);
    // Opened just before its door removed it, the file is no longer the
    // name's: the name is tried again.
    for (int attempt = 0; attempt < 3; attempt++) {
        int fd = posix_retry_open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ENOENT)
                return -1;
            posix_log_errno("nodes: open of %s", path);
            return 0;
        }
        if (posix_retry_flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                posix_log_errno("nodes: flock of %s", path);
            close_logged(fd, name);
            return 0;
        }
        struct stat held, named;
        if (posix_retry_fstat(fd, &held) != 0) {
            posix_log_errno("nodes: fstat of %s", path);
            close_logged(fd, name);
            return 0;
        }
        if (!S_ISREG(held.st_mode)) {
            posix_log("nodes: %s is not a regular file", path);
            close_logged(fd, name);
            return 0;
        }
        if (lstat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            pool.fd = fd;
            pool.node = node;
            pool.dev = held.st_dev;
            pool.ino = held.st_ino;
            pool.owner = getpid();
            snprintf(pool.name, sizeof pool.name, "%s", name);
            char pid[24];
            int len = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
            if (posix_retry_ftruncate(fd, 0) != 0 || !posix_write_all(fd, pid, static_cast<size_t>(len)))
                posix_log_errno("nodes: the pid not written to %s", path);
            return 1;
        }
        close_logged(fd, name);
    }
    return 0;
}

}  // namespace

int posix_node_pool_take(int *node)
{
    if (pool.fd >= 0) {
        *node = pool.node;
        return 1;
    }
    int first, last;
    range_wanted(&first, &last);
    if (!posix_attach_dir(pool.dir, sizeof pool.dir)) {
        posix_log("nodes: the run directory's path is too long");
        return -1;
    }
    // A door that ends removes the directory when it is empty: it may be
    // gone again before a lock is in it.
    for (int attempt = 0; attempt < 3; attempt++) {
        const char *why = "";
        int dirfd = posix_attach_dir_open(pool.dir, 1, geteuid(), 0, &why);
        if (dirfd < 0) {
            posix_log("nodes: the run directory %s %s", pool.dir, why);
            return -1;
        }
        if (posix_close_fd(dirfd) != 0)
            posix_log_errno("nodes: close of the run directory");
        int taken = 0;
        for (int n = first; n <= last && taken == 0; n++)
            taken = take(n);
        if (taken < 0)
            continue;
        if (taken == 0) {
            posix_log("nodes: all of %d-%d are taken", first, last);
            return 0;
        }
        atexit(release_at_exit);
        *node = pool.node;
        posix_log("nodes: node %d of %d-%d taken", pool.node, first, last);
        return 1;
    }
    posix_log("nodes: the run directory %s keeps going away", pool.dir);
    return -1;
}

int posix_node_pool_holds(int node)
{
    return pool.fd >= 0 && pool.node == node && getpid() == pool.owner;
}
