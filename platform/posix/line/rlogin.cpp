// The line's side of rlogin (rlogin.h): the client's handshake taken with
// a bounded wait through the event loop, the shared secret, the answer,
// the window size asked for and taken off the caller's keys, and the
// caller a call without a drop file is built from.
#include "platform/posix/line/rlogin.h"

#include "platform/platform.h"
#include "platform/posix/line/line.h"
#include "platform/posix/loop/loop.h"
#include "platform/posix/console/node_pool.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

namespace {

posix_rlogin_handshake handshake;
uint8_t wire[VN_LINE_READ_AHEAD];

// What the handshake said, for plat_line_login; the password is not kept.
struct login_state {
    line *ln;  // the line it came on; null before
    char name[sizeof(plat_login{}.name)];
    char terminal[sizeof(plat_login{}.terminal)];
    uint32_t speed;
};
login_state login;

// VN_RLOGIN_ORDER: which of the two user fields holds the caller's name.
int password_first(void)
{
    const char *v = getenv("VN_RLOGIN_ORDER");
    if (!v || !*v || strcmp(v, "password-first") == 0)
        return 1;
    if (strcmp(v, "user-first") == 0)
        return 0;
    posix_log("rlogin: VN_RLOGIN_ORDER=%s is neither password-first nor user-first: password-first", v);
    return 1;
}

// A field into a text of ours: cut to the room, no control byte kept.
void take_text(char *out, size_t room, const char *field, size_t len)
{
    size_t n = len < room - 1 ? len : room - 1;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        out[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
}

// The first byte the client reads is the server's NUL, so a refusal after
// it is shown as the text it is; the rest of the line's queue drains at
// the exit.
void tell(line *ln, int answered, const char *text)
{
    static const uint8_t nul[1] = {0};
    if (!answered)
        posix_line_put_raw(ln, nul, 1);
    posix_line_put_raw(ln, reinterpret_cast<const uint8_t *>(text), strlen(text));
    posix_line_put_raw(ln, reinterpret_cast<const uint8_t *>("\r\n"), 2);
    posix_tx_push(&ln->tx);
}

int refuse(line *ln, int answered, const char *text, const char *why)
{
    posix_log("line COM%d: rlogin: %s: the call ends", ln->port + 1, why);
    if (text)
        tell(ln, answered, text);
    static char line_for_sysop[160];
    snprintf(line_for_sysop, sizeof line_for_sysop, "rlogin: %s\n", why);
    plat_stderr(line_for_sysop);
    return 0;
}

// The server's NUL is the first byte the client reads, and goes straight
// onto the wire (nothing is queued before it) so that it is there before
// the urgent byte: on TCP the window size is asked for as rlogind asks,
// by 0x80 sent urgent, which clients heed only after the NUL.
void answer(line *ln)
{
    static const uint8_t nul[1] = {0};
    int fd = posix_line_out(ln)->fd;
    ssize_t n;
    while ((n = posix_sys.write(fd, nul, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        posix_line_put_raw(ln, nul, 1);  // the writer sends it when there is room
        posix_tx_push(&ln->tx);
    } else if (n != 1) {
        posix_log_errno("line COM%d: rlogin: write of the answer", ln->port + 1);
        ln->broken = 1;  // the caller is gone: the kernel finds the carrier lost
        return;
    }
    int domain = 0;
    socklen_t len = sizeof domain;
    if (!ln->in.socket)
        return;
    if (posix_sys.getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) {
        posix_log_errno("line COM%d: rlogin: the window size not asked for: getsockopt", ln->port + 1);
        return;
    }
    if (domain != AF_INET && domain != AF_INET6)
        return;
    static const uint8_t ask_size[1] = {0x80};
    while ((n = posix_sys.send(fd, ask_size, 1, MSG_OOB)) < 0 && errno == EINTR) {
    }
    if (n != 1)
        posix_log_errno("line COM%d: rlogin: the window size not asked for", ln->port + 1);
}

// The bytes after the handshake in its last read are the caller's first.
void keep_rest(line *ln, const uint8_t *rest, size_t count)
{
    ln->ahead_pos = 0;
    ln->ahead_len = static_cast<int>(posix_rlogin_keys_take(&ln->rl, rest, count, ln->ahead));
}

// Reads the handshake within VN_RLOGIN_HANDSHAKE_MS; 0 when it failed,
// the reason in `*why` and, when the caller is still there to read it,
// the line for the caller in `*text`.
int read_handshake(line *ln, const char **why, const char **text)
{
    const int64_t until = posix_now_ns() + int64_t{VN_RLOGIN_HANDSHAKE_MS} * 1000000;
    posix_rlogin_handshake_reset(&handshake);
    int failed_waits = 0;
    for (;;) {
        // Before the handshake there is no caller to keep: SIGHUP ends the
        // call here even for a door that watches the carrier itself.
        if (posix_hangup || posix_line_dropped) {
            *why = "hung up during the handshake";
            return 0;
        }
        if (posix_now_ns() >= until) {
            *why = "no whole handshake in time";
            *text = "rlogin: no handshake in time.";
            return 0;
        }
        posix_loop_wait w = {until, POSIX_LOOP_LINE | POSIX_LOOP_WAKE, nullptr, nullptr};
        int r = posix_loop_run(&w);
        // poll() that failed (logged) may do better the next time, but
        // not for ever.
        if (r == POSIX_LOOP_FAILED && ++failed_waits >= 3) {
            *why = "the wait for the handshake failed";
            return 0;
        }
        if (r != POSIX_LOOP_NEWS)
            continue;  // the time or a hang-up: looked at above
        ssize_t n = posix_sys.read(ln->in.fd, wire, sizeof ln->ahead);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0) {
            if (n < 0)
                posix_log_errno("line COM%d: read (rlogin handshake)", ln->port + 1);
            ln->eof = 1;
            *why = "the caller left during the handshake";
            return 0;
        }
        size_t took = posix_rlogin_handshake_feed(&handshake, wire, static_cast<size_t>(n));
        // clang-format off
        switch (handshake.state) {
        case POSIX_RLOGIN_MORE:
            break;
        case POSIX_RLOGIN_DONE:
            keep_rest(ln, wire + took, static_cast<size_t>(n) - took);
            return 1;
        case POSIX_RLOGIN_TOO_LONG:
            *why = "a handshake longer than 1024 bytes";
            *text = "rlogin: the handshake is too long.";
            return 0;
        default:
            *why = "the client does not speak rlogin (its first byte is no NUL)";
            *text = "rlogin: this port speaks rlogin.";
            return 0;
        }
        // clang-format on
    }
}

// A number from the environment within [low, high]; `fallback` when unset
// or anything else (logged).
long number_wanted(const char *variable, long fallback, long low, long high)
{
    const char *v = getenv(variable);
    if (!v || !*v)
        return fallback;
    char *end;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (errno || *end || end == v || n < low || n > high) {
        posix_log("rlogin: %s=%s is no number from %ld to %ld: %ld", variable, v, low, high, fallback);
        return fallback;
    }
    return n;
}

}  // namespace

int posix_rlogin_wanted(int port)
{
    const char *v = getenv("VN_RLOGIN");
    if (!v || !*v || strcmp(v, "0") == 0)
        return 0;
    if (strcmp(v, "1") == 0)
        return 1;
    posix_log("line COM%d: VN_RLOGIN=%s is neither 1 nor 0: no rlogin", port + 1, v);
    return 0;
}

int posix_rlogin_open(line *ln)
{
    posix_rlogin_keys_reset(&ln->rl);
    login = login_state{};
    const char *why = "", *text = nullptr;
    if (!read_handshake(ln, &why, &text))
        return refuse(ln, 0, text, why);
    posix_rlogin_fields f;
    posix_rlogin_fields_of(&handshake, &f);
    const int pw_first = password_first();
    const char *name = pw_first ? f.second : f.first;
    const char *password = pw_first ? f.first : f.second;
    const char *secret = getenv("VN_RLOGIN_SECRET");
    int refused = secret && *secret && !posix_rlogin_same_secret(password, secret);
    size_t term_len;
    uint32_t speed = posix_rlogin_speed(f.terminal, &term_len);
    take_text(login.name, sizeof login.name, name, strlen(name));
    take_text(login.terminal, sizeof login.terminal, f.terminal, term_len);
    login.speed = speed ? speed : VN_RLOGIN_SPEED;
    memset(handshake.bytes, 0, sizeof handshake.bytes);  // the password with it
    if (refused) {
        login = login_state{};
        return refuse(ln, 0, "Access denied.", "the password field does not hold VN_RLOGIN_SECRET");
    }
    answer(ln);
    login.ln = ln;
    posix_log("line COM%d: rlogin: %s on %s at %lu bps%s", ln->port + 1, login.name[0] ? login.name : "(no name)",
              login.terminal[0] ? login.terminal : "(no terminal type)", static_cast<unsigned long>(login.speed),
              secret && *secret ? ", the secret given" : "");
    return 1;
}

ssize_t posix_rlogin_read(line *ln, uint8_t *buf, size_t room)
{
    // What a start held since the last read may release comes first.
    size_t held = posix_rlogin_keys_release(&ln->rl);
    size_t want = room - held < sizeof wire ? room - held : sizeof wire;
    ssize_t n = posix_sys.read(ln->in.fd, wire, want);
    if (n <= 0)
        return n;
    size_t got = posix_rlogin_keys_take(&ln->rl, wire, static_cast<size_t>(n), buf);
    if (ln->rl.sizes && !ln->size_logged) {
        posix_log("line COM%d: the caller's screen is %ux%u", ln->port + 1, ln->rl.cols, ln->rl.rows);
        ln->size_logged = 1;  // the first is enough: a resize sends another
    }
    if (got == 0) {
        errno = EAGAIN;  // a window size alone is no end of the line
        return -1;
    }
    return static_cast<ssize_t>(got);
}

int plat_line_login(int port, plat_login *out)
{
    if (!posix_rlogin_wanted(port))
        return PLAT_LOGIN_NONE;
    int r = plat_line_init(port);
    if (r == PLAT_LINE_REFUSED)
        return PLAT_LOGIN_REFUSED;
    if (r != PLAT_DRIVER_PRESENT || !login.ln || login.ln->port != port)
        return PLAT_LOGIN_NO_LINE;
    line *ln = login.ln;
    if (!login.name[0]) {
        refuse(ln, 1, "rlogin: no user name was given.", "the handshake names no user");
        return PLAT_LOGIN_REFUSED;
    }
    int node = 0;
    int pool = posix_node_pool_take(&node);
    if (pool == 0) {
        refuse(ln, 1, "All nodes are busy: please call again later.", "every node is taken");
        return PLAT_LOGIN_REFUSED;
    }
    memset(out, 0, sizeof *out);
    snprintf(out->name, sizeof out->name, "%s", login.name);
    snprintf(out->terminal, sizeof out->terminal, "%s", login.terminal);
    out->speed = login.speed;
    out->node = static_cast<uint16_t>(pool > 0 ? node : 0);
    out->minutes = static_cast<int16_t>(number_wanted("VN_MINUTES", VN_RLOGIN_MINUTES, -32768, 32767));
    out->security = static_cast<uint16_t>(number_wanted("VN_SECURITY", VN_RLOGIN_SECURITY, 0, 65535));
    return PLAT_LOGIN_DONE;
}
