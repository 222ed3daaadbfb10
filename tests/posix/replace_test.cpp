// Replacing and rewriting a drop file: exactly the file named, through
// symbolic links to their targets, and what a killed replace leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Drives the platform's begin and commit calls for replacing and rewriting files on real files,
// then checks the result codes, the contents and the names left behind. The fixture makes a
// temporary directory the current one, so bare names such as DOOR.SYS land there. Its helpers open
// a stream, write through it and commit: -1 means begin refused, 0 that commit failed and the old
// contents stayed, 1 that the new ones are in place. Where a pid, a signal setting or a resource
// limit matters, a forked child has it, so that the test runner is not touched.
struct replace_test : ::testing::Test {
    std::string dir, old_cwd;

    void SetUp() override
    {
        dir = temp_dir();
        // The current directory belongs to the whole process, so the old one is saved before the
        // move; TearDown goes back to it, or the next test would start in here.
        old_cwd = fs::current_path().string();
        fs::current_path(dir);
    }
    void TearDown() override { fs::current_path(old_cwd); }

    // Gives bare names, dot files included, in a set: the order in which the directory is read
    // does not matter, and a leftover temporary file breaks an equality check.
    static std::set<std::string> names(const std::string &where)
    {
        std::set<std::string> out;
        for (const auto &e : fs::directory_iterator(where))
            out.insert(e.path().filename().string());
        return out;
    }

    // The stream is handed to commit and not closed here. A write that fails is not looked at on
    // the spot; it has to show in commit's result.
    static int replace(const std::string &path, const std::string &text)
    {
        FILE *fp = plat_replace_begin(path.c_str());
        if (!fp)
            return -1;
        fputs(text.c_str(), fp);
        return plat_replace_commit(fp);
    }

    // Differs from replace() in the begin call alone; the same commit ends both, so the results
    // read the same way.
    static int rewrite(const std::string &path, const std::string &text)
    {
        FILE *fp = plat_rewrite_begin(path.c_str());
        if (!fp)
            return -1;
        fwrite(text.data(), 1, text.size(), fp);
        return plat_replace_commit(fp);
    }

    // Uses lstat, which looks at the link itself; stat would follow it and report the target.
    static bool is_link(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

// The write-back names the file start-up read; a case variant beside it,
// or one left when the file read has gone, is another file.
TEST_F(replace_test, replaces_exactly_the_file_named)
{
    // Needs a file system that tells case apart: these are two files, and each step below checks
    // that the other one kept its contents.
    write_file("DOOR.SYS", "upper");
    write_file("door.sys", "lower");
    EXPECT_EQ(replace("door.sys", "new lower"), 1);
    EXPECT_EQ(read_file("DOOR.SYS"), "upper");
    EXPECT_EQ(read_file("door.sys"), "new lower");
    EXPECT_EQ(replace(".\\DOOR.SYS", "new upper"), 1);
    EXPECT_EQ(read_file("DOOR.SYS"), "new upper");
    EXPECT_EQ(read_file("door.sys"), "new lower");

    fs::remove("DOOR.SYS");  // gone while the door ran: made anew, the variant untouched
    EXPECT_EQ(replace("DOOR.SYS", "again"), 1);
    EXPECT_EQ(read_file("DOOR.SYS"), "again");
    EXPECT_EQ(read_file("door.sys"), "new lower");
    EXPECT_EQ(names("."), (std::set<std::string>{"DOOR.SYS", "door.sys"}));

    write_file("EXITINFO.BBS", "0123456789");
    write_file("exitinfo.bbs", "abcdefghij");
    // A rewrite goes over the start of the file: XY takes the place of 01, and 23456789 stays.
    EXPECT_EQ(rewrite("EXITINFO.BBS", "XY"), 1);
    EXPECT_EQ(read_file("EXITINFO.BBS"), "XY23456789");
    EXPECT_EQ(read_file("exitinfo.bbs"), "abcdefghij");
    fs::remove("EXITINFO.BBS");
    EXPECT_EQ(rewrite("EXITINFO.BBS", "XY"), -1);  // never made, nor the variant taken
    EXPECT_EQ(read_file("exitinfo.bbs"), "abcdefghij");
}

// Unlike a replace, this lookup ignores case: it returns 1 and gives the spelling found on disk,
// with forward slashes, or returns 0.
TEST_F(replace_test, file_name_finds_the_variant_on_disk)
{
    write_file("Door.Sys", "x");
    char found[64];
    EXPECT_EQ(plat_file_name("sub\\..\\DOOR.SYS", found, sizeof found), 0);  // no such directory
    EXPECT_EQ(plat_file_name(".\\DOOR.SYS", found, sizeof found), 1);
    EXPECT_STREQ(found, "./Door.Sys");
    // "./Door.Sys" has ten characters and needs an eleventh byte for its NUL, so a buffer of ten
    // is one short.
    EXPECT_EQ(plat_file_name(".\\DOOR.SYS", found, 10), 0);  // does not fit
    EXPECT_EQ(plat_file_name("CHAIN.TXT", found, sizeof found), 0);
}

struct link_case {
    const char *name;
    const char *link;  // what DOOR.SYS points to (relative to the drop directory)
    bool replaced;     // the target gets the new contents
};

// A link is followed to its target, which is replaced beside itself; the
// link stays as the sysop made it. A link to nothing or in a circle, or to
// something that is no regular file, is left alone.
TEST_F(replace_test, links_are_followed_to_their_targets)
{
    const link_case cases[] = {
        {"absolute", nullptr, true},
        {"relative", "../elsewhere/DOOR.SYS", true},
        {"chain", "../elsewhere/second", true},
        {"dangling", "../elsewhere/missing", false},
        {"loop", "loop", false},
        {"to a directory", "../elsewhere", false},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both directories are built anew for each row, so that no link or file of the row before
        // takes part.
        fs::remove_all("drop");
        fs::remove_all("elsewhere");
        fs::create_directory("drop");
        fs::create_directory("elsewhere");
        write_file("elsewhere/DOOR.SYS", "old");
        // With the common umask of 022 a new file would get 0644, so finding 0640 at the end shows
        // that the target's permissions were carried over.
        chmod("elsewhere/DOOR.SYS", 0640);
        // A relative link is resolved from the directory that holds it: the chain runs from
        // drop/DOOR.SYS to elsewhere/second and on to elsewhere/DOOR.SYS, not back into drop.
        fs::create_symlink("DOOR.SYS", "elsewhere/second");
        fs::create_symlink("DOOR.SYS", "drop/loop");
        std::string link = c.link ? c.link : dir + "/elsewhere/DOOR.SYS";
        // The circle is DOOR.SYS to loop and back to DOOR.SYS. The loop made above is removed
        // first, since create_symlink throws when the name exists. In the other rows loop is a
        // bystander that keeps the expected names the same.
        if (std::string(c.name) == "loop") {
            fs::remove("drop/loop");
            fs::create_symlink("loop", "drop/DOOR.SYS");
            fs::create_symlink("DOOR.SYS", "drop/loop");
        } else {
            fs::create_symlink(link, "drop/DOOR.SYS");
        }
        for (const char *how : {"replace", "rewrite"}) {
            SCOPED_TRACE(how);
            // Back to the old text before each way, or the rewrite could pass on what the replace
            // left.
            write_file("elsewhere/DOOR.SYS", "old");
            int r = std::string(how) == "replace" ? replace("drop\\DOOR.SYS", "new") : rewrite("drop\\DOOR.SYS", "new");
            EXPECT_EQ(r, c.replaced ? 1 : -1);
            EXPECT_TRUE(is_link("drop/DOOR.SYS"));
            EXPECT_EQ(fs::read_symlink("drop/DOOR.SYS").string(), std::string(c.name) == "loop" ? "loop" : link);
            EXPECT_EQ(read_file("elsewhere/DOOR.SYS"), c.replaced ? "new" : "old");
            struct stat st;
            ASSERT_EQ(stat("elsewhere/DOOR.SYS", &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
            // Both directories are checked, because a temporary file could be left beside the link
            // or beside its target.
            std::set<std::string> drop = names("drop"), elsewhere = names("elsewhere");
            EXPECT_EQ(drop, (std::set<std::string>{"DOOR.SYS", "loop"}));
            EXPECT_EQ(elsewhere, (std::set<std::string>{"DOOR.SYS", "second"}));
        }
    }
}

TEST_F(replace_test, nothing_to_replace_is_refused_before_writing)
{
    fs::create_directory("DOOR.SYS");
    mkfifo("CHAIN.TXT", 0644);
    EXPECT_EQ(plat_replace_begin("DOOR.SYS"), nullptr);
    EXPECT_EQ(plat_replace_begin("CHAIN.TXT"), nullptr);
    EXPECT_EQ(plat_rewrite_begin("DOOR.SYS"), nullptr);
    EXPECT_EQ(plat_rewrite_begin("CHAIN.TXT"), nullptr);  // and does not wait for a reader
    // This name does not exist. A replace would make it, but a rewrite needs a file to go over.
    EXPECT_EQ(plat_rewrite_begin("EXITINFO.BBS"), nullptr);
    EXPECT_EQ(names("."), (std::set<std::string>{"DOOR.SYS", "CHAIN.TXT"}));
}

TEST_F(replace_test, rewrite_goes_over_the_first_bytes_and_grows_a_short_file)
{
    write_file("long", std::string(700, 'o'));
    write_file("short", std::string(460, 'o'));
    // Over 700 bytes, a record of 644 leaves the last 56 as they were; over 460, it makes the file
    // 184 bytes longer.
    const std::string record(644, 'n');
    EXPECT_EQ(rewrite("long", record), 1);
    EXPECT_EQ(rewrite("short", record), 1);
    EXPECT_EQ(read_file("long"), record + std::string(56, 'o'));
    EXPECT_EQ(read_file("short"), record);
}

TEST_F(replace_test, contents_too_big_leave_the_old_file)
{
    write_file("DOOR.SYS", "old");
    // Begin still gives a stream here, so the result is 0 and not -1: that the text is too long
    // comes out at commit.
    EXPECT_EQ(replace("DOOR.SYS", std::string(70000, 'x')), 0);
    EXPECT_EQ(read_file("DOOR.SYS"), "old");
    EXPECT_EQ(names("."), std::set<std::string>{"DOOR.SYS"});
    EXPECT_EQ(replace("DOOR.SYS", std::string(65536, 'x')), 1);  // exactly the room
    EXPECT_EQ(read_file("DOOR.SYS").size(), 65536u);
}

// A pid that was just given back: its process has ended and been reaped.
pid_t dead_pid(void)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Until it is reaped, an ended child keeps its pid and would still look alive to a check by
    // pid.
    waitpid(pid, nullptr, 0);
    return pid;
}

// Builds a name such as .DOOR.SYS.vn-1234.Ab12Cd by hand; a case can pass other characters for the
// last part to spoil the form.
std::string temp_name(const std::string &name, long pid, const char *random = "Ab12Cd")
{
    return "." + name + ".vn-" + std::to_string(pid) + "." + random;
}

TEST_F(replace_test, stale_temporary_files_of_gone_doors_are_removed)
{
    pid_t dead = dead_pid();
    pid_t live = fork();
    if (live == 0) {
        // Does nothing but hold its pid until the kill below.
        pause();
        _exit(0);
    }
    fs::create_directory("drop");
    fs::create_directory("drop/sub");
    write_file("target", "keep");
    const std::string gone = temp_name("DOOR.SYS", dead), mine = temp_name("chain.txt", getpid());
    struct kept {
        std::string name;
        const char *why;
    };
    // The rows with the dead pid would be removed if their form were right, so it is the form that
    // keeps them. 99999999999 does not fit a 32-bit pid and must not be cut down to some other
    // number.
    const kept keep[] = {
        {temp_name("DOOR.SYS", live), "its door lives"},
        {temp_name("DOOR.SYS", 1), "a process of another user, or init"},
        {temp_name("DOOR.SYS", dead, "Ab12C"), "not six random characters"},
        {temp_name("DOOR.SYS", dead, "Ab-2Cd"), "not six random characters"},
        {"..vn-" + std::to_string(dead) + ".Ab12Cd", "no name"},
        {"DOOR.SYS.vn-" + std::to_string(dead) + ".Ab12Cd", "no leading dot"},
        {".DOOR.SYS." + std::to_string(dead) + ".Ab12Cd", "no mark"},
        {".DOOR.SYS.Ab12Cd", "no pid"},
        {".DOOR.SYS.vn-.Ab12Cd", "no pid"},
        {".DOOR.SYS.vn-99999999999.Ab12Cd", "no pid there can be"},
    };
    write_file("drop/" + gone, "stale");
    write_file("drop/" + mine, "stale");
    for (const kept &k : keep)
        write_file("drop/" + k.name, k.why);
    // Here the name and the pid are right but the kind is not: a directory and a symbolic link
    // stay, and so does the link's target.
    fs::create_directory("drop/" + temp_name("SFDOORS.DAT", dead));
    fs::create_symlink(dir + "/target", "drop/" + temp_name("DOOR.SYS", dead, "Zz99Zz"));
    write_file("drop/sub/" + gone, "another directory's");

    // Has to run while the live child still holds its pid; were it killed and reaped first, its
    // file would count as stale too.
    plat_replace_remove_stale(".\\drop");
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);

    std::set<std::string> left = names("drop");
    EXPECT_EQ(left.count(gone), 0u);
    EXPECT_EQ(left.count(mine), 0u) << "our pid: a door that died before this one was started";
    for (const kept &k : keep)
        EXPECT_EQ(left.count(k.name), 1u) << k.name << ": " << k.why;
    EXPECT_TRUE(fs::is_directory("drop/" + temp_name("SFDOORS.DAT", dead)));
    EXPECT_TRUE(is_link("drop/" + temp_name("DOOR.SYS", dead, "Zz99Zz")));
    EXPECT_EQ(read_file("target"), "keep");
    EXPECT_EQ(read_file("drop/sub/" + gone), "another directory's");
}

// The temporary file a replace makes is of the kind start-up removes once
// its door is gone, and lasts only while the replace does.
TEST_F(replace_test, the_temporary_carries_its_door)
{
    fs::create_directory("drop");
    write_file("drop/DOOR.SYS", "old");
    // Watching starts before the fork, so the creation cannot be missed. A rename into place is
    // reported as a move, not as IN_CREATE, so it adds no name. IN_NONBLOCK ends the read loop
    // once the queue is empty, where it would otherwise wait.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, "drop", IN_CREATE), 0);
    pid_t pid = fork();
    // The child does the replace, so the pid expected in the name is the child's and not the
    // test's own.
    if (pid == 0)
        _exit(replace("drop/DOOR.SYS", "new") == 1 ? 0 : 1);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> made;
    // Aligned because the bytes are read as inotify_event. Events differ in length: each is a
    // header and len bytes of padded name, and the loop steps by both.
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(watch, buf, sizeof buf)) > 0)
        for (char *p = buf; p < buf + n; p += sizeof(struct inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
            made.push_back(reinterpret_cast<inotify_event *>(p)->name);
    close(watch);
    ASSERT_EQ(made.size(), 1u);
    std::string prefix = ".DOOR.SYS.vn-" + std::to_string(pid) + ".";
    EXPECT_EQ(made[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(made[0].size(), prefix.size() + 6);
    EXPECT_EQ(read_file("drop/DOOR.SYS"), "new");
    EXPECT_EQ(names("drop"), std::set<std::string>{"DOOR.SYS"});
}

// A file with other links is written where it is, so that every name of
// it sees the new contents: longer or shorter, the same inode and mode.
TEST_F(replace_test, a_file_with_other_links_is_written_in_place)
{
    struct Case {
        std::string old_text, new_text;
    } cases[] = {
        {"old contents, longer than the new", "new"},
        {"old", "new contents, longer than the old"},
        {"same", "same"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.new_text);
        unlink("DOOR.SYS");
        unlink("other");
        write_file("DOOR.SYS", c.old_text);
        ASSERT_EQ(chmod("DOOR.SYS", 0640), 0);
        ASSERT_EQ(link("DOOR.SYS", "other"), 0);
        struct stat before, after;
        ASSERT_EQ(stat("DOOR.SYS", &before), 0);
        EXPECT_EQ(replace("DOOR.SYS", c.new_text), 1);
        EXPECT_EQ(read_file("DOOR.SYS"), c.new_text);
        EXPECT_EQ(read_file("other"), c.new_text);
        ASSERT_EQ(stat("DOOR.SYS", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(names("."), (std::set<std::string>{"DOOR.SYS", "other"}));
    }
}

// A write in place that fails midway puts the old bytes back, and the
// old length.
TEST_F(replace_test, a_failed_write_in_place_puts_the_old_file_back)
{
    write_file("DOOR.SYS", "old");
    ASSERT_EQ(link("DOOR.SYS", "other"), 0);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(replace("DOOR.SYS", std::string(100, 'n')) == 0 ? 0 : 1);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("DOOR.SYS"), "old");
    EXPECT_EQ(read_file("other"), "old");
}

// A directory the door may not write, holding a file it may: the file is
// written in place, keeping its inode, mode and owner; a file it may not
// write either stays as it was. Run as an unprivileged user, as root
// writes any directory.
TEST_F(replace_test, a_directory_the_door_may_not_write_gets_the_file_written_in_place)
{
    const uid_t nobody = 65534;
    bool as_root = geteuid() == 0;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir("ro", 0755), 0);
    write_file("ro/DOOR.SYS", "old contents of the drop file");
    write_file("ro/CHAIN.TXT", "old chain");
    ASSERT_EQ(chmod("ro/DOOR.SYS", 0666), 0);
    ASSERT_EQ(chmod("ro/CHAIN.TXT", 0644), 0);
    if (!as_root) {
        ASSERT_EQ(chmod("ro", 0555), 0);
        ASSERT_EQ(chmod("ro/CHAIN.TXT", 0444), 0);
    }
    struct stat before;
    ASSERT_EQ(stat("ro/DOOR.SYS", &before), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (as_root && (setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(77);
        if (access("ro", W_OK) == 0)
            _exit(78);
        int door = replace("ro/DOOR.SYS", "new");
        int chain = replace("ro/CHAIN.TXT", "new chain");
        _exit(door == 1 && chain == 0 ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot become uid " << nobody << " to make the directory unwritable";
    if (WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "the directory stays writable for this user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("ro/DOOR.SYS"), "new");
    EXPECT_EQ(read_file("ro/CHAIN.TXT"), "old chain");
    struct stat after;
    ASSERT_EQ(stat("ro/DOOR.SYS", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(names("ro"), (std::set<std::string>{"CHAIN.TXT", "DOOR.SYS"}));
    chmod("ro", 0755);
}

// A disk that takes no more (here a file size limit): the write fails, the
// temporary goes, the old file stays.
TEST_F(replace_test, a_write_that_fails_leaves_the_old_file)
{
    write_file("DOOR.SYS", "old");
    write_file("EXITINFO.BBS", "0123456789");
    pid_t pid = fork();
    if (pid == 0) {
        // Left alone, SIGXFSZ would end the child at the limit; ignored, the write fails with an
        // error that the calls can report.
        signal(SIGXFSZ, SIG_IGN);
        // Lowering the hard limit cannot be undone without privilege, one more reason to do this
        // in a child.
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        int a = replace("DOOR.SYS", std::string(100, 'n'));
        // The first 16 of these 40 bytes fit under the limit, so the file may be partly
        // overwritten, and longer than its ten bytes, before the failure shows.
        int b = rewrite("EXITINFO.BBS", std::string(40, 'n'));
        _exit(a == 0 && b == 0 ? 0 : 1);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("DOOR.SYS"), "old");
    EXPECT_EQ(read_file("EXITINFO.BBS"), "0123456789");  // the bytes written so far taken back
    EXPECT_EQ(names("."), (std::set<std::string>{"DOOR.SYS", "EXITINFO.BBS"}));
}

}  // namespace
