// Files as the kit sees them: DOS-form paths, names without regard to case,
// DOS stamps, and replacing a drop file whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Each test works by relative names inside a directory from temp_dir() that is made the current
// one. names() is compared with exact sets, so that directory has to start empty.
struct files_test : ::testing::Test {
    std::string dir;
    std::string old_cwd;

    void SetUp() override
    {
        dir = temp_dir();
        // The current directory belongs to the whole process, so the old one is noted before the
        // move and would otherwise be lost to later tests.
        old_cwd = fs::current_path().string();
        fs::current_path(dir);
    }

    // Runs after a failed ASSERT too, so a test may move elsewhere, as the ones with plat_chdir
    // and "/" do, without going back itself.
    void TearDown() override { fs::current_path(old_cwd); }

    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next call looks at it. An existing file is truncated.
    static void put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

    // Opens the exact name without the kit's lookup, so it also proves which spelling is on disk.
    // A missing file reads as an empty string.
    static std::string get(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // What plat_open finds for `path`, by the contents of the file it opens.
    static std::string opened(const char *path)
    {
        FILE *fp = plat_open(path, "rb");
        if (!fp)
            return "(none)";
        char buf[256];
        // Reads at most 256 bytes, enough because the lookup tests put only a short text in each
        // file.
        size_t n = fread(buf, 1, sizeof buf, fp);
        fclose(fp);
        return std::string(buf, n);
    }

    // A set, because a directory is listed in no fixed order. Every entry counts, so comparing the
    // whole set also catches a temporary left behind under whatever name.
    std::set<std::string> names(const std::string &where = ".") const
    {
        std::set<std::string> out;
        for (const auto &e : fs::directory_iterator(where))
            out.insert(e.path().filename().string());
        return out;
    }
};

// Each file in `present` is written with its own name as its contents, so `found` is both the text
// read and the name of the twin that was opened.
struct lookup_case {
    std::vector<std::string> present;
    const char *asked;
    const char *found;
};

// Sets a file's modification time to `ago` seconds before one fixed moment.
void stamp(const std::string &name, time_t ago)
{
    // Read once: with a fresh clock reading in each call, two files stamped 60 could land a second
    // apart and no longer tie.
    static const time_t now = time(nullptr);
    // Access time first, then modification time. The nanoseconds are zero so that equal `ago`
    // values give exactly equal stamps.
    struct timespec t[2] = {{now - ago, 0}, {now - ago, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), t, 0), 0);
}

TEST_F(files_test, names_match_without_regard_to_case)
{
    // In byte order a capital sorts before its small letter ('O' is 0x4F, 'o' is 0x6F), so
    // DOOR.sys comes before Door.Sys, and that before door.sys.
    const lookup_case cases[] = {
        {{"door.sys"}, "DOOR.SYS", "door.sys"},
        {{"DOOR.SYS", "door.sys"}, "door.sys", "door.sys"},  // an exact match wins
        {{"DOOR.SYS", "door.sys"}, "DOOR.SYS", "DOOR.SYS"},
        {{"Door.Sys", "door.sys", "DOOR.sys"}, "DOOR.SYS", "DOOR.sys"},  // first in byte order
        {{"Door.Sys", "door.sys"}, "DOOR.SYS", "Door.Sys"},
        {{"door.sys.bak", "xdoor.sys"}, "DOOR.SYS", "(none)"},
        {{"chain.txt"}, "DOOR.SYS", "(none)"},
    };
    for (const lookup_case &c : cases) {
        // Twins left over from the case before would join the match, so each case starts from an
        // empty directory.
        for (const auto &e : fs::directory_iterator("."))
            fs::remove_all(e.path());
        for (const std::string &name : c.present)
            put(name, name);
        // Equally new, so the tie's order is what is looked at.
        for (const std::string &name : c.present)
            stamp(name, 60);
        EXPECT_EQ(opened(c.asked), c.found) << c.asked;
    }
    // Not equally new: the newest twin, the exact name or not.
    for (const auto &e : fs::directory_iterator("."))
        fs::remove_all(e.path());
    put("DOOR.SYS", "DOOR.SYS");
    put("door.sys", "door.sys");
    stamp("DOOR.SYS", 600);
    stamp("door.sys", 0);
    EXPECT_EQ(opened("DOOR.SYS"), "door.sys");
    // The same two files with their ages swapped: the answer must swap too, which a rule by name
    // alone would not give.
    stamp("DOOR.SYS", 0);
    stamp("door.sys", 600);
    EXPECT_EQ(opened("door.sys"), "DOOR.SYS");
}

TEST_F(files_test, dos_paths_map_to_posix)
{
    fs::create_directory("dir");
    put("door.sys", "here");
    put("dir/door.sys", "in dir");
    struct path_case {
        std::string asked;
        const char *found;
    };
    // Two files share the name door.sys and differ in contents, so a path that lost its directory
    // part would read "here" where "in dir" is expected.
    const path_case cases[] = {
        {".\\DOOR.SYS", "here"},
        {"DOOR.SYS", "here"},
        {"dir\\DOOR.SYS", "in dir"},
        {"dir/DOOR.SYS", "in dir"},
        {"dir/\\DOOR.SYS", "in dir"},  // a directory given with its final slash
        {".\\dir\\door.sys", "in dir"},
        {dir + "/dir\\DOOR.SYS", "in dir"},
        {dir + "\\dir\\DOOR.SYS", "in dir"},
        {"nodir\\DOOR.SYS", "(none)"},
        {"", "(none)"},
    };
    for (const path_case &c : cases) {
        EXPECT_EQ(opened(c.asked.c_str()), c.found) << c.asked;
        uint16_t date, time;
        // The stamp must succeed for exactly the paths that open. `found` is made a std::string so
        // that the text is compared, not two pointers.
        EXPECT_EQ(plat_file_stamp(c.asked.c_str(), &date, &time), std::string(c.found) != "(none)") << c.asked;
    }
}

TEST_F(files_test, stamp_is_packed_as_dos_packs_it)
{
    struct stamp_case {
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    // The first row worked out: 43 << 9 is 22016, 7 << 5 is 224, and with day 15 the date is
    // 22255. 13 << 11 is 26624, 45 << 5 is 1440, and 38 / 2 is 19, so the time is 28083. Second 39
    // also halves to 19.
    const stamp_case cases[] = {
        // ((year - 1980) << 9 | month << 5 | day, hour << 11 | minute << 5 | second / 2)
        {2023, 7, 15, 13, 45, 38, 22255, 28083},
        {2023, 7, 15, 13, 45, 39, 22255, 28083},  // two-second resolution
        {1999, 12, 31, 23, 59, 58, 10143, 49021},
        {1980, 1, 1, 0, 0, 0, 33, 0},
    };
    put("DROP.TXT", "x");
    for (const stamp_case &c : cases) {
        struct tm t = {};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        // Lets mktime find out whether summer time held on that date. A fixed 0 would put the July
        // rows an hour off in a zone that has it.
        t.tm_isdst = -1;
        // mktime takes the fields as local time, so the expected values are local clock time and
        // the rows hold in whatever zone the test runs. The access time is left alone.
        struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&t), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, "DROP.TXT", times, 0), 0);
        uint16_t date = 0, time = 0;
        ASSERT_EQ(plat_file_stamp("drop.txt", &date, &time), 1);
        EXPECT_EQ(date, c.date) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(time, c.time) << c.hour << ":" << c.minute << ":" << c.second;
    }
}

// What counts is what a link leads to: one to an ordinary file has a stamp, a dangling one has
// none, and neither has a directory.
TEST_F(files_test, stamp_only_for_ordinary_files)
{
    fs::create_directory("DOOR.SYS");
    put("real.txt", "x");
    fs::create_symlink("real.txt", "link.txt");
    fs::create_symlink("missing.txt", "dangling.txt");
    uint16_t date, time;
    EXPECT_EQ(plat_file_stamp("DOOR.SYS", &date, &time), 0);
    EXPECT_EQ(plat_file_stamp("LINK.TXT", &date, &time), 1);
    EXPECT_EQ(plat_file_stamp("DANGLING.TXT", &date, &time), 0);
    EXPECT_EQ(plat_file_stamp("NONE.TXT", &date, &time), 0);
}

TEST_F(files_test, open_to_create_takes_the_existing_variant_or_the_name_given)
{
    put("exitinfo.bbs", "0123456789");
    // "r+b" needs an existing file and writes from its start, so "ab" takes the place of "01" and
    // the other eight bytes stay.
    FILE *fp = plat_open("EXITINFO.BBS", "r+b");
    ASSERT_NE(fp, nullptr);
    fputs("ab", fp);
    fclose(fp);
    EXPECT_EQ(get("exitinfo.bbs"), "ab23456789");  // in place, not truncated

    // No variant of this name exists, so the file is made with the capitals as given.
    fp = plat_open("NEW.TXT", "wb");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(names(), (std::set<std::string>{"exitinfo.bbs", "NEW.TXT"}));
    EXPECT_EQ(plat_open("OTHER.TXT", "rb"), nullptr);
}

TEST_F(files_test, replace_renames_over_the_variant_that_was_read)
{
    put("Door.Sys", "old");
    // A mode that a new file does not usually get (0644 under umask 022), so the check at the end
    // shows that the old file's mode was carried over.
    chmod("Door.Sys", 0640);
    char found[256];
    ASSERT_EQ(plat_file_name(".\\DOOR.SYS", found, sizeof found), 1);
    EXPECT_STREQ(found, "./Door.Sys");
    FILE *fp = plat_replace_begin(found);
    ASSERT_NE(fp, nullptr);
    fputs("new", fp);
    EXPECT_EQ(get("Door.Sys"), "old");  // nothing changes before the commit
    EXPECT_EQ(plat_replace_commit(fp), 1);
    EXPECT_EQ(names(), std::set<std::string>{"Door.Sys"});  // no second file, no temporary
    EXPECT_EQ(get("Door.Sys"), "new");
    struct stat st;
    ASSERT_EQ(stat("Door.Sys", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(files_test, replace_creates_a_missing_file_under_the_name_given)
{
    fs::create_directory("dir");
    // The backslash must be taken as a separator; otherwise the file would appear in the current
    // directory with "dir\" as part of its name.
    FILE *fp = plat_replace_begin("dir\\CHAIN.TXT");
    ASSERT_NE(fp, nullptr);
    fputs("made", fp);
    ASSERT_EQ(plat_replace_commit(fp), 1);
    EXPECT_EQ(names("dir"), std::set<std::string>{"CHAIN.TXT"});
    EXPECT_EQ(get("dir/CHAIN.TXT"), "made");
}

TEST_F(files_test, abort_leaves_the_old_file)
{
    put("door.sys", "old");
    FILE *fp = plat_replace_begin("DOOR.SYS");
    ASSERT_NE(fp, nullptr);
    fputs("half", fp);
    // Abort, like a commit that is accepted, ends the use of the stream, so no fclose follows it
    // here.
    plat_replace_abort(fp);
    EXPECT_EQ(names(), std::set<std::string>{"door.sys"});
    EXPECT_EQ(get("door.sys"), "old");
}

TEST_F(files_test, one_replace_at_a_time)
{
    FILE *fp = plat_replace_begin("A.TXT");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(plat_replace_begin("B.TXT"), nullptr);
    FILE *stranger = tmpfile();
    // A stream that plat_replace_begin did not give is refused and stays the caller's to close.
    // Neither this nor the refused second begin disturbs the first replace, which still commits.
    EXPECT_EQ(plat_replace_commit(stranger), 0);
    fclose(stranger);
    EXPECT_EQ(plat_replace_commit(fp), 1);
    EXPECT_EQ(names(), std::set<std::string>{"A.TXT"});
}

TEST_F(files_test, replace_that_cannot_be_made_leaves_the_old_file)
{
    // Root writes anywhere, so unwritable places are made of other things.
    put("blocker", "a file where a directory should be");
    // 250 characters still fit the usual 255-byte limit for a name, so the file itself can be
    // made, but little is left for a suffix.
    const std::string long_name(250, 'd');  // its temporary name would be too long
    put(long_name, "old");
    EXPECT_EQ(plat_replace_begin("blocker\\DOOR.SYS"), nullptr);
    EXPECT_EQ(plat_replace_begin("nodir\\DOOR.SYS"), nullptr);
    EXPECT_EQ(plat_replace_begin(long_name.c_str()), nullptr);
    EXPECT_EQ(get(long_name), "old");
    EXPECT_EQ(names(), (std::set<std::string>{"blocker", long_name}));
}

TEST_F(files_test, failed_commit_removes_the_temporary)
{
    put("DOOR.SYS", "old");
    FILE *fp = plat_replace_begin("DOOR.SYS");
    ASSERT_NE(fp, nullptr);
    fputs("new", fp);
    // A rename of a file over a directory fails.
    fs::remove("DOOR.SYS");
    fs::create_directory("DOOR.SYS");
    // Something inside the directory, so that the last check can tell that the failed commit left
    // it untouched.
    put("DOOR.SYS/keep", "inside");
    EXPECT_EQ(plat_replace_commit(fp), 0);
    EXPECT_EQ(names(), std::set<std::string>{"DOOR.SYS"});
    EXPECT_EQ(get("DOOR.SYS/keep"), "inside");
}

TEST_F(files_test, a_kill_leaves_the_old_or_the_new_file_whole)
{
    const std::string a(60000, 'A'), b(60000, 'B');  // a replace holds up to 64 KiB
    put("DOOR.SYS", a);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int i = 0;; i++) {
            FILE *fp = plat_replace_begin("door.sys");
            // _exit keeps the child out of the parent's test run and exit handlers. It also makes
            // the WIFSIGNALED check fail, so a child that could not replace anything does not pass
            // for a killed one.
            if (!fp)
                _exit(1);
            // The file starts as all A, so round 0 writes B and each later round changes the
            // contents again.
            const std::string &text = i % 2 ? a : b;
            fwrite(text.data(), 1, text.size(), fp);
            plat_replace_commit(fp);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGKILL);
    int status;
    // Once the child is reaped nothing writes any more, so the read that follows sees a settled
    // file.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string left = get("DOOR.SYS");
    // A mix of both texts or a short file equals neither. Only the size is printed, not 60000
    // letters. A temporary may be left by the kill, so names() is not checked.
    EXPECT_TRUE(left == a || left == b) << left.size();
}

TEST_F(files_test, current_directory_in_dos_form)
{
    fs::create_directories("dir/sub");
    plat_chdir("dir\\sub");
    char cwd[4096];
    ASSERT_EQ(plat_getcwd(cwd, sizeof cwd), 1);
    // The system reports the directory with symbolic links resolved, and `dir` may lead through
    // one, so the expected side is made canonical too.
    EXPECT_EQ(fs::path(cwd), fs::canonical(dir + "/dir/sub"));
    // A move to a missing directory must leave the current one as it was.
    plat_chdir("nowhere");
    ASSERT_EQ(plat_getcwd(cwd, sizeof cwd), 1);
    EXPECT_EQ(fs::path(cwd), fs::canonical(dir + "/dir/sub"));
    EXPECT_EQ(plat_getcwd(cwd, 2), 0);  // too small
}

// What the log shows: the path the machine opens, whole, with no "./"
// steps in front and no doubled slash where the kit joined a directory
// that ended in one; nothing looked up, so a missing file shows too.
TEST_F(files_test, shown_paths_are_the_machines)
{
    std::string cwd = fs::current_path().string();
    struct shown_case {
        std::string asked, shown;
    };
    // A ".." is kept rather than worked out, since dropping it with the name before it would be
    // wrong across a symbolic link. A final slash on an absolute path stays too.
    const shown_case cases[] = {
        {".\\", cwd},
        {"", cwd},
        {".", cwd},
        {"DOOR.SYS", cwd + "/DOOR.SYS"},
        {".\\DOOR.SYS", cwd + "/DOOR.SYS"},
        {".\\.\\node1\\DOOR.SYS", cwd + "/node1/DOOR.SYS"},
        {"node1/\\DOOR.SYS", cwd + "/node1/DOOR.SYS"},
        {".//node1", cwd + "/node1"},
        {"../node1\\DOOR.SYS", cwd + "/../node1/DOOR.SYS"},
        {"/bbs/node1\\DOOR.SYS", "/bbs/node1/DOOR.SYS"},
        {"/bbs//node1/", "/bbs/node1/"},
    };
    char out[4096];
    for (const shown_case &c : cases) {
        plat_shown_path(c.asked.c_str(), out, sizeof out);
        EXPECT_EQ(out, c.shown) << c.asked;
    }
    // Too small a buffer cuts the path instead of failing: 8 bytes hold seven characters and the
    // ending zero.
    plat_shown_path("/bbs/node1\\DOOR.SYS", out, 8);
    EXPECT_STREQ(out, "/bbs/no");
    // In the root directory, a relative path gets one slash before it.
    fs::current_path("/");
    // Here the current directory is itself "/", so joining with a further slash, as in the cases
    // above, would show "//DOOR.SYS".
    for (const shown_case &c : {shown_case{"DOOR.SYS", "/DOOR.SYS"}, shown_case{".\\", "/"}}) {
        plat_shown_path(c.asked.c_str(), out, sizeof out);
        EXPECT_EQ(out, c.shown) << c.asked;
    }
}

}  // namespace
