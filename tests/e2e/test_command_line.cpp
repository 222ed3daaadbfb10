// The door's own arguments: --help, -h and --version answer on standard
// output without starting the door; any other first argument is the
// drop-file directory, as a BBS passes it.
#include "door_runner.h"

using namespace e2e;

namespace {

struct plain_run {
    int status = -1;
    std::string out, err;
};

// The door run by hand in `dir` with `args`, standard input /dev/null,
// standard output to `out_path` (a file of the run's own when empty).
plain_run run_by_hand(const std::string &dir, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}, const std::string &out_path = "")
{
    std::string out = out_path.empty() ? dir + "/.stdout" : out_path;
    std::string err = dir + "/.stderr";
    door d;
    d.pid = fork();
    if (d.pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        for (const auto &e : env)
            putenv(strdup(e.c_str()));
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0)
            _exit(122);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv = {const_cast<char *>("quotes")};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(VN_QUOTES_BIN, argv.data());
        _exit(127);
    }
    plain_run r;
    r.status = wait_door(d, 10000);
    if (out_path.empty())
        r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// In a directory with no drop file, where starting the door would end in
// "Door information file missing": the usage comes instead, the kit never
// starts (no log is made), and it fits one screen.
TEST(CommandLine, HelpIsOneScreenAndStartsNothing)
{
    std::string dir = temp_dir();
    std::string log = dir + "/door.log";
    std::string first;
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--help", "/bbs/node1"}}) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        plain_run r = run_by_hand(dir, args, {"VN_LOG=" + log});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("Critical Error"), std::string::npos) << r.out;
        EXPECT_EQ(access(log.c_str(), F_OK), -1) << "the kit started: " << read_file(log);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        std::vector<std::string> lines = lines_of(r.out);
        EXPECT_LE(lines.size(), 22u) << r.out;
        for (const std::string &line : lines)
            EXPECT_LE(line.size(), 80u) << line;
        if (first.empty())
            first = r.out;
        EXPECT_EQ(r.out, first) << "every way of asking gets the same text";
    }
    // What a sysop needs to set the door up: the argument, every variable
    // the door reads, the errorlevels and where the manual is.
    for (const char *said :
         {"the drop file", "the directory holding it", "FOSSIL_COMn", "VN_CONSOLE", "VN_LOG", "VN_TELNET", "VN_CHARSET",
          "VN_RLOGIN", "VN_RUN_DIR", "COMSPEC", "SHELL", "Errorlevels", "man 6 quotes", "README"})
        EXPECT_NE(first.find(said), std::string::npos) << said;
}

TEST(CommandLine, VersionIsTheProjectsVersion)
{
    std::string dir = temp_dir();
    plain_run r = run_by_hand(dir, {"--version"}, {"VN_LOG=" + dir + "/door.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("quotes ") + VN_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(access((dir + "/door.log").c_str(), F_OK), -1);
}

// Output that cannot be written is not a success.
TEST(CommandLine, UnwritableOutputIsAFailure)
{
    std::string dir = temp_dir();
    for (const char *arg : {"--help", "--version"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(run_by_hand(dir, {arg}, {}, "/dev/full").status, 1);
    }
}

// A BBS passes a directory: one whose name looks like an option, or is one
// only by its case or a letter more, is the drop-file directory as ever,
// and so is ./--help for a directory named --help.
TEST(CommandLine, DirectoriesThatLookLikeOptionsStillWork)
{
    struct dir_case {
        const char *dir;  // made in the work directory
        const char *arg;  // what the door is given
        // clang-format off
    } cases[] = {
        {"-x", "-x"},
        {"--", "--"},
        {"-help", "-help"},
        {"--HELP", "--HELP"},
        {"-H", "-H"},
        {"--versions", "--versions"},
        {"--help", "./--help"},
        {"-h", "./-h"},
    };
    // clang-format on
    for (const dir_case &c : cases) {
        SCOPED_TRACE(c.arg);
        prepared_call call = prepare_call("Header\r\n", "\r\nA stitch in time\r\n", true, false);
        std::string drop = call.work + "/" + c.dir;
        ASSERT_EQ(rename(call.drop.c_str(), drop.c_str()), 0);
        door d = start_door(options(call.work, c.arg));
        std::string seen = read_until_text(d.caller, "Continue...");
        EXPECT_NE(seen.find("A stitch in time"), std::string::npos) << seen;
        send(d.caller, "x");
        EXPECT_EQ(wait_door(d), 10);
        close_door(d);
        EXPECT_NE(read_file(drop + "/DOOR.SYS").find("John Smith"), std::string::npos) << "read and written back";
    }
}
