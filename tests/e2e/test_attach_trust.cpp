// vn-attach talks only to a door it can prove is the expected user's: a
// run directory and socket of that user, open to nobody else, held by a
// process of that user. Root names another user with --uid.
#include "attach_runner.h"

#include <sys/stat.h>

using namespace e2e;

namespace {

// A fake door: a socket listening under `path` in a process of `uid`,
// which takes connections and says nothing. Killed by the caller.
pid_t fake_door(const std::string &path, uid_t uid)
{
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        become_user(uid);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1) << "the fake door did not listen";
    close(ready[0]);
    return pid;
}

// vn-attach ARGS on a terminal, as the sysop runs it: its exit status and
// all it wrote.
run_result on_terminal(const std::string &run, const std::vector<std::string> &args)
{
    attacher a = start_attach(run, args);
    run_result r;
    r.status = wait_attach(a);
    r.err = a.vt.raw;
    close_attach(a);
    return r;
}

void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

// What another user may plant where root's vn-attach looks: each refused
// with its reason, and nothing sent to the fake.
TEST(AttachTrust, RootRefusesWhatAnotherUserMade)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the planted directory belongs to another user";
    struct Case {
        const char *name;
        uid_t dir_owner;
        mode_t mode;
        uid_t socket_owner;  // the fake door's user
        const char *why;
    } cases[] = {
        {"a directory of another user", nobody, 0700, nobody, "is owned by uid 65534, not by uid 0"},
        {"root's directory open to others", 0, 0755, 0, "not 0700"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string work = temp_dir();
        chmod(work.c_str(), 0755);
        std::string run = work + "/run";
        ASSERT_EQ(mkdir(run.c_str(), 0777), 0);
        ASSERT_EQ(chown(run.c_str(), c.dir_owner, c.dir_owner), 0);
        ASSERT_EQ(chmod(run.c_str(), 0777), 0);  // for the fake to bind, whoever it is
        pid_t fake = fake_door(run + "/node1.sock", c.socket_owner);
        ASSERT_EQ(chmod(run.c_str(), c.mode), 0);
        for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"1"}}) {
            run_result r = on_terminal(run, args);
            EXPECT_EQ(r.status, 69) << r.err;
            EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("NODE"), std::string::npos) << "the fake was listed: " << r.err;
        }
        stop(fake);
    }
}

// A socket of another user in root's own 0700 directory is not talked to.
TEST(AttachTrust, RootRefusesAnotherUsersSocketInItsDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the socket belongs to another user";
    std::string run = temp_dir() + "/run";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    pid_t fake = fake_door(run + "/node1.sock", 0);
    ASSERT_EQ(lchown((run + "/node1.sock").c_str(), nobody, nobody), 0);
    run_result r = on_terminal(run, {"1"});
    EXPECT_EQ(r.status, 69) << r.err;
    EXPECT_NE(r.err.find("another user's"), std::string::npos) << r.err;
    stop(fake);
}

// Root reaches a door of another user by naming that user, and only then;
// the attached terminal is told whose door it is.
TEST(AttachTrust, RootNamesTheDoorsUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the door runs as another user";
    std::string work = temp_dir();
    chmod(work.c_str(), 0755);
    std::string run = work + "/run";
    write_file(work + "/DOOR.SYS", door_sys_on_node("1"));
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    ASSERT_EQ(chown(work.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown((work + "/DOOR.SYS").c_str(), nobody, nobody), 0);
    door_options o = attachable(work, work, run, "/dev/null");
    o.run_as = nobody;
    door d = start_door(o);
    ASSERT_NE(read_until_text(d.caller, "Continue...", 5000).find("Continue..."), std::string::npos);

    run_result refused = run_attach(run);
    EXPECT_EQ(refused.status, 69) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--uid"), std::string::npos) << refused.err;

    run_result listed = run_attach(run, {"--uid", "65534"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("John Smith"), std::string::npos) << listed.out;

    attacher a = start_attach(run, {"--uid", "nobody", "1"});
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Continue..."));
    EXPECT_NE(a.vt.raw.find("node 1: John Smith, uid 65534"), std::string::npos) << a.vt.raw;
    send(a.tty, "\x1d");  // Ctrl-] detaches
    EXPECT_EQ(wait_attach(a), 0);
    close_attach(a);
    send(d.caller, "x");
    EXPECT_EQ(wait_door(d), 10);
    close_door(d);
}

// Nobody but root names another user.
TEST(AttachTrust, OnlyRootNamesAnotherUser)
{
    std::string run = temp_dir() + "/run";
    chmod(run.substr(0, run.rfind('/')).c_str(), 0755);
    run_result r = run_attach(run, {"--uid", "0", "1"}, geteuid() == 0 ? nobody : 0);
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("only root"), std::string::npos) << r.err;
}
