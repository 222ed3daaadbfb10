// The shared body of the drop-file fuzzers: the input becomes one file in
// a directory of its own, and the door starts on it and ends, on the fake
// machine, as a BBS would run it. Then what the readers and the exit
// promise is checked:
//   - a file the door cannot use ends it with a critical error and stays
//     as the BBS wrote it;
//   - every text field of the control record, every kept line and the line
//     buffer end in a NUL inside their size;
//   - the fields each text format reads hold what its line kind allows
//     (names through toname, no line ends, on/off as 0 or 1, ...), and the
//     numbers the readers promise are in their ranges;
//   - a format that is never written back stays as it was; a text file
//     written back has its table's lines, each ending in CR LF, and no NUL
//     or Ctrl-Z; EXITINFO.BBS keeps its length or grows to its record;
//   - what was written back reads back to the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fake/fake_platform.h"
#include "fuzz_util.h"
#include "kit/kit.h"

// ---- The text fields of the control record ----------------------------------

struct fuzz_field {
    const char *name;
    size_t offset, size;
};

// clang-format off
#define FUZZ_FIELD(f) {#f, offsetof(vn_control_t, f), sizeof(vn_control_t::f)}
// clang-format on

inline const fuzz_field fuzz_text_fields[] = {
    FUZZ_FIELD(info_path),          FUZZ_FIELD(system_name),         FUZZ_FIELD(sysop_name),
    FUZZ_FIELD(system_last_caller), FUZZ_FIELD(timelog_start_date),  FUZZ_FIELD(user_name),
    FUZZ_FIELD(user_location),      FUZZ_FIELD(user_password),       FUZZ_FIELD(user_dataphone),
    FUZZ_FIELD(user_homephone),     FUZZ_FIELD(user_lasttime),       FUZZ_FIELD(user_lastdate),
    FUZZ_FIELD(event_starttime),    FUZZ_FIELD(event_last_run),      FUZZ_FIELD(user_logintime),
    FUZZ_FIELD(user_logindate),     FUZZ_FIELD(user_timeofcreation), FUZZ_FIELD(user_logonpassword),
    FUZZ_FIELD(user_handle),        FUZZ_FIELD(user_comment),        FUZZ_FIELD(user_firstcall),
    FUZZ_FIELD(user_birthday),      FUZZ_FIELD(user_subdate),        FUZZ_FIELD(user_forward_to),
    FUZZ_FIELD(user_emsi_crtdef),   FUZZ_FIELD(user_emsi_protocols), FUZZ_FIELD(user_emsi_capabilities),
    FUZZ_FIELD(user_emsi_requests), FUZZ_FIELD(user_emsi_software),  FUZZ_FIELD(user_reasonforchat),
    FUZZ_FIELD(user_callsign),
};
static_assert(sizeof(vn_control_t::user_menustack[0]) == 9);

inline bool fuzz_terminated(const char *text, size_t size)
{
    return memchr(text, 0, size) != nullptr;
}

// Every text of the record and of the kit's reading state ends inside its size.
inline void fuzz_check_terminated(const vn_control_t &c, const kit_state_t &k)
{
    const char *base = reinterpret_cast<const char *>(&c);
    for (const fuzz_field &f : fuzz_text_fields)
        FUZZ_CHECK(fuzz_terminated(base + f.offset, f.size), "vn_control.%s has no NUL in its %zu bytes", f.name,
                   f.size);
    for (int i = 0; i < 50; i++)
        FUZZ_CHECK(fuzz_terminated(c.user_menustack[i], sizeof c.user_menustack[i]), "user_menustack[%d]", i);
    for (int i = 0; i < KEPT_SLOTS; i++)
        FUZZ_CHECK(fuzz_terminated(k.storestr[i], KEPT_LINE_ROOM + 1), "kept line %d longer than %d", i,
                   KEPT_LINE_ROOM);
    FUZZ_CHECK(fuzz_terminated(k.info_line, INFO_LINE_ROOM + 1), "info_line longer than %d", INFO_LINE_ROOM);
    FUZZ_CHECK(fuzz_terminated(k.ipath, sizeof k.ipath), "ipath");
}

// The record with every byte after a text's NUL cleared, so two records
// compare by what their texts say.
inline vn_control_t fuzz_normalised(vn_control_t c)
{
    char *base = reinterpret_cast<char *>(&c);
    auto clear_tail = [](char *text, size_t size) {
        size_t n = strnlen(text, size);
        if (n < size)
            memset(text + n, 0, size - n);
    };
    for (const fuzz_field &f : fuzz_text_fields)
        clear_tail(base + f.offset, f.size);
    for (auto &menu : c.user_menustack)
        clear_tail(menu, sizeof menu);
    return c;
}

// The other fields the readers fill, by name for a report.
// clang-format off
inline const fuzz_field fuzz_number_fields[] = {
    FUZZ_FIELD(port), FUZZ_FIELD(baud), FUZZ_FIELD(system_calls), FUZZ_FIELD(timelog_busyperhour),
    FUZZ_FIELD(timelog_busyperday), FUZZ_FIELD(user_attribute), FUZZ_FIELD(user_flags), FUZZ_FIELD(user_net_credit),
    FUZZ_FIELD(user_pending), FUZZ_FIELD(user_messages), FUZZ_FIELD(user_lastread), FUZZ_FIELD(user_security),
    FUZZ_FIELD(user_numcalls), FUZZ_FIELD(user_uploads), FUZZ_FIELD(user_downloads), FUZZ_FIELD(user_upk),
    FUZZ_FIELD(user_downk), FUZZ_FIELD(user_todayk), FUZZ_FIELD(user_time_used), FUZZ_FIELD(user_screen_length),
    FUZZ_FIELD(user_last_pwdchange), FUZZ_FIELD(user_attrib2), FUZZ_FIELD(user_group), FUZZ_FIELD(user_xi_record),
    FUZZ_FIELD(event_status), FUZZ_FIELD(event_errorlevel), FUZZ_FIELD(event_days), FUZZ_FIELD(event_force),
    FUZZ_FIELD(user_netmailentered), FUZZ_FIELD(user_echomailentered), FUZZ_FIELD(user_timelimit),
    FUZZ_FIELD(user_loginsec), FUZZ_FIELD(user_credit), FUZZ_FIELD(user_num), FUZZ_FIELD(user_readthru),
    FUZZ_FIELD(user_numpages), FUZZ_FIELD(user_downlimit), FUZZ_FIELD(user_wantchat), FUZZ_FIELD(user_ansi),
    FUZZ_FIELD(user_deducted_time), FUZZ_FIELD(user_menustack), FUZZ_FIELD(user_menustackpointer),
    FUZZ_FIELD(user_combinedrecord), FUZZ_FIELD(user_screenwidth), FUZZ_FIELD(user_msg_area),
    FUZZ_FIELD(user_file_area), FUZZ_FIELD(user_language), FUZZ_FIELD(user_date_format), FUZZ_FIELD(user_error_free),
    FUZZ_FIELD(sysop_next), FUZZ_FIELD(user_emsi_session), FUZZ_FIELD(user_hold_attr1), FUZZ_FIELD(user_hold_attr2),
    FUZZ_FIELD(user_hold_len), FUZZ_FIELD(user_sex), FUZZ_FIELD(user_avatar), FUZZ_FIELD(vn_info_type),
    FUZZ_FIELD(vn_extended_info), FUZZ_FIELD(vn_ra_info),
};
// clang-format on

// The name of the field at `offset` of the record, for a report.
inline std::string fuzz_field_at(size_t offset)
{
    auto in = [&](const fuzz_field &f) { return offset >= f.offset && offset < f.offset + f.size; };
    auto name = [&](const fuzz_field &f) {
        return std::string(f.name) + " (byte " + std::to_string(offset - f.offset) + ")";
    };
    for (const fuzz_field &f : fuzz_text_fields)
        if (in(f))
            return name(f);
    for (const fuzz_field &f : fuzz_number_fields)
        if (in(f))
            return name(f);
    return "the byte at offset " + std::to_string(offset);
}

// ---- What each text format's lines hold ---------------------------------------

// The table the reader of `info_type` walked; null for the binary record
// and for formats not known here.
inline const kit_line *fuzz_lines_of(int info_type, size_t *count)
{
    switch (info_type) {
    case INFO_DORINFO: *count = std::size(kit_dorinfo_lines); return kit_dorinfo_lines;
    case INFO_CHAIN_TXT: *count = std::size(kit_chain_txt_lines); return kit_chain_txt_lines;
    case INFO_SFDOORS: *count = std::size(kit_sfdoors_lines); return kit_sfdoors_lines;
    case INFO_CALLINFO: *count = std::size(kit_callinfo_lines); return kit_callinfo_lines;
    case INFO_DOOR_SYS: *count = std::size(kit_door_sys_lines); return kit_door_sys_lines;
    case INFO_DOOR_SYS_SHORT: *count = std::size(kit_door_sys_short_lines); return kit_door_sys_short_lines;
    default: *count = 0; return nullptr;
    }
}

// A line's text never holds its line end, a CR (dropped) or a Ctrl-Z (the
// end of the file).
inline bool fuzz_plain_line(const char *text)
{
    return !strpbrk(text, "\r\n\x1a");
}

// What kit_toname leaves: a letter is upper case exactly where a word
// starts (the first byte, or after a blank).
inline bool fuzz_name_form(const char *text)
{
    for (size_t i = 0; text[i]; i++) {
        bool start = i == 0 || text[i - 1] == ' ';
        char ch = text[i];
        if ((ch >= 'A' && ch <= 'Z' && !start) || (ch >= 'a' && ch <= 'z' && start))
            return false;
    }
    return true;
}

inline void fuzz_check_name(const char *what, const char *text, size_t max_len)
{
    FUZZ_CHECK(strlen(text) <= max_len, "%s is %zu long, more than %zu", what, strlen(text), max_len);
    FUZZ_CHECK(fuzz_plain_line(text), "%s holds a line end or Ctrl-Z: %s", what, fuzz_show(text).c_str());
    FUZZ_CHECK(fuzz_name_form(text), "%s is not as toname leaves it: %s", what, fuzz_show(text).c_str());
}

inline void fuzz_check_lines(const kit_line *lines, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const kit_line &l = lines[i];
        const char *text = static_cast<const char *>(l.field);
        std::string what = "line " + std::to_string(i + 1);
        switch (l.kind) {
        case kit_line_kind::kept:
            FUZZ_CHECK(fuzz_plain_line(kit_state.storestr[l.slot]), "%s (kept): %s", what.c_str(),
                       fuzz_show(kit_state.storestr[l.slot]).c_str());
            break;
        case kit_line_kind::name: fuzz_check_name(what.c_str(), text, l.size - 1); break;
        case kit_line_kind::straight: fuzz_check_name(what.c_str(), text, l.room); break;
        case kit_line_kind::cut:
            FUZZ_CHECK(strlen(text) < l.size && fuzz_plain_line(text), "%s (cut): %s", what.c_str(),
                       fuzz_show(text).c_str());
            break;
        case kit_line_kind::on_off:
            FUZZ_CHECK(*static_cast<const uint8_t *>(l.field) <= 1, "%s (on/off) is %d", what.c_str(),
                       *static_cast<const uint8_t *>(l.field));
            break;
        default: break;
        }
    }
}

// The promises of start-up and of the reader of the record's info type.
inline void fuzz_check_record(void)
{
    const vn_control_t &c = vn_control;
    fuzz_check_terminated(c, kit_state);
    // 1 to 9 by default; a DORINFOx.DEF of a letter or DOOR32.SYS's node
    // line may name a higher one.
    FUZZ_CHECK(c.vn_rbbs_node >= 1, "node %d", c.vn_rbbs_node);
    int t = c.vn_info_type;
    bool record = t == INFO_EXITINFO || t == INFO_EXITINFO_EXT || t == INFO_EXITINFO_MENUS;
    FUZZ_CHECK(c.vn_extended_info == (record ? 1 : 0), "info type %d, extended info %d", t, c.vn_extended_info);
    FUZZ_CHECK(c.vn_ra_info == (t == INFO_EXITINFO_EXT ? 1 : 0), "info type %d, RA info %d", t, c.vn_ra_info);

    size_t count;
    if (const kit_line *lines = fuzz_lines_of(t, &count))
        fuzz_check_lines(lines, count);
    switch (t) {
    case INFO_DORINFO:
        fuzz_check_name("sysop_name", c.sysop_name, sizeof c.sysop_name - 1);
        fuzz_check_name("user_name", c.user_name, sizeof c.user_name - 1);
        FUZZ_CHECK(strchr(c.sysop_name, ' ') && strchr(c.user_name, ' '), "first and last name joined by a blank");
        FUZZ_CHECK(c.user_ansi <= 1, "ANSI %d", c.user_ansi);
        break;
    case INFO_CALLINFO: FUZZ_CHECK(c.user_ansi <= 1, "ANSI %d", c.user_ansi); break;
    case INFO_DOOR_SYS:
    case INFO_DOOR_SYS_SHORT:
        FUZZ_CHECK(c.user_ansi <= 1, "ANSI %d", c.user_ansi);
        FUZZ_CHECK(c.port != -1 || c.baud == 0, "a local port, yet speed %u", c.baud);
        break;
    case INFO_EXITINFO:
    case INFO_EXITINFO_EXT:
    case INFO_EXITINFO_MENUS:
        FUZZ_CHECK(c.user_ansi == 0 || c.user_ansi == 8, "ANSI %d from the attribute", c.user_ansi);
        FUZZ_CHECK(c.user_avatar == 0 || c.user_avatar == 2, "AVATAR %d from the attribute", c.user_avatar);
        FUZZ_CHECK(c.baud <= 0xFFFF, "speed %u from two bytes", c.baud);
        if (t == INFO_EXITINFO_MENUS)
            FUZZ_CHECK(c.user_menustackpointer <= 20, "menu stack pointer %d", c.user_menustackpointer);
        break;
    default: break;
    }
}

// ---- One run of the door ------------------------------------------------------

// The record as the exit found it, taken by the before-exit hook.
struct fuzz_record {
    bool taken;
    vn_control_t control;
    char storestr[KEPT_SLOTS][KEPT_LINE_ROOM + 2];
    int16_t is_sysop, is_cosys;
};

inline fuzz_record &fuzz_at_exit(void)
{
    static fuzz_record r;
    return r;
}

inline void fuzz_take_record(void)
{
    fuzz_record &r = fuzz_at_exit();
    fuzz_check_record();
    r.taken = true;
    r.control = vn_control;
    memcpy(r.storestr, kit_state.storestr, sizeof r.storestr);
    r.is_sysop = kit_state.is_sysop;
    r.is_cosys = kit_state.is_cosys;
}

struct fuzz_run {
    int code;       // the errorlevel
    bool critical;  // start-up gave up before anything was read whole
    fuzz_record record;
};

// Start-up reads the drop file (and EXITINFO.BBS beside it); when it goes
// on, the exit writes back whatever the format writes.
inline fuzz_run fuzz_run_door(void)
{
    fake_reset();
    kit_reset();
    fuzz_at_exit().taken = false;
    snprintf(vn_control.info_path, sizeof vn_control.info_path, "%s", fuzz_dir().c_str());
    vn_control.vn_before_exit = fuzz_take_record;
    fuzz_run run{-1, false, {}};
    try {
        vn_init();
        vn_exit(0, 1);
    } catch (const fake_exit &e) {
        run.code = e.code;
    }
    run.record = fuzz_at_exit();
    run.critical = !run.record.taken;
    FUZZ_CHECK(run.code >= 0, "the exit did not end the door");
    if (run.critical) {
        FUZZ_CHECK(run.code == 0, "start-up ended with errorlevel %d and no exit", run.code);
        FUZZ_CHECK(fake.stdout_text.rfind("Critical Error [Silvermoth]: ", 0) == 0, "no critical error said: %s",
                   fuzz_show(fake.stdout_text).c_str());
    }
    return run;
}

// ---- The write-back -------------------------------------------------------

// A written text drop file: `lines` lines (at least that many when the
// format carries back what follows its table), each ending in CR LF, with
// no Ctrl-Z anywhere and no NUL in the table's lines.
inline void fuzz_check_written_text(const std::string &name, const std::string &text, size_t lines, bool tail = false)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        // What follows the table is the BBS's own, carried back as it was.
        FUZZ_CHECK(ch != '\x1a' && (ch != '\0' || n >= lines), "%s written with byte %d at %zu", name.c_str(), ch, i);
        if (ch == '\n') {
            FUZZ_CHECK(i > 0 && text[i - 1] == '\r', "%s: line %zu ends in a bare LF", name.c_str(), n + 1);
            n++;
        } else if (ch == '\r') {
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n', "%s: a CR inside line %zu", name.c_str(), n + 1);
        }
    }
    FUZZ_CHECK(text.empty() || text.back() == '\n', "%s does not end with its line end", name.c_str());
    FUZZ_CHECK(tail ? n >= lines : n == lines, "%s written with %zu lines, its table has %zu", name.c_str(), n, lines);
}

// A kept line or a field read straight is read with a room that counts its
// line end: a value that fills the room (a longer line cut there) is written
// back as a line the reader splits again, so the lines after it shift by
// one on every write-back. That is the format's rule; such a record cannot
// read back the same.
inline bool fuzz_fits_its_room(const fuzz_record &r, const kit_line *lines, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const kit_line &l = lines[i];
        if (l.kind == kit_line_kind::kept && strlen(r.storestr[l.slot]) >= KEPT_LINE_ROOM)
            return false;
        if (l.kind == kit_line_kind::straight) {
            size_t offset = static_cast<const char *>(l.field) - reinterpret_cast<const char *>(&vn_control);
            if (strlen(reinterpret_cast<const char *>(&r.control) + offset) >= l.room)
                return false;
        }
    }
    return true;
}

inline void fuzz_check_same_record(const fuzz_record &a, const fuzz_record &b, const char *how)
{
    vn_control_t x = fuzz_normalised(a.control), y = fuzz_normalised(b.control);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&x), *q = reinterpret_cast<const uint8_t *>(&y);
    for (size_t i = 0; i < sizeof x; i++)
        FUZZ_CHECK(p[i] == q[i], "%s: %s was %d, reads back as %d", how, fuzz_field_at(i).c_str(), p[i], q[i]);
    for (int i = 0; i < KEPT_SLOTS; i++)
        FUZZ_CHECK(strcmp(a.storestr[i], b.storestr[i]) == 0, "%s: kept line %d was %s, reads back as %s", how, i,
                   fuzz_show(a.storestr[i]).c_str(), fuzz_show(b.storestr[i]).c_str());
    FUZZ_CHECK(a.is_sysop == b.is_sysop && a.is_cosys == b.is_cosys, "%s: the sysop flags", how);
}

// A fuzzer's own say on the written file before it is read again: false
// when it cannot read back (the fuzzer says why in its comment); it may
// change `record` where the format does not carry a value back.
typedef bool (*fuzz_reread_fix)(std::string &written, fuzz_record &record);

// `name` holds the input; EXITINFO.BBS beside it may hold `exitinfo`.
inline void fuzz_drop_file_checked(const char *name, const std::string &input, const std::string *exitinfo,
                                   fuzz_reread_fix fix)
{
    const bool have_record = exitinfo != nullptr;
    fuzz_put_file(name, input);
    if (have_record)
        fuzz_put_file("EXITINFO.BBS", *exitinfo);
    else
        fuzz_remove_file("EXITINFO.BBS");

    fuzz_run first = fuzz_run_door();
    std::string text_after = fuzz_get_file(name);
    std::string record_after = have_record ? fuzz_get_file("EXITINFO.BBS") : "";
    if (first.critical) {
        FUZZ_CHECK(text_after == input, "%s changed by a door that could not start", name);
        FUZZ_CHECK(!have_record || record_after == *exitinfo, "EXITINFO.BBS changed by a door that could not start");
        return;
    }

    const vn_control_t &c = first.record.control;
    const int t = c.vn_info_type;
    const kit_format *writer = kit_format_writing(t);
    if (!writer)
        FUZZ_CHECK(text_after == input, "%s (info type %d) changed, yet it is never written back", name, t);
    if (c.vn_extended_info) {
        size_t size = t == INFO_EXITINFO ? 476 : t == INFO_EXITINFO_MENUS ? 644 : 1493;
        size_t want = exitinfo->size() > size ? exitinfo->size() : size;
        FUZZ_CHECK(record_after.size() == want, "EXITINFO.BBS of %zu bytes written back as %zu, not %zu",
                   exitinfo->size(), record_after.size(), want);
        if (exitinfo->size() > size)
            FUZZ_CHECK(record_after.compare(size, std::string::npos, *exitinfo, size, std::string::npos) == 0,
                       "EXITINFO.BBS changed past its %zu-byte record", size);
    } else if (have_record) {
        FUZZ_CHECK(record_after == *exitinfo, "EXITINFO.BBS not taken, yet changed");
    }

    size_t count;
    const kit_line *lines = fuzz_lines_of(t, &count);
    if (writer && lines) {
        fuzz_check_written_text(name, text_after, count, t == INFO_DOOR_SYS);
        if (!fuzz_fits_its_room(first.record, lines, count))
            return;
    } else if (!c.vn_extended_info) {
        return;  // nothing written back, or a format not known here
    }

    fuzz_record expected = first.record;
    std::string written = text_after;
    if (fix && !fix(written, expected))
        return;
    fuzz_put_file(name, written);
    fuzz_run second = fuzz_run_door();
    FUZZ_CHECK(!second.critical, "the written-back file does not start the door");
    FUZZ_CHECK(second.code == first.code, "ended with %d, read back with %d", first.code, second.code);
    fuzz_check_same_record(expected, second.record, "written back");
}

// The first fuzzers' helpers, for a fuzzer written against them: a file in
// the directory, and one run of the door with the checks of a run.
inline void put_file(const std::string &name, const uint8_t *data, size_t size)
{
    fuzz_put_file(name, std::string(reinterpret_cast<const char *>(data), size));
}

inline void run_door(void)
{
    fuzz_run_door();
}

// One drop file named `name` holding the input.
inline int fuzz_drop_file(const char *name, const uint8_t *data, size_t size)
{
    fuzz_drop_file_checked(name, std::string(reinterpret_cast<const char *>(data), size), nullptr, nullptr);
    return 0;
}
