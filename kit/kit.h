// The kit's internal state and the calls its parts make to one another.
// Every global lives in state.cpp, so kit_reset() can put them all back
// to their load-time values (the unit tests start each case from there).
#pragma once

#include <cstdint>
#include <cstdio>

#include "console/screen.h"
#include "dropfile.h"
#include "vn_door.h"

// Start-up and the drop-file directory.
extern uint8_t inited;
extern uint8_t vn_dv;
extern char ipath[60];
extern char info_files[kit_format_count][80];
extern char info_line[256];
extern char storestr[KEPT_SLOTS][81];

// Output and attributes.
extern uint8_t cur_attrib;
extern char printf_string[255];

// Input ring.
extern uint8_t input_buffer[64];
extern int16_t b_head, b_tail;

// Kernel.
extern uint8_t kernal_active;
extern uint8_t warned;
extern uint8_t last_status;
extern uint8_t in_chat;
extern uint8_t sysop_key;
extern uint16_t local_key;
extern uint32_t last_activity, last_minute, last_statup;
extern char warning_text[80];

// Status line.
extern uint8_t status_line;
extern scr_text_info user_text;

// Page and chat.
extern uint8_t chatted;

// DOOR.SYS neighbours: CHAIN.TXT's two flags.
extern int16_t is_sysop, is_cosys;

// EXITINFO.BBS buffers.
extern uint8_t exitinfo[644];
extern uint8_t ext_exitinfo[1017];

// A line for the sysop's log, VN_LOG (log.cpp).
void kit_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Back to the state at load (tests).
void kit_reset(void);

// Defaults given by start-up before and after the drop file is read.
void set_first_defaults(void);
void set_second_defaults(void);

// Input ring (input.cpp).
void add_to_buffer(uint8_t ch);
int get_char(void);
void giveup_slice(void);

// Kernel (kernel.cpp).
uint32_t kernel_next_deadline(void);

// Output (output.cpp): a text of the kit, skipped when null; a hook,
// skipped when unset.
void show_text(const char *text);
void call_hook(vn_hook hook);

// Status line (statusline.cpp).
void store_cursor(void);
void restore_cursor(void);
void status_refresh(void);
void display_time(void);
void display_flags(uint8_t flags);
void display_date(const char *date);

// Chat (chat.cpp).
void chat(void);

// Paths in the drop-file directory and names (dropfile.cpp).
void kit_toname(char *text);
const char *kit_makepath(const char *dir, const char *name);
char *first_word(const char *text, char *out);
const char *other_words(const char *text);

// EXITINFO.BBS (exitinfo.cpp).
void read_exitinfo(void);
void write_exitinfo(void);
int read_exitinfo_primitive(FILE *fp, uint16_t count);
int write_exitinfo_primitive(FILE *fp, uint16_t count);
void c2pasc(uint8_t *dest, const char *src, int max);
void pasc2c(char *dest, const uint8_t *src, int max);
