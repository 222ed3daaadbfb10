// EXITINFO.BBS: the binary caller record in its three sizes, read over the
// text drop file at start-up and rewritten in place at exit. Bytes the kit
// does not use stay in exitinfo/ext_exitinfo and go back as they came.
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

// Moves caller data between the binary record and vn_control through field tables, where a row
// gives an offset, a kind and the field's place. At start-up kit_read_exitinfo picks the variant
// by file length, fills kit_state.exitinfo (and ext_exitinfo for the largest) and loads the fields
// from there. At exit kit_write_exitinfo lays the fields back over the same buffers and writes
// those out, choosing the layout by the vn_info_type that the read left. The rows serve both
// directions, so a changed offset or kind alters reading and writing together. Menu stacks are
// copied by loops of their own.
enum {
    COMMON_END = 453,    // bytes 0..452 are in every variant
    SHORT_RECORD = 476,  // info types 1 and 2
    MENU_RECORD = 644,   // info type 8
    EXT_PART = 1017,     // info type 2, after the 476 bytes
    MENU_SLOTS = 20,     // stacked menus room in the 644-byte record
};
// The header's sizes and these must change together: the menu record is used up to its last byte,
// 643, and the extended part is copied whole.
static_assert(int{MENU_RECORD} == int{EXITINFO_BUFFER} && int{EXT_PART} == int{EXITINFO_EXT_BUFFER});

// Only F_STR, F_U8 and F_S16 look at `count`; F_U16 and F_S32 move a single value of 2 or 4 bytes.
enum field_kind { F_STR, F_U8, F_U16, F_S16, F_S32 };

// One field of the record: `count` integers in a row, or a string of
// maximum `count`.
struct record_field {
    uint16_t offset;
    uint8_t kind;
    // A count above 255 does not compile, as the brace initialiser refuses the narrowing.
    uint8_t count;
    // Untyped, so the kind and count alone decide how many bytes are copied to or from it.
    void *field;
};

// clang-format off
#define STR(off, f) {off, F_STR, sizeof(vn_control.f) - 1, vn_control.f}
#define RAW(off, f) {off, F_U8, sizeof(vn_control.f), &vn_control.f}
// U16 needs a 2-byte field and S32 a 4-byte one: their size is not taken from the field, as it is
// in RAW and S16.
#define U16(off, f) {off, F_U16, 1, &vn_control.f}
#define S16(off, f) {off, F_S16, sizeof(vn_control.f) / 2, &vn_control.f}
#define S32(off, f) {off, F_S32, 1, &vn_control.f}

// Bytes 0..452; the speed at 0 is read only and handled apart.
static const record_field common_fields[] = {
    S32(2, system_calls),           STR(6, system_last_caller),
    STR(170, timelog_start_date),   S16(179, timelog_busyperhour),
    S16(227, timelog_busyperday),   STR(241, user_name),
    STR(277, user_location),        STR(303, user_password),
    STR(319, user_dataphone),       STR(332, user_homephone),
    STR(345, user_lasttime),        STR(351, user_lastdate),
    RAW(360, user_attribute),       RAW(361, user_flags),
    U16(365, user_net_credit),      U16(367, user_pending),
    U16(369, user_messages),        U16(371, user_lastread),
    U16(373, user_security),        U16(375, user_numcalls),
    U16(377, user_uploads),         U16(379, user_downloads),
    U16(381, user_upk),             U16(383, user_downk),
    U16(385, user_todayk),          U16(387, user_time_used),
    U16(389, user_screen_length),   RAW(391, user_last_pwdchange),
    RAW(392, user_attrib2),         RAW(393, user_group),
    U16(394, user_xi_record),       RAW(399, event_status),
    STR(400, event_starttime),      RAW(406, event_errorlevel),
    RAW(407, event_days),           RAW(408, event_force),
    STR(409, event_last_run),       RAW(418, user_netmailentered),
    RAW(419, user_echomailentered), STR(420, user_logintime),
    STR(426, user_logindate),       S16(435, user_timelimit),
    S32(437, user_loginsec),        S32(441, user_credit),
    U16(445, user_num),             S16(447, user_readthru),
    S16(449, user_numpages),        S16(451, user_downlimit),
};

// Bytes 453..475 of the 476-byte record.
static const record_field short_tail[] = {
    STR(453, user_timeofcreation),
    STR(459, user_logonpassword),
    RAW(475, user_wantchat),
};

// The extended part, offsets within ext_exitinfo; the menu names apart.
static const record_field ext_fields[] = {
    S16(0, user_deducted_time),       RAW(452, user_menustackpointer),
    STR(453, user_handle),            STR(489, user_comment),
    STR(570, user_firstcall),         RAW(579, user_combinedrecord),
    STR(604, user_birthday),          STR(613, user_subdate),
    RAW(622, user_screenwidth),       RAW(623, user_msg_area),
    RAW(624, user_file_area),         RAW(625, user_language),
    RAW(626, user_date_format),       STR(627, user_forward_to),
    RAW(706, user_error_free),        RAW(707, sysop_next),
    RAW(708, user_emsi_session),      STR(709, user_emsi_crtdef),
    STR(750, user_emsi_protocols),    STR(791, user_emsi_capabilities),
    STR(832, user_emsi_requests),     STR(873, user_emsi_software),
    RAW(914, user_hold_attr1),        RAW(915, user_hold_attr2),
    RAW(916, user_hold_len),
};
// clang-format on

#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

// Builds the value from the last byte down, so the result does not depend on the machine's byte
// order: the bytes 2C 01 give 1, then 1 * 256 + 44 = 300.
static uint32_t get_le(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

// The reverse of get_le, lowest byte first; bits above the given byte count are dropped.
static void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

// `dest` takes up to max + 1 bytes, the closing NUL included. With max 8 a length byte of 8 gives
// eight characters, and one of 9 gives an empty string.
void kit_pasc2c(char *dest, const uint8_t *src, int max)
{
    int len = src[0];
    if (len > max)
        len = 0;  // a length beyond the field is no text, not a cut one
    memcpy(dest, src + 1, len);
    dest[len] = '\0';
}

// Text longer than `max` is cut, and a field without a NUL is read no further than `max`. Bytes
// behind the text are not cleared, so the record keeps there what it held.
void kit_c2pasc(uint8_t *dest, const char *src, int max)
{
    size_t len = strnlen(src, static_cast<size_t>(max));
    dest[0] = static_cast<uint8_t>(len);
    memcpy(dest + 1, src, len);
}

// Fields are copied with memcpy because the row has no type for them, and the record's odd offsets
// rule out reading integers in place.
static void load_fields(const record_field *fields, size_t n, const uint8_t *record)
{
    for (size_t i = 0; i < n; i++) {
        const record_field &f = fields[i];
        const uint8_t *p = record + f.offset;
        switch (f.kind) {
        case F_STR: kit_pasc2c(static_cast<char *>(f.field), p, f.count); break;
        case F_U8: memcpy(f.field, p, f.count); break;
        case F_U16: {
            uint16_t v = static_cast<uint16_t>(get_le(p, 2));
            memcpy(f.field, &v, 2);
            break;
        }
        case F_S16:
            // Handles single values and arrays alike: element 3 of the field at 179 comes from
            // bytes 185 and 186.
            for (int k = 0; k < f.count; k++) {
                int16_t v = static_cast<int16_t>(get_le(p + 2 * k, 2));
                memcpy(static_cast<uint8_t *>(f.field) + 2 * k, &v, 2);
            }
            break;
        case F_S32: {
            int32_t v = static_cast<int32_t>(get_le(p, 4));
            memcpy(f.field, &v, 4);
            break;
        }
        }
    }
}

// Mirrors load_fields kind by kind and touches only the bytes the rows name, so the gaps between
// fields survive a round trip.
static void store_fields(const record_field *fields, size_t n, uint8_t *record)
{
    for (size_t i = 0; i < n; i++) {
        const record_field &f = fields[i];
        uint8_t *p = record + f.offset;
        switch (f.kind) {
        case F_STR: kit_c2pasc(p, static_cast<const char *>(f.field), f.count); break;
        case F_U8: memcpy(p, f.field, f.count); break;
        case F_U16: {
            uint16_t v;
            memcpy(&v, f.field, 2);
            put_le(p, v, 2);
            break;
        }
        case F_S16:
            for (int k = 0; k < f.count; k++) {
                int16_t v;
                memcpy(&v, static_cast<const uint8_t *>(f.field) + 2 * k, 2);
                put_le(p + 2 * k, static_cast<uint16_t>(v), 2);
            }
            break;
        case F_S32: {
            int32_t v;
            memcpy(&v, f.field, 4);
            put_le(p, static_cast<uint32_t>(v), 4);
            break;
        }
        }
    }
}

// Returns 1 only when all `count` bytes were read. The common fields are then loaded from the
// whole buffer, so bytes past `count` count as what the buffer held before.
int kit_read_exitinfo_primitive(FILE *fp, uint16_t count)
{
    uint8_t record[sizeof kit_state.exitinfo];
    if (count > sizeof record)
        return 0;
    // Into a copy first: a short read leaves the record and vn_control alone.
    if (fread(record, 1, count, fp) != count)
        return 0;
    memcpy(kit_state.exitinfo, record, count);
    vn_control.baud = get_le(kit_state.exitinfo, 2);
    load_fields(common_fields, COUNT_OF(common_fields), kit_state.exitinfo);
    // Both flags are derived from the attribute bytes and hold the masked bit, 8 or 2, rather than
    // 1. The record stores the attribute bytes, not these flags.
    vn_control.user_ansi = vn_control.user_attribute & 8;
    vn_control.user_avatar = vn_control.user_attrib2 & 2;
    return 1;
}

// Fills in the common fields only; a caller must have stored its variant's tail in the buffer
// first, or the old tail goes out.
int kit_write_exitinfo_primitive(FILE *fp, uint16_t count)
{
    if (count > sizeof kit_state.exitinfo)
        return 0;
    store_fields(common_fields, COUNT_OF(common_fields), kit_state.exitinfo);  // the speed bytes stay
    return fwrite(kit_state.exitinfo, 1, count, fp) == count;
}

// The 644-byte record holds at most 20 stacked menus; a count outside that
// is taken at its nearest, so neither side leaves the record or the stack.
static int menu_count(int count)
{
    // For example, -3 becomes 0 and 25 becomes 20.
    return count < 0 ? 0 : count > MENU_SLOTS ? MENU_SLOTS : count;
}

static void load_menu_record(void)
{
    vn_control_t &c = vn_control;
    c.user_wantchat = kit_state.exitinfo[453];
    // The count byte is read as signed, so 200 is -56 and ends up as no menus rather than 20.
    int p = menu_count(static_cast<int8_t>(kit_state.exitinfo[454]));
    for (int i = 0; i < p; i++)
        kit_pasc2c(c.user_menustack[i], kit_state.exitinfo + 455 + 9 * i, 8);
    c.user_menustackpointer = static_cast<uint8_t>(p);
    // The current menu has its own place behind the slots, 455 + 9 * 20 = 635, and goes on top of
    // the stack at index p, which is 20 at most.
    kit_pasc2c(c.user_menustack[p], kit_state.exitinfo + 635, 8);
}

// Works on a limited copy of the stack pointer, so vn_control keeps its own value even when the
// record can't hold that many menus.
static void store_menu_record(void)
{
    const vn_control_t &c = vn_control;
    int p = menu_count(c.user_menustackpointer);
    kit_state.exitinfo[453] = c.user_wantchat;
    kit_state.exitinfo[454] = static_cast<uint8_t>(p);
    // Slots from p up to the last keep the bytes that were read.
    for (int i = 0; i < p; i++)
        kit_c2pasc(kit_state.exitinfo + 455 + 9 * i, c.user_menustack[i], 8);
    kit_c2pasc(kit_state.exitinfo + 635, c.user_menustack[p], 8);
}

static void load_ext_part(void)
{
    load_fields(ext_fields, COUNT_OF(ext_fields), kit_state.ext_exitinfo);
    // Each name takes a length byte and 8 characters, so the 50 names fill offsets 2 to 451 and
    // end just before the stack pointer at 452.
    for (int i = 0; i < 50; i++)
        kit_pasc2c(vn_control.user_menustack[i], kit_state.ext_exitinfo + 2 + 9 * i, 8);
}

static void store_ext_part(void)
{
    store_fields(ext_fields, COUNT_OF(ext_fields), kit_state.ext_exitinfo);
    for (int i = 0; i < 50; i++)
        kit_c2pasc(kit_state.ext_exitinfo + 2 + 9 * i, vn_control.user_menustack[i], 8);
}

// Called only once a variant has been read in full: it replaces the text format's info type, and
// with it what the exit writes back.
static void take_variant(kit_info_type info_type)
{
    vn_control.vn_extended_info = 1;
    vn_control.vn_info_type = info_type;
}

// Reads the two parts one after the other from the start of the file. The info type changes last,
// when both are in.
static void read_largest(FILE *fp)
{
    // A local copy, so a short read leaves ext_exitinfo as it was.
    uint8_t part[EXT_PART];
    if (!kit_read_exitinfo_primitive(fp, SHORT_RECORD))
        return;
    if (fread(part, 1, sizeof part, fp) != sizeof part)
        return;
    memcpy(kit_state.ext_exitinfo, part, sizeof part);
    load_fields(short_tail, COUNT_OF(short_tail), kit_state.exitinfo);
    load_ext_part();
    vn_control.vn_ra_info = 1;
    take_variant(INFO_EXITINFO_EXT);
}

// The length as a signed 32-bit number; -1 when it cannot be had.
static int32_t file_length(FILE *fp)
{
    if (fseek(fp, 0, SEEK_END) != 0)
        return -1;
    long len = ftell(fp);
    // Going back to the start is part of the job, as the readers begin at the current position.
    if (len < 0 || fseek(fp, 0, SEEK_SET) != 0)
        return -1;
    return static_cast<int32_t>(len);
}

// Without a usable file both flags stay 0 and the info type remains that of the text drop file.
void kit_read_exitinfo(void)
{
    vn_control.vn_extended_info = 0;
    vn_control.vn_ra_info = 0;
    // The name found is the file written back at exit.
    char found[KIT_PATH_MAX];
    if (!plat_file_name(kit_makepath(kit_state.ipath, "EXITINFO.BBS"), found, sizeof found))
        return;
    kit_keep_name(found, kit_state.exitinfo_name);
    FILE *fp = plat_open(found, "rb");
    if (!fp)
        return;
    int32_t len = file_length(fp);
    // The lengths divide at 476 + 1017 = 1493: from there on it is the extended form, 477 to 1492
    // the menu record, 452 to 476 the short one. Anything shorter, or a length of -1, is not read.
    if (len >= SHORT_RECORD + EXT_PART) {
        read_largest(fp);
    } else if (len > SHORT_RECORD) {
        // A file of 1000 bytes has its first 644 read; one of 600 is read as far as it goes.
        uint16_t count = static_cast<uint16_t>(len > MENU_RECORD ? MENU_RECORD : len);
        if (kit_read_exitinfo_primitive(fp, count)) {
            load_menu_record();
            take_variant(INFO_EXITINFO_MENUS);
        }
    } else if (len >= 452) {
        if (kit_read_exitinfo_primitive(fp, static_cast<uint16_t>(len))) {
            load_fields(short_tail, COUNT_OF(short_tail), kit_state.exitinfo);
            take_variant(INFO_EXITINFO);
        }
    }
    fclose(fp);
    if (vn_control.vn_extended_info)
        kit_log("EXITINFO.BBS read over the drop file (%ld bytes, info type %d)", static_cast<long>(len),
                vn_control.vn_info_type);
}

// Into the file that was read, in place; a record that cannot be written
// whole leaves the file as it was.
void kit_write_exitinfo(void)
{
    static char path[KIT_PATH_MAX];
    // The name kept at start-up comes first; without one the directory is searched, and failing
    // that the lower-case name is used.
    if (kit_state.exitinfo_name[0]) {
        snprintf(path, sizeof path, "%s", kit_makepath(kit_state.ipath, kit_state.exitinfo_name));
    } else if (!plat_file_name(kit_makepath(kit_state.ipath, "exitinfo.bbs"), path, sizeof path)) {
        snprintf(path, sizeof path, "%s", kit_makepath(kit_state.ipath, "exitinfo.bbs"));
    }
    // Once this has given a file, each way out below must end in plat_replace_abort or
    // plat_replace_commit.
    FILE *fp = plat_rewrite_begin(path);
    // Gone or locked since start-up: only the log hears of it, as the BBS
    // took its file back.
    if (!fp) {
        kit_log("EXITINFO.BBS could not be opened for writing back at %s%s", kit_log_path(path), kit_replace_why());
        return;
    }
    switch (vn_control.vn_info_type) {
    case INFO_EXITINFO:
        store_fields(short_tail, COUNT_OF(short_tail), kit_state.exitinfo);
        kit_write_exitinfo_primitive(fp, SHORT_RECORD);
        break;
    // Both parts go out back to back, since read_largest expects the extended part right behind
    // byte 475.
    case INFO_EXITINFO_EXT:
        store_ext_part();
        store_fields(short_tail, COUNT_OF(short_tail), kit_state.exitinfo);
        kit_write_exitinfo_primitive(fp, SHORT_RECORD);
        fwrite(kit_state.ext_exitinfo, 1, sizeof kit_state.ext_exitinfo, fp);
        break;
    case INFO_EXITINFO_MENUS:
        store_menu_record();
        kit_write_exitinfo_primitive(fp, MENU_RECORD);
        break;
    default:
        plat_replace_abort(fp);  // no record of this type to write
        return;
    }
    // The write results above are not looked at one by one; the stream's error flag stays set
    // after a failed write, so one check here covers them.
    if (ferror(fp)) {
        plat_replace_abort(fp);
        kit_tell_failure("write-back of EXITINFO.BBS to %s failed while writing; the old one stays",
                         kit_log_path(path));
    } else if (!plat_replace_commit(fp)) {
        kit_tell_failure("write-back of EXITINFO.BBS to %s failed%s; the old one stays", kit_log_path(path),
                         kit_replace_why());
    } else {
        kit_log("EXITINFO.BBS written back to %s", kit_log_path(path));
    }
}
