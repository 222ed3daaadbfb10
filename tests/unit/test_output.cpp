// Output to both screens, colour codes, attributes and cursor control.
#include <cstring>
#include <functional>

#include "kit_test.h"

TEST(Output, LocalCallSendsNothingButEchoes)
{
    start_kit(0);
    vn_disp_str("hi");
    vn_disp("\x1b[2J", 4, 0);
    EXPECT_EQ(fake_line_take(), "");
    EXPECT_EQ(screen_row(1).substr(0, 3), "hi ");
}

TEST(Output, DispSendsEveryByteIncludingNul)
{
    start_kit(2400);
    vn_disp("a\0b", 3, 1);
    vn_disp("xyz", 0, 1);
    vn_disp("xyz", -5, 1);
    EXPECT_EQ(fake_line_take(), std::string("a\0b", 3));
}

TEST(Output, PrintfColourCodes)
{
    struct Case {
        const char *text;
        std::string line;  // what an ANSI caller receives
        uint8_t final_attr;
    } cases[] = {
        // Text, attribute, text, attribute: codes never shown.
        {"A@\x0e"
         "BC@\x0c",
         "A\x1b[1;33mBC\x1b[31m", 0x0C},
        // A trailing colour-code character shows the text before it only.
        {"AB@", "AB", 0x07},
        // Two codes in a row set both in order.
        {"@\x0f@\x0e"
         "x",
         "\x1b[1m\x1b[33mx", 0x0E},
        // The character after the code is taken even when it is the code.
        {"a@@b", "a\x1b[30;41mb", 0x40},
        {"plain", "plain", 0x07},
    };
    for (const Case &c : cases) {
        start_kit(2400, 1);
        vn_set_attrib(7);
        fake_line_take();
        vn_printf("%s", c.text);
        EXPECT_EQ(fake_line_take(), c.line) << c.text;
        EXPECT_EQ(kit_state.cur_attrib, c.final_attr) << c.text;
    }
}

TEST(Output, PrintfWithColourCodesOffShowsAtSign)
{
    start_kit(2400, 1);
    vn_control.vn_colour_char = 0;
    vn_printf("a@%c", 0x0E);
    EXPECT_EQ(fake_line_take(), "a@\x0e");
}

TEST(Output, PrintfLongRunAndCutAt254)
{
    start_kit(2400);
    std::string run(200, 'x');
    vn_printf("@\x0f%s", run.c_str());
    EXPECT_EQ(fake_line_take(), run);

    std::string huge(1000, 'y');
    vn_printf("%s", huge.c_str());
    EXPECT_EQ(fake_line_take(), std::string(254, 'y'));
}

TEST(Output, FirstPrintfBeforeStartupShowsCodesLiterally)
{
    fake_reset();
    kit_reset();
    vn_control.vn_disable = 1;
    vn_control.user_timelimit = 60;
    vn_printf("a@\x0e");
    EXPECT_EQ(screen_row(1).substr(0, 3), std::string("a@\x0e"));
}

TEST(Output, ClearScreenByInfoTypeAndTerminal)
{
    struct Case {
        int8_t info_type;
        uint8_t user_attribute;
        int avatar;
        std::string sent;
        // clang-format off
    } cases[] = {
        {6, 0, 0, "\x0c"},
        {8, 0, 0, "\x0c"},
        {1, 0, 0, ""},
        {2, 0, 0, ""},
        {1, 2, 0, "\x0c"},
        {6, 0, 1, bytes({0x0C, 0x16, 0x01, 0x07})},
    };
    // clang-format on
    for (const Case &c : cases) {
        start_kit(2400, 0, c.avatar);
        kit_state.cur_attrib = 0x07;
        vn_control.vn_info_type = c.info_type;
        vn_control.user_attribute = c.user_attribute;
        vn_disp_str("text");
        fake_line_take();
        vn_clr_scr();
        EXPECT_EQ(fake_line_take(), c.sent) << int(c.info_type);
        EXPECT_EQ(screen_row(1).substr(0, 4), c.sent.empty() ? "text" : "    ");
    }
}

TEST(Attributes, AnsiSequences)
{
    struct Case {
        uint8_t prev, next;
        const char *sent;
    } cases[] = {
        {0xFF, 0x07, "\x1b[0;37;40m"},   {0x07, 0x0A, "\x1b[1;32m"},    {0x0A, 0x0F, "\x1b[37m"},
        {0x0F, 0x0E, "\x1b[33m"},        {0x0F, 0x07, "\x1b[0;37;40m"}, {0x07, 0x87, "\x1b[5m"},
        {0x8F, 0x0F, "\x1b[0;1;37;40m"}, {0x07, 0x1F, "\x1b[1;44m"},    {0x1F, 0x1F, ""},
    };
    for (const Case &c : cases) {
        start_kit(2400, 1);
        kit_state.cur_attrib = c.prev;
        vn_set_attrib(c.next);
        EXPECT_EQ(fake_line_take(), c.sent) << std::hex << int(c.prev) << "->" << int(c.next);
        EXPECT_EQ(kit_state.cur_attrib, c.next);
        EXPECT_EQ(scr_row(0)[0].attr, 0x07);
    }
}

TEST(Attributes, AvatarPlainAndBoth)
{
    struct Case {
        int ansi, avatar;
        std::string attrib, cursor, clr_line, repeat;
    } cases[] = {
        {0, 1, bytes({0x16, 0x01, 0x1E}), bytes({0x16, 0x08, 1, 1}), bytes({0x16, 0x07}), bytes({0x19, '*', 3})},
        {1, 0, "\x1b[1;33;44m", "\x1b[1;1H", "\x1b[K", "***"},
        {1, 1, bytes({0x16, 0x01, 0x1E}), bytes({0x16, 0x08, 1, 1}) + "\x1b[1;1H", bytes({0x16, 0x07}),
         bytes({0x19, '*', 3})},
        {0, 0, "", "", std::string(79, ' ') + std::string(79, '\b'), "***"},
    };
    for (const Case &c : cases) {
        start_kit(2400, c.ansi, c.avatar);
        kit_state.cur_attrib = 0x07;
        vn_set_attrib(0x1E);
        EXPECT_EQ(fake_line_take(), c.attrib);
        // A plain terminal's attribute does not change locally either.
        EXPECT_EQ(kit_state.cur_attrib, (c.ansi || c.avatar) ? 0x1E : 0x07);
        vn_set_cursor(1, 1);
        EXPECT_EQ(fake_line_take(), c.cursor);
        vn_clr_line();
        EXPECT_EQ(fake_line_take(), c.clr_line);
        vn_repeat('*', 3);
        EXPECT_EQ(fake_line_take(), c.repeat);
    }
}

TEST(Attributes, SameAttributeSendsNothing)
{
    start_kit(2400, 0, 1);
    kit_state.cur_attrib = 0x0E;
    vn_set_attrib(0x0E);
    EXPECT_EQ(fake_line_take(), "");
}

TEST(Attributes, RepeatAndClearLineEdges)
{
    start_kit(2400);
    vn_repeat('x', 0);
    EXPECT_EQ(fake_line_take(), "");
    vn_repeat('x', 255);
    EXPECT_EQ(fake_line_take(), std::string(255, 'x'));

    // At column 80 nothing is written locally and a plain caller gets nothing.
    start_kit(2400);
    scr_gotoxy(80, 5);
    scr_setcell(80, 5, 'Q', 7);
    vn_clr_line();
    EXPECT_EQ(fake_line_take(), "");
    EXPECT_EQ(scr_row(4)[79].ch, 'Q');

    // Locally the line is blanked to column 79, cursor back where it was.
    start_kit(0);
    for (int col = 1; col <= 80; col++)
        scr_setcell(col, 3, '#', 7);
    scr_gotoxy(10, 3);
    vn_clr_line();
    EXPECT_EQ(screen_row(3), std::string(9, '#') + std::string(70, ' ') + "#");
    EXPECT_EQ(scr_wherex(), 10);
}

TEST(Attributes, CursorOutsideWindowStillSent)
{
    start_kit(2400, 1);
    scr_gotoxy(5, 5);
    vn_set_cursor(24, 1);
    EXPECT_EQ(fake_line_take(), "\x1b[24;1H");
    EXPECT_EQ(scr_wherey(), 5);
    EXPECT_EQ(scr_wherex(), 5);
}

// The quick path for "%s" formats must format exactly as vsnprintf does.
TEST(Output, PrintfFormatsAsTheCLibraryDoes)
{
    std::string long_text(400, 'q');
    struct Case {
        const char *format;
        const char *a, *b;
        // clang-format off
    } cases[] = {
        {"%s\r", "piece\n", nullptr},
        {"a%%b%s", "x", nullptr},
        {"%s%s", "one", "two"},
        {"%s and %s", long_text.c_str(), "tail"},
        {"100%%", nullptr, nullptr},
        {"%5s|%-3s|", "ab", "c"},
        {"%d%%", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        start_kit(2400);
        vn_control.vn_colour_char = 0;
        char want[255];
        bool number = strcmp(c.format, "%d%%") == 0;
        if (number)
            snprintf(want, sizeof want, c.format, 42);
        else
            snprintf(want, sizeof want, c.format, c.a, c.b);
        if (number)
            vn_printf(c.format, 42);
        else
            vn_printf(c.format, c.a, c.b);
        EXPECT_EQ(fake_line_take(), std::string(want)) << c.format;
    }
}

// The quick path's search for colour codes against the C library's
// formatting: codes at every place around a vector's width, at the end,
// doubled, in the format itself, in a text cut at 254 characters.
TEST(Output, PrintfColourCodesFoundWhereverTheyAre)
{
    auto shown = [](const std::function<void()> &print) {
        start_kit(2400, 1);
        vn_set_attrib(7);
        fake_line_take();
        print();
        return fake_line_take() + "|" + std::to_string(kit_state.cur_attrib) + "|" + screen_row(1) + screen_row(2) +
               screen_row(3) + screen_row(4);
    };
    uint32_t seed = 77;
    auto next = [&](uint32_t n) { return seed = seed * 1103515245u + 12345u, (seed >> 8) % n; };
    const int lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 80, 253, 254, 255, 300};
    for (int len : lengths)
        for (int round = 0; round < 12; ++round) {
            std::string text;
            for (int i = 0; i < len; ++i)
                text += static_cast<char>('a' + next(26));
            for (int codes = static_cast<int>(next(3)); codes > 0 && len > 0; --codes)
                text[next(static_cast<uint32_t>(len))] = '@';
            if (round == 1 && len > 0)
                text[static_cast<size_t>(len - 1)] = '@';  // the last byte
            if (round == 2 && len > 1)
                text[static_cast<size_t>(len - 2)] = '@';  // the attribute is the last byte
            std::string quick = shown([&] { vn_printf("%s", text.c_str()); });
            std::string library = shown([&] { vn_printf("%.300s", text.c_str()); });
            EXPECT_EQ(quick, library) << len << " " << text;
            std::string in_format = shown([&] { vn_printf("@\x0e%s\r\n", text.c_str()); });
            std::string library_format = shown([&] { vn_printf("@\x0e%.300s\r\n", text.c_str()); });
            EXPECT_EQ(in_format, library_format) << len << " " << text;
        }
    // With colour codes off nothing is taken for one, NULs never.
    std::string quick = shown([] {
        vn_control.vn_colour_char = 0;
        vn_printf("%s", "a@b");
    });
    EXPECT_EQ(quick.substr(0, 4), "a@b|");
    std::string percent = shown([] {
        vn_control.vn_colour_char = '%';
        vn_printf("a%%\x0e"
                  "b%s",
                  "c");
    });
    std::string percent_library = shown([] {
        vn_control.vn_colour_char = '%';
        vn_printf("a%%\x0e"
                  "b%.9s",
                  "c");
    });
    EXPECT_EQ(percent, percent_library);
    EXPECT_EQ(percent.substr(0, 10), "a\x1b[1;33mbc");
}

namespace {

// vn_printf's walk of a text, done by hand with the calls it is made of:
// a piece of plain text with vn_disp, a colour code with vn_set_attrib.
void walk_by_hand(const std::string &text)
{
    const char code = static_cast<char>(vn_control.vn_colour_char);
    size_t run = 0, i = 0;
    bool no_code = true;
    while (i < text.size()) {
        if (text[i] != code) {
            i++;
            continue;
        }
        no_code = false;
        if (i > run)
            vn_disp(text.data() + run, static_cast<int>(i - run), 1);
        if (++i == text.size()) {
            run = i;
            break;
        }
        vn_set_attrib(static_cast<uint8_t>(text[i]));
        run = ++i;
    }
    if (no_code)
        vn_disp_str(text.c_str());
    else if (text.size() > run)
        vn_disp(text.data() + run, static_cast<int>(text.size() - run), 1);
}

std::string everything_shown()
{
    std::string rows;
    for (int row = 1; row <= 25; row++)
        rows += screen_row(row);
    return fake_line_take() + "|" + std::to_string(kit_state.cur_attrib) + "|" + rows;
}

}  // namespace

// A text's pieces and colour codes reach the line as the calls of the walk
// would send them, in one hand-over while they fit the kit's gathering.
TEST(Output, PrintfHandsTheLineOneTextAtOnce)
{
    uint32_t seed = 5;
    auto next = [&](uint32_t n) { return seed = seed * 1103515245u + 12345u, (seed >> 8) % n; };
    struct terminal {
        int ansi, avatar;
    } terminals[] = {{1, 0}, {0, 1}, {1, 1}, {0, 0}};
    for (const terminal &t : terminals)
        for (int round = 0; round < 60; ++round) {
            std::string text;
            int length = static_cast<int>(next(255));
            for (int i = 0; i < length; ++i) {
                if (next(4) == 0)
                    text += '@';  // a code, and the byte after it is its attribute
                else
                    text += static_cast<char>(1 + next(255));
            }
            start_kit(2400, t.ansi, t.avatar);
            vn_kernal();  // the first pass draws the status line: settled
            walk_by_hand(text);
            std::string by_hand = everything_shown();
            start_kit(2400, t.ansi, t.avatar);
            vn_kernal();
            fake.line_tx_calls = 0;
            vn_printf("%s", text.c_str());
            int hand_overs = fake.line_tx_calls;
            size_t sent = fake.line_out.size();
            std::string printed = everything_shown();
            ASSERT_EQ(printed, by_hand) << t.ansi << t.avatar << " round " << round;
            EXPECT_LE(hand_overs, 1 + static_cast<int>(sent) / KIT_LINE_BATCH) << sent << " bytes";
        }
}

// What a pass does in the middle of a text comes between the pieces before
// and after it, on the line as on the screen: the shell's texts, chat (whose
// own output reaches the caller before it waits), a line that has gone.
TEST(Output, PassesInsideATextKeepTheOrder)
{
    start_kit(2400, 1);
    vn_set_attrib(7);
    fake_line_take();
    fake_key(0x1E61);  // 'a', read by the pass before "A" ...
    fake_key(0x2400);  // ... Alt-J, by the pass after it
    vn_printf("A@\x0e"
              "B@\x0c"
              "C");
    EXPECT_EQ(fake_line_take(),
              std::string("A") + vn_control.vn_before_shell + vn_control.vn_after_shell + "\x1b[1;33mB\x1b[31mC");

    static std::string seen_when_chat_waits;
    start_kit(2400, 1);
    vn_set_attrib(7);
    fake_line_take();
    fake_key(0x1E61);
    fake_key(0x2E00);  // Alt-C after "A"
    seen_when_chat_waits.clear();
    fake.on_wait = [] {
        if (seen_when_chat_waits.empty()) {
            seen_when_chat_waits = fake.line_out;
            fake_key(0x011B);  // Esc ends chat
        }
    };
    vn_printf("A@\x0e"
              "B");
    fake.on_wait = nullptr;
    EXPECT_EQ(seen_when_chat_waits.substr(0, 1), "A");
    EXPECT_NE(seen_when_chat_waits.find(vn_control.vn_before_chat), std::string::npos);
    std::string all = fake_line_take();
    EXPECT_NE(all.find(vn_control.vn_after_chat), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 1), "B");

    // The sysop's hang-up in the middle of a text: what came before it
    // reaches the caller before the line drops.
    start_kit(2400, 1);
    vn_kernal();
    fake_key(0x1E61);
    fake_key(0x2300);  // Alt-H after "A"
    int hung_up = exit_code_of([] {
        vn_printf("A@\x0e"
                  "B");
    });
    EXPECT_EQ(hung_up, 2);
    EXPECT_EQ(fake.dtr_lowered, 1);
    EXPECT_EQ(fake_line_take(), "A");

    // The line found gone at the hand-over ends the call within vn_printf.
    start_kit(2400, 1);
    vn_kernal();
    fake.on_tx = [] { fake.carrier = 0; };
    int code = -1;
    try {
        vn_printf("A@\x0e"
                  "B");
    } catch (const fake_exit &e) {
        code = e.code;
    }
    fake.on_tx = nullptr;
    EXPECT_EQ(code, 1);
}

// Every change of attribute an ANSI caller can get, against the sequence
// built with the C library's formatter by the rules: a reset first when
// there was no attribute or bright or blink goes off, then bright, blink,
// foreground and background where they differ.
TEST(Attributes, EveryAnsiChangeAsFormatted)
{
    static const int colour[8] = {30, 34, 32, 36, 31, 35, 33, 37};
    auto formatted = [](int p, int a) {
        std::string s;
        auto add = [&s](int v) {
            char part[8];
            snprintf(part, sizeof part, s.empty() ? "\x1b[%d" : ";%d", v);
            s += part;
        };
        if (p == 0xFF || ((p & 0x08) && !(a & 0x08)) || ((p & 0x80) && !(a & 0x80))) {
            add(0);
            p = 0xFF;
        }
        if ((a & 0x08) && (p == 0xFF || !(p & 0x08)))
            add(1);
        if ((a & 0x80) && (p == 0xFF || !(p & 0x80)))
            add(5);
        if (p == 0xFF || (p & 0x07) != (a & 0x07))
            add(colour[a & 0x07]);
        if (p == 0xFF || (p & 0x70) != (a & 0x70))
            add(colour[(a >> 4) & 0x07] + 10);
        return s.empty() ? s : s + "m";
    };
    start_kit(2400, 1);
    for (int p = 0; p < 256; p++)
        for (int a = 0; a < 256; a++) {
            kit_state.cur_attrib = static_cast<uint8_t>(p);
            vn_set_attrib(a);
            ASSERT_EQ(fake_line_take(), formatted(p, a)) << p << " -> " << a;
        }
}
