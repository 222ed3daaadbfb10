// The sysop's terminal while attached: raw mode and the terminal given
// back as it was found, its size, the signals that reach vn-attach, and
// the filter every byte from the door passes on its way to the screen.
#include "tools/vn_attach/vn_attach.h"

#include "platform/posix/posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vn_attach {

namespace {

struct termios saved_tty;
int saved_ok = 0;
volatile sig_atomic_t tty_raw = 0;
int signal_pipe[2] = {-1, -1};

const char restore_codes[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
// The title set for an attach is cleared, then the one saved before it
// popped where the terminal keeps a stack of titles.
const char title_codes[] = "\x1b]2;\x07\x1b[23;2t";
volatile sig_atomic_t title_set = 0;

void on_signal(int sig)
{
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

int terminal_raw(void)
{
    if (!saved_ok) {
        if (tcgetattr(0, &saved_tty) != 0)
            return 0;
        saved_ok = 1;
    }
    struct termios t = saved_tty;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) != 0)
        return 0;
    tty_raw = 1;
    return 1;
}

void terminal_cooked(void)
{
    if (tty_raw) {
        tcsetattr(0, TCSANOW, &saved_tty);
        tty_raw = 0;
    }
}

void terminal_write(const void *bytes, size_t len)
{
    if (len)
        posix_write_all(1, bytes, len);
}

void terminal_title(const std::string &text)
{
    std::string codes = "\x1b[22;2t\x1b]2;" + text + "\x07";
    terminal_write(codes.data(), codes.size());
    title_set = 1;
}

void terminal_give_back(void)
{
    if (!tty_raw)
        return;
    ssize_t ignored = write(1, restore_codes, sizeof restore_codes - 1);
    if (title_set) {
        ignored = write(1, title_codes, sizeof title_codes - 1);
        title_set = 0;
    }
    (void)ignored;
    tcsetattr(0, TCSANOW, &saved_tty);
    tty_raw = 0;
}

void terminal_lost(void)
{
    tty_raw = 0;
}

int catch_signals(void)
{
    if (signal_pipe[0] >= 0)
        return signal_pipe[0];  // the monitor's, and every attach from it
    if (posix_sys.pipe(signal_pipe) != 0)
        return -1;
    for (int fd : signal_pipe)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGWINCH, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCONT})
        posix_catch_signal(sig, on_signal);
    return signal_pipe[0];
}

void terminal_size(int *rows, int *cols)
{
    struct winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = std::min<int>(ws.ws_row, VN_ATTACH_SIZE_MAX);
        *cols = std::min<int>(ws.ws_col, VN_ATTACH_SIZE_MAX);
    } else {
        *rows = 25;
        *cols = 80;
    }
}

// The kinds of code the renderer makes (CSI cursor moves, SGR, the screen
// clear, the cursor shown or hidden), printable text, UTF-8 glyphs and
// BEL pass; anything else is dropped, so not even a door gone wrong
// reaches this terminal with a control code.
void screen_filter::csi_end(char final)
{
    std::string params(seq + 2, len - 2);
    bool ok = false;
    if (final == 'H' || final == 'm')
        ok = params.find_first_not_of("0123456789;") == std::string::npos;
    else if (final == 'J')
        ok = params.empty() || params == "2";
    else if (final == 'h' || final == 'l')
        ok = params == "?25";
    if (ok) {
        out.append(seq, len);
        out += final;
    }
    state = TEXT;
}

void screen_filter::utf8_end(void)
{
    uint32_t cp = static_cast<unsigned char>(seq[0]) & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < len; i++)
        cp = cp << 6 | (static_cast<unsigned char>(seq[i]) & 0x3F);
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp >= least[len] && cp >= 0xA0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
        out.append(seq, len);
    state = TEXT;
}

void screen_filter::feed(unsigned char b)
{
    switch (state) {
    case ESC:
        if (b == '[') {
            seq[0] = 0x1B;
            seq[1] = '[';
            len = 2;
            state = CSI;
            return;
        }
        state = TEXT;
        break;  // the byte afresh
    case CSI:
        if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
            if (len < sizeof seq - 1)
                seq[len++] = static_cast<char>(b);
            else
                state = TEXT;  // longer than any the renderer makes
            return;
        }
        if (b >= 0x40 && b <= 0x7E) {
            csi_end(static_cast<char>(b));
            return;
        }
        state = TEXT;
        break;
    case UTF8:
        if ((b & 0xC0) == 0x80) {
            seq[len++] = static_cast<char>(b);
            if (len == need)
                utf8_end();
            return;
        }
        state = TEXT;
        break;
    case TEXT: break;
    }
    if (b == 0x1B) {
        state = ESC;
    } else if (b == 0x07 || (b >= 0x20 && b < 0x7F)) {
        out += static_cast<char>(b);
    } else if (b >= 0xC2 && b <= 0xF4) {
        seq[0] = static_cast<char>(b);
        len = 1;
        need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        state = UTF8;
    }
}

}  // namespace vn_attach
