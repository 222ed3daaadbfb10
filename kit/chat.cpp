// The caller's page of the sysop, and the sysop's chat with word wrap and a
// colour for each side.
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

static const char backstr[4] = {0x08, 0x20, 0x08, 0};
static char chat_echo[160];

static void show_ruler(void)
{
    char ruler[84];
    if (vn_control.user_ansi) {
        vn_set_attrib(vn_control.vn_chat_colour2);
        ruler[0] = '[';
        memset(ruler + 1, 0xC4, 77);
        memcpy(ruler + 78, "]\n\r ", 5);
        vn_disp_str(ruler);
    } else {
        vn_disp_str("[-----------------------------------------------------------------------------]\n\r ");
    }
}

// Waits out one beep without running the kernel, as the page always did;
// the platform sleeps rather than spins, whatever is typed meanwhile.
static void wait_until(uint32_t deadline)
{
    while (static_cast<int32_t>(plat_ticks() - deadline) <= 0 && !plat_hung_up())
        plat_sleep(deadline + 1);
}

void vn_page(void)
{
    vn_control_t &c = vn_control;
    if (!kit_state.inited)
        vn_init();
    vn_clr_scr();
    vn_set_attrib(c.vn_chat_colour1);
    if (!c.vn_okaytopage) {
        kit_show_text(c.vn_no_sysop);
        kit_show_text(c.vn_press_key);
        vn_get_key(TRUE);
        return;
    }
    kit_show_text(c.vn_chat_reason);
    show_ruler();
    vn_input_str(c.user_reasonforchat, 77, 32, 255);
    if (c.user_reasonforchat[0] == '\0')
        return;
    vn_set_attrib(c.vn_chat_colour1);
    kit_show_text(c.vn_paging);
    c.user_wantchat = 1;
    if (kit_state.status_line != 10)
        vn_set_statusline(6);
    c.user_numpages++;
    kit_state.chatted = 0;
    for (int beep = 0; beep < c.vn_page_len; beep++) {
        uint32_t deadline = plat_ticks() + KIT_PAGE_BEEP;
        vn_disp_str("\a.");
        if (kit_state.chatted)
            return;
        wait_until(deadline);
    }
    kit_show_text(c.vn_no_response);
}

static void wrap_line(void)
{
    if (kit_state.chat_word_len >= 1 && kit_state.chat_word_len <= 69) {
        // The erase, the new line and the word go out one after another:
        // all three at once would not fit the echo buffer for a long word.
        int n = kit_state.chat_word_len;
        memset(chat_echo, 0x08, n);
        memset(chat_echo + n, ' ', n);
        chat_echo[2 * n] = '\0';
        vn_disp_str(chat_echo);
        vn_disp_str("\n\r");
        vn_disp(kit_state.chat_word, n, 1);
        kit_state.chat_column = kit_state.chat_word_len;
    } else {
        vn_disp_str("\n\r");
        kit_state.chat_column = 0;
    }
    kit_state.chat_word_len = 0;
}

static void chat_byte(uint8_t ch)
{
    if (ch >= 32 && ch != 0x7F) {
        char echo[2] = {static_cast<char>(ch), 0};
        vn_disp_str(echo);
        if (ch == ' ')
            kit_state.chat_word_len = 0;
        else if (kit_state.chat_word_len < 70)
            kit_state.chat_word[kit_state.chat_word_len++] = static_cast<char>(ch);
        if (kit_state.chat_column < 75)
            kit_state.chat_column++;
        else
            wrap_line();
    } else if (ch == 8 || ch == 0x7F) {  // Ctrl-H, or DEL as today's terminals send
        vn_disp_str(backstr);
        if (kit_state.chat_word_len > 0)
            kit_state.chat_word_len--;
        if (kit_state.chat_column > 0)
            kit_state.chat_column--;
    } else if (ch == 13) {
        vn_disp_str("\n\r");
        kit_state.chat_word_len = 0;
        kit_state.chat_column = 0;
    }
}

void kit_chat(void)
{
    vn_control_t &c = vn_control;
    kit_state.chat_word_len = 0;
    kit_state.chat_column = 0;
    kit_state.chatted = 1;
    c.user_wantchat = 0;
    kit_call_hook(c.vn_cbefore_chat);
    vn_set_attrib(c.vn_chat_colour1);
    kit_show_text(c.vn_before_chat);
    kit_state.chat_sysop_color = 1;
    while (kit_state.in_chat) {
        kit_state.last_minute = plat_ticks();
        int key = vn_get_key(FALSE);
        if (kit_state.sysop_key != kit_state.chat_sysop_color) {
            vn_set_attrib(kit_state.sysop_key ? c.vn_chat_colour1 : c.vn_chat_colour2);
            kit_state.chat_sysop_color = kit_state.sysop_key;
        }
        if (key == 0 && kit_state.in_chat && kit_state.b_head == kit_state.b_tail)
            // Nothing typed: sleep until either side types or a deadline
            // comes, rather than spin.
            plat_wait(kit_next_deadline());
        else
            chat_byte(static_cast<uint8_t>(key));
    }
    vn_set_attrib(c.vn_chat_colour1);
    kit_show_text(c.vn_after_chat);
    kit_call_hook(c.vn_cafter_chat);
}
