// The attached console's pieces: the protocol's messages taken apart
// however the bytes arrive, the socket names, and the kit in a forked
// child with a console attached over the socket: a caller's page rings
// there and is answered there, and a console that reads nothing never
// holds the door or its caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "kit/vn_door.h"
#include "platform/platform.h"
#include "platform/posix/console/attach.h"
#include "platform/posix/posix.h"
#include "posix/posix_test.h"
#include "test_files.h"

namespace {

std::string msg(uint8_t type, const std::string &payload)
{
    std::string m(VN_ATTACH_HEADER + payload.size(), '\0');
    posix_attach_put(reinterpret_cast<uint8_t *>(&m[0]), type, payload.data(), payload.size());
    return m;
}

struct taken {
    uint8_t type;
    std::string payload;
    bool operator==(const taken &o) const { return type == o.type && payload == o.payload; }
};

// Feeds `stream` to a reader in pieces of `piece` bytes; the messages it
// gave, and whether it found the stream malformed.
std::vector<taken> read_in_pieces(const std::string &stream, size_t piece, size_t cap, bool *bad)
{
    std::vector<uint8_t> buf(cap);
    posix_attach_reader r;
    posix_attach_reader_init(&r, buf.data(), cap);
    std::vector<taken> got;
    *bad = false;
    for (size_t at = 0; at < stream.size() && !*bad; at += piece) {
        std::string part = stream.substr(at, piece);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(part.data());
        size_t n = part.size();
        for (;;) {
            posix_attach_msg m;
            int k = posix_attach_read(&r, &p, &n, &m);
            if (k < 0)
                *bad = true;
            if (k <= 0)
                break;
            got.push_back({m.type, std::string(reinterpret_cast<const char *>(m.payload), m.len)});
        }
    }
    return got;
}

}  // namespace

TEST(attach_wire, messages_come_apart_however_the_bytes_are_cut)
{
    std::vector<taken> sent = {{VN_ATTACH_KEYS, "x"},
                               {VN_ATTACH_DETACH, ""},
                               {VN_ATTACH_SIZE, std::string("\x19\x00\x50\x00", 4)},
                               {VN_ATTACH_KEYS, std::string(VN_ATTACH_TO_DOOR_MAX, 'k')}};
    std::string stream;
    for (const taken &t : sent)
        stream += msg(t.type, t.payload);
    for (size_t piece = 1; piece <= stream.size(); piece++) {
        bool bad;
        std::vector<taken> got = read_in_pieces(stream, piece, VN_ATTACH_HEADER + VN_ATTACH_TO_DOOR_MAX, &bad);
        EXPECT_FALSE(bad) << piece;
        EXPECT_TRUE(got == sent) << "in pieces of " << piece << ": " << got.size() << " messages";
    }
}

TEST(attach_wire, a_malformed_header_is_found_at_once)
{
    struct Case {
        const char *what;
        std::string stream;
    } cases[] = {
        {"one byte more than the reader holds", msg(VN_ATTACH_KEYS, std::string(VN_ATTACH_TO_DOOR_MAX + 1, 'k'))},
        {"the longest length", std::string("\x02\x00\xff\xff", 4)},
        {"a flag byte", std::string("\x02\x01\x01\x00x", 5)},
    };
    for (const Case &c : cases) {
        bool bad;
        // Only the header is needed to tell.
        std::vector<taken> got = read_in_pieces(c.stream.substr(0, VN_ATTACH_HEADER), 1,
                                                VN_ATTACH_HEADER + VN_ATTACH_TO_DOOR_MAX, &bad);
        EXPECT_TRUE(bad) << c.what;
        EXPECT_TRUE(got.empty()) << c.what;
    }
}

TEST(attach_wire, info_goes_there_and_back_and_nothing_shorter_or_longer_passes)
{
    posix_attach_info info = {};
    info.console = VN_ATTACH_ATTACHED;
    info.node = 65535;
    info.pid = 4194304;
    info.minutes = -5;
    info.started = 1798000000;
    snprintf(info.name, sizeof info.name, "%s", std::string(VN_ATTACH_NAME_MAX, 'N').c_str());
    snprintf(info.program, sizeof info.program, "quotes");
    uint8_t p[VN_ATTACH_INFO_MAX];
    size_t len = posix_attach_info_encode(&info, p);
    posix_attach_info back;
    ASSERT_TRUE(posix_attach_info_decode(p, len, &back));
    EXPECT_EQ(back.console, info.console);
    EXPECT_EQ(back.node, info.node);
    EXPECT_EQ(back.pid, info.pid);
    EXPECT_EQ(back.minutes, info.minutes);
    EXPECT_EQ(back.started, info.started);
    EXPECT_STREQ(back.name, info.name);
    EXPECT_STREQ(back.program, info.program);
    for (size_t cut = 0; cut < len; cut++)
        EXPECT_FALSE(posix_attach_info_decode(p, cut, &back)) << cut;
    uint8_t longer[VN_ATTACH_INFO_MAX + 1];
    memcpy(longer, p, len);
    longer[len] = 'x';
    EXPECT_FALSE(posix_attach_info_decode(longer, len + 1, &back));
    p[18] = VN_ATTACH_NAME_MAX + 1;  // a name longer than a name may be
    EXPECT_FALSE(posix_attach_info_decode(p, len, &back));
}

TEST(attach_wire, info_of_version_two_carries_the_idle_time_and_version_one_none)
{
    posix_attach_info info = {};
    info.node = 3;
    info.pid = 77;
    snprintf(info.name, sizeof info.name, "John Smith");
    snprintf(info.program, sizeof info.program, "quotes");
    struct Case {
        int version;
        long idle, back;  // the idle time sent, and as it comes back
    } cases[] = {{2, 0, 0}, {2, 4242, 4242}, {2, -1, -1}, {2, 0x7FFFFFFFL, 0x7FFFFFFFL}, {1, 4242, -1}};
    for (const Case &c : cases) {
        info.version = c.version;
        info.idle = c.idle;
        uint8_t p[VN_ATTACH_INFO_MAX];
        size_t len = posix_attach_info_encode(&info, p);
        EXPECT_EQ(len, 18 + 11 + 7 + (c.version == 2 ? 4u : 0u)) << c.version << " " << c.idle;
        EXPECT_EQ(p[0], c.version);
        posix_attach_info back;
        ASSERT_TRUE(posix_attach_info_decode(p, len, &back)) << c.version << " " << c.idle;
        EXPECT_EQ(back.version, c.version);
        EXPECT_EQ(back.idle, c.back);
        EXPECT_STREQ(back.name, "John Smith");
        // Each version's length, and no other.
        EXPECT_FALSE(posix_attach_info_decode(p, len - 1, &back));
        p[0] = static_cast<uint8_t>(c.version == 2 ? 1 : 2);
        EXPECT_FALSE(posix_attach_info_decode(p, len, &back)) << "read as the other version";
        p[0] = 3;
        EXPECT_FALSE(posix_attach_info_decode(p, len, &back)) << "a version to come";
    }
}

TEST(attach_wire, the_idle_time_goes_in_steps)
{
    struct Case {
        long seconds, step, next;
    } cases[] = {{-1, -1, 10},       {0, 0, 10},         {9, 0, 10},           {10, 10, 20},
                 {59, 50, 60},       {60, 60, 120},      {61, 60, 120},        {3599, 3540, 3600},
                 {3600, 3600, 4200}, {4199, 3600, 4200}, {86400, 86400, 87000}};
    for (const Case &c : cases) {
        EXPECT_EQ(posix_attach_idle_step(c.seconds), c.step) << c.seconds;
        EXPECT_EQ(posix_attach_idle_next(c.seconds), c.next) << c.seconds;
        if (c.seconds >= 0) {
            // The next step begins where the step changes, not a second sooner.
            EXPECT_EQ(posix_attach_idle_step(c.next - 1), c.step) << c.seconds;
            EXPECT_NE(posix_attach_idle_step(c.next), c.step) << c.seconds;
        }
    }
}

TEST(attach_wire, socket_names)
{
    struct Case {
        const char *name;
        int ok, node;
        long pid;
    } cases[] = {
        {"node1.sock", 1, 1, 0},     {"node12-4242.sock", 1, 12, 4242}, {"node65535.sock", 1, 65535, 0},
        {"node0.sock", 0, 0, 0},     {"node65536.sock", 0, 0, 0},       {"node.sock", 0, 0, 0},
        {"node1-.sock", 0, 0, 0},    {"node1-0.sock", 0, 0, 0},         {"node1.sock.old", 0, 0, 0},
        {"node1-42x.sock", 0, 0, 0}, {"Node1.sock", 0, 0, 0},           {"node-1.sock", 0, 0, 0},
    };
    for (const Case &c : cases) {
        int node = -1;
        long pid = -1;
        EXPECT_EQ(posix_attach_parse_name(c.name, &node, &pid), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(node, c.node) << c.name;
            EXPECT_EQ(pid, c.pid) << c.name;
            char again[40];
            ASSERT_TRUE(posix_attach_name(again, sizeof again, node, pid));
            EXPECT_STREQ(again, c.name);
        }
    }
}

// ---- the kit with a console attached ----------------------------------------------

namespace {

// Reads what arrives on `fd` until `done` says so or `ms` pass. With
// `pieces`, `done` sees each new piece alone and nothing is kept.
std::string read_for(int fd, int ms, const std::function<bool(const std::string &)> &done, bool pieces = false)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pieces || !done(got)) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        if (pieces && done(std::string(buf, static_cast<size_t>(n))))
            break;
        if (!pieces)
            got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string read_text(int fd, const std::string &needle, int ms = 5000)
{
    return read_for(fd, ms, [&](const std::string &t) { return t.find(needle) != std::string::npos; });
}

// The sysop's end of the socket: the door's messages in order.
struct console_client {
    int fd = -1;
    std::vector<uint8_t> buf = std::vector<uint8_t>(VN_ATTACH_HEADER + VN_ATTACH_TO_CLIENT_MAX);
    posix_attach_reader r;
    std::string pending;
    std::string screen;  // every SCREEN payload so far
    int bye = -1, errorlevel = -1;

    bool connect_to(const std::string &path)
    {
        posix_attach_reader_init(&r, buf.data(), buf.size());
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        posix_attach_hello h = {VN_ATTACH_VERSION, VN_ATTACH_WANT_CONSOLE, 25, 80};
        uint8_t payload[VN_ATTACH_HELLO_LEN];
        posix_attach_hello_encode(&h, payload);
        return send_msg(VN_ATTACH_HELLO, std::string(reinterpret_cast<char *>(payload), sizeof payload));
    }
    bool send_msg(uint8_t type, const std::string &payload)
    {
        std::string m = msg(type, payload);
        return write(fd, m.data(), m.size()) == static_cast<ssize_t>(m.size());
    }
    // Takes in what came until `done` holds or `ms` pass.
    bool until(const std::function<bool()> &done, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            struct pollfd p = {fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return done();
            uint8_t bytes[65536];
            ssize_t n = read(fd, bytes, sizeof bytes);
            if (n <= 0)
                return done();
            const uint8_t *at = bytes;
            size_t left_bytes = static_cast<size_t>(n);
            posix_attach_msg m;
            while (posix_attach_read(&r, &at, &left_bytes, &m) == 1) {
                if (m.type == VN_ATTACH_SCREEN)
                    screen.append(reinterpret_cast<const char *>(m.payload), m.len);
                if (m.type == VN_ATTACH_BYE && m.len == 2) {
                    bye = m.payload[0];
                    errorlevel = m.payload[1];
                }
            }
        }
        return true;
    }
    bool shows(const std::string &text)
    {
        return until([&] { return screen.find(text) != std::string::npos; });
    }
};

struct kit_child {
    pid_t pid = -1;
    int caller = -1;
    std::string run;
};

// The kit in a child on a socketpair line, with its socket in `run`; the
// child runs `door` and ends with errorlevel 10.
kit_child start_kit(const std::string &run, void (*door)(void))
{
    kit_child k;
    k.run = run;
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    k.pid = fork();
    if (k.pid == 0) {
        close(pair[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        char line[32];
        snprintf(line, sizeof line, "fd:%d", pair[1]);
        setenv("FOSSIL_COM1", line, 1);
        posix_fds_note_given_again();  // as if the door had been started with it
        setenv("VN_RUN_DIR", run.c_str(), 1);
        unsetenv("VN_CONSOLE");
        vn_control.vn_disable = 1;
        vn_init();
        vn_control.baud = 38400;
        vn_control.user_ansi = 1;
        vn_control.user_timelimit = 600;
        if (plat_line_init(0) != PLAT_DRIVER_PRESENT)
            _exit(98);
        door();
        vn_exit(10, 0);
        _exit(99);
    }
    close(pair[1]);
    k.caller = pair[0];
    return k;
}

int wait_kit(kit_child &k)
{
    int status = -1;
    for (int i = 0; i < 1000 && waitpid(k.pid, &status, WNOHANG) == 0; i++)
        usleep(10000);
    if (waitpid(k.pid, &status, WNOHANG) == 0) {
        kill(k.pid, SIGKILL);
        waitpid(k.pid, &status, 0);
        return -1;
    }
    close(k.caller);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void two_pages(void)
{
    vn_control.vn_page_len = 2;
    vn_page();  // nobody attached: unanswered
    vn_get_key(TRUE);
    vn_control.vn_page_len = 15;
    vn_page();  // answered from the attached console
}

}  // namespace

TEST(attach_kit, a_page_rings_on_the_attached_console_and_is_answered_there)
{
    std::string run = temp_dir() + "/run";
    kit_child k = start_kit(run, two_pages);
    read_text(k.caller, "Why would you like to chat?");
    ASSERT_TRUE(eventually([&] { return file_exists(run + "/node1.sock"); }));
    ASSERT_EQ(write(k.caller, "help\r", 5), 5);
    std::string unanswered = read_text(k.caller, "No response.");
    EXPECT_NE(unanswered.find("\a.\a. No response."), std::string::npos) << unanswered;

    // Those two bells are not rung again when the sysop comes.
    console_client sysop;
    ASSERT_TRUE(sysop.connect_to(run + "/node1.sock"));
    ASSERT_TRUE(sysop.shows("No response."));
    EXPECT_EQ(sysop.screen.find('\a'), std::string::npos);

    ASSERT_EQ(write(k.caller, "x", 1), 1);  // past the key, into the second page
    read_text(k.caller, "Why would you like to chat?");
    ASSERT_EQ(write(k.caller, "again\r", 6), 6);
    read_text(k.caller, "\a.");
    ASSERT_TRUE(sysop.until([&] { return sysop.screen.find('\a') != std::string::npos; })) << "no bell on the console";
    sysop.send_msg(VN_ATTACH_KEYS, "\x1b"
                                   "c");  // Alt-C answers
    std::string chat = read_text(k.caller, "Sysop breaking in for chat...");
    EXPECT_NE(chat.find("breaking in"), std::string::npos) << chat;
    sysop.send_msg(VN_ATTACH_KEYS, "\x1b");
    chat += read_text(k.caller, "Chat mode ended...");
    EXPECT_EQ(chat.find("No response."), std::string::npos) << chat;
    EXPECT_EQ(wait_kit(k), 10);
    sysop.until([&] { return sysop.bye >= 0; });
    EXPECT_EQ(sysop.bye, VN_ATTACH_BYE_ENDED);
    EXPECT_EQ(sysop.errorlevel, 10);
    close(sysop.fd);
}

namespace {

// Half a second of lines in every colour: every frame redraws the whole
// screen, some 20 KB, a hundred times a second, far more than the sockets
// and the door's own buffer hold for a vn-attach that reads nothing.
void a_lot_of_output(void)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long lines = 0;
    do {
        // Each line unlike the one above it, so a scroll changes every cell.
        char line[200];
        int n = 0;
        for (int i = 0; i < 60; i++) {
            line[n++] = '@';
            line[n++] = static_cast<char>(1 + (i + lines) % 15);
            line[n++] = static_cast<char>('A' + (i + lines) % 26);
        }
        snprintf(line + n, sizeof line - n, "\n\r");
        vn_printf("%s", line);
        lines++;
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 500000000L);
    vn_printf("@\x07"
              "END %ld",
              lines);
    vn_get_key(TRUE);
}

}  // namespace

TEST(attach_kit, a_console_that_reads_nothing_never_holds_the_door)
{
    std::string run = temp_dir() + "/run";
    kit_child k = start_kit(run, [] {
        vn_get_key(TRUE);  // until the sysop is there
        a_lot_of_output();
    });
    ASSERT_TRUE(eventually([&] { return file_exists(run + "/node1.sock"); }));
    console_client sysop;
    ASSERT_TRUE(sysop.connect_to(run + "/node1.sock"));
    ASSERT_TRUE(sysop.until([&] { return !sysop.screen.empty(); }));
    // The sysop's vn-attach stops reading; the lines go to the caller all
    // the same, and the door goes on to its end.
    ASSERT_EQ(write(k.caller, "g", 1), 1);
    long rows = 0;
    std::string tail;
    char prev = 0;
    read_for(
        k.caller, 20000,
        [&](const std::string &chunk) {
            for (char ch : chunk) {
                rows += prev == '\n' && ch == '\r';
                prev = ch;
            }
            tail = (tail + chunk).substr(tail.size() + chunk.size() > 64 ? tail.size() + chunk.size() - 64 : 0);
            return tail.find("END ") != std::string::npos && tail.back() != ' ';
        },
        true);
    ASSERT_NE(tail.find("END "), std::string::npos) << "the door was held";
    EXPECT_EQ(rows, atol(tail.c_str() + tail.find("END ") + 4));
    EXPECT_GT(rows, 1000);
    // Reading again, the console catches up with the screen as it is now.
    EXPECT_TRUE(sysop.shows("END"));
    ASSERT_EQ(write(k.caller, "x", 1), 1);
    EXPECT_EQ(wait_kit(k), 10);
    close(sysop.fd);
}
