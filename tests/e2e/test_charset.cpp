// The real door and the caller's character set (VN_CHARSET): the example
// header's box in UTF-8 with the codes as they were, an AVATAR caller left
// in CP437, and `auto` asking the terminal, answered either way or not at
// all, and cut short by a hang-up.
#include "door_runner.h"

using namespace e2e;

namespace {

enum terminal { ansi, avatar, plain };

const std::string quotes = "\r\nThe early bird\r\ngets the worm.\r\n";

using call = prepared_call;

call prepare(terminal t)
{
    return prepare_call(read_file(std::string(VN_SOURCE_DIR) + "/examples/HEADER.TXT"), quotes, t == ansi, t == avatar);
}

// What the caller receives up to the prompt; the door is then ended with a key.
std::string session(terminal t, const std::vector<std::string> &env)
{
    call c = prepare(t);
    door_options o = options(c.work, c.drop);
    o.env = env;
    door d = start_door(o);
    std::string got = read_until_text(d.caller, "Continue...");
    send(d.caller, "x");
    EXPECT_EQ(wait_door(d), 10);
    close_door(d);
    return got;
}

// The UTF-8 a CP437 caller's bytes should have been, for the pieces the
// example header draws with, and the clear screen of a modern terminal.
std::string as_cp437(std::string s)
{
    const std::pair<const char *, const char *> back[] = {{"╔", "\xc9"},
                                                          {"═", "\xcd"},
                                                          {"╗", "\xbb"},
                                                          {"║", "\xba"},
                                                          {"╚", "\xc8"},
                                                          {"╝", "\xbc"},
                                                          {"\x1b[2J\x1b[H", "\x0c"}};
    for (const auto &[utf8, cp437] : back)
        for (size_t at; (at = s.find(utf8)) != std::string::npos;)
            s.replace(at, strlen(utf8), cp437);
    return s;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// Exactly the CP437 session with the box in UTF-8 and the form feed as
// ESC [2J ESC [H: every code, every other byte as it was.
TEST(Charset, Utf8TurnsTheBoxIntoUtf8)
{
    for (terminal t : {ansi, plain}) {
        std::string cp437 = session(t, {});
        std::string utf8 = session(t, {"VN_CHARSET=utf8"});
        ASSERT_TRUE(has(cp437, "\xc9\xcd\xcd")) << "the example header draws a CP437 box";
        EXPECT_TRUE(has(utf8, "╔═══")) << t;
        EXPECT_TRUE(has(utf8, "║")) << t;
        EXPECT_TRUE(has(utf8, "╝")) << t;
        EXPECT_FALSE(has(utf8, "\x0c")) << t;
        EXPECT_EQ(as_cp437(utf8), cp437) << t;
        if (t == ansi) {
            EXPECT_EQ(utf8.substr(0, 17), "\x1b[0;37;40m\x1b[2J\x1b[H");
        }
    }
    // The spelling one BBS's command line gives.
    EXPECT_EQ(session(ansi, {"VN_CHARSET=utf-8"}), session(ansi, {"VN_CHARSET=utf8"}));
}

// AVATAR's codes carry binary arguments and its terminals are CP437.
TEST(Charset, AvatarStaysCp437)
{
    std::string cp437 = session(avatar, {});
    ASSERT_TRUE(has(cp437, "\x16\x01")) << "an AVATAR session";
    EXPECT_EQ(session(avatar, {"VN_CHARSET=utf8"}), cp437);
    EXPECT_EQ(session(avatar, {"VN_CHARSET=auto"}), cp437) << "no probe for AVATAR";
}

TEST(Charset, UnknownNameIsCp437)
{
    std::string work = temp_dir();
    std::string log = work + "/door.log";
    EXPECT_EQ(session(ansi, {"VN_CHARSET=latin1", "VN_LOG=" + log}), session(ansi, {}));
    EXPECT_TRUE(has(read_file(log), "VN_CHARSET=latin1 is none of cp437, utf8, utf-8, auto: CP437"));
}

namespace {

const std::string probe = "\r\xef\xbb\xbf\x1b[6n";

struct probed {
    std::string before, after;  // up to the probe; the rest, up to the prompt
    double waited_s;            // from the probe to the first byte after it
    int errorlevel;
};

// An ANSI caller's door with VN_CHARSET=auto, just started.
door auto_door()
{
    call c = prepare(ansi);
    door_options o = options(c.work, c.drop);
    o.env = {"VN_CHARSET=auto"};
    return start_door(o);
}

// An ANSI caller with VN_CHARSET=auto; `answer` (if any) is sent on the
// probe, then `key` after the prompt (or none: the door must end by itself
// on a key typed with the answer).
probed run_probe(const std::string &answer, const std::string &key = "x")
{
    door d = auto_door();
    probed p;
    p.before = read_until_text(d.caller, probe);
    auto asked = clock_type::now();
    if (!answer.empty())
        send(d.caller, answer);
    p.after = read_until(d.caller, [](const std::string &s) { return !s.empty(); });
    p.waited_s = std::chrono::duration<double>(clock_type::now() - asked).count();
    if (!has(p.after, "Continue..."))
        p.after += read_until_text(d.caller, "Continue...");
    if (!key.empty()) {
        // The answer is no key: the door still waits.
        usleep(300000);
        int status;
        EXPECT_EQ(waitpid(d.pid, &status, WNOHANG), 0) << "the probe's answer ended the door";
        send(d.caller, key);
    }
    p.errorlevel = wait_door(d);
    close_door(d);
    return p;
}

}  // namespace

TEST(Charset, AutoAsksTheTerminal)
{
    struct Case {
        const char *what;
        std::string answer;
        bool utf8;
        double min_s, max_s;  // the wait after the probe
    } cases[] = {
        {"a UTF-8 terminal: the cursor stayed", "\x1b[24;1R", true, 0, 0.8},
        {"a UTF-8 terminal drawing one cell", "\x1b[24;2R", true, 0, 0.8},
        {"a CP437 terminal: three cells", "\x1b[24;4R", false, 0, 0.8},
        {"no answer", "", false, 0.9, 2.0},
    };
    for (const Case &c : cases) {
        probed p = run_probe(c.answer);
        EXPECT_EQ(p.before.substr(p.before.size() - probe.size()), probe) << c.what;
        EXPECT_EQ(p.before.size(), probe.size()) << c.what << ": the probe comes first";
        EXPECT_EQ(p.after.substr(0, 4), "\r\x1b[K") << c.what << ": what the probe showed is cleared";
        EXPECT_EQ(has(p.after, "╔═══"), c.utf8) << c.what;
        EXPECT_EQ(has(p.after, "\xc9\xcd\xcd"), !c.utf8) << c.what;
        EXPECT_GE(p.waited_s, c.min_s) << c.what;
        EXPECT_LE(p.waited_s, c.max_s) << c.what;
        EXPECT_EQ(p.errorlevel, 10) << c.what;
    }
}

// A key typed before the answer is kept (it ends the door at the prompt),
// the answer split across writes is put together.
TEST(Charset, AutoKeepsAKeyTypedMeanwhile)
{
    door d = auto_door();
    read_until_text(d.caller, probe);
    send(d.caller, "q\x1b[24");
    usleep(30000);
    send(d.caller, ";1R");
    std::string after = read_until_text(d.caller, "Continue...");
    EXPECT_TRUE(has(after, "╔═══"));
    EXPECT_EQ(wait_door(d, 3000), 10) << "the key typed with the answer ended the door";
    close_door(d);
}

// The BBS hangs up while the door waits for the answer: it ends at once.
TEST(Charset, AutoHonoursAHangUp)
{
    door d = auto_door();
    read_until_text(d.caller, probe);
    auto hung = clock_type::now();
    kill(d.pid, SIGHUP);
    EXPECT_EQ(wait_door(d, 3000), 1);
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - hung).count(), 0.5);
    close_door(d);
}

// A UTF-8 lead byte that no continuation follows is a key all the same,
// once a lone ESC would count as typed: the door waiting for any key ends.
TEST(Charset, ALoneUtf8LeadByteIsAKeyInTime)
{
    for (const char *lead : {"\xc3", "\xe2\x95", "\xf0\x9f\x98"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(lead)));
        call c = prepare(ansi);
        door_options o = options(c.work, c.drop);
        o.env = {"VN_CHARSET=utf8"};
        door d = start_door(o);
        ASSERT_TRUE(has(read_until_text(d.caller, "Continue..."), "Continue..."));
        send(d.caller, lead);
        EXPECT_EQ(wait_door(d, 2000), 10) << "the byte was held";
        close_door(d);
    }
}
