// Fuzzes the door's side of the attached console's protocol: the door
// listens as it does for vn-attach, and the input arrives on one real
// connection to its socket, or on two one after the other (the second
// then takes the console over), each ended by the client's shutdown. The
// door must take every byte without crashing and close every connection
// at its end; the door's reader alone, over a buffer of its exact size, on
// the same bytes. It needs the real platform, not the fake machine (the
// fuzz build links it so); by hand:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//       tests/fuzz/fuzz_attach.cpp console/*.cpp platform/posix/*.cpp -pthread
//
// Seeds: tests/fixtures/fuzz/attach/.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "console/keys.h"
#include "console/screen.h"
#include "platform/platform.h"
#include "platform/posix/console/attach.h"
#include "platform/posix/posix.h"

static std::string fuzz_dir, socket_path;

// The door's end removes the socket and its directory; ours goes after.
static void remove_dirs(void)
{
    posix_attach_end(-1);
    rmdir(fuzz_dir.c_str());
}

static int caller_minutes(void)
{
    return 42;
}

static void set_up(void)
{
    if (!socket_path.empty())
        return;
    char tmpl[] = "/tmp/vn_fuzz_attach_XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    fuzz_dir = tmpl;
    std::string run = fuzz_dir + "/run";
    setenv("VN_RUN_DIR", run.c_str(), 1);
    unsetenv("VN_LOG");
    scr_init();
    plat_console_offer(7, "FUZZ CALLER", caller_minutes, caller_minutes);
    if (!posix_attach_listening())
        abort();
    socket_path = run + "/node7.sock";
    atexit(remove_dirs);
}

static int connect_client(void)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
        abort();
    return fd;
}

// Takes what the door sent; 1 once the door has closed its end.
static int drain(int fd)
{
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

static void send_part(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else {
            // The door closed already (a malformed message), or its side is
            // full: let it read.
            posix_attach_service();
            if (drain(fd))
                return;
        }
    }
}

// The door's reader alone, over a buffer of exactly its size on the heap,
// where the sanitizer sees a byte written past it; fed in pieces of
// `piece` bytes.
static void read_alone(const uint8_t *data, size_t size, size_t piece)
{
    const size_t cap = VN_ATTACH_HEADER + VN_ATTACH_TO_DOOR_MAX;
    uint8_t *buf = static_cast<uint8_t *>(malloc(cap));
    posix_attach_reader r;
    posix_attach_reader_init(&r, buf, cap);
    for (size_t at = 0; at < size; at += piece) {
        const uint8_t *p = data + at;
        size_t n = size - at < piece ? size - at : piece;
        posix_attach_msg m;
        int k;
        while ((k = posix_attach_read(&r, &p, &n, &m)) == 1)
            if (m.len > VN_ATTACH_TO_DOOR_MAX || m.payload != buf + VN_ATTACH_HEADER)
                abort();
        if (k < 0)
            break;
    }
    free(buf);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    set_up();
    if (size == 0)
        return 0;
    read_alone(data + 1, size - 1, 1 + data[0] % 7);
    // The first byte: odd, two connections, split where the second byte says.
    size_t split = size;
    const uint8_t *body = data + 1;
    size_t body_size = size - 1;
    if ((data[0] & 1) && body_size > 0) {
        split = body[0] % body_size;
        body++;
        body_size--;
    } else {
        split = body_size;
    }
    int clients[2] = {connect_client(), -1};
    posix_attach_service();
    send_part(clients[0], body, split < body_size ? split : body_size);
    posix_attach_service();
    if (split < body_size) {
        clients[1] = connect_client();
        posix_attach_service();
        send_part(clients[1], body + split, body_size - split);
    }
    for (int fd : clients)
        if (fd >= 0)
            shutdown(fd, SHUT_WR);
    // Every connection must be closed by the door once its client is done.
    int open = clients[1] >= 0 ? 2 : 1;
    for (int round = 0; open > 0; round++) {
        if (round == 1000)
            abort();
        posix_attach_service();
        posix_attach_draw();
        while (scr_keys_next()) {
        }
        open = 0;
        for (int &fd : clients) {
            if (fd < 0)
                continue;
            if (drain(fd)) {
                close(fd);
                fd = -1;
            } else {
                open++;
            }
        }
    }
    if (posix_attach_attached())
        abort();  // a console whose client is gone
    // The screen changes between inputs, so an attach has something to draw.
    scr_putch(static_cast<uint8_t>('A' + size % 26));
    return 0;
}
