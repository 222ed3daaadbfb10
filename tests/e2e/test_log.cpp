// VN_LOG as the sysop reads it: what start-up found, what the exit did,
// and why a run ended early or wrote nothing back.
#include <pwd.h>

#include "door_runner.h"

using namespace e2e;

namespace {

struct logged_run {
    int errorlevel = -1;
    std::string log;
    std::string err;
};

// One call with a caller who presses a key at the prompt.
const std::string original = door_sys("COM1:", "38400", "JOHN DOE");

// A drop directory the door may not write, DOOR.SYS in it of `mode`, and a
// log made beforehand that anybody may append to (root writes anywhere,
// so the door runs as nobody then).
std::string read_only_drop(const std::string &work, mode_t mode)
{
    std::string drop = work + "/drop";
    mkdir(drop.c_str(), 0755);
    write_file(drop + "/DOOR.SYS", original);
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    write_file(work + "/door.log", "");
    chmod(work.c_str(), 0755);
    chmod((work + "/door.log").c_str(), 0666);
    chmod((drop + "/DOOR.SYS").c_str(), mode);
    chmod(drop.c_str(), 0555);
    return drop;
}

logged_run call_and_key(const std::string &work, const std::string &drop, uid_t as = 0)
{
    logged_run r;
    door_options o = options(work, drop);
    o.env = {"VN_LOG=" + work + "/door.log"};
    o.stderr_file = work + "/stderr.txt";
    o.run_as = as;
    r.errorlevel = call_with_key(o);
    r.log = read_file(work + "/door.log");
    r.err = read_file(work + "/stderr.txt");
    return r;
}

}  // namespace

// A write-back that fails is said on standard error with the errno, with
// VN_LOG or without it (nothing else would say it); the errorlevel stays
// the call's. Root writes anywhere, so the door runs as nobody then.
TEST(Log, AFailedWriteBackIsSaidOnStandardErrorWithItsErrno)
{
    struct passwd *nobody = getpwnam("nobody");
    if (geteuid() == 0 && !nobody)
        GTEST_SKIP() << "running as root with no user nobody to drop to";
    for (bool logged : {false, true}) {
        SCOPED_TRACE(logged ? "with VN_LOG" : "without VN_LOG");
        std::string work = temp_dir();
        // Neither replaced (the directory) nor rewritten in place (the file).
        std::string drop = read_only_drop(work, 0444);
        door_options o = options(work, drop);
        if (logged)
            o.env = {"VN_LOG=" + work + "/door.log"};
        o.stderr_file = work + "/stderr.txt";
        o.run_as = geteuid() == 0 ? nobody->pw_uid : 0;
        door d = start_door(o);
        if (read_until_text(d.caller, "Continue...", 4000).find("Continue...") != std::string::npos)
            send(d.caller, "x");
        EXPECT_EQ(wait_door(d, 8000), 10);
        close_door(d);
        chmod(drop.c_str(), 0755);
        EXPECT_EQ(read_file(drop + "/DOOR.SYS"), original);
        std::string err = read_file(work + "/stderr.txt");
        const std::string said = "write-back of door.sys failed (" + drop + "/DOOR.SYS): Permission denied (errno " +
                                 std::to_string(EACCES) + "); the old one stays\n";
        EXPECT_NE(err.find(said), std::string::npos) << err;
        std::string log = read_file(work + "/door.log");
        if (logged)
            EXPECT_NE(log.find(said), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
    }
}

TEST(Log, MissingDropFileNamesTheDirectory)
{
    std::string work = temp_dir();
    std::string drop = work + "/node7";
    mkdir(drop.c_str(), 0755);
    logged_run r = call_and_key(work, drop);
    EXPECT_EQ(r.errorlevel, 0);
    EXPECT_NE(r.log.find("Door information file missing"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(drop), std::string::npos) << r.log;
    EXPECT_NE(r.err.find("Critical Error [Silvermoth]: Door information file missing."), std::string::npos) << r.err;
}

TEST(Log, NormalCallTellsDropFileLineAndErrorlevel)
{
    std::string work = temp_dir();
    write_file(work + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN DOE"));
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    logged_run r = call_and_key(work, work);
    EXPECT_EQ(r.errorlevel, 10);
    EXPECT_NE(r.log.find("DOOR.SYS read"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("line COM1"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("door.sys written back"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("exit: errorlevel 10"), std::string::npos) << r.log;
    // Whole lines, each with its time and the door's pid.
    EXPECT_EQ(r.log.back(), '\n');
    EXPECT_NE(r.log.find(" ["), std::string::npos);
}

// The exit goes on, the BBS's file stays as it was, and the log says why.
TEST(Log, WriteBackIntoReadOnlyDirectory)
{
    struct passwd *nobody = getpwnam("nobody");
    if (geteuid() == 0 && !nobody)
        GTEST_SKIP() << "running as root with no user nobody to drop to";
    std::string work = temp_dir();
    std::string drop = read_only_drop(work, 0644);
    logged_run r = call_and_key(work, drop, geteuid() == 0 ? nobody->pw_uid : 0);
    chmod(drop.c_str(), 0755);
    EXPECT_EQ(r.errorlevel, 10);
    EXPECT_EQ(read_file(drop + "/DOOR.SYS"), original);
    EXPECT_NE(r.log.find("write-back of door.sys failed"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Permission denied"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("exit: errorlevel 10"), std::string::npos) << r.log;
}
