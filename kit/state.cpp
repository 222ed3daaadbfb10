// Every global of the kit, zero at load as on the PC, and the reset that
// puts them back so tests can start afresh.
#include <cstring>

#include "kit.h"

vn_control_t vn_control;
char default_path[60];

uint8_t inited;
uint8_t vn_dv;
char ipath[60];
char info_files[kit_format_count][80];
char info_line[256];
char storestr[KEPT_SLOTS][81];

uint8_t cur_attrib = 0xFF;
char printf_string[255];

uint8_t input_buffer[64];
int16_t b_head, b_tail;

uint8_t kernal_active;
uint8_t warned;
uint8_t last_status;
uint8_t in_chat;
uint8_t sysop_key;
uint16_t local_key;
uint32_t last_activity, last_minute, last_statup;
char warning_text[80];

uint8_t status_line;
scr_text_info user_text;

uint8_t chatted;

int16_t is_sysop, is_cosys;

uint8_t exitinfo[644];
uint8_t ext_exitinfo[1017];

void kit_reset(void)
{
    memset(&vn_control, 0, sizeof vn_control);
    memset(default_path, 0, sizeof default_path);
    inited = vn_dv = 0;
    memset(ipath, 0, sizeof ipath);
    memset(info_files, 0, sizeof info_files);
    memset(info_line, 0, sizeof info_line);
    memset(storestr, 0, sizeof storestr);
    cur_attrib = 0xFF;
    memset(printf_string, 0, sizeof printf_string);
    memset(input_buffer, 0, sizeof input_buffer);
    b_head = b_tail = 0;
    kernal_active = warned = last_status = in_chat = sysop_key = 0;
    local_key = 0;
    last_activity = last_minute = last_statup = 0;
    memset(warning_text, 0, sizeof warning_text);
    status_line = 0;
    memset(&user_text, 0, sizeof user_text);
    chatted = 0;
    is_sysop = is_cosys = 0;
    memset(exitinfo, 0, sizeof exitinfo);
    memset(ext_exitinfo, 0, sizeof ext_exitinfo);
    scr_init();
}
