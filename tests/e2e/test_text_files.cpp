// HEADER.TXT and QUOTES.TXT that are not there: the caller sees what an
// empty file shows and the call ends as ever, while the sysop is told on
// standard error and in VN_LOG which file it was and where it was looked for.
#include <climits>
#include <cstdlib>

#include "door_runner.h"

using namespace e2e;

namespace {

// How one of the two files is in the door's directory.
enum class text_file { missing, empty, lower_case_empty, directory, one_quote };

void lay_down(const std::string &dir, const char *name, text_file how)
{
    std::string lower = name;
    for (char &ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    switch (how) {
    case text_file::missing: break;
    case text_file::empty: write_file(dir + "/" + name, ""); break;
    case text_file::lower_case_empty: write_file(dir + "/" + lower, ""); break;
    case text_file::directory: mkdir((dir + "/" + name).c_str(), 0755); break;
    case text_file::one_quote: write_file(dir + "/" + name, "\r\nA stitch in time\r\n"); break;
    }
}

// What an empty file is in its place: the caller must see the same.
text_file as_empty(text_file how)
{
    return how == text_file::one_quote ? how : text_file::empty;
}

struct call_seen {
    int errorlevel = -1;
    std::string caller, err, log;
    std::string work;  // the door's directory as the machine names it
};

call_seen call_with(text_file header, text_file quotes)
{
    call_seen s;
    prepared_call c = prepare_call("", "", true, false);
    unlink((c.work + "/HEADER.TXT").c_str());
    unlink((c.work + "/QUOTES.TXT").c_str());
    lay_down(c.work, "HEADER.TXT", header);
    lay_down(c.work, "QUOTES.TXT", quotes);
    char real[PATH_MAX];
    s.work = realpath(c.work.c_str(), real) ? real : c.work;
    door_options o = options(c.work, c.drop);
    o.env = {"VN_LOG=" + c.work + "/door.log"};
    o.stderr_file = c.work + "/stderr.txt";
    door d = start_door(o);
    s.caller = read_until_text(d.caller, "Continue...");
    send(d.caller, "x");
    s.errorlevel = wait_door(d);
    // Once the door is gone, what it sent is all there and the line ends.
    close(d.door_end);
    d.door_end = -1;
    s.caller += read_all(d.caller);
    close_door(d);
    s.err = read_file(c.work + "/stderr.txt");
    s.log = read_file(c.work + "/door.log");
    return s;
}

}  // namespace

TEST(TextFiles, AMissingFileIsToldToTheSysopAlone)
{
    struct text_case {
        const char *what;
        text_file header, quotes;
        const char *header_told, *quotes_told;  // what the sysop is told of each, or null
    } cases[] = {
        {"both missing", text_file::missing, text_file::missing, "missing", "missing"},
        {"no header", text_file::missing, text_file::one_quote, "missing", nullptr},
        {"no quotes", text_file::empty, text_file::missing, nullptr, "missing"},
        {"both empty", text_file::empty, text_file::empty, nullptr, nullptr},
        {"names in lower case", text_file::lower_case_empty, text_file::lower_case_empty, nullptr, nullptr},
        {"a directory for a header", text_file::directory, text_file::empty, "could not be opened", nullptr},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.what);
        call_seen got = call_with(c.header, c.quotes);
        call_seen want = call_with(as_empty(c.header), as_empty(c.quotes));
        EXPECT_EQ(got.errorlevel, 10);
        EXPECT_EQ(want.errorlevel, 10);
        EXPECT_NE(got.caller.find("Press Any Key To Continue..."), std::string::npos) << got.caller;
        EXPECT_EQ(got.caller, want.caller) << "the caller sees an empty file";
        EXPECT_EQ(want.err, "");
        std::string err_left = got.err;
        for (const char *name : {"HEADER.TXT", "QUOTES.TXT"}) {
            const char *told = std::string(name) == "HEADER.TXT" ? c.header_told : c.quotes_told;
            if (!told) {
                EXPECT_EQ(got.err.find(name), std::string::npos) << got.err;
                EXPECT_EQ(got.log.find(name), std::string::npos) << got.log;
                continue;
            }
            // The door's directory as the machine knows it, and the file.
            std::string said = std::string(name) + " " + told + " (" +
                               (std::string(told) == "missing" ? "looked for " : "") + got.work + "/" + name;
            std::string line = "quotes: " + said;
            size_t at = err_left.find(line);
            ASSERT_NE(at, std::string::npos) << got.err;
            err_left.erase(at, err_left.find('\n', at) + 1 - at);
            EXPECT_NE(got.log.find("] " + said), std::string::npos) << got.log;
        }
        EXPECT_EQ(err_left, "") << "nothing else on standard error";
    }
}
