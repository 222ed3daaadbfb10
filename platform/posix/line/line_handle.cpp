// The caller's descriptor as a drop file names it. DOOR32.SYS gives the
// BBS's own handle number, which on Linux is often not the caller's line
// at all (0 meaning "the pty you inherited", the number of a socket the
// child never got, a descriptor a relay uses): only an open stream socket
// is taken, and anything else leaves the line to its default.
#include "platform/platform.h"
#include "platform/posix/line/line_handle.h"
#include "platform/posix/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

enum { OFFER_PORTS = 8 };

static int offered[OFFER_PORTS] = {-1, -1, -1, -1, -1, -1, -1, -1};
static int offered_relayed[OFFER_PORTS];

// Why `fd` is no caller's socket; null when it is one.
static const char *not_a_stream_socket(int fd)
{
    struct stat st;
    if (fd < 0)
        return "no open descriptor";
    if (posix_retry_fcntl(fd, F_GETFD, 0) == -1 || posix_retry_fstat(fd, &st) != 0) {
        if (errno == EBADF)
            return "no open descriptor";
        posix_log_errno("line: the drop file's handle %d", fd);
        return "a descriptor that cannot be looked at";
    }
    if (!posix_fd_given(fd))
        return "a descriptor of the door's own, not one it was started with";
    if (!S_ISSOCK(st.st_mode))
        return S_ISCHR(st.st_mode)    ? "a character device (a tty?), not a socket"
               : S_ISFIFO(st.st_mode) ? "a pipe, not a socket"
                                      : "not a socket";
    int type = 0;
    socklen_t len = sizeof type;
    if (posix_sys.getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return "a socket, but not a stream socket";
    // A listening socket (the BBS's own port) or one never connected has
    // no caller behind it.
    int listening = 0;
    len = sizeof listening;
    if (posix_sys.getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening)
        return "a listening socket, not a connected one";
    struct sockaddr_storage peer;
    socklen_t peer_len = sizeof peer;
    if (posix_sys.getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &peer_len) != 0)
        return "a stream socket with no peer";
    return nullptr;
}

void plat_line_offer_handle(int port, int handle, int relayed)
{
    if (port < 0 || port >= OFFER_PORTS)
        return;
    offered[port] = -1;
    offered_relayed[port] = 0;
    if (const char *why = not_a_stream_socket(handle)) {
        posix_log("line COM%d: the drop file's handle %d is %s; the line stays as configured", port + 1, handle, why);
        return;
    }
    offered[port] = handle;
    offered_relayed[port] = relayed != 0;
    posix_log("line COM%d: the drop file's handle %d is a stream socket%s, the line unless FOSSIL_COM%d is set",
              port + 1, handle, relayed ? " the BBS relays through" : "", port + 1);
}

int posix_line_offered_fd(int port)
{
    if (port < 0 || port >= OFFER_PORTS || offered[port] < 0)
        return -1;
    // Looked at again: the number is only as good as what it names now.
    return not_a_stream_socket(offered[port]) ? -1 : offered[port];
}

int posix_line_offered_relayed(int port)
{
    return port >= 0 && port < OFFER_PORTS && offered[port] >= 0 && offered_relayed[port];
}
