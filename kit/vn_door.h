// The door kit's public interface: the control record shared by the
// application and the kit, and the kit's public calls.
#pragma once

#include <cstdint>

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef void (*vn_hook)(void);

#pragma pack(push, 1)
// Packed to one byte, so there is no padding and a field's offset is the sum of the sizes before
// it: info_path takes 60 bytes and port one, which puts baud at offset 61. Resizing or inserting a
// field shifts all that follow, and wider fields may be misaligned, so copy them out rather than
// take their address.
struct vn_control_t {
    // Line and system.
    char info_path[60];
    int8_t port;
    uint32_t baud;  // wide: BBSes hand doors 57600 and 115200
    char system_name[40];
    char sysop_name[40];
    int32_t system_calls;
    char system_last_caller[36];
    char timelog_start_date[9];
    int16_t timelog_busyperhour[24];
    int16_t timelog_busyperday[7];

    // The caller.
    char user_name[36];
    // The status line reads text fields through macros that use sizeof, which bounds a field
    // without a NUL. That holds only while these stay arrays, not pointers.
    char user_location[26];
    char user_password[16];
    char user_dataphone[13];
    char user_homephone[13];
    char user_lasttime[6];
    // MM-DD-YY, exactly eight characters, or kit_display_date prints nothing. "03-09-95" comes out
    // as 09, then vn_month[2], then 95.
    char user_lastdate[9];
    uint8_t user_attribute;
    // Drawn lowest bit first: 0x05 shows as "X-X-----".
    uint8_t user_flags[4];
    uint16_t user_net_credit;
    uint16_t user_pending;
    uint16_t user_messages;
    uint16_t user_lastread;
    uint16_t user_security;
    uint16_t user_numcalls;
    uint16_t user_uploads;
    uint16_t user_downloads;
    uint16_t user_upk;
    uint16_t user_downk;
    uint16_t user_todayk;
    uint16_t user_time_used;
    uint16_t user_screen_length;
    uint8_t user_last_pwdchange;
    uint8_t user_attrib2;
    uint8_t user_group;
    uint16_t user_xi_record;

    // The system's next event.
    uint8_t event_status;
    char event_starttime[6];
    // Three digits can stretch the page 4 event text to 22 characters; it then starts at column 58
    // instead of 59 and still ends at 79.
    uint8_t event_errorlevel;
    uint8_t event_days;
    uint8_t event_force;
    char event_last_run[9];

    // The caller, continued.
    uint8_t user_netmailentered;
    uint8_t user_echomailentered;
    char user_logintime[6];
    char user_logindate[9];
    int16_t user_timelimit;
    int32_t user_loginsec;
    int32_t user_credit;
    uint16_t user_num;
    int16_t user_readthru;
    int16_t user_numpages;
    int16_t user_downlimit;
    char user_timeofcreation[6];
    char user_logonpassword[16];
    // Page 6 shows user_reasonforchat only while this is non-zero.
    uint8_t user_wantchat;
    uint8_t user_ansi;
    int16_t user_deducted_time;
    char user_menustack[50][9];
    uint8_t user_menustackpointer;
    char user_handle[36];
    char user_comment[81];
    char user_firstcall[9];
    uint8_t user_combinedrecord[25];
    char user_birthday[9];
    char user_subdate[9];
    uint8_t user_screenwidth;
    uint8_t user_msg_area;
    uint8_t user_file_area;
    uint8_t user_language;
    uint8_t user_date_format;
    char user_forward_to[36];
    uint8_t user_error_free;
    uint8_t sysop_next;
    uint8_t user_emsi_session;
    char user_emsi_crtdef[41];
    char user_emsi_protocols[41];
    char user_emsi_capabilities[41];
    char user_emsi_requests[41];
    char user_emsi_software[41];
    uint8_t user_hold_attr1;
    uint8_t user_hold_attr2;
    uint8_t user_hold_len;
    char user_reasonforchat[78];
    char user_callsign[12];
    uint8_t user_sex;
    uint8_t user_avatar;

    // Kit state and settings.
    int8_t vn_info_type;
    uint8_t vn_extended_info;
    uint8_t vn_ra_info;
    uint8_t vn_rbbs_node;
    uint8_t vn_okaytopage;
    int16_t vn_pagestartmin;
    int16_t vn_pageendmin;
    // Zero raises the vn_no_keyboard alert on page 1, so a freshly reset record counts as keyboard
    // off.
    uint8_t vn_user_keyboard_on;
    uint8_t vn_box_chars[6];
    uint8_t vn_colour_char;
    uint8_t vn_clear_on_exit;
    uint8_t vn_disable;
    int16_t vn_inactivity;
    int16_t vn_last_hot;
    uint8_t vn_list_pause;
    uint8_t vn_list_stop;
    uint8_t vn_noexit;
    uint8_t vn_page_len;
    // While zero, vn_set_statusline returns before it records the page or touches the screen.
    uint8_t vn_status_on;

    // Hooks.
    vn_hook vn_before_exit;
    vn_hook vn_cbefore_chat;
    vn_hook vn_cafter_chat;
    vn_hook vn_cbefore_shell;
    vn_hook vn_cafter_shell;

    // The sysop's hot keys (scan code high, character low).
    uint16_t key_chat;
    uint16_t key_dosshell;
    uint16_t key_drop2bbs;
    uint16_t key_hangup;
    uint16_t key_keyboardoff;
    uint16_t key_lesstime;
    uint16_t key_lockout;
    uint16_t key_moretime;
    uint16_t key_status[8];
    uint16_t key_sysopnext;

    // The application's hot keys.
    uint8_t vn_num_keys;
    // Signed, unlike the uint16_t that plat_key_read returns: 0x8400 is held here as -31744, so
    // cast before comparing.
    int16_t vn_hot_key[16];

    // Texts.
    const char *vn_after_chat;
    const char *vn_after_shell;
    const char *vn_before_chat;
    const char *vn_before_shell;
    const char *vn_chat_reason;
    const char *vn_continue;
    const char *vn_help_text;
    const char *vn_help_text2;
    const char *vn_inactivity_timeout;
    const char *vn_inactivity_warning;
    const char *vn_month[12];
    const char *vn_no_keyboard;
    const char *vn_no_sysop;
    const char *vn_no_response;
    const char *vn_no_time;
    const char *vn_offline;
    const char *vn_paging;
    const char *vn_press_key;
    // Entries 1, 7, 11 and 14 are printf templates: two strings and an unsigned; two unsigneds,
    // kilobytes first; a string and an unsigned; one string. The others are written as they stand,
    // percent signs included.
    const char *vn_status_line[15];
    // Five characters keep the refresh aligned: it writes this at column 35 and "[ANSI]" straight
    // after, at column 40.
    const char *vn_sysop_next;
    // A template given one int, the minutes in user_timelimit.
    const char *vn_time_left;
    const char *vn_time_warning;
    // The refresh clears eleven columns for this text and ten for vn_no_keyboard; anything longer
    // leaves its tail on screen.
    const char *vn_want_chat;

    // Colours.
    uint8_t vn_chat_colour1;
    uint8_t vn_chat_colour2;
    uint8_t vn_list_comment_col;
    uint8_t vn_list_name_col;
    uint8_t vn_list_offline_col;
    uint8_t vn_list_size_col;
    uint8_t vn_list_title_col;

    // Extensions, after every field above so that none of them moves.
    uint16_t vn_node;  // the node the drop file names, 0 when it names none
};
#pragma pack(pop)

// kit_reset zeroes the whole record, so hooks and texts are null until set again.
extern vn_control_t vn_control;
extern char default_path[60];

// Start-up and exit.
void vn_init(void);
void vn_exit(int errorlevel, int hangup);

// Output.
void vn_disp(const char *buffer, int size, int local_echo);
void vn_putch(int ch);
void vn_disp_str(const char *string);
void vn_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vn_clr_scr(void);

// Attributes and cursor.
void vn_set_attrib(int attr);
void vn_set_cursor(int row, int col);
void vn_repeat(int ch, uint8_t times);
void vn_clr_line(void);

// Input.
int vn_get_key(int wait);
void vn_clear_keybuffer(void);
void vn_input_str(char *buffer, int max_length, uint8_t min_char, uint8_t max_char);

// The sysop's console.
int vn_carrier(void);
void vn_kernal(void);
// Takes pages 1 to 6, 9 and 10, and ignores others. Page 10 blanks both rows and leaves the caller
// the full screen; the rest confine the caller's window to rows 1 to 23.
void vn_set_statusline(int page);
void vn_page(void);
int vn_spawn(const char *command);
