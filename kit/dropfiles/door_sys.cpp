// DOOR.SYS: the long form of 29 lines (first line COMn:) and the short form
// of five lines, read at start-up and written back at exit. What a long
// form holds after line 29 (most BBSes write 52 lines) goes back as it came.
#include <cstring>

#include "kit.h"

// The speed line. A local port (COM0) makes a local call whatever it says.
// A line without a number takes the connect speed of line 2 in the long
// form (MaximusNG and IcyBoard put other things there), so a caller on a
// real port is never taken for a local call. Such a line goes back as it
// came.
static void take_speed(const kit_line &line, const char *fallback)
{
    long speed = vn_control.baud;
    int numbered = kit_take_number(kit_state.info_line, &speed);
    if (!numbered && fallback)
        kit_take_number(fallback, &speed);
    if (vn_control.port == -1)
        vn_control.baud = 0;
    else
        vn_control.baud = kit_as_speed(speed);
    if (!numbered)
        kit_keep_no_number(line, vn_control.baud);
}

static void take_long_speed(const kit_line &line)
{
    take_speed(line, kit_state.storestr[0]);
}

static void take_short_speed(const kit_line &line)
{
    take_speed(line, nullptr);
}

static void put_speed(FILE *fp, const kit_line &line)
{
    if (const char *as_read = kit_no_number_text(line, vn_control.baud))
        kit_text_printf(fp, "%s\n", as_read);
    else
        kit_text_printf(fp, "%u\n", vn_control.baud);
}

// Line 1 of the long form, COMn: (port n - 1); line 2 of the short form, n.
static void take_com_port(const kit_line &)
{
    vn_control.port = static_cast<int8_t>(kit_state.info_line[3] - 0x31);
}

static void take_port_digit(const kit_line &)
{
    vn_control.port = static_cast<int8_t>(kit_state.info_line[0] - 0x31);
}

// The port number alone, as BBSes expect to read it; -1 for a local call.
static void put_port(FILE *fp, const kit_line &)
{
    if (vn_control.baud == 0)
        kit_text_printf(fp, "%s", "-1\n");
    else
        kit_text_printf(fp, "%d\n", vn_control.port + 1);
}

static void take_graphics(const kit_line &)
{
    vn_control.user_ansi = kit_state.info_line[0] == 'G';
}

static void put_graphics(FILE *fp, const kit_line &)
{
    kit_text_printf(fp, "%s", vn_control.user_ansi ? "G\n" : "M\n");
}

// Line 18, the seconds left: kept in its slot as read, and written back
// from the minutes left when it held a number, so both time lines agree.
// While line 19 goes back as read ("unlimited"), so does this one.
static void take_seconds_left(const kit_line &)
{
    long seconds;
    kit_state.seconds_numbered = static_cast<uint8_t>(kit_take_number(kit_state.info_line, &seconds));
    snprintf(kit_state.storestr[7], KEPT_LINE_ROOM + 1, "%.*s", int{KEPT_LINE_ROOM}, kit_state.info_line);
}

static void put_seconds_left(FILE *fp, const kit_line &)
{
    const kit_line &minutes = kit_door_sys_lines[18];
    uint16_t left;
    memcpy(&left, minutes.field, sizeof left);
    bool minutes_as_read = kit_unlimited_text(minutes) || kit_no_number_text(minutes, left);
    if (kit_state.seconds_numbered && !minutes_as_read)
        kit_text_printf(fp, "%ld\n", long{vn_control.user_timelimit} * 60);
    else
        kit_text_printf(fp, "%s\n", kit_state.storestr[7]);
}

constexpr kit_line kit_door_sys_lines[29] = {
    LINE_OWN(take_com_port, put_port),
    LINE_KEPT(0),
    LINE_KEPT(1),
    LINE_KEPT(2),
    LINE_OWN(take_long_speed, put_speed),
    LINE_KEPT(3),
    LINE_KEPT(4),
    LINE_KEPT(5),
    LINE_KEPT(6),
    LINE_NAME(vn_control.user_name),
    LINE_NAME(vn_control.user_location),
    LINE_NAME(vn_control.user_homephone),
    LINE_NAME(vn_control.user_dataphone),
    LINE_NAME(vn_control.user_password),
    LINE_NUMBER(vn_control.user_security),
    LINE_NUMBER(vn_control.user_numcalls),
    LINE_NAME(vn_control.user_lastdate),
    LINE_OWN(take_seconds_left, put_seconds_left),
    LINE_MINUTES(vn_control.user_timelimit),
    LINE_OWN(take_graphics, put_graphics),
    LINE_NUMBER(vn_control.user_screen_length),
    LINE_KEPT(8),
    LINE_KEPT(9),
    LINE_KEPT(10),
    LINE_NAME(vn_control.user_subdate),
    LINE_NUMBER(vn_control.user_num),
    LINE_NUMBER(vn_control.user_uploads),
    LINE_NUMBER(vn_control.user_downloads),
    LINE_NUMBER(vn_control.user_todayk),
};

// clang-format off
constexpr kit_line kit_door_sys_short_lines[5] = {
    LINE_NAME(vn_control.user_name),
    LINE_OWN(take_port_digit, put_port),
    LINE_OWN(take_short_speed, put_speed),
    LINE_MINUTES(vn_control.user_timelimit),
    LINE_OWN(take_graphics, put_graphics),
};
// clang-format on

static_assert(kit_lines_valid(kit_door_sys_lines, true) && kit_lines_valid(kit_door_sys_short_lines, true));
// Line 1 is read before the form is known, so it is interpreted in both.
// Line 18 writes back from line 19's minutes.
static_assert(kit_door_sys_lines[18].kind == kit_line_kind::minutes &&
              kit_door_sys_lines[18].field == &vn_control.user_timelimit);
static_assert(kit_door_sys_lines[0].kind == kit_line_kind::own &&
              kit_door_sys_short_lines[0].kind == kit_line_kind::name);

// "COMn:" is the long form; so is a bare "COMn", as some Linux BBSes write it.
static int long_form(const char *line)
{
    if (line[0] != 'C' || line[1] != 'O' || line[2] != 'M')
        return 0;
    if (line[3] != '\0' && line[4] == ':')
        return 1;
    return line[3] >= '0' && line[3] <= '9' && line[4] == '\0';
}

// The rest of the file after line 29, read as text (CR dropped, Ctrl-Z
// ends it), whole lines up to what the buffer holds.
static void read_tail(dos_text *file)
{
    char *tail = kit_state.door_sys_tail;
    size_t len = 0, whole = 0;
    while (!file->ended) {
        int ch = getc(file->fp);
        if (ch == EOF || ch == 0x1A) {
            file->ended = 1;
        } else if (len == sizeof kit_state.door_sys_tail) {
            kit_log("DOOR.SYS: what follows line 29 is longer than %d bytes; its last lines are not written back",
                    KIT_DOOR_SYS_TAIL);
            break;
        } else if (ch != '\r') {
            tail[len++] = static_cast<char>(ch);
            if (ch == '\n')
                whole = len;
        }
    }
    // A last line without its line end is whole when the file ends there.
    if (file->ended)
        whole = len;
    kit_state.door_sys_tail_len = static_cast<uint16_t>(whole);
}

static void write_tail(FILE *fp)
{
    const char *tail = kit_state.door_sys_tail;
    size_t len = kit_state.door_sys_tail_len;
    for (size_t i = 0; i < len; i++) {
        if (tail[i] == '\n')
            putc('\r', fp);
        putc(tail[i], fp);
    }
    if (len > 0 && tail[len - 1] != '\n')
        fputs("\r\n", fp);
}

static_assert(KIT_DOOR_SYS_TAIL <= UINT16_MAX, "the tail's length fits its count");

int kit_read_door_sys(dos_text *file)
{
    if (!kit_read_info_line(file))
        return 0;
    int is_long = long_form(kit_state.info_line);
    vn_control.vn_info_type = is_long ? INFO_DOOR_SYS : INFO_DOOR_SYS_SHORT;
    const kit_line *lines = is_long ? kit_door_sys_lines : kit_door_sys_short_lines;
    size_t count = is_long ? std::size(kit_door_sys_lines) : std::size(kit_door_sys_short_lines);
    kit_take_line(lines[0]);
    if (!kit_read_lines(file, lines + 1, count - 1))
        return 0;
    if (is_long) {
        read_tail(file);
        // Line 4 is the node.
        long node;
        if (kit_take_number(kit_state.storestr[2], &node) && node >= 1 && node <= UINT16_MAX)
            vn_control.vn_node = static_cast<uint16_t>(node);
    }
    return 1;
}

void kit_write_door_sys(FILE *fp)
{
    if (vn_control.vn_info_type == INFO_DOOR_SYS_SHORT) {
        kit_write_lines(fp, kit_door_sys_short_lines, std::size(kit_door_sys_short_lines));
    } else {
        kit_write_lines(fp, kit_door_sys_lines, std::size(kit_door_sys_lines));
        write_tail(fp);
    }
}
