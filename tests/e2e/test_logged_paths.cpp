// The drop-file paths in VN_LOG are the ones the machine knows: slashes,
// and a directory given relative to the door's own put after it, however
// the BBS wrote the argument.
#include <climits>
#include <cstdlib>

#include "door_runner.h"

using namespace e2e;

namespace {

std::string real_path(const std::string &path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? real : path;
}

// The door run on `arg` in `work`, with a caller who presses a key at the
// prompt or with none; the log it wrote.
std::string logged_call(const std::string &work, const std::string &arg, bool caller, int *errorlevel)
{
    door_options o = options(work, arg, caller);
    o.env = {"VN_LOG=" + work + "/door.log"};
    *errorlevel = call_with_key(o);
    return read_file(work + "/door.log");
}

}  // namespace

// DOOR.SYS is read and written back, or EXITINFO.BBS read over it is the
// one written back.
TEST(LoggedPaths, DropFileReadAndWrittenBackWhereItIs)
{
    const char *absolute = nullptr;  // the drop-file directory's absolute path
    for (const char *arg : {absolute, "node1", "./node1/", "node1//"}) {
        for (bool exitinfo : {false, true}) {
            SCOPED_TRACE(std::string("argument ") + (arg ? arg : "absolute") + (exitinfo ? ", EXITINFO.BBS" : ""));
            prepared_call c = prepare_call("", "\r\nA stitch in time\r\n", true, exitinfo);
            int errorlevel;
            std::string log = logged_call(c.work, arg ? arg : c.drop, true, &errorlevel);
            EXPECT_EQ(errorlevel, 10);
            std::string dir = real_path(c.drop);
            EXPECT_NE(log.find("] drop file " + dir + "/DOOR.SYS read ("), std::string::npos) << log;
            std::string written = exitinfo ? "] EXITINFO.BBS written back to " + dir + "/EXITINFO.BBS\n"
                                           : "] drop file door.sys written back (" + dir + "/DOOR.SYS)\n";
            EXPECT_NE(log.find(written), std::string::npos) << log;
            EXPECT_EQ(log.find('\\'), std::string::npos) << log;
        }
    }
}

// Start-up failures name the directory or the file it found wanting.
TEST(LoggedPaths, StartUpFailuresNameTheRealPlace)
{
    struct failure_case {
        const char *arg;       // the door's argument in the work directory
        const char *dir;       // the drop-file directory made there, or null
        const char *door_sys;  // its DOOR.SYS, or null
        const char *logged;    // after the work directory's real path
    } cases[] = {
        {"node7", "node7", nullptr, "/node7)"},
        {"./node7", "node7", nullptr, "/node7)"},
        {"", nullptr, nullptr, ")"},  // no argument: the current directory
        {"node7", "node7", "COM1:\r\n38400\r\n", "/node7/DOOR.SYS)"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(std::string("argument \"") + c.arg + "\"" + (c.door_sys ? ", a short DOOR.SYS" : ""));
        std::string work = temp_dir();
        if (c.dir)
            mkdir((work + "/" + c.dir).c_str(), 0755);
        if (c.door_sys)
            write_file(work + "/" + c.dir + "/DOOR.SYS", c.door_sys);
        int errorlevel;
        std::string log = logged_call(work, c.arg, false, &errorlevel);
        EXPECT_EQ(errorlevel, 0);
        std::string where = c.door_sys ? "information file (" : "file missing. (looked in ";
        EXPECT_NE(log.find(where + real_path(work) + c.logged + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find('\\'), std::string::npos) << log;
    }
}
