// The one-liner door as built against the installed kit (once with
// pkg-config, once with find_package), run as a BBS runs it: callers on
// socketpairs, the wall shared by every node, damaged wall files, the
// kit's input rules and the sysop's keys.
#include "e2e/door_runner.h"

#include <regex>
#include <set>
#include <sys/stat.h>

using namespace e2e;

namespace {

// The install tree holds one directory per build: the suite's parameter names the directory its
// door is taken from, and the guide's door comes from pkgconfig alone.
const std::string root = VN_INSTALL_ROOT;

// A record as the wall keeps it: date, name padded to 35, text padded to 60.
std::string record(const std::string &date, const std::string &name, const std::string &text)
{
    // The widths add up to 10 + 1 + 35 + 1 + 60 and the line feed, 108 bytes, so 128 is enough.
    // The %-35s and %-60s only pad: a longer name or text is not cut to its column and would give
    // a record of the wrong width.
    char buf[128];
    snprintf(buf, sizeof buf, "%s %-35s %-60s\n", date.c_str(), name.c_str(), text.c_str());
    return buf;
}

// Checked apart from the door's own parser.
bool well_formed(const std::string &line)
{
    // The first character of name and text must not be a blank, so an empty or untrimmed field
    // fails. The day is only held to 01-31, whatever the month. Static, so the expression is
    // compiled once.
    static const std::regex shape(R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) [!-~][ -~]{34} [!-~][ -~]{59})");
    return line.size() == 107 && std::regex_match(line, shape);
}

// Splits at line feeds and drops them. An unended last line is kept, so "a\nb" and "a\nb\n" both
// give two lines and "" gives none; a test that cares about the final line feed has to look at the
// raw content.
std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0, nl;
    while ((nl = s.find('\n', start)) != std::string::npos) {
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}

// The local date, not UTC, in the form a record begins with.
std::string today()
{
    char buf[16];
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    strftime(buf, sizeof buf, "%Y-%m-%d", &t);
    return buf;
}

// Nodes made with the same `work` share one ONELINER.TXT there, while each has a drop directory of
// its own; that is how the tests put several callers on one wall.
struct node {
    std::string work, drop;
};

// Node n's drop directory under `work`, with a DOOR.SYS for `name` on COM1.
node make_node(const std::string &work, int n, const std::string &name, const std::string &graphics = "GR")
{
    node nd{work, work + "/node" + std::to_string(n)};
    mkdir(nd.drop.c_str(), 0755);
    write_file(nd.drop + "/DOOR.SYS", door_sys("COM1:", "38400", name, "120", graphics));
    return nd;
}

// Starts the door and returns at once, so a test can have many running. With `sysop_console` the
// door also gets a local console, which the test reads and types on through `door.console`.
door call(const std::string &binary, const node &nd, bool sysop_console = false)
{
    door_options o = options(nd.work, nd.drop);
    o.local_console = sysop_console;
    o.console_by_name = sysop_console;
    o.binary = binary;
    return start_door(o);
}

// The end of the wall screen's prompt. Once it has arrived the wall before it has arrived too, so
// the tests wait for it before they send a key or look at what was shown.
const char prompt[] = "any other key leaves: ";

// Watches one caller; `seen` is everything the caller has received.
struct caller {
    door d;
    std::string seen;
    caller() = default;
    explicit caller(const door &started) : d(started) {}
    // Looks through all of `seen`, not just new bytes: a text split over two reads is found, and
    // one that came earlier succeeds at once. A test that needs a fresh occurrence must therefore
    // wait for something not yet shown.
    bool wait_for(const std::string &text, int timeout_ms = 10000)
    {
        auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        while (seen.find(text) == std::string::npos && clock_type::now() < end) {
            // Waits in slices of 50 ms so that the deadline is looked at again even when the door
            // sends nothing.
            struct pollfd p = {d.caller, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(d.caller, buf, sizeof buf);
            // End of file or an error ends the wait early, but the search below still counts what
            // had arrived by then.
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    }
    // What arrived after the last clear screen: the wall as drawn last.
    std::string last_screen() const
    {
        // With no form feed received, everything seen counts as the one screen.
        size_t ff = seen.rfind('\x0c');
        return ff == std::string::npos ? seen : seen.substr(ff);
    }
};

// The caller adds `text`; the door ends with errorlevel 10.
void add_line(const std::string &binary, const node &nd, const std::string &text, caller *out = nullptr)
{
    caller c{call(binary, nd)};
    ASSERT_TRUE(c.wait_for(prompt)) << c.seen;
    send(c.d.caller, "a");
    ASSERT_TRUE(c.wait_for("Your line: ")) << c.seen;
    send(c.d.caller, text + "\r");
    ASSERT_TRUE(c.wait_for("Press any key")) << c.seen;
    send(c.d.caller, "x");
    EXPECT_EQ(wait_door(c.d), 10);
    close_door(c.d);
    if (out)
        *out = c;
}

// The wall a caller sees, who then leaves without writing.
std::string look(const std::string &binary, const node &nd)
{
    caller c{call(binary, nd)};
    EXPECT_TRUE(c.wait_for(prompt)) << c.seen;
    send(c.d.caller, "q");
    EXPECT_EQ(wait_door(c.d), 10);
    close_door(c.d);
    return c.seen;
}

// The parameter is the build's directory under `root`; every TEST_P below runs once for each
// build.
class Oneliner : public ::testing::TestWithParam<std::string> {
protected:
    std::string binary() const { return root + "/" + GetParam() + "/oneliner"; }
};

}  // namespace

TEST_P(Oneliner, WallShownLineAddedAndShownToTheNextCaller)
{
    std::string work = temp_dir();
    std::string wall = work + "/ONELINER.TXT";
    write_file(wall, record("2026-12-01", "Alice", "First!") + record("2026-12-02", "Bob", "Second, and proud"));
    node one = make_node(work, 1, "JOHN SMITH");

    // The line has an '@' in two places and a control byte after the second, which must vanish
    // without taking its neighbours along: "me @\x0E home" is to become "me @ home".
    caller first;
    add_line(binary(), one, "Hi @ all, mail me @\x0E home", &first);
    // The wall was shown, in order and in colour: the name in yellow.
    size_t alice = first.seen.find("Alice"), bob = first.seen.find("Bob");
    ASSERT_NE(alice, std::string::npos) << first.seen;
    ASSERT_NE(bob, std::string::npos);
    EXPECT_LT(alice, bob);
    // Asks for at least one attribute before the 33, as in ESC[1;33m, directly followed by the
    // name.
    EXPECT_TRUE(std::regex_search(first.seen, std::regex("\x1b\\[[0-9;]*;33mAlice"))) << first.seen;
    // The text is the caller's own, '@' included: no colour code eats it,
    // and the control byte never got in.
    std::string after = first.last_screen();
    EXPECT_NE(after.find("Hi @ all, mail me @ home"), std::string::npos) << after;
    EXPECT_NE(after.find("John Smith"), std::string::npos);
    EXPECT_NE(after.find("Your line is on the wall."), std::string::npos);

    std::vector<std::string> lines = lines_of(read_file(wall));
    // Two records were there and one was added. ASSERT, because lines[2] is read next.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(well_formed(lines[2])) << lines[2];
    // The whole record is compared, padding and date included. The drop file says JOHN SMITH; the
    // wall has to say John Smith.
    EXPECT_EQ(lines[2] + "\n", record(today(), "John Smith", "Hi @ all, mail me @ home"));

    node two = make_node(work, 2, "MARY JONES");
    std::string seen = look(binary(), two);
    EXPECT_NE(seen.find("Hi @ all, mail me @ home"), std::string::npos) << seen;
    EXPECT_NE(seen.find("John Smith"), std::string::npos);
    EXPECT_EQ(lines_of(read_file(wall)).size(), 3u) << "leaving without a line writes nothing";
}

TEST_P(Oneliner, ShowsTheNewestTenOldestFirst)
{
    std::string work = temp_dir();
    std::string wall;
    // Days are padded to two digits to keep the date at ten characters. The full stop after the
    // number matters to the searches: without it "Line number 1" would also be found in "Line
    // number 10".
    for (int i = 1; i <= 15; i++)
        wall += record("2026-11-" + std::string(i < 10 ? "0" : "") + std::to_string(i), "Caller " + std::to_string(i),
                       "Line number " + std::to_string(i) + ".");
    write_file(work + "/ONELINER.TXT", wall);
    std::string seen = look(binary(), make_node(work, 1, "JOHN SMITH"));
    for (int i = 1; i <= 5; i++)
        EXPECT_EQ(seen.find("Line number " + std::to_string(i) + "."), std::string::npos) << i;
    // Each line must stand further on than the one before it, which proves the order from 6 up to
    // 15.
    size_t last = 0;
    for (int i = 6; i <= 15; i++) {
        size_t at = seen.find("Line number " + std::to_string(i) + ".");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_GT(at, last) << i;
        last = at;
    }
}

TEST_P(Oneliner, TwentyNodesWritingAtOnceLoseNothing)
{
    enum { NODES = 20 };
    std::string work = temp_dir();
    std::string wall = work + "/ONELINER.TXT";
    std::string before = record("2026-12-01", "Alice", "Before the rush");
    write_file(wall, before);

    // All the doors are started before any is waited for, so the twenty run side by side.
    std::vector<caller> callers(NODES);
    for (int n = 0; n < NODES; n++)
        callers[n].d = call(binary(), make_node(work, n + 1, "CALLER NUMBER " + std::to_string(n + 1)));
    for (int n = 0; n < NODES; n++) {
        ASSERT_TRUE(callers[n].wait_for(prompt)) << n << callers[n].seen;
        send(callers[n].d.caller, "a");
    }
    // Everyone must be at the input line before the first text is sent; otherwise early nodes
    // could finish writing while late ones are still starting, and the writes would not meet.
    for (int n = 0; n < NODES; n++)
        ASSERT_TRUE(callers[n].wait_for("Your line: ")) << n;
    // Every line goes in at the same moment.
    for (int n = 0; n < NODES; n++)
        send(callers[n].d.caller, "Node " + std::to_string(n + 1) + " was here, all at once\r");
    for (int n = 0; n < NODES; n++) {
        ASSERT_TRUE(callers[n].wait_for("Press any key")) << n;
        EXPECT_NE(callers[n].last_screen().find("Your line is on the wall."), std::string::npos) << n;
        send(callers[n].d.caller, "x");
    }
    for (int n = 0; n < NODES; n++) {
        EXPECT_EQ(wait_door(callers[n].d), 10) << n;
        close_door(callers[n].d);
    }

    std::string content = read_file(wall);
    // The old record must still be the first bytes of the file: nodes may add to the wall but not
    // rewrite what was there.
    ASSERT_EQ(content.substr(0, before.size()), before);
    std::vector<std::string> lines = lines_of(content);
    ASSERT_EQ(lines.size(), 1u + NODES);
    ASSERT_EQ(content.back(), '\n');
    std::set<std::string> texts;
    for (size_t i = 1; i < lines.size(); i++) {
        EXPECT_TRUE(well_formed(lines[i])) << lines[i];
        // The text begins at column 47, after 10 of date, a blank, 35 of name and a blank.
        texts.insert(lines[i].substr(47));
    }
    for (int n = 0; n < NODES; n++) {
        char want[64];
        // Padded to 60 like the stored text, so the whole field is compared. With exactly 20 new
        // lines and 20 different texts all found, none was lost and none written twice.
        snprintf(want, sizeof want, "%-60s", ("Node " + std::to_string(n + 1) + " was here, all at once").c_str());
        EXPECT_EQ(texts.count(want), 1u) << want;
    }
}

namespace {

struct damage {
    const char *name;
    std::string (*make)(const std::string &wall);  // writes the wall, returns what must not be shown
    std::vector<std::string> shown;                // texts the caller must see
};

const std::string good1 = record("2026-10-01", "Alice", "Still readable one");
const std::string good2 = record("2026-10-02", "Bob", "Still readable two");

// A generator with a fixed seed, so every run gets the same 3000 bytes and a failure can be
// repeated. The unsigned product wraps, which is well defined. The bytes may include line feeds
// and NULs.
std::string binary_garbage()
{
    std::string g;
    uint32_t x = 12345;
    for (int i = 0; i < 3000; i++) {
        x = x * 1103515245u + 12345u;
        g += static_cast<char>(x >> 16);
    }
    return g;
}

const damage cases[] = {
    {"truncated record",
     [](const std::string &wall) {
         // Cutting at 70 leaves 47 bytes of date and name and 23 of text, up to "middle", with no
         // line feed. The date and name are whole, so only the short width gives the record away.
         std::string cut = record("2026-10-03", "Carol", "Cut short in the middle of it");
         write_file(wall, good1 + good2 + cut.substr(0, 70));
         return std::string("Carol");
     },
     {"Still readable one", "Still readable two"}},
    {"binary garbage between records",
     [](const std::string &wall) {
         // The line feed after the garbage is what lets good1 begin a line of its own. Next come a
         // line of escape sequences and one of 5000 NULs, then good2 and garbage again, so the
         // file need not end in a line feed.
         write_file(wall, binary_garbage() + "\n" + good1 + "\x1b[2J\x1b[31mEVIL\x07\n" + std::string(5000, '\0') +
                              "\n" + good2 + binary_garbage());
         return std::string("EVIL");
     },
     {"Still readable one", "Still readable two"}},
    {"records of the wrong width",
     [](const std::string &wall) {
         std::string wide = record("2026-10-03", "Carol", "One blank too many");
         wide.insert(wide.size() - 1, " ");
         std::string tab = record("2026-10-04", "Dave", "A tab\there");
         std::string month = record("2026-13-04", "Erin", "No such month");
         write_file(wall, good1 + wide + tab + month + good2);
         return std::string("Carol");
     },
     {"Still readable one", "Still readable two"}},
    {"a line of three megabytes, and an unended one",
     [](const std::string &wall) {
         // Only the tail is read: the record before the long line is out of reach.
         write_file(wall, record("2026-10-01", "Alice", "Beyond the tail") + std::string(3 * 1024 * 1024, 'Z') + "\n" +
                              good1 + good2 + std::string(1000, 'Y'));
         return std::string("Beyond the tail");
     },
     {"Still readable one", "Still readable two"}},
    {"a terabyte, sparse: only its tail is read",
     [](const std::string &wall) {
         std::string head = record("2026-09-01", "Zed", "At the very start");
         write_file(wall, head);
         // Growing the file by truncate leaves a hole that reads as zeros and takes up next to no
         // disk. The off_t{1} makes the shift a 64-bit one; a plain int could not hold 1 << 40.
         EXPECT_EQ(truncate(wall.c_str(), off_t{1} << 40), 0);
         // The line feed ends the long run of zeros so that good1 starts a line. The temporary
         // stream is closed at the end of this statement, so the records are in the file before
         // the door starts.
         std::ofstream(wall, std::ios::app | std::ios::binary) << "\n" << good1 << good2;
         return std::string("At the very start");
     },
     {"Still readable one", "Still readable two"}},
};

}  // namespace

TEST_P(Oneliner, DamagedWallIsShownAsFarAsItReadsAndStaysWritable)
{
    for (const damage &c : cases) {
        SCOPED_TRACE(c.name);
        std::string work = temp_dir();
        std::string wall = work + "/ONELINER.TXT";
        std::string hidden = c.make(wall);
        struct stat st;
        ASSERT_EQ(stat(wall.c_str(), &st), 0);
        // Size and last byte are taken before the door runs: the size says where the new record
        // must begin, the byte whether a line feed must come first. Only one byte is read, since
        // one of these files is a terabyte long.
        off_t size_before = st.st_size;
        char last = 0;
        int fd = open(wall.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pread(fd, &last, 1, size_before - 1), 1);
        close(fd);

        caller first;
        add_line(binary(), make_node(work, 1, "JOHN SMITH"), "Written over the damage", &first);
        for (const std::string &t : c.shown)
            EXPECT_NE(first.seen.find(t), std::string::npos) << t;
        EXPECT_EQ(first.seen.find(hidden), std::string::npos) << hidden;

        // The damage stays as it was; the new record follows on a line of
        // its own, after a line feed only where the last line was unended.
        fd = open(wall.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char tail[256];
        // At most 109 bytes should have been added, a line feed and a record. The buffer has room
        // for more, so anything written beyond that shows up and fails the comparison.
        ssize_t n = pread(fd, tail, sizeof tail, size_before);
        close(fd);
        ASSERT_GT(n, 0);
        std::string added(tail, static_cast<size_t>(n));
        if (last != '\n') {
            ASSERT_EQ(added[0], '\n');
            added.erase(0, 1);
        }
        EXPECT_EQ(added, record(today(), "John Smith", "Written over the damage"));

        std::string seen = look(binary(), make_node(work, 2, "MARY JONES"));
        EXPECT_NE(seen.find("Written over the damage"), std::string::npos);
        for (const std::string &t : c.shown)
            EXPECT_NE(seen.find(t), std::string::npos) << t;
        EXPECT_EQ(seen.find(hidden), std::string::npos) << hidden;
        unlink(wall.c_str());
    }
}

TEST_P(Oneliner, WallThatIsNoFileIsReportedAndTheCallGoesOn)
{
    std::string work = temp_dir();
    // A directory in the wall's place can be neither read as a file nor opened for writing, even
    // by root, which permission bits would not ensure.
    ASSERT_EQ(mkdir((work + "/ONELINER.TXT").c_str(), 0755), 0);
    caller c;
    add_line(binary(), make_node(work, 1, "JOHN SMITH"), "Nowhere to go", &c);
    EXPECT_NE(c.seen.find("The wall cannot be read."), std::string::npos) << c.seen;
    EXPECT_NE(c.last_screen().find("The wall cannot be written; your line was not added."), std::string::npos);
}

TEST_P(Oneliner, InputTakesSixtyPrintableCharactersWithBackspace)
{
    std::string work = temp_dir();
    std::string wall = work + "/ONELINER.TXT";
    caller c{call(binary(), make_node(work, 1, "JOHN SMITH"))};
    ASSERT_TRUE(c.wait_for(prompt));
    send(c.d.caller, "a");
    ASSERT_TRUE(c.wait_for("Your line: "));
    // Typed in pieces, as a caller types: the kit's input ring holds 63
    // bytes. Control bytes and code-page graphics are refused; a
    // backspace, DEL or Ctrl-H, takes the last character back; past 60
    // nothing goes in.
    send(c.d.caller, "  Ab\x01\x7f"
                     "b\xe9"
                     "c\x08"
                     "C");
    ASSERT_TRUE(c.wait_for("\x08 \x08"
                           "C"));
    send(c.d.caller, std::string(40, 'x'));
    ASSERT_TRUE(c.wait_for(std::string(40, 'x')));
    send(c.d.caller, std::string(30, 'x') + "\r");
    ASSERT_TRUE(c.wait_for("Press any key")) << c.seen;
    EXPECT_EQ(c.seen.find(std::string(56, 'x')), std::string::npos) << "an x echoed past the 60th character";
    send(c.d.caller, "x");
    EXPECT_EQ(wait_door(c.d), 10);
    close_door(c.d);

    std::vector<std::string> lines = lines_of(read_file(wall));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(well_formed(lines[0])) << lines[0];
    // The two leading blanks count among the 60 typed, and are trimmed.
    EXPECT_EQ(lines[0] + "\n", record(today(), "John Smith", "AbC" + std::string(55, 'x')));
}

TEST_P(Oneliner, PlainTerminalGetsNoCodes)
{
    std::string work = temp_dir();
    write_file(work + "/ONELINER.TXT", good1);
    caller c;
    // "NG" in place of the default "GR" is all that differs from a colour caller; the checks cover
    // the whole session, from the wall to the goodbye.
    add_line(binary(), make_node(work, 1, "JOHN SMITH", "NG"), "Plain and simple", &c);
    EXPECT_NE(c.seen.find("Still readable one"), std::string::npos);
    EXPECT_EQ(c.seen.find('\x1b'), std::string::npos) << c.seen;
    EXPECT_EQ(c.seen.find('\xc4'), std::string::npos) << "no box characters for a plain terminal";
}

TEST_P(Oneliner, SysopKeysWorkAtThePrompt)
{
    struct hot {
        const char *key;
        int errorlevel;
    } keys[] = {{"\x1bh", 2},
                {"\x1b"
                 "d",
                 5}};
    for (const hot &k : keys) {
        std::string work = temp_dir();
        std::string wall = work + "/ONELINER.TXT";
        write_file(wall, good1);
        node nd = make_node(work, 1, "JOHN SMITH");
        caller c{call(binary(), nd, true)};
        ASSERT_TRUE(c.wait_for(prompt));
        vt_screen vt;
        ASSERT_TRUE(console_shows(c.d.console, vt, "any other key leaves")) << "the sysop sees the door";
        send(c.d.console, "a");  // a local key types for the caller
        ASSERT_TRUE(c.wait_for("Your line: "));
        send(c.d.console, k.key);
        EXPECT_EQ(wait_door(c.d), k.errorlevel) << k.key + 1;
        close_door(c.d);
        EXPECT_EQ(read_file(wall), good1);
        // The kit wrote the drop file back, as at every end.
        EXPECT_EQ(crlf_split(read_file(nd.drop + "/DOOR.SYS"))[0], "1");
    }
}

TEST_P(Oneliner, CallerWhoHangsUpMidLineWritesNothing)
{
    std::string work = temp_dir();
    std::string wall = work + "/ONELINER.TXT";
    write_file(wall, good1);
    caller c{call(binary(), make_node(work, 1, "JOHN SMITH"))};
    ASSERT_TRUE(c.wait_for(prompt));
    send(c.d.caller, "a");
    ASSERT_TRUE(c.wait_for("Your line: "));
    send(c.d.caller, "Half a thou");
    // The echo proves the door has taken the text in; hanging up sooner might only test a caller
    // who typed nothing.
    ASSERT_TRUE(c.wait_for("Half a thou"));
    close(c.d.caller);
    // The descriptor is closed already; -1 keeps close_door from being handed a number that may
    // since belong to another file.
    c.d.caller = -1;
    EXPECT_EQ(wait_door(c.d), 1) << "carrier lost";
    close_door(c.d);
    EXPECT_EQ(read_file(wall), good1);
}

// Each value must be a directory under `root` with an `oneliner` in it.
INSTANTIATE_TEST_SUITE_P(Builds, Oneliner, ::testing::Values("pkgconfig", "cmake"));

// The twenty-line door of docs/kit.md, built from the guide's text.
TEST(KitGuide, TwentyLineDoorDoesWhatTheGuideSays)
{
    std::string work = temp_dir();
    node nd = make_node(work, 1, "JOHN SMITH", "GR");
    // Uses the same node and drop file as the other tests; the 120 in the greeting is the time
    // make_node puts in DOOR.SYS.
    caller c{call(root + "/pkgconfig/hello", nd)};
    ASSERT_TRUE(c.wait_for("Your favourite colour? ")) << c.seen;
    EXPECT_NE(c.seen.find("Hello, John Smith! You have 120 minutes."), std::string::npos) << c.seen;
    EXPECT_EQ(c.seen.find('@'), std::string::npos) << "colour codes are not shown";
    send(c.d.caller, "blue\r");
    ASSERT_TRUE(c.wait_for("So it is blue. Press a key...")) << c.seen;
    send(c.d.caller, "x");
    EXPECT_EQ(wait_door(c.d), 10);
    close_door(c.d);
    EXPECT_EQ(crlf_split(read_file(nd.drop + "/DOOR.SYS"))[0], "1") << "the drop file was written back";
}
