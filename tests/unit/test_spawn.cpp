// The sysop's shell: the local screen, window, attribute, cursor and
// directory put back, typing meanwhile dropped, the idle clock restarted.
#include <cstring>

#include "kit_test.h"

namespace {

enum : uint16_t { ALT_J = 0x2400 };

struct screen_state {
    scr_cell cells[SCR_ROWS][SCR_COLS];
    scr_text_info info;
};

screen_state screen_now(void)
{
    screen_state s;
    for (int y = 0; y < SCR_ROWS; ++y)
        memcpy(s.cells[y], scr_row(y), sizeof s.cells[y]);
    scr_gettextinfo(&s.info);
    return s;
}

std::string cwd(void)
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

TEST(Spawn, ScreenWindowAttributeAndCursorComeBack)
{
    struct Case {
        int spawn_result, result;
    } cases[] = {{1, 1}, {0, 0}};
    for (const Case &c : cases) {
        start_kit(0);
        fake.spawn_result = c.spawn_result;
        vn_disp_str("first line\n\rsecond");
        scr_setcell(80, 25, '#', 0x4F);  // the status line's rows too
        scr_textattr(0x1E);
        scr_gotoxy(5, 7);
        screen_state before = screen_now();
        ASSERT_EQ(before.info.winbottom, 23);

        EXPECT_EQ(vn_spawn("dir /w"), c.result);
        EXPECT_EQ(fake.spawned, "dir /w");

        screen_state now = screen_now();
        EXPECT_EQ(memcmp(now.cells, before.cells, sizeof now.cells), 0);
        EXPECT_EQ(now.info.winleft, before.info.winleft);
        EXPECT_EQ(now.info.wintop, before.info.wintop);
        EXPECT_EQ(now.info.winright, before.info.winright);
        EXPECT_EQ(now.info.winbottom, before.info.winbottom);
        EXPECT_EQ(now.info.attribute, 0x1E);
        EXPECT_EQ(now.info.curx, 5);
        EXPECT_EQ(now.info.cury, 7);
    }
}

TEST(Spawn, TypingMeanwhileIsDropped)
{
    start_kit(2400);
    kit_add_to_buffer('a');
    kit_add_to_buffer('b');
    fake_caller_sends("xyz");
    vn_spawn("cmd");
    EXPECT_EQ(fake.purges, 1);
    EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
    EXPECT_EQ(vn_get_key(FALSE), 0);
}

TEST(Spawn, IdleClockRestartsMinutesDoNot)
{
    start_kit(2400);
    vn_kernal();
    // No pass runs while the command does: the clock moving before the
    // call stands for a long shell.
    fake.ticks = 1000 + 3500;
    vn_spawn("cmd");
    EXPECT_EQ(kit_state.last_activity, 4500u);
    // The minutes are not the shell's business: the pass at its end counts
    // the gap as one, as after any gap.
    EXPECT_EQ(+vn_control.user_timelimit, 59);
    fake.ticks += 200;
    vn_kernal();  // 3700 ticks since the last keystroke before the shell
    EXPECT_EQ(fake_line_take(), "");
    EXPECT_EQ(kit_state.warned, 0);
}

TEST(Spawn, DirectoryComesBack)
{
    static std::string elsewhere;
    static int hook_ran;
    const std::string home = cwd();
    elsewhere = temp_dir();
    hook_ran = 0;
    start_kit(0);
    vn_control.vn_before_shell = vn_control.vn_after_shell = nullptr;
    // The fake command cannot change directory itself. The pass at the end
    // of the shell takes a waiting shell key, whose after-shell hook moves
    // away, as a sysop's cd would, before the outer shell puts things back.
    vn_control.vn_cafter_shell = [] { hook_ran = chdir(elsewhere.c_str()) == 0; };
    fake_key(ALT_J);
    EXPECT_EQ(vn_spawn("cmd"), 1);
    EXPECT_EQ(hook_ran, 1);
    EXPECT_EQ(fake.spawns, 2);
    EXPECT_EQ(cwd(), home);
    if (chdir(home.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << home;
}

TEST(Spawn, ShellKeySequence)
{
    struct Case {
        bool texts, hooks;
    } cases[] = {{true, true}, {false, false}};
    static std::string log;
    for (const Case &c : cases) {
        start_kit(2400);
        log.clear();
        if (!c.texts)
            vn_control.vn_before_shell = vn_control.vn_after_shell = nullptr;
        if (c.hooks) {
            // Each hook notes how many commands ran and what was shown.
            vn_control.vn_cbefore_shell = [] {
                log += "cbefore " + std::to_string(fake.spawns) + " [" + fake.line_out + "] ";
            };
            vn_control.vn_cafter_shell = [] {
                log += "cafter " + std::to_string(fake.spawns) + " [" + fake.line_out + "]";
            };
        }
        fake_caller_sends("typed meanwhile");
        fake_key(ALT_J);
        vn_kernal();
        EXPECT_EQ(fake.spawns, 1);
        EXPECT_EQ(fake.spawned, "/bin/fake-shell");
        std::string texts = c.texts ? "\n\rPlease wait a moment...\n\r\n\r...Thanks for waiting\n\r\n\r" : "";
        EXPECT_EQ(fake_line_take(), texts);
        if (c.hooks) {
            EXPECT_EQ(log, "cbefore 0 [] cafter 1 [" + texts + "]");
        }
        EXPECT_EQ(kit_state.b_head, kit_state.b_tail);
        EXPECT_EQ(fake.purges, 1);
    }
}
