// The one-liner door's wall file on its own: what counts as a record, the
// tail that is read, and appends under the lock — whole or not at all,
// never lost between processes.
#include "test_files.h"
#include "wall.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds the expected bytes without wall_format, so the tests have something independent to hold
// it against. The date sits at 0 to 9, a blank at 10, the name padded to 35 at 11 to 45, a blank
// at 46, the text padded to 60 at 47 to 106 and the LF at 107: 108 bytes. The widths pad but do
// not cut, so a longer name or text would push everything after it to the right.
std::string record(const char *date, const char *name, const char *text)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%s %-35s %-60s\n", date, name, text);
    return buf;
}

// Its 108 bytes, LF included, also serve as the size of a record where files are measured or
// stepped through below.
const std::string alice = record("2026-12-01", "Alice", "Hello");

// Nothing is checked here, so bad dates and control bytes reach wall_format as given. A value too
// long for its field is cut by snprintf, which keeps the NUL.
wall_line line_of(const char *date, const char *name, const char *text)
{
    wall_line l{};
    snprintf(l.date, sizeof l.date, "%s", date);
    snprintf(l.name, sizeof l.name, "%s", name);
    snprintf(l.text, sizeof l.text, "%s", text);
    return l;
}

// wall_parse gets the length without the LF, so 107 for a good record. The string must hold at
// least its last byte, or the subtraction would wrap around.
int parses(const std::string &line_with_lf)
{
    wall_line out;
    return wall_parse(line_with_lf.data(), line_with_lf.size() - 1, &out);
}

// Works on a copy, so the shared alice stays whole for the other cases; the offset must lie inside
// the string.
std::string with(std::string s, size_t at, char c)
{
    s[at] = c;
    return s;
}

}  // namespace

TEST(WallRecord, WhatCountsAsARecord)
{
    // The offsets follow the layout of record(): 10 and 46 are the two separating blanks, 20 falls
    // in the name's padding, 60 in the text's padding and 106 is the text's last byte. So padding
    // is held to the same rules as the words before it.
    struct {
        const char *what;
        std::string line;
        int ok;
    } cases[] = {
        {"a record", alice, 1},
        {"full name and text", record("1999-01-31", std::string(35, 'N').c_str(), std::string(60, 'T').c_str()), 1},
        {"one byte short", alice.substr(0, 106) + "\n", 0},
        {"one byte long", alice.substr(0, 107) + " \n", 0},
        {"month 13", record("2026-13-01", "Alice", "Hello"), 0},
        {"day 00", record("2026-12-00", "Alice", "Hello"), 0},
        {"letters in the date", record("2026-1a-01", "Alice", "Hello"), 0},
        {"no blank after the date", with(alice, 10, 'x'), 0},
        {"no blank after the name", with(alice, 46, 'x'), 0},
        {"a tab", with(alice, 20, '\t'), 0},
        {"a NUL", with(alice, 60, '\0'), 0},
        {"DEL", with(alice, 60, '\x7f'), 0},
        {"code-page byte", with(alice, 60, '\xe9'), 0},
        {"a carriage return", with(alice, 106, '\r'), 0},
        {"blank name", record("2026-12-01", "", "Hello"), 0},
        {"blank text", record("2026-12-01", "Alice", ""), 0},
        {"name moved right", record("2026-12-01", " Alice", "Hello"), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parses(c.line), c.ok) << c.what;

    wall_line out;
    // The padding must not come back: the 35-byte name column yields the five letters of Alice.
    ASSERT_TRUE(wall_parse(alice.data(), 107, &out));
    EXPECT_STREQ(out.date, "2026-12-01");
    EXPECT_STREQ(out.name, "Alice");
    EXPECT_STREQ(out.text, "Hello");
}

TEST(WallRecord, FormatWritesOnlyWhatReadsBack)
{
    // Room for the record, its LF and the NUL that lets the test read the buffer as a string; the
    // returned length counts the LF but not the NUL.
    char buf[WALL_RECORD_LEN + 2];
    wall_line in = line_of("2026-12-24", "John Smith", "Hi @ all | ok");
    ASSERT_EQ(wall_format(&in, buf), WALL_RECORD_LEN + 1);
    EXPECT_EQ(std::string(buf), record("2026-12-24", "John Smith", "Hi @ all | ok"));
    wall_line back;
    ASSERT_TRUE(wall_parse(buf, WALL_RECORD_LEN, &back));
    EXPECT_STREQ(back.name, in.name);
    EXPECT_STREQ(back.text, in.text);

    // Where wall_clean replaces a bad byte, wall_format turns the whole line down with 0.
    struct {
        const char *what;
        wall_line line;
    } refused[] = {
        {"empty text", line_of("2026-12-24", "John", "")},
        {"empty name", line_of("2026-12-24", "", "Hi")},
        {"control byte", line_of("2026-12-24", "John", "Hi\x1b[2J")},
        {"bad date", line_of("2026-12-32", "John", "Hi")},
        {"short date", line_of("2026-1-2", "John", "Hi")},
    };
    for (auto &r : refused)
        EXPECT_EQ(wall_format(&r.line, buf), 0) << r.what;
    // Fields filled to the brim without their NUL are refused, not overrun.
    wall_line full = line_of("2026-12-24", "John", "Hi");
    memset(full.name, 'N', sizeof full.name);
    EXPECT_EQ(wall_format(&full, buf), 0);
    // Starts again from a good line, so the refusal can come from the text alone and not from the
    // name filled above.
    full = line_of("2026-12-24", "John", "Hi");
    memset(full.text, 'T', sizeof full.text);
    EXPECT_EQ(wall_format(&full, buf), 0);
}

TEST(WallRecord, CleanMakesAFieldOfAnything)
{
    // Each unfit byte becomes one question mark, so the length is kept. Blanks at the end go after
    // the cut to max: "ab   cdef" cut to 4 leaves "ab" and two blanks, which then come off.
    struct {
        const char *in;
        int max;
        const char *out;
    } cases[] = {
        {"  John Smith  ", 35, "John Smith"},
        {"J\x01hn\t\xe9", 35, "J?hn??"},
        {"abcdef", 3, "abc"},
        {"ab   cdef", 4, "ab"},
        {"     ", 35, ""},
        {"", 35, ""},
    };
    for (const auto &c : cases) {
        char out[64];
        wall_clean(out, c.max, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(WallRead, NewestTenOldestFirst)
{
    std::string dir = temp_dir();
    std::string path = dir + "/wall";
    wall_view v;
    EXPECT_EQ(wall_read(path.c_str(), &v), 1) << "no wall yet is an empty wall";
    EXPECT_EQ(v.count, 0);

    std::string content;
    for (int i = 1; i <= 14; i++) {
        char text[16];
        snprintf(text, sizeof text, "line %d", i);
        content += record("2026-12-01", "Alice", text);
        if (i % 3 == 0)
            content += "garbage\n";
    }
    write_file(path, content);
    ASSERT_EQ(wall_read(path.c_str(), &v), 1);
    ASSERT_EQ(v.count, 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(std::string(v.line[i].text), "line " + std::to_string(i + 5));
}

TEST(WallRead, TheTailStartsAtAWholeLine)
{
    // A record at the start, blank lines after it: the record is read only
    // while the tail reaches back to its first byte.
    struct {
        // At WALL_TAIL bytes the tail still begins at byte 0 and alice is whole. One byte more and
        // it begins inside her record, whose remainder must be dropped and not taken for a line.
        long size;
        int shown;
    } cases[] = {{WALL_TAIL - 1, 1}, {WALL_TAIL, 1}, {WALL_TAIL + 1, 0}, {WALL_TAIL + 50, 0}};
    std::string dir = temp_dir();
    for (const auto &c : cases) {
        std::string path = dir + "/wall" + std::to_string(c.size);
        write_file(path, alice + std::string(static_cast<size_t>(c.size) - alice.size(), '\n'));
        wall_view v;
        ASSERT_EQ(wall_read(path.c_str(), &v), 1);
        EXPECT_EQ(v.count, c.shown) << c.size;
    }
}

TEST(WallRead, WhatIsNoFileReadsAsNothingAndNeverBlocks)
{
    std::string dir = temp_dir();
    wall_view v;
    EXPECT_EQ(wall_read(dir.c_str(), &v), 0);
    EXPECT_EQ(v.count, 0);
    // Nobody opens the other end, so a plain blocking open for reading would hang the test here.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(wall_read(fifo.c_str(), &v), 0);
    wall_line l = line_of("2026-12-24", "John", "Hi");
    EXPECT_EQ(wall_append(fifo.c_str(), &l, 100, nullptr), WALL_FAILED);
    EXPECT_EQ(wall_append(dir.c_str(), &l, 100, nullptr), WALL_FAILED);
}

TEST(WallRead, RandomBytesNeverShowAnythingButRecords)
{
    std::string dir = temp_dir();
    std::string path = dir + "/wall";
    // A fixed seed gives the same 200 files on every run, so a failing round can be repeated.
    uint32_t x = 2026;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        // The lowest bits of such a generator repeat after a short cycle, so they are dropped.
        return x >> 8;
    };
    for (int round = 0; round < 200; round++) {
        std::string content;
        size_t len = next() % 200000;
        // Between 1 and 300: at 1 every byte is an LF, at 300 lines average far longer than a
        // record.
        int lf_every = 1 + static_cast<int>(next() % 300);
        for (size_t i = 0; i < len; i++)
            content += next() % lf_every == 0 ? '\n' : static_cast<char>(next());
        // The LF ends whatever random line came before, so alice stands as a line of her own at
        // the very end, and odd rounds must show at least one record.
        if (round % 2)
            content += "\n" + alice;
        write_file(path, content);
        wall_view v;
        ASSERT_EQ(wall_read(path.c_str(), &v), 1);
        ASSERT_LE(v.count, WALL_SHOWN);
        if (round % 2) {
            ASSERT_GE(v.count, 1) << round;
        }
        // wall_format refuses what would not read back, so it serves as the check that each line
        // shown has valid fields.
        for (int i = 0; i < v.count; i++) {
            char buf[WALL_RECORD_LEN + 2];
            EXPECT_EQ(wall_format(&v.line[i], buf), WALL_RECORD_LEN + 1) << round;
        }
    }
}

TEST(WallAppend, EndsAnUnendedLastLineFirst)
{
    std::string dir = temp_dir();
    // The joint is what wall_append must put between the old content and the new record: an LF
    // when the last line has none, otherwise nothing.
    struct {
        const char *what;
        std::string before;
        std::string joint;
    } cases[] = {
        {"no file", "", ""},
        {"empty file", "", ""},
        {"ended", alice, ""},
        {"unended", alice + "half a rec", "\n"},
    };
    wall_line l = line_of("2026-12-24", "John", "Hi");
    std::string rec = record("2026-12-24", "John", "Hi");
    int n = 0;
    for (const auto &c : cases) {
        // A path of its own for each case, or "no file" and "empty file" would not differ.
        std::string path = dir + "/wall" + std::to_string(n++);
        if (std::string(c.what) != "no file")
            write_file(path, c.before);
        ASSERT_EQ(wall_append(path.c_str(), &l, 100, nullptr), WALL_ADDED) << c.what;
        EXPECT_EQ(read_file(path), c.before + c.joint + rec) << c.what;
    }
}

namespace {

// A child that holds the whole file locked until told to let go.
struct lock_holder {
    pid_t pid = -1;
    int go[2] = {-1, -1};
    // The lock is taken in another process because fcntl locks belong to a process and do not
    // conflict within it. A length of 0 reaches to the end of the file, however far it grows. The
    // constructor returns once the child's byte says the lock is held, so a test can count on it
    // from the next line.
    explicit lock_holder(const std::string &path)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go), 0);
        pid = fork();
        if (pid == 0) {
            int fd = open(path.c_str(), O_RDWR);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0)
                _exit(1);
            char b = 1;
            if (write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) < 0)
                _exit(1);
            _exit(0);
        }
        char b;
        EXPECT_EQ(read(ready[0], &b, 1), 1);
        close(ready[0]);
        close(ready[1]);
    }
    // Must be called once, as the child waits for this byte. Its exit drops the lock, and waitpid
    // makes sure that has happened before the caller goes on. A nonzero status means the child
    // failed to take or hold the lock.
    void release()
    {
        char b = 1;
        EXPECT_EQ(write(go[1], &b, 1), 1);
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

// wall_append takes a plain function with no argument for the waiting caller, so the count has to
// live outside the test and be reset before use.
int waited_turns;
void count_turn(void)
{
    waited_turns++;
}

}  // namespace

TEST(WallAppend, WaitsForTheLockAndGivesUpWithoutWriting)
{
    std::string path = temp_dir() + "/wall";
    write_file(path, alice);
    wall_line l = line_of("2026-12-24", "John", "Hi");

    lock_holder other(path);
    waited_turns = 0;
    EXPECT_EQ(wall_append(path.c_str(), &l, 200, count_turn), WALL_BUSY);
    EXPECT_GT(waited_turns, 1) << "the door's kernel runs while it waits";
    EXPECT_EQ(read_file(path), alice);
    other.release();

    // The same call with the same limit now succeeds, so the lock alone was what stopped it.
    EXPECT_EQ(wall_append(path.c_str(), &l, 200, count_turn), WALL_ADDED);
    EXPECT_EQ(read_file(path), alice + record("2026-12-24", "John", "Hi"));
}

TEST(WallAppend, AWriteCutShortIsTakenBack)
{
    // The file may grow by less than a record (a quota, a full disk): the
    // part that went in is removed again.
    std::string path = temp_dir() + "/wall";
    struct {
        const char *what;
        std::string before;
        // Bytes the file may still grow by. With 50, a 108-byte record breaks off partway; with 1,
        // the LF that ends "unended" fits and the record does not, so that LF has to be taken back
        // as well.
        long room;
    } cases[] = {
        {"room for half a record", alice, 50},
        {"room for the joint alone", alice + "unended", 1},
        {"no room", alice, 0},
    };
    for (const auto &c : cases) {
        write_file(path, c.before);
        // The size limit is set in a child, so the test's own process can go on writing files.
        pid_t pid = fork();
        if (pid == 0) {
            // By default this signal would kill the child at the limit; ignored, the write comes
            // back short or fails, and wall_append gets to handle it.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {static_cast<rlim_t>(c.before.size() + c.room), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &lim);
            wall_line l = line_of("2026-12-24", "John", "Hi");
            // The result travels back as the exit status, which carries values from 0 to 255.
            _exit(wall_append(path.c_str(), &l, 100, nullptr));
        }
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), WALL_FAILED) << c.what;
        EXPECT_EQ(read_file(path), c.before) << c.what;
    }
}

TEST(WallAppend, ManyProcessesAtOnceLoseNoRecordAndMixNone)
{
    enum { WRITERS = 16, EACH = 40 };
    std::string path = temp_dir() + "/wall";
    write_file(path, alice);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < WRITERS; w++) {
        pid_t pid = fork();
        if (pid == 0) {
            // Each child must close its own copy of the write end, or the pipe would not reach its
            // end and the reads below would wait for good.
            close(start[1]);
            char b;
            // Nothing is ever written: the read returns 0 once the last write end is closed, which
            // is the starting signal.
            if (read(start[0], &b, 1) != 0)
                _exit(2);
            for (int i = 0; i < EACH; i++) {
                char name[32], text[32];
                snprintf(name, sizeof name, "Writer %d", w);
                snprintf(text, sizeof text, "record %d of writer %d", i, w);
                wall_line l = line_of("2026-12-24", name, text);
                // A long limit, since 16 writers compete for one lock and a busy answer would
                // count as a failure.
                if (wall_append(path.c_str(), &l, 20000, nullptr) != WALL_ADDED)
                    _exit(1);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(start[0]);
    close(start[1]);  // all go at once
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string content = read_file(path);
    // 1 + 16 * 40 = 641 records of 108 bytes, 69228 in all; a lost record or a stray byte already
    // shows here.
    ASSERT_EQ(content.size(), alice.size() * (1 + WRITERS * EACH));
    std::vector<int> next(WRITERS, 0);
    // Skips alice and steps by whole records; a mixed or shifted one fails the LF check or the
    // parse.
    for (size_t at = alice.size(); at < content.size(); at += alice.size()) {
        wall_line l;
        ASSERT_EQ(content[at + WALL_RECORD_LEN], '\n');
        ASSERT_TRUE(wall_parse(content.data() + at, WALL_RECORD_LEN, &l)) << content.substr(at, alice.size());
        int i, w;
        ASSERT_EQ(sscanf(l.text, "record %d of writer %d", &i, &w), 2);
        // Checked before w is used as an index.
        ASSERT_TRUE(w >= 0 && w < WRITERS);
        // Every writer counts up from 0, so a missing, doubled or swapped record breaks the
        // sequence, and ending at 40 shows that none is missing at the end.
        EXPECT_EQ(i, next[w]) << "each writer's records in its own order";
        next[w] = i + 1;
    }
    for (int w = 0; w < WRITERS; w++)
        EXPECT_EQ(next[w], EACH) << w;
}
