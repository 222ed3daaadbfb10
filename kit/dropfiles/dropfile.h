// What the drop-file formats share: the info types, DOS text-mode line
// reading, the line tables that drive each text format's reader and writer
// alike, and the one table of the formats start-up looks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

// vn_control.vn_info_type: the format start-up read, so the one the exit
// writes back. The public field stays a plain number with these values.
enum kit_info_type : int8_t {
    INFO_NONE = -1,  // vn_disable bit 0: no drop file read
    INFO_DORINFO = 0,
    INFO_EXITINFO = 1,      // EXITINFO.BBS: the 476-byte record
    INFO_EXITINFO_EXT = 2,  // EXITINFO.BBS: the record and its extended part
    INFO_CHAIN_TXT = 3,
    INFO_SFDOORS = 4,
    INFO_CALLINFO = 5,
    INFO_DOOR_SYS = 6,        // DOOR.SYS, the long form
    INFO_DOOR_SYS_SHORT = 7,  // DOOR.SYS, the five-line form
    INFO_EXITINFO_MENUS = 8,  // EXITINFO.BBS: the 644-byte record with the menu stack
    INFO_DOOR32 = 9,          // DOOR32.SYS
    INFO_NO_DROP_FILE = 10,   // none: the line's own log-in named the caller (no_drop_file.cpp)
};

// ---- Reading conventions (dropfile.cpp) -----------------------------------

enum {
    INFO_LINE_ROOM = 254,  // an interpreted line, the line end counted
    KEPT_LINE_ROOM = 79,   // a kept line, the same
    KEPT_SLOTS = 15,
    EXITINFO_BUFFER = 644,       // the largest record read whole
    EXITINFO_EXT_BUFFER = 1017,  // the extended part behind the 476 bytes
    NO_NUMBER_SLOTS = 16,        // numeric lines of one written format that may hold none
    TIME_LIMIT_MAX = 32767,      // minutes: what the 16-bit field holds, about 22 days
};

struct dos_text {
    FILE *fp;
    int ended;  // Ctrl-Z or end of file seen
};
// Reads a line as DOS text mode did: CR dropped, Ctrl-Z ends the file, at
// most `room` characters with the line end counted among them; the rest of
// a longer line is the next line. `buf` takes room + 1 bytes. The line end
// is not stored. Returns 0 when the file has ended before the line.
int kit_read_text_line(dos_text *file, char *buf, int room);
// Into kit_state.info_line with INFO_LINE_ROOM.
int kit_read_info_line(dos_text *file);

// Text field: the first `width - 1` characters, through kit_toname.
void kit_take_name(char *field, int width, const char *line);
// Decimal number at the start of a line ("%d" / "%u" rules); returns 0 and
// leaves `value` alone when the line holds none.
int kit_take_number(const char *line, long *value);
// The port of a line naming COMn by its 4th character; a shorter line such
// as a bare "1" (as some BBSes write it) by its number; else COM1.
int8_t kit_com_port(const char *line);
// A speed as read; a negative one keeps its 16 bits, as it always did.
uint32_t kit_as_speed(long speed);
// Minutes as read, into what the field holds: BBSes write "unlimited" as
// 32768, 65535 or 99999, which is TIME_LIMIT_MAX here; a time below 0 is
// kept (down to INT16_MIN), as the call ends at once on it all the same.
int16_t kit_as_minutes(long minutes);
// The same for a time given in seconds (whole minutes, toward zero).
int16_t kit_seconds_as_minutes(long seconds);
// fprintf for text drop files: every line end goes out as CR LF.
void kit_text_printf(FILE *fp, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Line tables (lines.cpp) ------------------------------------------------
// A text format is a table of its lines in file order. The reader and the
// writer both walk it, so a line is read from and written to one place.

enum class kit_line_kind : uint8_t {
    kept,             // not interpreted: into its slot, written back as read
    skip,             // read past; only in formats never written back
    name,             // text cut to the field, through kit_toname
    straight,         // text read straight into the field with `room` (the rest of a
                      // longer line is the next line), through kit_toname
    cut,              // text cut to the field, as it is
    number,           // decimal; a line without one leaves the field; written signed
    unsigned_number,  // the same, written unsigned
    minutes,          // the same, through kit_as_minutes; "unlimited" goes back as read
    on_off,           // exactly "FALSE" is 0, anything else 1; written TRUE or FALSE
    own,              // the format's own conversions, `take` and `put`
};

struct kit_line;
typedef void (*kit_line_take)(const kit_line &line);           // from kit_state.info_line
typedef void (*kit_line_put)(FILE *fp, const kit_line &line);  // line end included

struct kit_line {
    kit_line_kind kind;
    uint8_t slot;  // kept
    uint8_t room;  // straight
    uint8_t size;  // bytes of the field: 1 or 2 for numbers, the width for texts
    void *field;
    kit_line_take take;
    kit_line_put put;
};

// Rows of a table; `f` is the field itself (vn_control.user_name).
// clang-format off
#define LINE_KEPT(slot) {kit_line_kind::kept, slot, 0, 0, nullptr, nullptr, nullptr}
#define LINE_SKIP {kit_line_kind::skip, 0, 0, 0, nullptr, nullptr, nullptr}
#define LINE_NAME(f) {kit_line_kind::name, 0, 0, sizeof(f), &(f), nullptr, nullptr}
#define LINE_STRAIGHT(f, room) {kit_line_kind::straight, 0, room, sizeof(f), &(f), nullptr, nullptr}
#define LINE_CUT(f) {kit_line_kind::cut, 0, 0, sizeof(f), &(f), nullptr, nullptr}
#define LINE_NUMBER(f) {kit_line_kind::number, 0, 0, sizeof(f), &(f), nullptr, nullptr}
#define LINE_UNSIGNED(f) {kit_line_kind::unsigned_number, 0, 0, sizeof(f), &(f), nullptr, nullptr}
#define LINE_MINUTES(f) {kit_line_kind::minutes, 0, 0, sizeof(f), &(f), nullptr, nullptr}
#define LINE_ON_OFF(f) {kit_line_kind::on_off, 0, 0, sizeof(f), &(f), nullptr, nullptr}
#define LINE_OWN(take, put) {kit_line_kind::own, 0, 0, 0, nullptr, take, put}
#define LINE_OWN_FIELD(f, take, put) {kit_line_kind::own, 0, 0, sizeof(f), &(f), take, put}
// clang-format on

// What every table must hold to, checked where it is defined.
template <size_t N> constexpr bool kit_lines_valid(const kit_line (&lines)[N], bool written)
{
    bool slot_used[KEPT_SLOTS] = {};
    int numeric = 0;
    for (const kit_line &l : lines) {
        switch (l.kind) {
        case kit_line_kind::kept:
            if (l.slot >= KEPT_SLOTS || slot_used[l.slot])
                return false;
            slot_used[l.slot] = true;
            break;
        case kit_line_kind::skip:
            if (written)
                return false;
            break;
        case kit_line_kind::straight:
            if (l.room < 2 || l.room >= l.size)
                return false;
            break;
        case kit_line_kind::name:
        case kit_line_kind::cut:
            if (l.size < 2)
                return false;
            break;
        case kit_line_kind::number:
        case kit_line_kind::unsigned_number:
            if (l.size != 1 && l.size != 2)
                return false;
            numeric++;
            break;
        case kit_line_kind::minutes:
            if (l.size != 2)
                return false;
            numeric++;
            break;
        case kit_line_kind::on_off:
            if (l.size != 1)
                return false;
            break;
        case kit_line_kind::own:
            if (!l.take || (written && !l.put))
                return false;
            numeric++;  // it may keep a line without a number too
            break;
        }
    }
    // Each numeric line of a written format has room to keep its text.
    return !written || numeric <= NO_NUMBER_SLOTS;
}

// Reads the table's lines in order; 0 when the file ends before the last.
int kit_read_lines(dos_text *file, const kit_line *lines, size_t count);
// One interpreted line that is already in kit_state.info_line.
void kit_take_line(const kit_line &line);
void kit_write_lines(FILE *fp, const kit_line *lines, size_t count);

// A numeric line that held no number goes back as it came while its field
// keeps the value it had then (a changed field is written as a number).
// The text is kit_state.info_line; `value` the field's value after reading.
void kit_keep_no_number(const kit_line &line, uint32_t value);
// The text to write for the line instead of its number; null for none.
const char *kit_no_number_text(const kit_line &line, uint32_t value);
// A time line that said more than TIME_LIMIT_MAX minutes: its text, from
// kit_state.info_line, goes back as read while nothing but the kernel's
// counting has changed the time (kit_unlimited_text).
void kit_keep_unlimited(const kit_line &line);
// That text for the line, when it is the one kept and the time is as the
// count left it; else null.
const char *kit_unlimited_text(const kit_line &line);

// The tables of the text formats, in file order.
extern const kit_line kit_door_sys_lines[29];
extern const kit_line kit_door_sys_short_lines[5];
extern const kit_line kit_chain_txt_lines[30];
extern const kit_line kit_sfdoors_lines[32];
extern const kit_line kit_dorinfo_lines[12];
extern const kit_line kit_callinfo_lines[31];
extern const kit_line kit_door32_lines[11];

// ---- The formats ------------------------------------------------------------

// Readers return 0 when the file ends early; writers write the whole file.
int kit_read_dorinfo(dos_text *file);
int kit_read_door_sys(dos_text *file);
int kit_read_chain_txt(dos_text *file);
int kit_read_sfdoors(dos_text *file);
int kit_read_callinfo(dos_text *file);
int kit_read_door32(dos_text *file);
void kit_write_door_sys(FILE *fp);
void kit_write_chain_txt(FILE *fp);
void kit_write_sfdoors(FILE *fp);

struct kit_format {
    // The file start-up looks for ('?' stands for the node, 1 to 9, or what
    // the directory holds: kit_dorinfo_path); the exit writes it back under
    // its name in lower case.
    const char *name;
    // Set when the file is opened; `other_type` is the second form its
    // reader may find instead (else the same).
    kit_info_type info_type, other_type;
    int (*read)(dos_text *file);
    void (*write)(FILE *fp);  // null: never written back
};

// The candidates in search order: of two equally new files the earlier in
// the table is read, but DOOR32.SYS before any (startup.cpp). EXITINFO.BBS
// is no candidate; it is read over the chosen file (exitinfo.cpp).
inline constexpr kit_format kit_formats[] = {
    {"DORINFO?.DEF", INFO_DORINFO, INFO_DORINFO, kit_read_dorinfo, nullptr},
    {"CHAIN.TXT", INFO_CHAIN_TXT, INFO_CHAIN_TXT, kit_read_chain_txt, kit_write_chain_txt},
    {"SFDOORS.DAT", INFO_SFDOORS, INFO_SFDOORS, kit_read_sfdoors, kit_write_sfdoors},
    {"DOOR.SYS", INFO_DOOR_SYS, INFO_DOOR_SYS_SHORT, kit_read_door_sys, kit_write_door_sys},
    {"CALLINFO.BBS", INFO_CALLINFO, INFO_CALLINFO, kit_read_callinfo, nullptr},
    {"DOOR32.SYS", INFO_DOOR32, INFO_DOOR32, kit_read_door32, nullptr},
};
inline constexpr int kit_format_count = sizeof kit_formats / sizeof kit_formats[0];

// The text format that writes back the given info type; null for none.
const kit_format *kit_format_writing(int info_type);

// The row of kit_formats whose file `name` is, in any case (DORINFOx.DEF
// for any x that names a node); -1 for none.
int kit_format_named(const char *name);

// DORINFOx.DEF's path in the drop-file directory: the node's file, or when
// that is absent and the door left the node unset, the one DORINFOx.DEF
// there, whose node the reader then takes (dorinfo.cpp).
void kit_dorinfo_path(char *path, size_t size);
// The node a DORINFOx.DEF's x stands for: 1 to 9, A for 10 and on; 0 for
// an x that names none.
int kit_dorinfo_node(char x);
