// The sysop's console: the local terminal in raw mode, its keyboard
// decoded into PC key values, the screen model drawn on it. A door without
// a terminal of its own lends the console to vn-attach (attach.cpp): its
// frames go there and its keys come from there, decoded here alike.
#include "console/keys.h"
#include "platform/platform.h"
#include "platform/posix/loop/loop.h"
#include "platform/posix/posix.h"
#include "platform/posix/posix_conf.h"
#include "console/render.h"
#include "console/screen.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

struct console_state {
    int in, out;    // -1 when headless
    int opened_fd;  // the VN_CONSOLE tty we opened, else -1
    struct termios saved;
    int saved_ok;
    volatile sig_atomic_t raw;  // the terminal is in our mode
    const char *reset;          // scr_render_reset_sequence(), taken once
    size_t reset_len;
    uint16_t pending;  // a decoded key not yet read
    int64_t last_byte_ms;
    int64_t quiet_until;  // monotonic ns: the terminal had nothing at the last look
    int quiet_looks;      // key checks that look answers without the clock
    int local;            // a local call: the terminal is the call itself
};

static console_state con = {-1, -1, -1, {}, 0, 0, nullptr, 0, 0, 0, 0, 0, 0};
static int exit_hook_set = 0;

// xterm sends Alt+letter as 8-bit meta unless asked for ESC + letter
// (metaSendsEscape), which the key decoder reads without doubt; other
// terminals ignore the request. It is taken back with the terminal.
static const char meta_sends_escape[] = "\x1b[?1036h";
static char reset_bytes[64];

// The terminal's character set as the locale names it. LC_CTYPE is taken
// from the environment only while the name is asked: kept, it would change
// what the kit's character calls make of CP437 bytes.
int posix_terminal_utf8(void)
{
    static char before[256];
    const char *now = setlocale(LC_CTYPE, nullptr);
    snprintf(before, sizeof before, "%s", now && strlen(now) < sizeof before ? now : "C");
    int utf8 = 0;
    if (setlocale(LC_CTYPE, "")) {
        const char *codeset = nl_langinfo(CODESET);
        if (codeset && (!strcasecmp(codeset, "UTF-8") || !strcasecmp(codeset, "UTF8")))
            utf8 = 1;
    }
    setlocale(LC_CTYPE, before);
    return utf8;
}

static void ask_meta_escape(void)
{
    if (con.out >= 0 && !posix_write_all(con.out, meta_sends_escape, sizeof meta_sends_escape - 1))
        posix_log_errno("console: write (meta key mode)");
}

// 0 (logged) when the terminal will not go raw.
static int set_raw(void)
{
    if (!con.saved_ok)
        return 0;
    struct termios t = con.saved;
    cfmakeraw(&t);
    // Reads return at once with what there is; the fd stays blocking so
    // that writes through the same open file are not cut short.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (posix_retry_tcsetattr(con.in, TCSANOW, &t) == 0) {
        con.raw = 1;
        return 1;
    }
    posix_log_errno("console: tcsetattr (raw)");
    return 0;
}

static void set_cooked(void)
{
    if (con.saved_ok && con.raw) {
        if (posix_retry_tcsetattr(con.in, TCSANOW, &con.saved) != 0)
            posix_log_errno("console: tcsetattr (restore)");
        con.raw = 0;
    }
}

static void measure(void)
{
    struct winsize ws;
    int asked = posix_retry_ioctl(con.out, TIOCGWINSZ, &ws);
    if (asked == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        scr_render_set_size(ws.ws_row, ws.ws_col);
        return;
    }
    if (asked != 0)
        posix_log_errno("console: TIOCGWINSZ, drawn as 80x25");
    scr_render_set_size(25, 80);
}

// The terminal went away, or will not be ours: it gets its settings back
// if it still takes them, and the door goes on headless. A local call has
// nobody else, so it ends as a hang-up ends it.
static void lose_console(void)
{
    if (con.saved_ok && posix_retry_tcsetattr(con.in, TCSANOW, &con.saved) != 0)
        posix_log_errno("console: tcsetattr (restore)");
    con.raw = 0;
    if (con.opened_fd >= 0 && posix_close_fd(con.opened_fd) != 0)
        posix_log_errno("console: close");
    con.in = con.out = con.opened_fd = -1;
    con.saved_ok = 0;
    if (con.local) {
        posix_log("console: the local call has lost its terminal and ends");
        posix_hangup = 1;
        posix_wake();
    }
}

static void close_at_exit(void)
{
    posix_console_close();
}

void plat_console_open(int local_call)
{
    posix_signals_install();
    if (con.in >= 0)
        return;
    scr_keys_reset();
    con.pending = 0;
    con.local = 0;
    if (local_call) {
        if (!isatty(0))
            return;
        con.in = 0;
        con.out = isatty(1) ? 1 : 0;
        con.local = 1;
    } else {
        // With a caller, stdin is the caller's: only a named tty is ours.
        const char *name = getenv("VN_CONSOLE");
        if (!name || !*name)
            return;
        int fd = posix_retry_open(name, O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0) {
            posix_log_errno("console: open %s, headless", name);
            return;
        }
        if (!isatty(fd)) {
            posix_log("console: %s is no terminal, headless", name);
            posix_close_fd(fd);
            return;
        }
        con.in = con.out = con.opened_fd = fd;
    }
    snprintf(reset_bytes, sizeof reset_bytes, "%s\x1b[?1036l", scr_render_reset_sequence());
    con.reset = reset_bytes;
    con.reset_len = strlen(con.reset);
    // A terminal that cannot be set raw, or given back as it was, is no
    // console.
    con.saved_ok = posix_retry_tcgetattr(con.in, &con.saved) == 0;
    if (!con.saved_ok)
        posix_log_errno("console: tcgetattr");
    if (!set_raw()) {
        lose_console();
        return;
    }
    scr_charset set = posix_terminal_utf8() ? SCR_CHARSET_UTF8 : SCR_CHARSET_ASCII;
    scr_render_set_charset(set);
    scr_keys_set_charset(set);
    ask_meta_escape();
    scr_render_invalidate();
    measure();
    if (!exit_hook_set) {
        exit_hook_set = 1;
        atexit(close_at_exit);
    }
}

// A burst of output is drawn VN_CONSOLE_UPDATE_GAP_NS apart at the most.
static int64_t drawn_at;

static int has_keyboard(void);

int64_t posix_console_draw_due(void)
{
    if (con.out < 0)
        return INT64_MAX;
    return posix_resized ? 0 : drawn_at + VN_CONSOLE_UPDATE_GAP_NS;
}

int64_t posix_console_look_due(void)
{
    if (!has_keyboard())
        return INT64_MAX;
    return scr_keys_partial() ? 0 : con.quiet_until;
}

// The socket for vn-attach (and the console attached there) is the event
// loop's: the kernel's passes give it a turn, on its own deadline.
void plat_console_update(void)
{
    posix_loop_turn();
    if (con.out < 0)
        return;
    if (posix_now_ns() - drawn_at < VN_CONSOLE_UPDATE_GAP_NS && !posix_resized)
        return;
    plat_console_flush();
}

void plat_console_flush(void)
{
    static char frame[VN_CONSOLE_FRAME_BYTES];
    if (con.out < 0) {
        posix_attach_draw();
        return;
    }
    drawn_at = posix_now_ns();
    if (posix_resized) {
        posix_resized = 0;
        measure();
        scr_render_invalidate();
    }
    scr_sync();
    for (;;) {
        size_t n = scr_render_frame(frame, sizeof frame);
        if (n == 0)
            break;
        if (!posix_write_all(con.out, frame, n)) {
            posix_log_errno("console: write, headless from now on");
            lose_console();
            break;
        }
    }
}

// ---- keyboard --------------------------------------------------------------

// The terminal's keys, or an attached console's.
static int has_keyboard(void)
{
    return con.in >= 0 || posix_attach_attached();
}

void posix_console_keys(const uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++)
        scr_keys_feed(bytes[i]);
    con.last_byte_ms = posix_now_ms();
    con.quiet_until = 0;
    con.quiet_looks = 0;
}

void posix_console_keys_reset(void)
{
    scr_keys_reset();
    con.pending = 0;
}

static void expire_partial(void)
{
    if (scr_keys_partial() && posix_now_ms() - con.last_byte_ms >= VN_ESCAPE_DELAY_MS)
        scr_keys_expire();
}

void posix_console_pump(void)
{
    if (con.in < 0) {
        if (posix_attach_attached()) {
            posix_attach_pump();
            expire_partial();
        }
        return;
    }
    uint8_t buf[VN_CONSOLE_KEY_READ];
    for (;;) {
        struct pollfd pfd = {con.in, POLLIN, 0};
        if (posix_sys.poll(&pfd, 1, 0) <= 0 || !pfd.revents)
            break;
        ssize_t n = posix_sys.read(con.in, buf, sizeof buf);
        if (n > 0) {
            for (ssize_t i = 0; i < n; i++)
                scr_keys_feed(buf[i]);
            con.last_byte_ms = posix_now_ms();
            if (static_cast<size_t>(n) < sizeof buf)
                break;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            break;
        // Readable yet nothing to read: the terminal hung up.
        if (n < 0)
            posix_log_errno("console: read, headless from now on");
        else
            posix_log("console: the terminal hung up, headless from now on");
        lose_console();
        return;
    }
    expire_partial();
}

int posix_console_ready(void)
{
    if (!con.pending)
        con.pending = scr_keys_next();
    return con.pending != 0;
}

int posix_console_timeout_ms(void)
{
    if (!has_keyboard() || !scr_keys_partial())
        return -1;
    int64_t left = con.last_byte_ms + VN_ESCAPE_DELAY_MS - posix_now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

// As on the line, a look that found nothing stands for a moment, since the
// kit asks on every pass, and within it only every few passes read the
// clock; plat_wait looks again whenever it returns.
int plat_key_waiting(void)
{
    if (posix_console_ready() || !has_keyboard())
        return con.pending != 0;
    if (scr_keys_partial()) {
        con.quiet_looks = 0;
    } else if (con.quiet_looks > 0) {
        con.quiet_looks--;
        return 0;
    }
    int64_t now = posix_now_ns();
    if (now < con.quiet_until && !scr_keys_partial()) {
        con.quiet_looks = VN_CONSOLE_QUIET_LOOKS;
        return 0;
    }
    posix_console_pump();
    if (!posix_console_ready()) {
        con.quiet_until = now + VN_CONSOLE_QUIET_NS;
        con.quiet_looks = VN_CONSOLE_QUIET_LOOKS;
    }
    return con.pending != 0;
}

void posix_console_look_again(void)
{
    con.quiet_until = 0;
    con.quiet_looks = 0;
}

uint16_t plat_key_read(void)
{
    plat_key_waiting();
    uint16_t key = con.pending;
    con.pending = 0;
    return key;
}

// ---- handing the terminal over -------------------------------------------

int posix_console_in(void)
{
    return con.in;
}

int posix_console_out(void)
{
    return con.out;
}

void posix_console_cooked(void)
{
    if (con.out < 0)
        return;
    if (!posix_write_all(con.out, con.reset, con.reset_len))
        posix_log_errno("console: write (reset)");
    set_cooked();
}

void posix_console_raw(void)
{
    if (con.in < 0)
        return;
    if (!set_raw()) {
        lose_console();
        return;
    }
    scr_keys_reset();
    con.pending = 0;
    ask_meta_escape();
    measure();
    scr_render_invalidate();
}

void posix_console_leave(void)
{
    if (con.opened_fd >= 0 && posix_close_fd(con.opened_fd) != 0)
        posix_log_errno("console: close");
    con.in = con.out = con.opened_fd = -1;
    con.saved_ok = 0;
    con.raw = 0;
    con.local = 0;
}

void posix_console_close(void)
{
    if (con.in < 0)
        return;
    plat_console_flush();
    if (con.out >= 0)
        posix_console_cooked();
    if (con.opened_fd >= 0 && posix_close_fd(con.opened_fd) != 0)
        posix_log_errno("console: close");
    con.in = con.out = con.opened_fd = -1;
    con.saved_ok = 0;
}

void posix_console_restore_in_signal(void)
{
    if (con.in < 0 || !con.raw)
        return;
    if (con.out >= 0 && con.reset) {
        ssize_t ignored = posix_sys.write(con.out, con.reset, con.reset_len);
        (void)ignored;
    }
    posix_retry_tcsetattr(con.in, TCSANOW, &con.saved);
    con.raw = 0;
}
