// The kit's internal state and the calls its parts make to one another.
// The kit is a library other doors link: every name here with external
// linkage begins with kit_, so a door's own `warned` or `chat()` is its own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "console/screen.h"
#include "dropfiles/dropfile.h"
#include "kit_conf.h"
#include "vn_door.h"

// A numeric drop-file line that held no number (kit_keep_no_number).
struct kit_no_number {
    const kit_line *line;
    uint32_t value;                 // the field's value after reading
    char text[INFO_LINE_ROOM + 2];  // the line as read (as kit_state.info_line)
};

// Everything the kit keeps between calls, zero at load but for what the
// initialisers say. kit_reset() puts it all back in one assignment.
struct kit_state_t {
    // Start-up and the drop-file directory.
    uint8_t inited;                                   // 1 once start-up has begun
    char ipath[60];                                   // the drop-file directory in use
    char info_files[kit_format_count][KIT_PATH_MAX];  // the candidates, in kit_formats order
    int8_t read_format = -1;                          // the row of kit_formats read
    char read_name[KIT_NAME_ROOM];                    // its name on disk in ipath: the write-back's
    char exitinfo_name[KIT_NAME_ROOM];                // EXITINFO.BBS's name on disk, when it was read
    char info_line[INFO_LINE_ROOM + 2];               // the line being interpreted
    char storestr[KEPT_SLOTS][KEPT_LINE_ROOM + 2];    // kept lines, written back as read
    int16_t is_sysop, is_cosys;                       // CHAIN.TXT's two flags, carried
    uint8_t exitinfo[EXITINFO_BUFFER];                // EXITINFO.BBS as read, for the write-back
    uint8_t ext_exitinfo[EXITINFO_EXT_BUFFER];
    kit_no_number no_number[NO_NUMBER_SLOTS];
    uint8_t no_numbers;
    char door_sys_tail[KIT_DOOR_SYS_TAIL];  // DOOR.SYS after line 29: whole lines, LF ends
    uint16_t door_sys_tail_len;
    char dorinfo_node;                        // the x of the DORINFOx.DEF that stands for the node's
    uint8_t node_unset;                       // the door left vn_rbbs_node as it was at load
    int8_t named_format = -1;                 // the row of kit_formats the argument named
    char named_file[KIT_NAME_ROOM];           // that file's name as the argument gave it
    const kit_line *unlimited_line;           // the time line that said more than the field holds
    char unlimited_text[INFO_LINE_ROOM + 2];  // that line as read
    uint8_t seconds_numbered;                 // DOOR.SYS line 18 (seconds left) held a number
    uint8_t locked_out;                       // the sysop's lock-out key set the security to 0
    int8_t door32_comm;                       // DOOR32.SYS: comm type (0 local, 1 serial, 2 telnet), -1 none
    int32_t door32_handle;                    //   the caller's descriptor, -1 none
    uint8_t door32_seconds;                   // its time line is seconds (WWIV)
    uint8_t door32_relayed;                   // the BBS relays the caller and takes hang-ups by file (Synchronet)
    char node_text[SCR_COLS + 1];             // status line page 1, row 24: the node

    // Output and attributes.
    uint8_t sgr_begun;  // the SGR sequence being built has its CSI
    // Chat: the word being typed, for wrapping it whole, and where the
    // cursor is on the chat line; whose colour is on.
    char chat_word[71];
    int8_t chat_word_len, chat_column;
    uint8_t chat_sysop_color;
    uint8_t cur_attrib = 0xFF;  // set on both screens; 0xFF none yet
    char printf_string[KIT_PRINTF_BUFFER];
    uint8_t walking;          // vn_printf walks a text: its pieces are gathered for the line
    uint16_t line_batch_len;  // bytes for the line gathered meanwhile
    uint8_t line_batch[KIT_LINE_BATCH];
    // Output a pass made while the line had no room for it: on the local
    // screen already, for the line once the pass is over, oldest first.
    uint16_t held_len;
    uint8_t held_sending;      // a hand-over of it is under way up the stack
    uint8_t line_stalled;      // the line has refused output and taken none since ...
    uint32_t line_stalled_at;  // ... this tick
    uint8_t held[KIT_HELD_BYTES];

    // The input ring.
    uint8_t input_buffer[KIT_INPUT_RING];
    int16_t b_head, b_tail;

    // Kernel.
    uint8_t kernal_active;  // a pass is running: no nested one
    uint8_t warned;         // the inactivity warning was shown
    uint8_t last_status;    // vn_status_on at the last pass
    uint8_t in_chat;
    uint8_t sysop_key;  // the last key came from the sysop
    uint16_t local_key;
    uint32_t last_activity, last_minute, last_statup;  // tick marks
    int32_t minutes_counted;                           // minutes the kernel has taken off the time left
    uint32_t pass_tick;                                // the tick the last whole pass read
    uint8_t overdue;                                   // ... and a deadline had passed at its end
    char warning_text[KIT_WARNING_TEXT];

    // Status line.
    uint8_t status_line;      // the page on show, 0 before the first
    scr_text_info user_text;  // the caller's text area, saved around drawing

    // Page and chat.
    uint8_t chatted;  // the sysop answered the page
};
extern kit_state_t kit_state;

// A line for the sysop's log, VN_LOG (log.cpp).
void kit_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A DOS-form path as the machine knows it, for a log line: one static
// buffer, so one path a line.
const char *kit_log_path(const char *dos_path);
// A failure the sysop must hear of even without VN_LOG (a write-back that
// failed): the log line, and the same on standard error.
void kit_tell_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
// ": <text> (errno N)" for the last replace's failed call, or "" for none.
const char *kit_replace_why(void);

// Back to the state at load: the control record, default_path, kit_state
// and the screen model (tests).
void kit_reset(void);

// Defaults given by start-up before and after the drop file is read.
void kit_set_first_defaults(void);
void kit_set_second_defaults(void);

// Input ring (input.cpp).
void kit_add_to_buffer(uint8_t ch);
int kit_get_char(void);

// Kernel (kernel.cpp): the tick at which the next pass has work to do.
uint32_t kit_next_deadline(void);
// Whether a key the sysop's terminal may have sent as an accented letter
// (8-bit meta) is taken as that Alt key; the key decoder asks.
int kit_alt_wins(uint16_t alt_key);
// The pass before a piece of output: the whole pass when something it
// watches has news (plat_quiet) or the door changed what it acts on, else
// nothing.
void kit_kernal_quick(void);

// Output (output.cpp): what vn_printf has gathered for the line goes now;
// a text of the kit, skipped when null; a hook, skipped when unset.
void kit_flush_output(void);
// What passes held for the line goes now, waiting for room as any output
// does (the kernel runs meanwhile); outside a pass only.
void kit_send_held(void);
// The exit begins: the line has KIT_HELD_STALL from now to take what is
// held (the goodbye), however long it has taken nothing before.
void kit_line_grace(void);
// The same as kit_send_held at the exit, where no pass runs: waits for
// room only until the line has taken nothing for KIT_HELD_STALL, then
// drops the rest.
void kit_send_held_at_exit(void);
void kit_show_text(const char *text);
void kit_call_hook(vn_hook hook);

// Status line (statusline.cpp).
void kit_store_cursor(void);
void kit_restore_cursor(void);
void kit_status_refresh(void);
void kit_display_time(void);
void kit_display_flags(uint8_t flags);
void kit_display_date(const char *date);

// Chat (chat.cpp), run from the kernel pass that read the chat key.
void kit_chat(void);

// Paths in the drop-file directory and names (dropfile.cpp).
void kit_toname(char *text);
const char *kit_makepath(const char *dir, const char *name);
// The name that plat_file_name found for a file of ipath, kept so that the
// write-back goes to that file and to no other case variant of it; empty
// when it does not fit.
void kit_keep_name(const char *found, char *name);
// The text before the first blank, into `out`; the text after the blanks
// that follow it. Word helpers of the kit that nothing calls at present.
char *kit_first_word(const char *text, char *out);
const char *kit_other_words(const char *text);

// A call without a drop file (no_drop_file.cpp): the caller a door
// server's line named, and whether a terminal type takes ANSI.
struct plat_login;
void kit_take_login(const plat_login *login);
int kit_terminal_is_ansi(const char *terminal);

// EXITINFO.BBS (exitinfo.cpp).
void kit_read_exitinfo(void);
void kit_write_exitinfo(void);
int kit_read_exitinfo_primitive(FILE *fp, uint16_t count);
int kit_write_exitinfo_primitive(FILE *fp, uint16_t count);
void kit_c2pasc(uint8_t *dest, const char *src, int max);
void kit_pasc2c(char *dest, const uint8_t *src, int max);

// Line conversions more than one format shares: the speed as read (a line
// without a number leaves it), the port of a COMn line. Of internal
// linkage, so that a format's table can be checked at compile time.
static inline void kit_take_speed_line(const kit_line &)
{
    long speed;
    if (kit_take_number(kit_state.info_line, &speed))
        vn_control.baud = kit_as_speed(speed);
}

static inline void kit_take_port_line(const kit_line &)
{
    vn_control.port = kit_com_port(kit_state.info_line);
}
