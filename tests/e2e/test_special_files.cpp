// Files that are not files, and descriptors that are not there, as a
// careless or hostile set-up gives them to the real door: a FIFO or
// /dev/zero under a door file's name, standard descriptors closed. The door
// never blocks on one, counts it as missing and says so in the log.
#include "door_runner.h"

using namespace e2e;

namespace {

struct call {
    std::string work, drop, log;
};

call prepare(void)
{
    call c{temp_dir(), "", ""};
    c.drop = c.work + "/node";
    c.log = c.work + "/door.log";
    mkdir(c.drop.c_str(), 0755);
    write_file(c.work + "/HEADER.TXT", "The header\r\n");
    write_file(c.work + "/QUOTES.TXT", "\r\nThe quote.\r\n");
    write_file(c.drop + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN SMITH"));
    return c;
}

door start(const call &c)
{
    door_options o = options(c.work, c.drop);
    o.env = {"VN_LOG=" + c.log};
    return start_door(o);
}

std::vector<std::string> written(const call &c)
{
    std::string text = read_file(c.drop + "/DOOR.SYS");
    if (text.empty())
        text = read_file(c.drop + "/door.sys");
    return crlf_split(text);
}

void make_fifo(const std::string &path)
{
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

void make_zero(const std::string &path)
{
    unlink(path.c_str());
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
}

void make_dir(const std::string &path)
{
    unlink(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
}

}  // namespace

TEST(SpecialFiles, DoorTextsThatAreNoFilesCountAsMissing)
{
    struct Case {
        const char *file;
        void (*make)(const std::string &);
        const char *logged;
        const char *still_shown;  // from the other file
        const char *not_shown;
    } cases[] = {
        {"HEADER.TXT", make_fifo, "HEADER.TXT is a FIFO: taken as missing", "The quote.", "The header"},
        {"QUOTES.TXT", make_fifo, "QUOTES.TXT is a FIFO: taken as missing", "The header", "The quote."},
        {"HEADER.TXT", make_zero, "HEADER.TXT is a character device: taken as missing", "The quote.", "\r\r\r"},
        {"QUOTES.TXT", make_zero, "QUOTES.TXT is a character device: taken as missing", "The header", "The quote."},
        {"HEADER.TXT", make_dir, "HEADER.TXT is a directory: taken as missing", "The quote.", "The header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.logged);
        call k = prepare();
        c.make(k.work + "/" + c.file);
        door d = start(k);
        std::string got = read_until_text(d.caller, "Continue...", 5000);
        ASSERT_NE(got.find("Continue..."), std::string::npos) << got.size() << " bytes";
        EXPECT_NE(got.find(c.still_shown), std::string::npos);
        EXPECT_EQ(got.find(c.not_shown), std::string::npos);
        send(d.caller, "x");
        EXPECT_EQ(wait_door(d), 10);
        EXPECT_NE(read_file(k.log).find(c.logged), std::string::npos) << read_file(k.log);
        EXPECT_EQ(written(k).size(), 29u);
        close_door(d);
    }
}

TEST(SpecialFiles, AnExitinfoFifoNeitherHoldsTheStartNorDefeatsSigterm)
{
    call k = prepare();
    make_fifo(k.drop + "/EXITINFO.BBS");
    door d = start(k);
    std::string got = read_until_text(d.caller, "Continue...", 5000);
    ASSERT_NE(got.find("Continue..."), std::string::npos);
    kill(d.pid, SIGTERM);
    EXPECT_EQ(wait_door(d, 5000), 1);
    std::vector<std::string> lines = written(k);
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[9], "John Smith");
    EXPECT_NE(read_file(k.log).find("EXITINFO.BBS is a FIFO: taken as missing"), std::string::npos);
    // Nothing was written into the FIFO: it is still one.
    struct stat st;
    ASSERT_EQ(lstat((k.drop + "/EXITINFO.BBS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    close_door(d);
}

// The door started with standard input, output and error closed, as a
// careless BBS or a daemon may start it.
TEST(SpecialFiles, ClosedStandardDescriptors)
{
    struct Case {
        const char *name;
        bool caller_socket;  // FOSSIL_COM1=fd:N, else the line is stdio
        bool log;            // VN_LOG set (its file is a descriptor too)
        int errorlevel;
    } cases[] = {
        // The caller's line is the socket: the call goes as ever.
        {"caller on a socket", true, true, 10},
        // The line is standard input and output, which are /dev/null now:
        // no caller there, so the call ends at once as a lost carrier
        // (not a door talking to its own wake-up pipe, or to its log).
        {"caller on stdio", false, true, 1},
        {"caller on stdio, no log", false, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        call k = prepare();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(k.work.c_str()) != 0)
                _exit(120);
            int line = fcntl(pair[1], F_DUPFD, 10);
            close(pair[0]);
            close(pair[1]);
            char conf[32];
            snprintf(conf, sizeof conf, "fd:%d", line);
            if (c.caller_socket)
                setenv("FOSSIL_COM1", conf, 1);
            else
                unsetenv("FOSSIL_COM1");
            unsetenv("VN_CONSOLE");
            if (c.log)
                setenv("VN_LOG", k.log.c_str(), 1);
            else
                unsetenv("VN_LOG");
            close(0);
            close(1);
            close(2);
            execl(VN_QUOTES_BIN, "quotes", "node", (char *)nullptr);
            _exit(127);
        }
        close(pair[1]);
        door d;
        d.pid = pid;
        d.caller = pair[0];
        if (c.caller_socket) {
            std::string got = read_until_text(d.caller, "Continue...", 5000);
            EXPECT_EQ(got.find("\x1b[0;37;40m\x0c"), 0u) << got;
            EXPECT_NE(got.find("The header"), std::string::npos);
            send(d.caller, "x");
        }
        EXPECT_EQ(wait_door(d, 5000), c.errorlevel);
        EXPECT_EQ(written(k).size(), 29u);
        std::string log = read_file(k.log);
        for (const char *name : {"input", "output", "error"}) {
            if (c.log) {
                EXPECT_NE(log.find(std::string("standard ") + name + " was closed; /dev/null in its place"),
                          std::string::npos)
                    << log;
            }
        }
        close_door(d);
    }
}
