// The door's socket for vn-attach against connections that do not play by
// the protocol (many that never say hello, a console that stops in the
// middle of a message) and against doors that do not answer (stopped with
// SIGSTOP): the sysop's listing is answered all the same and never waits
// long, and a node's name stays with its door while that door lives.
#include "attach_runner.h"

#include <algorithm>

using namespace e2e;

namespace {

struct call {
    std::string work, drop, run, log;
    door d;

    std::string socket(const std::string &name = "node1.sock") const { return run + "/" + name; }
    std::string own_socket() const { return socket("node1-" + std::to_string(d.pid) + ".sock"); }
};

// A door on node 1 with a caller at its prompt, its sockets in `work`/run.
call start_call(const std::string &work_dir = "", const std::string &name = "JOHN SMITH")
{
    call c;
    c.work = work_dir.empty() ? temp_dir() : work_dir;
    static int calls;
    c.drop = c.work + "/node" + std::to_string(++calls);
    c.run = c.work + "/run";
    c.log = c.drop + ".log";
    mkdir(c.drop.c_str(), 0755);
    write_door_texts(c.work, "Hello\r\n");
    write_file(c.drop + "/DOOR.SYS", door_sys_on_node("1", name));
    c.d = start_at_prompt(attachable(c.work, c.drop, c.run, c.log));
    return c;
}

// A connection that is never going to say anything: non-blocking, so a
// full queue at the door fails it at once (-1) instead of waiting.
int silent_connection(const std::string &path)
{
    return connect_socket(path, SOCK_NONBLOCK);
}

long ms_since(clock_type::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count());
}

// The listing and how long it took.
struct timed_listing {
    run_result r;
    long ms;
};

timed_listing list_timed(const std::string &run)
{
    auto t0 = clock_type::now();
    run_result r = run_attach(run);
    return {r, ms_since(t0)};
}

// The last column of node 1's row: yes, no, local (or "" with no row).
std::string attached_column(const std::string &listing)
{
    std::string row = listed_row(listing, "1");
    size_t space = row.find_last_of(' ');
    return space == std::string::npos ? "" : row.substr(space + 1);
}

// Generous for a slow machine under sanitizers; a listing that waits on a
// silent or stopped door for a second or more per door is well beyond it.
const long listing_bound_ms = 2000;

}  // namespace

TEST(AttachHostile, ListingsAreAnsweredThroughAFloodOfSilentConnections)
{
    call c = start_call();
    std::vector<int> silent;
    int refused = 0;
    // Listings between waves of connections that never say hello: each one
    // is answered, and soon.
    for (int wave = 0; wave < 10; wave++) {
        for (int i = 0; i < 12; i++) {
            int fd = silent_connection(c.socket());
            if (fd >= 0)
                silent.push_back(fd);
            else
                refused++;
        }
        timed_listing t = list_timed(c.run);
        EXPECT_EQ(t.r.status, 0) << "wave " << wave << ": " << t.r.err;
        std::string row = listed_row(t.r.out, "1");
        EXPECT_NE(row.find("John Smith"), std::string::npos) << "wave " << wave << ":\n" << t.r.out << t.r.err;
        EXPECT_LT(t.ms, listing_bound_ms) << "wave " << wave;
    }
    EXPECT_GE(silent.size() + refused, 120u);
    // A hello by hand after all of them (not vn-attach's own way) is
    // answered with the door's INFO too.
    int fd = silent_connection(c.socket());
    ASSERT_GE(fd, 0);
    send(fd, attach_hello(1, 0, 25, 80));
    std::string info = read_all(fd, 2000);
    close(fd);
    ASSERT_GE(info.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(info[0]), 0x81);
    EXPECT_NE(info.find("John Smith"), std::string::npos);
    // Each silent connection is closed by the door: pushed out by a newer
    // one, or at its deadline for a hello.
    for (int s : silent) {
        EXPECT_EQ(read_all(s, 5000), "");
        close(s);
    }
    EXPECT_NE(read_file(c.log).find("silent connections for newer ones"), std::string::npos);
    // The sysop attaches afterwards, and the door ends as it should.
    attacher a = start_attach(c.run, {"1"});
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Continue...")) << a.vt.raw;
    end_by_key(c.d);
    EXPECT_EQ(wait_attach(a), 10);
    close_attach(a);
}

TEST(AttachHostile, AConsoleThatStopsInTheMiddleOfAMessageIsClosedAndTheDoorGoesOn)
{
    call c = start_call();
    struct Case {
        const char *what;
        std::string part;
        // clang-format off
    } cases[] = {
        {"half a header", std::string("\x02\x00", 2)},
        {"a header and part of its keys", std::string("\x02\x00\x10\x00" "abc", 7)},
    };
    // clang-format on
    for (const Case &k : cases) {
        int fd = silent_connection(c.socket());
        ASSERT_GE(fd, 0) << k.what;
        send(fd, attach_hello(1, 1, 25, 80));
        std::string welcome = read_until_text(fd, "John Smith", 2000);
        ASSERT_NE(welcome.find("John Smith"), std::string::npos) << k.what;
        send(fd, k.part);
        // While the door waits for the rest, the sysop's listing is
        // answered and says the console is attached.
        timed_listing t = list_timed(c.run);
        EXPECT_EQ(attached_column(t.r.out), "yes") << t.r.out;
        EXPECT_LT(t.ms, listing_bound_ms);
        auto t0 = clock_type::now();
        read_all(fd, 8000);  // frames, then the close
        long waited = ms_since(t0);
        close(fd);
        EXPECT_GE(waited, 1000) << k.what;
        EXPECT_LT(waited, 7000) << k.what;
        EXPECT_EQ(waitpid(c.d.pid, nullptr, WNOHANG), 0) << k.what;
        EXPECT_EQ(attached_column(run_attach(c.run).out), "no") << k.what;
    }
    EXPECT_NE(read_file(c.log).find("a message not finished in time"), std::string::npos) << read_file(c.log);
    end_by_key(c.d);
}

TEST(AttachHostile, AStoppedDoorIsNotAnsweringAndKeepsItsNodeUntilItsProcessIsGone)
{
    call stopped = start_call();
    struct stat held;
    ASSERT_EQ(stat(stopped.socket().c_str(), &held), 0);
    ASSERT_EQ(kill(stopped.d.pid, SIGSTOP), 0);
    // Its queue full as well: connections nobody takes are no sign of a
    // dead door.
    std::vector<int> queued;
    for (int i = 0; i < 200; i++) {
        int fd = silent_connection(stopped.socket());
        if (fd < 0)
            break;
        queued.push_back(fd);
    }
    EXPECT_LT(queued.size(), 200u) << "the queue never filled";

    // The listing says so without waiting long, with the door's pid.
    timed_listing t = list_timed(stopped.run);
    EXPECT_EQ(t.r.status, 0) << t.r.err;
    std::string row = listed_row(t.r.out, "1");
    EXPECT_NE(row.find("(not answering)"), std::string::npos) << t.r.out;
    EXPECT_NE(row.find(" " + std::to_string(stopped.d.pid) + " "), std::string::npos) << row;
    EXPECT_LT(t.ms, listing_bound_ms);

    // A door that starts on the node meanwhile takes a name of its own.
    call next = start_call(stopped.work, "JANE DOE");
    struct stat now;
    ASSERT_EQ(stat(stopped.socket().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, held.st_ino) << "a live door's name was taken";
    EXPECT_TRUE(file_exists(next.own_socket()));
    t = list_timed(stopped.run);
    EXPECT_NE(listed_row(t.r.out, "1").find("(not answering)"), std::string::npos) << t.r.out;
    EXPECT_NE(listed_row(t.r.out, "1-" + std::to_string(next.d.pid)).find("Jane Doe"), std::string::npos) << t.r.out;
    EXPECT_LT(t.ms, listing_bound_ms);

    // Attaching to it gives up in bounded time with one line that says why.
    auto t0 = clock_type::now();
    attacher a = start_attach(stopped.run, {"1"});
    EXPECT_EQ(wait_attach(a, 10000), 69);
    long waited = ms_since(t0);
    EXPECT_LT(waited, 8000);
    EXPECT_NE(a.vt.raw.find("not answering"), std::string::npos) << a.vt.raw;
    EXPECT_EQ(std::count(a.vt.raw.begin(), a.vt.raw.end(), '\n'), 1) << a.vt.raw;
    close_attach(a);
    for (int fd : queued)
        close(fd);

    // Once its process is gone, the next door on the node has the name.
    kill(stopped.d.pid, SIGKILL);
    wait_door(stopped.d);
    close_door(stopped.d);
    EXPECT_EQ(listed_row(run_attach(stopped.run).out, "1"), "") << "a dead door listed";
    call third = start_call(stopped.work, "JOE BLOW");
    ASSERT_EQ(stat(stopped.socket().c_str(), &now), 0);
    EXPECT_NE(now.st_ino, held.st_ino);
    EXPECT_FALSE(file_exists(third.own_socket()));
    t = list_timed(stopped.run);
    row = listed_row(t.r.out, "1");
    EXPECT_NE(row.find("Joe Blow"), std::string::npos) << t.r.out;
    EXPECT_NE(row.find(" " + std::to_string(third.d.pid) + " "), std::string::npos) << row;
    attacher b = start_attach(third.run, {"1"});
    EXPECT_TRUE(console_shows(b.tty, b.vt, "Continue...")) << b.vt.raw;
    end_by_key(third.d);
    EXPECT_EQ(wait_attach(b), 10);
    close_attach(b);
    end_by_key(next.d);
    // The last door's end leaves nothing: no socket, no lock, no directory.
    EXPECT_FALSE(file_exists(stopped.run)) << shell_output("ls -la " + stopped.run);
}

TEST(AttachHostile, ABusyDoorIsNotAnsweringInTheListingWhileTheOthersAre)
{
    // Three doors on node 1, the second one stopped: the listing waits on
    // none of them longer than on all at once.
    std::string work = temp_dir();
    std::vector<call> calls;
    for (const char *name : {"ANN ONE", "BOB TWO", "CY THREE"}) {
        calls.push_back(start_call(work, name));
    }
    kill(calls[1].d.pid, SIGSTOP);
    timed_listing t = list_timed(calls[0].run);
    EXPECT_LT(t.ms, listing_bound_ms);
    EXPECT_NE(listed_row(t.r.out, "1").find("Ann One"), std::string::npos) << t.r.out;
    EXPECT_NE(listed_row(t.r.out, "1-" + std::to_string(calls[1].d.pid)).find("(not answering)"), std::string::npos)
        << t.r.out;
    EXPECT_NE(listed_row(t.r.out, "1-" + std::to_string(calls[2].d.pid)).find("Cy Three"), std::string::npos)
        << t.r.out;
    // Its queue has room: the connection is made, the hello goes unanswered.
    attacher a = start_attach(calls[1].run, {"1-" + std::to_string(calls[1].d.pid)});
    EXPECT_EQ(wait_attach(a, 10000), 69);
    EXPECT_NE(a.vt.raw.find("not answering"), std::string::npos) << a.vt.raw;
    close_attach(a);
    kill(calls[1].d.pid, SIGCONT);
    t = list_timed(calls[0].run);
    EXPECT_NE(listed_row(t.r.out, "1-" + std::to_string(calls[1].d.pid)).find("Bob Two"), std::string::npos) << t.r.out;
    for (call &c : calls)
        end_by_key(c.d);
}
