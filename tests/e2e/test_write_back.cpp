// The write-back as a BBS meets it: the file that was read is the file
// written, and no other; a directory argument is used whole or not at all;
// links lead to the file the sysop meant; a line is a line; and neither a
// signal nor a kill during the write-back leaves a temporary file behind.
#include <sys/inotify.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <set>

#include "door_runner.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// Hidden names are listed too, which the tests rely on: the door's temporary files begin with a
// dot. The iterator itself leaves out . and .. entries.
std::set<std::string> names(const std::string &dir)
{
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// A binary caller record of `size` bytes (below 476: the short record):
// a caller at 38400 bps with an hour left.
std::string exitinfo_record(size_t size, const std::string &name)
{
    // The size must be at least 436, because byte 435 is set below; the bytes not set stay zero.
    std::string r(size, '\0');
    r[0] = 0x00;
    // The speed is stored low byte first: 00 96 is 0x9600, which is 38400.
    r[1] = static_cast<char>(0x96);
    r[435] = 60;
    // The name is a counted string: its length in byte 241 and its letters from 242 on. "Read Me"
    // is stored as 07 and seven letters.
    r[241] = static_cast<char>(name.size());
    r.replace(242, name.size(), name);
    return r;
}

struct run_result {
    int errorlevel = -1;
    std::string log;
    std::string err;
};

// A call whose caller presses a key at the prompt; `meanwhile` runs while
// the door waits for it.
template <typename F>
run_result call(const std::string &work, const std::string &drop, F meanwhile, std::vector<std::string> env = {})
{
    run_result r;
    door_options o = options(work, drop);
    o.env = env;
    o.env.push_back("VN_LOG=" + work + "/door.log");
    o.stderr_file = work + "/stderr.txt";
    // An old log is removed first, so that r.log cannot hold lines of an earlier call in the same
    // directory.
    unlink((work + "/door.log").c_str());
    door d = start_door(o);
    if (read_until_text(d.caller, "Continue...", 5000).find("Continue...") != std::string::npos) {
        // This is the moment between the door's reading of the drop file and its write-back.
        // Without the prompt neither this nor the key happens, and the test learns of it from the
        // errorlevel.
        meanwhile();
        send(d.caller, "x");
    }
    r.errorlevel = wait_door(d, 8000);
    close_door(d);
    r.log = read_file(work + "/door.log");
    r.err = read_file(work + "/stderr.txt");
    return r;
}

run_result call(const std::string &work, const std::string &drop)
{
    return call(work, drop, [] {});
}

std::string work_dir(void)
{
    std::string work = temp_dir();
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    return work;
}

// Tells a rewritten file from the one the test laid down by two marks: the first line has become
// 1, and the name, laid down in capitals, has come back as "Read Me" for "READ ME". The count is
// checked first, so that the indexes are in range.
bool rewritten_door_sys(const std::string &text, const std::string &name)
{
    std::vector<std::string> lines = crlf_split(text);
    return lines.size() == 29 && lines[0] == "1" && lines[9] == name;
}

}  // namespace

// Two case variants side by side: the one start-up read is the one written.
TEST(WriteBack, TheVariantReadIsTheVariantWritten)
{
    // `read` is the variant the door is expected to choose and rewrite; `other` must keep its
    // bytes.
    struct variant_case {
        const char *read, *other;
    };
    // Of equally new twins the exact name wins, otherwise the first in byte
    // order; both are stamped alike, as they are written a moment apart.
    const time_t now = time(nullptr);
    auto same_age = [&](const std::string &a, const std::string &b) {
        struct timespec t[2] = {{now - 60, 0}, {now - 60, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), t, 0), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, b.c_str(), t, 0), 0);
    };
    // Capitals sort before small letters in byte order, D being 0x44 and d 0x64, so Door.Sys and
    // DOOR.sys both come before door.sys. The twins need a file system that tells case apart.
    const variant_case cases[] = {{"DOOR.SYS", "door.sys"}, {"Door.Sys", "door.sys"}, {"DOOR.sys", "door.sys"}};
    for (const variant_case &c : cases) {
        SCOPED_TRACE(c.read);
        std::string work = work_dir(), drop = work + "/drop";
        mkdir(drop.c_str(), 0755);
        const std::string read = door_sys("COM1:", "38400", "READ ME"), other = door_sys("COM1:", "38400", "LEAVE ME");
        write_file(drop + "/" + c.read, read);
        write_file(drop + "/" + c.other, other);
        same_age(drop + "/" + c.read, drop + "/" + c.other);
        run_result r = call(work, drop);
        EXPECT_EQ(r.errorlevel, 10);
        EXPECT_TRUE(rewritten_door_sys(read_file(drop + "/" + c.read), "Read Me")) << read_file(drop + "/" + c.read);
        EXPECT_EQ(read_file(drop + "/" + c.other), other);
        // A third name would mean that the door wrote to the exact name DOOR.SYS instead of the
        // variant it had read, or left a temporary file.
        EXPECT_EQ(names(drop), (std::set<std::string>{c.read, c.other}));
    }
    const variant_case records[] = {{"EXITINFO.BBS", "exitinfo.bbs"}, {"ExitInfo.Bbs", "exitinfo.bbs"}};
    for (const variant_case &c : records) {
        SCOPED_TRACE(c.read);
        std::string work = work_dir(), drop = work + "/drop";
        mkdir(drop.c_str(), 0755);
        const std::string door = door_sys("COM1:", "38400", "JOHN DOE");
        const std::string other = exitinfo_record(460, "Leave Me");
        write_file(drop + "/DOOR.SYS", door);
        write_file(drop + "/" + c.read, exitinfo_record(460, "Read Me"));
        write_file(drop + "/" + c.other, other);
        same_age(drop + "/" + c.read, drop + "/" + c.other);
        run_result r = call(work, drop);
        EXPECT_EQ(r.errorlevel, 10);
        // A 460-byte file read as the 476-byte record grows to it.
        std::string written = read_file(drop + "/" + c.read);
        EXPECT_EQ(written.size(), 476u);
        EXPECT_EQ(written.substr(241, 8), "\x07Read Me");
        EXPECT_EQ(read_file(drop + "/" + c.other), other);
        // With a caller record in the directory, the record alone is written back; DOOR.SYS beside
        // it must keep every byte.
        EXPECT_EQ(read_file(drop + "/DOOR.SYS"), door);
    }
}

// Cut to 59 characters, node 10's directory would be node 1's.
TEST(WriteBack, DirectoryArgumentIsUsedWholeOrNotAtAll)
{
    std::string work = work_dir();
    // The filler makes node1's path exactly 59 characters: with a work path of 20 it is 32
    // letters, and 20 + 1 + 32 + 6 = 59. The work path may be at most 52 characters long; beyond
    // that the unsigned subtraction wraps round and the string cannot be made.
    std::string base = work + "/" + std::string(59 - work.size() - 1 - 6, 'd');
    std::string node1 = base + "/node1", node10 = base + "/node10";
    ASSERT_EQ(node1.size(), 59u);
    fs::create_directories(node1);
    fs::create_directories(node10);
    const std::string one = door_sys("COM1:", "38400", "NODE ONE"), ten = door_sys("COM1:", "38400", "NODE TEN");
    write_file(node1 + "/DOOR.SYS", one);
    write_file(node10 + "/DOOR.SYS", ten);

    // Two lengths over the limit: 60 characters, just one too many, and 261, which also names a
    // directory that does not exist. Both must be refused in the same way.
    for (const std::string &arg : {node10, node10 + "/" + std::string(200, 'x')}) {
        SCOPED_TRACE(arg.size());
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        // Started by hand and not through call(), since the door refuses the argument before any
        // prompt and its standard output is what is checked.
        pid_t pid = fork();
        if (pid == 0) {
            chdir(work.c_str());
            setenv("VN_LOG", (work + "/door.log").c_str(), 1);
            dup2(out[1], 1);
            int err = open((work + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            execl(VN_QUOTES_BIN, "quotes", arg.c_str(), (char *)nullptr);
            _exit(127);
        }
        // The parent has to close its copy of the writing end, or the pipe would not report its
        // end when the door exits.
        close(out[1]);
        std::string text = read_all(out[0], 5000);
        close(out[0]);
        int status;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(text, "Critical Error [Silvermoth]: Door information path too long.\n\n");
        EXPECT_EQ(read_file(work + "/stderr.txt"), "Critical Error [Silvermoth]: Door information path too long.\n");
        std::string log = read_file(work + "/door.log");
        EXPECT_NE(log.find("path too long. (info_path holds " + node10.substr(0, 20)), std::string::npos) << log;
        EXPECT_NE(log.find("more than 59 characters"), std::string::npos) << log;
        EXPECT_NE(log.find("exit: errorlevel 0, nothing written back"), std::string::npos) << log;
        unlink((work + "/door.log").c_str());
    }
    // A path cut to 59 characters would have opened node 1's file, so this one matters as much as
    // node 10's own.
    EXPECT_EQ(read_file(node1 + "/DOOR.SYS"), one);
    EXPECT_EQ(read_file(node10 + "/DOOR.SYS"), ten);

    // 59 characters fit: node 1's own door runs on node 1's file.
    run_result r = call(work, node1);
    EXPECT_EQ(r.errorlevel, 10);
    EXPECT_TRUE(rewritten_door_sys(read_file(node1 + "/DOOR.SYS"), "Node One"));
    EXPECT_EQ(read_file(node10 + "/DOOR.SYS"), ten);
}

// A drop file that is a link: its target is written, beside itself, and
// the link stays the sysop's. A link that leads nowhere by the exit is
// left as it is, and the log says why.
TEST(WriteBack, LinksLeadToTheirTargets)
{
    // An empty `at_exit` leaves the link good, and the write-back must succeed. Otherwise it names
    // the damage done while the door waits, and `logged` is the system's error text expected for
    // it.
    struct link_case {
        const char *name;
        bool relative;
        const char *at_exit;  // what is done to the link while the door runs
        const char *logged;
    };
    const link_case cases[] = {
        {"absolute link to another directory", false, "", ""},
        {"relative link", true, "", ""},
        {"dangling by the exit", true, "remove target", "No such file or directory"},
        {"a loop by the exit", true, "loop", "Too many levels of symbolic links"},
    };
    for (const char *file : {"DOOR.SYS", "EXITINFO.BBS"}) {
        for (const link_case &c : cases) {
            SCOPED_TRACE(std::string(file) + ", " + c.name);
            std::string work = work_dir(), drop = work + "/drop", elsewhere = work + "/elsewhere";
            mkdir(drop.c_str(), 0755);
            mkdir(elsewhere.c_str(), 0755);
            bool exitinfo = std::string(file) == "EXITINFO.BBS";
            const std::string old_door = door_sys("COM1:", "38400", "JOHN DOE");
            const std::string old_target = exitinfo ? exitinfo_record(460, "Linked") : old_door;
            write_file(elsewhere + "/" + file, old_target);
            // A mode that a new file would not get under the usual umask, so finding it again
            // after the write-back shows that it was carried over from the old file.
            chmod((elsewhere + "/" + file).c_str(), 0640);
            if (exitinfo)
                write_file(drop + "/DOOR.SYS", old_door);
            // A relative link counts from the directory it lies in. From drop, ../elsewhere is the
            // right place; taken from the door's working directory it would lead outside the work
            // directory.
            std::string link = c.relative ? std::string("../elsewhere/") + file : elsewhere + "/" + file;
            std::string link_path = drop + "/" + file;
            ASSERT_EQ(symlink(link.c_str(), link_path.c_str()), 0);
            std::string at_exit = c.at_exit;
            run_result r = call(work, drop, [&] {
                if (at_exit == "remove target") {
                    unlink((elsewhere + "/" + file).c_str());
                } else if (at_exit == "loop") {
                    // The drop file now points to loop and loop points back to it, so following
                    // either one does not end. The old target in elsewhere is not touched.
                    unlink(link_path.c_str());
                    symlink("loop", link_path.c_str());
                    symlink(file, (drop + "/loop").c_str());
                }
            });
            EXPECT_EQ(r.errorlevel, 10);
            struct stat st;
            // lstat looks at the link itself; stat would follow it and fail on the dangling link
            // and on the loop.
            ASSERT_EQ(lstat(link_path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
            std::set<std::string> expect_drop = {file};
            if (exitinfo)
                expect_drop.insert("DOOR.SYS");
            if (at_exit == "loop")
                expect_drop.insert("loop");
            EXPECT_EQ(names(drop), expect_drop) << "no temporary file, nothing made";
            if (at_exit.empty()) {
                // The text of the link is compared, not only where it leads, so a relative link
                // may not come back as an absolute one.
                EXPECT_EQ(fs::read_symlink(link_path).string(), link);
                std::string now = read_file(elsewhere + "/" + file);
                if (exitinfo) {
                    EXPECT_EQ(now.size(), 476u);
                } else {
                    EXPECT_TRUE(rewritten_door_sys(now, "John Doe")) << now;
                }
                EXPECT_EQ(names(elsewhere), std::set<std::string>{file});
                ASSERT_EQ(stat((elsewhere + "/" + file).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0640u);
            } else {
                // After "remove target" the directory must stay empty: the door may not make the
                // missing file anew through the link. In the loop case the old target is still
                // there, as only the link was changed.
                EXPECT_EQ(names(elsewhere), at_exit == "loop" ? std::set<std::string>{file} : std::set<std::string>{});
                EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
                EXPECT_NE(r.log.find(exitinfo ? "EXITINFO.BBS could not be opened for writing back"
                                              : "write-back of door.sys failed before writing"),
                          std::string::npos)
                    << r.log;
            }
            if (exitinfo) {
                // This holds for the failed cases too: a record that cannot be written does not
                // make the door write DOOR.SYS instead.
                EXPECT_EQ(read_file(drop + "/DOOR.SYS"), old_door);
            }
        }
    }
}

// FOSSIL_COM1 naming something that is no line: the door has no driver,
// says so, and leaves the thing alone.
TEST(Line, APathThatIsNoLineIsNoDriver)
{
    struct no_line_case {
        std::string path;
        const char *logged;
    };
    std::string work = work_dir();
    write_file(work + "/keys.txt", "xyz");
    mkdir((work + "/dir").c_str(), 0755);
    const no_line_case cases[] = {
        {work + "/keys.txt", "is a regular file, not a line"},
        {work + "/dir", "is a directory, not a line"},
        {"/dev/null", "is a character device that is no terminal, not a line"},
        {"/dev/zero", "is a character device that is no terminal, not a line"},
    };
    for (const no_line_case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string content = door_sys("COM1:", "38400", "JOHN DOE");
        write_file(work + "/DOOR.SYS", content);
        door_options o = options(work, work, false);
        o.env = {"FOSSIL_COM1=" + c.path, "VN_LOG=" + work + "/door.log"};
        o.stderr_file = work + "/stderr.txt";
        unlink((work + "/door.log").c_str());
        door d = start_door(o);
        // The door gives up by itself before any prompt, so no key is sent; standard error has
        // only the general message, and the log names the path and the reason.
        EXPECT_EQ(wait_door(d, 5000), 0);
        close_door(d);
        EXPECT_EQ(read_file(work + "/stderr.txt"), "Critical Error [Silvermoth]: Fossil driver not installed.\n");
        std::string log = read_file(work + "/door.log");
        EXPECT_NE(log.find("line COM1: " + c.path + " " + c.logged), std::string::npos) << log;
        EXPECT_EQ(read_file(work + "/DOOR.SYS"), content);
    }
    // The file's bytes could pass for a caller's keys and the door's output could overwrite them;
    // neither may change the file.
    EXPECT_EQ(read_file(work + "/keys.txt"), "xyz");

    // A terminal by its path is a line.
    int master, slave;
    char slave_name[128];
    // The test plays the caller on the master side while the door opens the slave by its name. The
    // test's own slave descriptor stays open meanwhile, because on Linux reading a master whose
    // slave is closed everywhere fails.
    ASSERT_EQ(openpty(&master, &slave, slave_name, nullptr, nullptr), 0);
    write_file(work + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN DOE"));
    door_options o = options(work, work, false);
    o.env = {std::string("FOSSIL_COM1=") + slave_name};
    door d = start_door(o);
    EXPECT_NE(read_until_text(master, "Continue...").find("Continue..."), std::string::npos);
    send(master, "x");
    EXPECT_EQ(wait_door(d), 10);
    close_door(d);
    close(slave);
    close(master);
}

namespace {

// Watches a directory for the door's temporary file to be made.
struct temp_watch {
    int fd = -1;
    explicit temp_watch(const std::string &dir)
    {
        // Close-on-exec keeps the descriptor out of programs started while the watch is open.
        fd = inotify_init1(IN_CLOEXEC);
        EXPECT_GE(fd, 0);
        // IN_CREATE reports a file being made, not one renamed into place. Events from before this
        // call are not delivered, so the watch must stand before the key that starts the
        // write-back is sent.
        EXPECT_GE(inotify_add_watch(fd, dir.c_str(), IN_CREATE), 0);
    }
    ~temp_watch() { close(fd); }

    // True once a file whose name begins with `prefix` is made.
    bool made(const std::string &prefix, int timeout_ms)
    {
        alignas(struct inotify_event) char buf[4096];
        struct pollfd p = {fd, POLLIN, 0};
        // The timeout applies to each wait, not to the whole: an event with another name starts it
        // afresh.
        while (poll(&p, 1, timeout_ms) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            for (char *at = buf; n > 0 && at < buf + n;) {
                auto *e = reinterpret_cast<inotify_event *>(at);
                // An event without a name has a len of 0. The name is padded with null bytes, so
                // the string made from it stops at the first one.
                if (e->len && std::string(e->name).compare(0, prefix.size(), prefix) == 0)
                    return true;
                // Records vary in length, each being the fixed head and `len` bytes of name, and
                // one read can return several.
                at += sizeof(struct inotify_event) + e->len;
            }
        }
        return false;
    }
};

// Runs before main, and the doors inherit the limit across fork and exec. SIGQUIT and SIGABRT
// would otherwise be able to leave core files behind.
[[maybe_unused]] bool no_core_dumps = [] {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    return true;
}();

}  // namespace

// A signal the moment the temporary file is made: the door dies of it, or
// has already finished; either way DOOR.SYS is whole and nothing is left.
TEST(WriteBack, SignalDuringTheWriteBackLeavesNoTemporary)
{
    std::string work = work_dir(), drop = work + "/drop";
    mkdir(drop.c_str(), 0755);
    const std::string old_content = door_sys("COM1:", "38400", "JOHN DOE");
    int killed = 0, runs = 0;
    for (int sig : {SIGINT, SIGQUIT, SIGABRT}) {
        // The signal meets the write-back at a slightly different point each time, hence 8 rounds
        // for each of 3 signals, 24 doors in all.
        for (int round = 0; round < 8; round++, runs++) {
            SCOPED_TRACE(std::to_string(sig) + "/" + std::to_string(round));
            write_file(drop + "/DOOR.SYS", old_content);
            door d = start_door(options(work, drop));
            ASSERT_NE(read_until_text(d.caller, "Continue...").find("Continue..."), std::string::npos);
            temp_watch watch(drop);
            send(d.caller, "x");
            bool made = watch.made(".DOOR.SYS.", 5000);
            kill(d.pid, sig);
            EXPECT_TRUE(made);
            int rc = wait_door(d);
            killed += rc == 128 + sig;
            // Both ends are right: 10 when the door finished before the signal reached it, 128 +
            // sig when it died of it, such as 130 for SIGINT. How often each happens depends on
            // timing, so `killed` is printed and not tested.
            EXPECT_TRUE(rc == 10 || rc == 128 + sig) << rc;
            close_door(d);
            EXPECT_EQ(names(drop), std::set<std::string>{"DOOR.SYS"});
            std::string now = read_file(drop + "/DOOR.SYS");
            EXPECT_TRUE(now == old_content || rewritten_door_sys(now, "John Doe")) << now.size() << " bytes";
        }
    }
    RecordProperty("killed_in_the_write_back", killed);
    std::cout << killed << " of " << runs << " doors died of the signal during their write-back\n";
}

// A kill cannot be caught: what it leaves, the next door on the directory
// removes, and only that.
TEST(WriteBack, TheNextDoorRemovesWhatAKillLeft)
{
    std::string work = work_dir(), drop = work + "/drop";
    mkdir(drop.c_str(), 0755);
    const std::string old_content = door_sys("COM1:", "38400", "JOHN DOE");
    int left_behind = 0;
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        write_file(drop + "/DOOR.SYS", old_content);
        door d = start_door(options(work, drop));
        ASSERT_NE(read_until_text(d.caller, "Continue...").find("Continue..."), std::string::npos);
        temp_watch watch(drop);
        send(d.caller, "x");
        // The result is not checked, because the round counts either way; `left` below finds out
        // whether the kill came in time to leave something.
        watch.made(".DOOR.SYS.", 5000);
        kill(d.pid, SIGKILL);
        wait_door(d);
        close_door(d);
        bool left = names(drop).size() > 1;
        left_behind += left;
        std::string now = read_file(drop + "/DOOR.SYS");
        EXPECT_TRUE(now == old_content || rewritten_door_sys(now, "John Doe"));
        // The killed door may already have rewritten the file, so the next door gets the original
        // again.
        write_file(drop + "/DOOR.SYS", old_content);
        // A live door's temporary file on the same directory stays.
        std::string live = ".DOOR.SYS.vn-" + std::to_string(getpid()) + ".Ab12Cd";
        write_file(drop + "/" + live, "a live door's");
        run_result r = call(work, drop);
        EXPECT_EQ(r.errorlevel, 10);
        EXPECT_EQ(names(drop), (std::set<std::string>{"DOOR.SYS", live}));
        EXPECT_TRUE(rewritten_door_sys(read_file(drop + "/DOOR.SYS"), "John Doe"));
        // Only a round in which the kill left a file gives the next door something to remove and
        // to log.
        if (left) {
            EXPECT_NE(r.log.find("which is gone"), std::string::npos) << r.log;
        }
        // Left in place, this file would make the next round count two names and take every kill
        // for one that left something.
        unlink((drop + "/" + live).c_str());
    }
    std::cout << left_behind << " of 10 kills left a temporary file\n";
}
