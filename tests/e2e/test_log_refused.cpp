// A VN_LOG the door must not or cannot write: a link someone planted, a
// file of another user, something that is no file. The call goes on as
// ever, the file stays as it was, and standard error says once why.
#include <sys/stat.h>

#include "door_runner.h"

using namespace e2e;

namespace {

// The errorlevel stays -1 until the door has run, so a call that never got that far cannot pass
// for the expected 10.
struct refused_run {
    int errorlevel = -1;
    std::string err;
};

// `work` is the drop-file directory as well, so DOOR.SYS and QUOTES.TXT must lie there before the
// call. Standard error goes to a file, read back once call_with_key has returned.
refused_run call_with_log(const std::string &work, const std::string &log)
{
    refused_run r;
    door_options o = options(work, work);
    o.env = {"VN_LOG=" + log};
    o.stderr_file = work + "/stderr.txt";
    r.errorlevel = call_with_key(o);
    r.err = read_file(work + "/stderr.txt");
    return r;
}

// Steps on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace

TEST(LogRefused, WhatIsNoLogOfTheDoors)
{
    const std::string before = "the sysop's own lines\n";
    struct Case {
        const char *name;
        // Runs after the work directory is filled and before the door starts, and puts the
        // obstacle in place there.
        std::function<std::string(const std::string &work)> make;  // returns the VN_LOG to name
        const char *why;
        std::string untouched;  // a file that must keep `before`; empty: none
    };
    std::vector<Case> cases = {
        {"a link to a file of the door's user",
         [&](const std::string &w) {
             write_file(w + "/secret", before);
             EXPECT_EQ(symlink((w + "/secret").c_str(), (w + "/door.log").c_str()), 0);
             return w + "/door.log";
         },
         "symbolic link", "secret"},
        {"a dangling link, which O_CREAT would have followed",
         [&](const std::string &w) {
             // Nothing named `made` exists in the work directory, so an open that followed the
             // link with O_CREAT would leave that file behind. The check at the end of the loop
             // looks for it.
             EXPECT_EQ(symlink((w + "/made").c_str(), (w + "/door.log").c_str()), 0);
             return w + "/door.log";
         },
         "symbolic link", ""},
        {"a directory", [&](const std::string &w) { return w; }, "cannot be opened", ""},
        {"a FIFO nobody reads",
         [&](const std::string &w) {
             // With no reader, opening a FIFO for writing either blocks or, with O_NONBLOCK,
             // fails. The call must still end with its usual errorlevel.
             EXPECT_EQ(mkfifo((w + "/door.log").c_str(), 0600), 0);
             return w + "/door.log";
         },
         "cannot be opened", ""},
        {"a device", [&](const std::string &) { return std::string("/dev/full"); }, "not a regular file", ""},
    };
    // Giving a file to another user takes root, so this case joins the table only when the tests
    // run as root.
    if (geteuid() == 0)
        cases.push_back({"a file of another user",
                         [&](const std::string &w) {
                             write_file(w + "/door.log", before);
                             EXPECT_EQ(chown((w + "/door.log").c_str(), 65534, 65534), 0);
                             return w + "/door.log";
                         },
                         "another user", "door.log"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string work = temp_dir();
        write_file(work + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN DOE"));
        write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
        refused_run r = call_with_log(work, c.make(work));
        EXPECT_EQ(r.errorlevel, 10);
        // Exactly one notice is wanted: none would leave the sysop guessing, and a second would
        // mean that each log line complains anew.
        EXPECT_EQ(count_of(r.err, "is not used"), 1u) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // `untouched` is relative to the work directory, which differs for each case.
        if (!c.untouched.empty()) {
            EXPECT_EQ(read_file(work + "/" + c.untouched), before);
        }
        EXPECT_FALSE(file_exists(work + "/made")) << "a dangling link was followed";
    }
}

// A log of the door's own user is used, and nothing is said about it.
TEST(LogRefused, OwnRegularFileIsUsedQuietly)
{
    std::string work = temp_dir();
    write_file(work + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN DOE"));
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    write_file(work + "/door.log", "earlier\n");
    refused_run r = call_with_log(work, work + "/door.log");
    EXPECT_EQ(r.errorlevel, 10);
    EXPECT_EQ(r.err.find("VN_LOG"), std::string::npos) << r.err;
    std::string log = read_file(work + "/door.log");
    // rfind from position 0 can match at the very start alone, so this asks whether the old line
    // still leads the file.
    EXPECT_EQ(log.rfind("earlier\n", 0), 0u) << "appended, not replaced";
    EXPECT_NE(log.find("exit: errorlevel 10"), std::string::npos) << log;
}
