// vn-attach's node monitor and what tells the sysop how to get out: the
// live table in tmux as doors start, end and are attached; the listing on
// 80 columns; the hint outside the caller's screen or in the title; the
// door's watch and idle time on the socket, and both versions of the
// protocol speaking with each other.
#include "attach_runner.h"

#include <thread>

using namespace e2e;

namespace {

// A running door and its drop-file directory. Nothing here ends the door when the struct goes: the
// test does that with end_by_key.
struct call {
    std::string drop;
    door d;
};

// A door for `name` on `node`, its sockets in `run`, at its prompt.
call start_on(const std::string &work, const std::string &run, const std::string &node, const std::string &name)
{
    // Counts over all tests of the process, so doors sharing one work directory get drop1, drop2
    // and so on, and none reads another's DOOR.SYS.
    static int calls;
    call c;
    c.drop = work + "/drop" + std::to_string(++calls);
    mkdir(c.drop.c_str(), 0755);
    write_door_texts(work);
    write_file(c.drop + "/DOOR.SYS", door_sys_on_node(node, name));
    c.d = start_at_prompt(attachable(work, c.drop, run, work + "/log"));
    return c;
}

// A tmux server of the test's own, on a socket in its work directory, apart from any the user
// runs. The destructor kills the server and with it the pane, also when an ASSERT leaves the test
// early. A copy would kill it too, so pass it by reference.
struct tmux {
    std::string socket;
    explicit tmux(const std::string &dir) : socket(dir + "/tmux.sock") {}
    ~tmux() { shell_output(cmd("kill-server")); }
    // tmux's own complaints are joined to its output, so they turn up in the text a failed check
    // prints.
    std::string cmd(const std::string &args) const { return "tmux -S " + socket + " " + args + " 2>&1"; }
    // vn-attach ARGS in a pane of rows x cols; its exit status goes to `rc`.
    void start(const std::string &run, const std::string &args, int cols, int rows, const std::string &rc) const
    {
        // The line passes through two shells. The backslash keeps the outer one from expanding $?,
        // so the inner one does it after vn-attach has ended. The sleep keeps the pane open, so
        // that vn-attach's last words can still be read from the screen.
        std::string line = "env VN_RUN_DIR=" + run + " " VN_ATTACH_BIN " " + args + "; echo \\$? > " + rc +
                           "; sleep 30";
        // -f /dev/null keeps the user's tmux settings out. The session is detached, so -x and -y
        // give the pane its size.
        shell_output(cmd("-f /dev/null new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
                         " \"env TERM=xterm LANG=C.UTF-8 sh -c '" + line + "'\""));
    }
    std::vector<std::string> rows() const { return tmux_rows(socket, "t"); }
    std::string title() const { return shell_output(cmd("display -p -t t '#{pane_title}'")); }
    void keys(const std::string &keys) const { shell_output(cmd("send-keys -t t " + keys)); }
    // Waits until `holds(rows)`; whether it came to.
    template <typename Pred> bool until(Pred holds, int timeout_ms = 5000) const
    {
        // Counts the sleeps, not the clock: the time each look at the pane takes comes on top of
        // timeout_ms. One last look follows when the time is up.
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (holds(rows()))
                return true;
            usleep(20000);
        }
        return holds(rows());
    }
    bool shows(const std::string &text, int timeout_ms = 5000) const
    {
        // The text must stand within one row; a text wrapped over two rows is not found.
        return until(
            [&](const std::vector<std::string> &rs) {
                for (const std::string &r : rs)
                    if (r.find(text) != std::string::npos)
                        return true;
                return false;
            },
            timeout_ms);
    }
    std::string screen() const
    {
        std::string s;
        for (const std::string &r : rows())
            s += r + "\n";
        return s;
    }
};

// The monitor's row for node argument `node`, or "".
std::string row_of(const std::vector<std::string> &rows, const std::string &node)
{
    // The blank is part of the comparison, so node "1" matches "1 Ada" but neither "10 Ada" nor
    // "1-4711 Ada".
    for (const std::string &r : rows)
        if (r.compare(0, node.size() + 1, node + " ") == 0)
            return r;
    return "";
}

// The words of a row, split at blanks.
std::vector<std::string> words(const std::string &row)
{
    std::vector<std::string> w;
    std::istringstream in(row);
    std::string word;
    while (in >> word)
        w.push_back(word);
    return w;
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx), that is, one for each code
// point: C3 A9 is two bytes and counts once. Columns equal this count as long as no character is
// double-width or combining.
size_t glyphs(const std::string &utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// `command -v` prints the path of a program it finds and nothing otherwise.
bool tmux_missing()
{
    return shell_output("command -v tmux").empty();
}

}  // namespace

// One monitor runs through the whole test while doors come, end, and are attached from outside and
// then from the monitor itself. The steps build on each other: node 2 must be gone before the
// cursor moves, and node 3 must be free again before the monitor attaches to it.
TEST(NodeMonitor, ShowsDoorsStartingEndingWithTheirErrorlevelAndAttached)
{
    ASSERT_FALSE(tmux_missing()) << "tmux is not installed (make test installs it)";
    std::string work = temp_dir(), run = work + "/run";
    tmux t(work);
    // Started before any door: the run directory does not exist yet.
    t.start(run, "", 80, 25, work + "/rc");
    ASSERT_TRUE(t.shows("no door is running")) << t.screen();

    call one = start_on(work, run, "1", "ADA LOVELACE");
    call two = start_on(work, run, "2", "BOB BEAMON");
    call three = start_on(work, run, "3", "CAROL SHAW");
    // Rows may appear one by one as the monitor finds the doors, so the test waits for all three
    // before it looks into them.
    ASSERT_TRUE(t.until([](const std::vector<std::string> &rs) {
        return !row_of(rs, "1").empty() && !row_of(rs, "2").empty() && !row_of(rs, "3").empty();
    })) << t.screen();
    std::vector<std::string> rs = t.rows();
    for (const auto &[node, name] :
         {std::pair<std::string, std::string>{"1", "Ada Lovelace"}, {"2", "Bob Beamon"}, {"3", "Carol Shaw"}}) {
        std::vector<std::string> w = words(row_of(rs, node));
        // NODE, the two words of the name, MINUTES, IDLE, ATTACHED.
        ASSERT_EQ(w.size(), 6u) << row_of(rs, node);
        EXPECT_EQ(w[1] + " " + w[2], name);
        EXPECT_EQ(w[3], "120");
        EXPECT_EQ(w[4], "0s");
        EXPECT_EQ(w[5], "no");
    }

    // The second one ends: its row stays a while with errorlevel 10, then goes.
    end_by_key(two.d);
    // An ended row has one word more than a live one: node, two words of name, minutes, idle time,
    // then "10" and "ended" where "no" stood.
    ASSERT_TRUE(t.until([](const std::vector<std::string> &rs) {
        std::vector<std::string> w = words(row_of(rs, "2"));
        return w.size() == 7 && w[5] == "10" && w[6] == "ended";
    })) << t.screen();
    EXPECT_TRUE(t.until([](const std::vector<std::string> &rs) { return row_of(rs, "2").empty(); }, 10000))
        << t.screen();
    EXPECT_FALSE(row_of(t.rows(), "1").empty());

    // Another vn-attach attaches to the third: it is shown attached, and
    // not once it has detached.
    attacher a = start_attach(run, {"3"});
    ASSERT_TRUE(console_shows(a.tty, a.vt, "Continue...")) << a.vt.raw;
    EXPECT_TRUE(t.until([](const std::vector<std::string> &rs) { return words(row_of(rs, "3")).back() == "yes"; }))
        << t.screen();
    // 0x1d is the byte Ctrl-] sends. It ends vn-attach with status 0 and leaves the door running,
    // which the steps below need.
    send(a.tty, "\x1d");
    EXPECT_EQ(wait_attach(a), 0);
    close_attach(a);
    EXPECT_TRUE(t.until([](const std::vector<std::string> &rs) { return words(row_of(rs, "3")).back() == "no"; }))
        << t.screen();

    // From the monitor: down to the third, Enter attaches, Ctrl-] comes back.
    t.keys("Down");
    // With node 2 gone the table holds nodes 1 and 3, so a single Down from the first row reaches
    // the third door.
    t.keys("Enter");
    ASSERT_TRUE(t.shows("Carol Shaw of Springfield")) << t.screen();
    // The size is tested first, because rs[11] is read without a check of its own.
    EXPECT_TRUE(t.until([](const std::vector<std::string> &rs) {
        return rs.size() >= 24 && rs[11] == "Press Any Key To Continue...";
    })) << t.screen();
    t.keys("C-]");
    EXPECT_TRUE(t.shows("detached from node 3; the door goes on")) << t.screen();
    EXPECT_TRUE(t.until([](const std::vector<std::string> &rs) { return words(row_of(rs, "3")).back() == "no"; }))
        << t.screen();

    t.keys("q");
    // The shell in the pane writes the status after vn-attach has ended, so the file is awaited
    // for up to 250 x 20 ms, 5 seconds.
    for (int i = 0; i < 250 && read_file(work + "/rc").empty(); i++)
        usleep(20000);
    EXPECT_EQ(read_file(work + "/rc"), "0\n");
    end_by_key(one.d);
    end_by_key(three.d);
}

// The last door's end removes the run directory; a door that starts after
// is still seen, in the directory made again.
TEST(NodeMonitor, SeesDoorsAfterTheRunDirectoryWentAndCameBack)
{
    ASSERT_FALSE(tmux_missing()) << "tmux is not installed (make test installs it)";
    std::string work = temp_dir(), run = work + "/run";
    tmux t(work);
    call first = start_on(work, run, "1", "ADA LOVELACE");
    t.start(run, "", 80, 25, work + "/rc");
    ASSERT_TRUE(t.shows("Ada Lovelace")) << t.screen();
    end_by_key(first.d);
    // The directory must be seen to go before the next door starts. Otherwise that door could use
    // the old directory, and the monitor would not have to find a new one.
    for (int i = 0; i < 250 && file_exists(run); i++)
        usleep(20000);
    ASSERT_FALSE(file_exists(run)) << "the last door left its run directory";
    call second = start_on(work, run, "2", "BOB BEAMON");
    EXPECT_TRUE(t.shows("Bob Beamon", 8000)) << t.screen();
    t.keys("q");
    end_by_key(second.d);
}

// run_attach covers the call without a terminal, with and without --list. start_attach gives
// vn-attach a terminal, where --list must still print and end by itself: wait_attach would not see
// status 0 from a monitor waiting for keys.
TEST(NodeMonitor, PipedOrWithListItListsOnce)
{
    std::string work = temp_dir(), run = work + "/run";
    call c = start_on(work, run, "4", "JOHN SMITH");
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
        run_result r = run_attach(run, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.compare(0, 5, "NODE "), 0) << r.out;
        EXPECT_NE(listed_row(r.out, "4").find("John Smith"), std::string::npos) << r.out;
    }
    // On a terminal too, with --list.
    attacher a = start_attach(run, {"--list"});
    EXPECT_EQ(wait_attach(a), 0);
    EXPECT_NE(a.vt.raw.find("John Smith"), std::string::npos) << a.vt.raw;
    close_attach(a);
    end_by_key(c.d);
}

// Two doors claim the same node, so the second goes by node and process id, "65535-<pid>". That
// makes the widest node column together with the longest names, and the names are what must give
// way.
TEST(NodeMonitor, TheListingFitsEightyColumnsCuttingNamesNeverTheNode)
{
    std::string work = temp_dir(), run = work + "/run";
    std::string longest(35, 'W');  // as long as a caller's name goes
    call first = start_on(work, run, "65535", longest);
    // "JANE " takes the place of five letters, so this name is 35 characters long as well, yet
    // starts differently and can be told apart in the listing.
    call second = start_on(work, run, "65535", "JANE " + longest.substr(5));
    std::string node = "65535-" + std::to_string(second.d.pid);
    run_result r = run_attach(run);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        lines++;
        EXPECT_LE(glyphs(line), 80u) << line;
    }
    // The heading and one row for each door: no row is wrapped onto a second line.
    EXPECT_EQ(lines, 3) << r.out;
    std::string plain = listed_row(r.out, "65535"), pid = listed_row(r.out, node);
    ASSERT_FALSE(plain.empty()) << r.out;
    ASSERT_FALSE(pid.empty()) << r.out;
    for (const std::string &row : {plain, pid}) {
        // Each row must carry the whole process id of its own door, which also shows that the two
        // rows were not mixed up.
        EXPECT_NE(row.find(" " + std::to_string(row == plain ? first.d.pid : second.d.pid) + " "), std::string::npos)
            << row;
        EXPECT_NE(row.find(" 120 "), std::string::npos) << row;
        // The last column ends the row uncut, so the room was taken from the name and not from the
        // end of the line.
        EXPECT_EQ(row.substr(row.size() - 3), " no") << row;
    }
    // The names are cut, and still begin as they do.
    EXPECT_EQ(plain.find(longest), std::string::npos) << plain;
    EXPECT_NE(plain.find(" Wwwwwwwww"), std::string::npos) << plain;
    EXPECT_NE(pid.find(" Jane Wwww"), std::string::npos) << pid;
    end_by_key(second.d);
    end_by_key(first.d);
}

// The caller's screen takes 80 x 25 cells. A pane of 100 x 30 has room beside and below it, one of
// 120 x 25 has room beside it alone. In both the hint must keep off the caller's cells and go
// away, by time or by a key.
TEST(NodeMonitor, TheHintShowsOutsideTheCallersScreenForAMoment)
{
    ASSERT_FALSE(tmux_missing()) << "tmux is not installed (make test installs it)";
    std::string work = temp_dir(), run = work + "/run";
    call c = start_on(work, run, "1", "JOHN SMITH");
    struct Case {
        int cols, rows;
        bool by_key;  // a key takes it away, else the time
    } cases[] = {{100, 30, false}, {120, 25, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows));
        // Made anew for each size. The destructor at the end of the round ends the old server
        // before the next one takes the same socket path.
        tmux t(work);
        t.start(run, "1", k.cols, k.rows, work + "/rc");
        // Gathers just the cells outside the caller's screen: rows from index 25 on whole, and of
        // the rows above what lies past column 80. A hint drawn inside the 80 x 25 cells would
        // thus not be found.
        auto hint_shown = [&](const std::vector<std::string> &rs) {
            std::string outside;
            for (size_t r = 0; r < rs.size(); r++)
                outside += (r >= 25 ? rs[r] : rs[r].size() > 80 ? rs[r].substr(80) : "") + "\n";
            return outside.find("Ctrl-] detaches") != std::string::npos &&
                   outside.find("node 1: John Smith") != std::string::npos;
        };
        ASSERT_TRUE(t.until(hint_shown)) << t.screen();
        std::vector<std::string> rs = t.rows();
        std::vector<std::string> inside;
        // Cuts out the caller's 80 x 25 cells and strips trailing blanks. On a blank row
        // find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes empty.
        for (size_t r = 0; r < 25 && r < rs.size(); r++) {
            std::string row = rs[r].substr(0, 80);
            inside.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
        }
        {
            SCOPED_TRACE("the caller's screen beside the hint");
            expect_first_screen(inside, "John Smith of Springfield, Il at 38400 BPS");
        }
        // The clock starts when the hint has been seen, which may be a little after it was drawn.
        // The lower bound of 1000 ms below therefore applies to what is left of its time.
        auto t0 = clock_type::now();
        if (k.by_key)
            t.keys("F9");
        EXPECT_TRUE(t.until([&](const std::vector<std::string> &rs) { return !hint_shown(rs); }, 8000)) << t.screen();
        long gone_after = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
        if (k.by_key) {
            // The key that takes the hint away still does its own work: F9 brings up the line of
            // keys.
            EXPECT_TRUE(t.shows("[C]hat [H]angup")) << t.screen();
            // The upper bound tells the key's effect from the hint's running out by itself.
            EXPECT_LT(gone_after, 1500);
            t.keys("F9");
        } else {
            EXPECT_GE(gone_after, 1000);
        }
        EXPECT_EQ(t.title().find("Ctrl-]"), std::string::npos) << t.title();
        t.keys("C-]");
        EXPECT_TRUE(t.shows("detached from node 1")) << t.screen();
    }
    end_by_key(c.d);
}

// A pane of exactly 80 x 25 has no cell to spare, so the hint goes into the terminal's title, and
// the first screen must be there untouched. Detaching has to take the hint out of the title again.
TEST(NodeMonitor, AtEightyByTwentyFiveTheHintIsTheTitleUntilDetached)
{
    ASSERT_FALSE(tmux_missing()) << "tmux is not installed (make test installs it)";
    std::string work = temp_dir(), run = work + "/run";
    call c = start_on(work, run, "1", "JOHN SMITH");
    tmux t(work);
    t.start(run, "1", 80, 25, work + "/rc");
    ASSERT_TRUE(t.until([](const std::vector<std::string> &rs) {
        return rs.size() >= 25 && rs[11] == "Press Any Key To Continue...";
    })) << t.screen();
    std::string title = t.title();
    EXPECT_NE(title.find("node 1: John Smith"), std::string::npos) << title;
    EXPECT_NE(title.find("Ctrl-] detaches, F9 shows the keys"), std::string::npos) << title;
    {
        SCOPED_TRACE("nothing drawn over the caller's screen");
        expect_first_screen(t.rows(), "John Smith of Springfield, Il at 38400 BPS");
    }
    t.keys("C-]");
    ASSERT_TRUE(t.shows("detached from node 1")) << t.screen();
    EXPECT_EQ(t.title().find("Ctrl-]"), std::string::npos) << t.title();
    end_by_key(c.d);
}

// ---- the socket: the watch, the idle time, both versions ----------------------------

namespace {

// One message of the socket protocol without its four header bytes.
struct message {
    int type = -1;  // -1: none came, the connection closed or the time ran out
    std::string payload;
};

// The next whole message on fd; what came after it stays in `pending`.
message next_message(int fd, std::string &pending, int timeout_ms = 3000)
{
    // The header is the type, a byte not looked at here, and the payload's length, low byte first.
    // 81 00 2C 01 announces 0x012C = 300 bytes, so the message is whole at 304. Fewer than four
    // bytes are never whole, as the length cannot be read yet.
    auto whole = [](const std::string &b) {
        return b.size() >= 4 && b.size() >= 4 + static_cast<size_t>(static_cast<unsigned char>(b[2]) |
                                                                    static_cast<unsigned char>(b[3]) << 8);
    };
    // A message left over from the last read is taken without touching the socket. Otherwise the
    // test for the end joins `pending` to the new bytes, since a message may have begun in an
    // earlier read.
    if (!whole(pending))
        pending += read_until(
            fd, [&](const std::string &t) { return whole(pending + t); }, timeout_ms);
    message m;
    // A part of a message stays in `pending`, and a later call can complete it.
    if (!whole(pending))
        return m;
    size_t len = static_cast<unsigned char>(pending[2]) | static_cast<unsigned char>(pending[3]) << 8;
    m.type = static_cast<unsigned char>(pending[0]);
    m.payload = pending.substr(4, len);
    pending.erase(0, 4 + len);
    return m;
}

// An INFO's console byte, and its idle seconds (version 2).
int console_of(const message &m)
{
    // at() throws on a payload too short to hold the byte, so the test fails there instead of
    // reading past the end.
    return static_cast<unsigned char>(m.payload.at(1));
}

// The idle seconds are the last four bytes, low byte first: 2C 01 00 00 is 300. They are found
// from the end because the texts before them vary in length. Use it on an INFO of version 2 only:
// in version 1 those bytes belong to the door's name.
long idle_of(const message &m)
{
    const std::string &p = m.payload;
    size_t at = p.size() - 4;
    return static_cast<long>(static_cast<unsigned char>(p[at]) | static_cast<unsigned char>(p[at + 1]) << 8 |
                             static_cast<unsigned char>(p[at + 2]) << 16 |
                             static_cast<unsigned long>(static_cast<unsigned char>(p[at + 3])) << 24);
}

// What a door answers a listing's hello with.
message ask(const std::string &socket, const std::string &hello_bytes)
{
    // A failed connection gives type -1, the same as a door that closes or stays silent without an
    // answer.
    int fd = connect_socket(socket);
    std::string pending;
    message m;
    if (fd < 0)
        return m;
    send(fd, hello_bytes);
    m = next_message(fd, pending);
    close(fd);
    return m;
}

}  // namespace

// The watch keeps one connection open and gets an INFO at once, another at each change of the
// console, and a BYE at the end. All reads share `pending`, since one read may bring more than one
// message.
TEST(NodeMonitor, AWatchIsToldOfTheConsoleAndOfTheEndWithTheErrorlevel)
{
    std::string work = temp_dir(), run = work + "/run";
    call c = start_on(work, run, "1", "JOHN SMITH");
    int fd = connect_socket(run + "/node1.sock");
    ASSERT_GE(fd, 0);
    // The first number is the protocol version, the second what is wanted: 2 is a watch, where the
    // listings below send 0.
    send(fd, attach_hello(2, 2));
    std::string pending;
    message m = next_message(fd, pending);
    ASSERT_EQ(m.type, 0x81);
    EXPECT_EQ(m.payload[0], 2);
    EXPECT_EQ(console_of(m), 0);
    EXPECT_NE(m.payload.find("John Smith"), std::string::npos);

    attacher a = start_attach(run, {"1"});
    ASSERT_TRUE(console_shows(a.tty, a.vt, "Continue...")) << a.vt.raw;
    m = next_message(fd, pending);
    ASSERT_EQ(m.type, 0x81);
    EXPECT_EQ(console_of(m), 1);
    send(a.tty, "\x1d");
    EXPECT_EQ(wait_attach(a), 0);
    close_attach(a);
    m = next_message(fd, pending);
    ASSERT_EQ(m.type, 0x81);
    EXPECT_EQ(console_of(m), 0);

    // Nothing more while nothing changes; then the end.
    EXPECT_EQ(next_message(fd, pending, 300).type, -1);
    end_by_key(c.d);
    m = next_message(fd, pending);
    EXPECT_EQ(m.type, 0x84);
    // The BYE's second byte is the errorlevel, 0x0a = 10. The length is given because the bytes
    // are data and not a C string.
    EXPECT_EQ(m.payload, std::string("\x02\x0a", 2));
    // Nothing may follow the BYE on the connection.
    EXPECT_EQ(read_all(fd, 2000), "");
    close(fd);
}

TEST(NodeMonitor, TheIdleTimeCountsFromTheLastKeyAndVersionOneIsAnsweredInItsOwn)
{
    std::string work = temp_dir(), run = work + "/run";
    call c = start_on(work, run, "1", "JOHN SMITH");
    std::string socket = run + "/node1.sock";
    // Longer than a second, so that the idle time in whole seconds has reached 1. The bound of 3
    // below leaves room for a slow machine.
    usleep(1300000);
    message m = ask(socket, attach_hello(2, 0));
    ASSERT_EQ(m.type, 0x81);
    EXPECT_GE(idle_of(m), 1);
    EXPECT_LE(idle_of(m), 3);

    // The sysop's key is a key as the caller's is.
    attacher a = start_attach(run, {"1"});
    ASSERT_TRUE(console_shows(a.tty, a.vt, "Continue...")) << a.vt.raw;
    send(a.tty, "\x1b[20~");  // F9
    ASSERT_TRUE(console_shows(a.tty, a.vt, "[C]hat [H]angup")) << a.vt.raw;
    // Asked as soon as the key's effect is on the screen, while less than a second has passed, so
    // the count must have begun again at 0.
    m = ask(socket, attach_hello(2, 0));
    ASSERT_EQ(m.type, 0x81);
    EXPECT_EQ(idle_of(m), 0);
    send(a.tty, "\x1d");
    EXPECT_EQ(wait_attach(a), 0);
    close_attach(a);

    // An old vn-attach's hello gets the info as it knows it: no idle time.
    m = ask(socket, attach_hello(1, 0));
    ASSERT_EQ(m.type, 0x81);
    EXPECT_EQ(m.payload[0], 1);
    // 18 fixed bytes, then each text behind its length byte: 18 + 1 + 10 + 1 + 6 = 36. Four bytes
    // of idle time would make it 40.
    EXPECT_EQ(m.payload.size(), 18 + 1 + strlen("John Smith") + 1 + strlen("quotes"));
    // A watch is no want of version 1, nor is a version the door does not know.
    EXPECT_EQ(ask(socket, attach_hello(1, 2)).type, -1);
    m = ask(socket, attach_hello(3, 0));
    // To an unknown version the door answers BYE with the version it does speak as the second
    // byte, here 2. vn-attach can then ask again in that version.
    EXPECT_EQ(m.type, 0x84);
    EXPECT_EQ(m.payload, std::string("\x05\x02", 2));
    end_by_key(c.d);
}

// The test plays the old door itself: a listening socket in the run directory and a thread that
// answers each hello as version 1 would. vn-attach must fall back to version 1, first for the
// listing, then for the monitor.
TEST(NodeMonitor, ADoorOfVersionOneIsListedAndWatchedAsItCan)
{
    // A door that knows only version 1: a version it does not know gets
    // BYE (version, 1), a listing INFO of version 1.
    std::string work = temp_dir(), run = work + "/run";
    // No real door runs here to make the run directory, so the test makes it before it binds the
    // socket.
    mkdir(run.c_str(), 0700);
    int listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/node5.sock", run.c_str());
    ASSERT_EQ(bind(listen_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listen_fd, 8), 0);
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // The same goes for the byte strings below.
    std::string info("\x01\x00\x05\x00", 4);
    uint32_t pid = static_cast<uint32_t>(getpid());
    // The process id goes out low byte first: 0x1234 becomes 34 12 00 00.
    for (int i = 0; i < 4; i++)
        info += static_cast<char>(pid >> (8 * i));
    // 4B 00 is 75, the minutes the listing must show. Each text follows its length byte. A hex
    // escape swallows all hex digits after it, so a name starting with a digit or A to F would
    // need its literal split after the escape.
    info += std::string("\x4b\x00", 2) + std::string(8, '\0') + "\x08Old Door" + "\x07olddoor";
    // The size here is 18 + 9 + 8 = 35 and fits the low length byte, with the high byte fixed at
    // zero. An info of 256 bytes or more would need both.
    std::string info_msg = std::string("\x81\x00", 2) + static_cast<char>(info.size()) + '\0' + info;
    std::vector<int> versions;
    // Serves one hello per connection and ends when accept fails. It uses the test's locals by
    // reference, so it must be joined before they go.
    std::thread door_side([&] {
        for (;;) {
            int fd = accept(listen_fd, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string h = read_until(
                fd, [](const std::string &t) { return t.size() >= 14; }, 2000);
            // A connection that closes or stalls before a whole hello of 14 bytes gets no answer
            // and is not counted.
            if (h.size() < 14) {
                close(fd);
                continue;
            }
            // Byte 8 of the hello is its version. It is noted before the answer goes out, so the
            // listing cannot have its answer before the entry is made.
            versions.push_back(h[8]);
            send(fd, h[8] == 1 ? info_msg : std::string("\x84\x00\x02\x00\x05\x01", 6));
            close(fd);
        }
    });

    run_result r = run_attach(run, {"--list"});
    std::string row = listed_row(r.out, "5");
    EXPECT_NE(row.find("Old Door"), std::string::npos) << r.out << r.err;
    EXPECT_NE(row.find("olddoor"), std::string::npos) << row;
    EXPECT_NE(row.find(" 75 "), std::string::npos) << row;
    // vn-attach tries version 2 first, learns from the BYE that the door speaks 1, and asks once
    // more in version 1.
    EXPECT_EQ(versions, (std::vector<int>{2, 1}));

    // The monitor shows it too, its idle time unknown.
    if (!tmux_missing()) {
        tmux t(work);
        t.start(run, "", 80, 25, work + "/rc");
        EXPECT_TRUE(t.until([](const std::vector<std::string> &rs) {
            // The idle column holds "?" since an INFO of version 1 carries no idle time; the row
            // still has its six words.
            std::vector<std::string> w = words(row_of(rs, "5"));
            return w.size() == 6 && w[1] == "Old" && w[3] == "75" && w[4] == "?" && w[5] == "no";
        })) << t.screen();
        t.keys("q");
    }
    // The shutdown wakes the thread blocked in accept, which closing the descriptor alone would
    // not do on Linux; join would then wait without end.
    shutdown(listen_fd, SHUT_RDWR);
    close(listen_fd);
    door_side.join();
}
