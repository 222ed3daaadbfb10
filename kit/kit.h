// The kit's internal state and the calls its parts make to one another.
// Every global lives in state.cpp, so kit_reset() can put them all back
// to their load-time values (the unit tests start each case from there).
#pragma once

#include <cstdint>
#include <cstdio>

#include "console/screen.h"
#include "vn_door.h"

// Start-up and the drop-file directory.
extern uint8_t inited;
extern uint8_t vn_dv;
extern char ipath[60];
extern char info_files[5][80];
extern char info_line[256];
extern char storestr[15][81];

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

// Drop-file reading conventions (dropfile.cpp).
struct dos_text {
    FILE *fp;
    int ended;  // Ctrl-Z or end of file seen
};
// Reads a line as DOS text mode did: CR dropped, Ctrl-Z ends the file, at
// most `room` characters with the line end counted among them; the rest of
// a longer line is the next line. `buf` takes room + 1 bytes. The line end
// is not stored. Returns 0 when the file has ended before the line.
int read_text_line(dos_text *file, char *buf, int room);
// Reads into info_line (room 254) / into storestr slot k (room 79).
int read_info_line(dos_text *file);
int read_kept_line(dos_text *file, int slot);
// Reads a line and the number at its start into `value`, which keeps its
// value when the line holds none; 0 when the file has ended.
int read_number_line(dos_text *file, long *value);

// The steps of a reader: each returns 0 from it when the file ends before
// the line. A field keeps its value when its line holds no number.
#define READ_LINE(file)                                 \
    do {                                                \
        if (!read_info_line(file))                      \
            return 0;                                   \
    } while (0)
#define READ_KEPT(file, slot)                           \
    do {                                                \
        if (!read_kept_line(file, slot))                \
            return 0;                                   \
    } while (0)
#define READ_NUMBER(file, field)                        \
    do {                                                \
        long v_ = static_cast<long>(field);             \
        if (!read_number_line(file, &v_))               \
            return 0;                                   \
        field = static_cast<decltype(field)>(v_);       \
    } while (0)
#define READ_NAME(file, field)                          \
    do {                                                \
        READ_LINE(file);                                \
        take_name(field, sizeof(field), info_line);     \
    } while (0)

// Text field: the first `width - 1` characters, through toname.
void take_name(char *field, int width, const char *line);
// Decimal number at the start of a line ("%d" / "%u" rules); returns 0 and
// leaves `value` alone when the line holds none.
int take_number(const char *line, long *value);
void toname(char *text);
// The port of a line naming COMn by its 4th character; a shorter line such
// as a bare "1" (as some BBSes write it) by its number; else COM1.
int8_t com_port(const char *line);
// A speed as read; a negative one keeps its 16 bits, as it always did.
uint32_t as_speed(long speed);
// A text field for a writer's "%.*s", never read past its end even when
// the door left it full.
#define TEXT_FIELD(f) static_cast<int>(sizeof(f) - 1), f
// fprintf for text drop files: every line end goes out as CR LF.
void text_printf(FILE *fp, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *makepath(const char *dir, const char *name);
char *first_word(const char *text, char *out);
const char *other_words(const char *text);

// Drop-file readers and writers; a reader returns 0 when the file ends
// early. Each sets vn_control.vn_info_type as soon as it is called.
int read_dorinfo(dos_text *file);
int read_door_sys(dos_text *file);
int read_chain_txt(dos_text *file);
int read_sfdoors(dos_text *file);
int read_callinfo(dos_text *file);
void write_door_sys(FILE *fp);
void write_chain_txt(FILE *fp);
void write_sfdoors(FILE *fp);

// EXITINFO.BBS (exitinfo.cpp).
void read_exitinfo(void);
void write_exitinfo(void);
int read_exitinfo_primitive(FILE *fp, uint16_t count);
int write_exitinfo_primitive(FILE *fp, uint16_t count);
void c2pasc(uint8_t *dest, const char *src, int max);
void pasc2c(char *dest, const uint8_t *src, int max);
