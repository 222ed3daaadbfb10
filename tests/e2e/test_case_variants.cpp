// Names that differ only in case in one drop directory: the door reads the
// newest of them and writes back to that one, never to a stale twin.
#include <sys/stat.h>

#include "door_runner.h"

using namespace e2e;

namespace {

// Both ages count from one moment, so that equal ages are equal stamps.
void set_age(const std::string &path, time_t seconds_ago)
{
    static const time_t now = time(nullptr);
    struct timespec times[2] = {{now - seconds_ago, 0}, {now - seconds_ago, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(CaseVariants, NewestTwinIsReadAndWrittenBack)
{
    struct Case {
        const char *name;
        time_t upper_age, lower_age;  // seconds
        const char *read;             // the one read and written back
    } cases[] = {
        {"door.sys newer", 600, 0, "door.sys"},
        {"DOOR.SYS newer", 0, 600, "DOOR.SYS"},
        {"equally new: the name the kit asks for", 60, 60, "DOOR.SYS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string work = temp_dir();
        const std::string upper = door_sys("COM1:", "38400", "OLD UPPER", "90");
        const std::string lower = door_sys("COM1:", "38400", "NEW LOWER", "30");
        write_file(work + "/DOOR.SYS", upper);
        write_file(work + "/door.sys", lower);
        set_age(work + "/DOOR.SYS", c.upper_age);
        set_age(work + "/door.sys", c.lower_age);
        write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
        door_options o = options(work, work);
        o.env = {"VN_LOG=" + work + "/door.log"};
        EXPECT_EQ(call_with_key(o), 10);
        std::string log = read_file(work + "/door.log");
        EXPECT_NE(log.find(std::string("/") + c.read + " read"), std::string::npos) << log;
        bool upper_read = std::string(c.read) == "DOOR.SYS";
        std::string stale = read_file(work + (upper_read ? "/door.sys" : "/DOOR.SYS"));
        std::string fresh = read_file(work + "/" + c.read);
        EXPECT_EQ(stale, upper_read ? lower : upper) << "the twin not read was written";
        EXPECT_NE(fresh, upper_read ? upper : lower) << "the one read was not written back";
        // The minutes written back tell which one was read.
        std::vector<std::string> lines = crlf_split(fresh);
        ASSERT_GT(lines.size(), 18u);
        EXPECT_EQ(lines[18], upper_read ? "90" : "30") << fresh;
    }
}
