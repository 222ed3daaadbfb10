// The settings and texts that start-up gives the kit on every run.
#include <cstdio>
#include <cstring>

#include "kit.h"

// Fills vn_control with start values in two steps: colours, keys and caller fields first, then
// chat settings, texts and status lines. The first step has to run before a drop file is read, as
// it would wipe fields such as user_ansi; the readers in turn leave a numeric field alone when its
// line holds no number, so a value like the screen length of 23 survives. The second step needs
// the node numbers already set, because it builds the node's status line from them.
void kit_set_first_defaults(void)
{
    static const uint8_t box[6] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
    static const uint16_t status_keys[8] = {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4300, 0x4400};
    vn_control_t &c = vn_control;
    c.vn_list_title_col = 0x0F;
    c.vn_list_name_col = 0x0E;
    c.vn_list_size_col = 0x0D;
    c.vn_list_comment_col = 0x03;
    c.vn_list_offline_col = 0x0C;
    c.vn_noexit = 0;
    c.vn_colour_char = 0x40;
    c.user_time_used = 0;
    memcpy(c.vn_box_chars, box, sizeof box);
    c.user_wantchat = 0;
    c.user_ansi = 0;
    c.vn_user_keyboard_on = 1;
    c.sysop_next = 0;
    c.user_avatar = 0;
    c.user_attribute = 6;
    c.vn_page_len = 15;
    c.user_screen_length = 23;
    c.user_numpages = 0;
    c.key_hangup = 0x2300;
    c.key_drop2bbs = 0x2000;
    c.key_dosshell = 0x2400;
    c.key_chat = 0x2E00;
    c.key_sysopnext = 0x3100;
    c.key_lockout = 0x2600;
    memcpy(c.key_status, status_keys, sizeof status_keys);
    c.key_keyboardoff = 0x2500;
    c.key_moretime = 0x4800;
    c.key_lesstime = 0x5000;
    c.vn_list_stop = 1;
    c.vn_list_pause = 1;
    c.user_reasonforchat[0] = '\0';
}

// Only the pointers are handed to vn_control, so these strings must live as long as the program.
static const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The position is the index in vn_status_line. Entries 1, 7, 11 and 14 hold printf conversions,
// whose number, order and types must stay in step with the arguments given. In the last one,
// %-60.60s pads or cuts the reason to 60 characters, 79 with its label.
static const char *const status_texts[15] = {
    nullptr,  // the node's own (kit_state.node_text)
    "%s of %s at %u BPS",
    "Security:        Time:                                               [F9]=Help ",
    "Voice#:               Last Call    :                     First Call :           ",
    "Data #:               Times Called :                      Birthdate :          ",
    "Uploads :                      Downloads :                                      ",
    "Flags:(A):--------  (B):--------  (C):--------  (D):--------                   ",
    "%uk, %u files",
    "Last Caller:                           Total System Calls :        [Time:     ] ",
    "[Printer: OFF]     [Local Screen: ON]        Next Event :                      ",
    "[none, errorlevel 0]",
    "[%s, errorlevel %u]",
    "Msgs posted    :           Highread :                                           ",
    "Netmail Credit :           Handle   :                                          ",
    " Reason for chat : %-60.60s",
};

// Stores pointers to literals for the texts, so they can be replaced by assignment but not edited
// in place.
void kit_set_second_defaults(void)
{
    vn_control_t &c = vn_control;
    c.vn_status_on = 1;
    c.vn_okaytopage = 1;
    c.vn_pagestartmin = 480;
    c.vn_pageendmin = 1320;
    c.vn_cbefore_chat = c.vn_cafter_chat = nullptr;
    c.vn_cbefore_shell = c.vn_cafter_shell = nullptr;
    c.vn_inactivity = 200;
    c.vn_clear_on_exit = 1;
    // The sysop's typing in kit_chat takes colour 1, the caller's colour 2. Both have the bold
    // bit, so going from 0x0C to 0x0F costs an ANSI caller one value, 37, and no reset.
    c.vn_chat_colour1 = 0x0C;
    c.vn_chat_colour2 = 0x0F;
    c.vn_num_keys = 0;
    c.vn_last_hot = 0;

    c.vn_before_shell = "\n\rPlease wait a moment...\n\r";
    c.vn_after_shell = "\n\r...Thanks for waiting\n\r\n\r";
    c.vn_help_text = "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ";
    c.vn_before_chat = "\n\rSysop breaking in for chat...\n\r\n\r";
    c.vn_after_chat = "\n\rChat mode ended...\n\r\n\r";
    c.vn_inactivity_timeout = "User sleeping at keyboard, inactivity timeout...\n\r\n\r";
    c.vn_inactivity_warning = "Inactivity timeout in 5 seconds...\n\r\n\r";
    // Keep the single %d here and in vn_time_left when rewording; each stands for one int.
    c.vn_time_warning = "Warning, only %d minute(s) remaining today...\n\r\n\r";
    c.vn_time_left = "%d mins   ";
    c.vn_sysop_next = "[SN] ";
    c.vn_no_keyboard = "[Keyboard]";
    c.vn_want_chat = "[WantsChat]";
    c.vn_no_time = "Sorry, you have used up your time for today...\n\r\n\r";
    c.vn_no_sysop = "\n\rI'm afraid the sysop is not available at this time.\n\r";
    c.vn_press_key = "Press any key to continue...\n\r\n\r";
    c.vn_chat_reason = "                          Why would you like to chat?\n\r";
    c.vn_paging = "\n\rPaging Sysop for Chat.";
    c.vn_no_response = " No response.\n\r\n\r";
    for (int m = 0; m < 12; m++)
        c.vn_month[m] = month_names[m];
    c.vn_offline = "[OFFLINE] ";
    c.vn_continue = "Continue? [Y/n/=]";
    // Two blanks, the banner, four blanks: 79 characters.
    c.vn_help_text2 = "  Silvermoth door kit  -  F1-F6 status pages, F10 off, Up/Down +/- a minute    ";
    // Slot 0 gets a null pointer here, so the node text has to be put in after this loop.
    for (int s = 0; s < 15; s++)
        c.vn_status_line[s] = status_texts[s];
    // Row 24 of page 1 names the node the call is on, "[Node:" at column 70.
    char *text = kit_state.node_text;
    char tag[16];
    // A node of 0 counts as not set: vn_node comes first, then vn_rbbs_node, then 1.
    unsigned node = c.vn_node ? c.vn_node : c.vn_rbbs_node ? c.vn_rbbs_node : 1u;
    int len = snprintf(tag, sizeof tag, "[Node: %u]", node);
    memset(text, ' ', SCR_COLS);
    // Offset 69 is column 70. Node 3 gives a tag of 9 characters; a tag too long for the rest of
    // the row is cut at SCR_COLS, so the NUL below still lands right behind the row.
    memcpy(text + 69, tag, static_cast<size_t>(len < SCR_COLS - 69 ? len : SCR_COLS - 69));
    text[SCR_COLS] = '\0';
    // The slot points into kit_state, not at a copy, so a later change to node_text shows in the
    // status line.
    c.vn_status_line[0] = text;
}
