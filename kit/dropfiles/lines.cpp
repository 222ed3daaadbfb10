// The walk of a text format's line table, reading at start-up and writing
// at exit: each kind of line is read and written here, in one place.
#include <cstring>

#include "kit.h"

// Walks a format's table of kit_line rows: kit_read_lines fills the fields at start-up and
// kit_write_lines puts them out in the same order. Interpreted lines pass through
// kit_state.info_line, while kept and straight lines are read directly into their place. A numeric
// line without a number is remembered under its row's address with the field's value, and put_line
// compares that value to decide between the old text and a number. The rows must therefore stay at
// the same address from reading to writing.
static void store_number(const kit_line &line, long value)
{
    if (line.size == 1) {
        // Only the low bits are kept: 300 in a one-byte field becomes 44.
        uint8_t v = static_cast<uint8_t>(value);
        memcpy(line.field, &v, 1);
    } else {
        uint16_t v = static_cast<uint16_t>(value);
        memcpy(line.field, &v, 2);
    }
}

// The value comes back without its sign, so -5 in two bytes is 65531; put_line casts it back where
// a signed number is due.
static uint32_t field_value(const kit_line &line)
{
    if (line.size == 1)
        return *static_cast<const uint8_t *>(line.field);
    uint16_t v;
    memcpy(&v, line.field, 2);
    return v;
}

void kit_keep_no_number(const kit_line &line, uint32_t value)
{
    int i = 0;
    // A row already remembered is found again and overwritten, so it never takes a second slot.
    while (i < kit_state.no_numbers && kit_state.no_number[i].line != &line)
        i++;
    if (i == NO_NUMBER_SLOTS)
        return;  // only a format never written back has more such lines
    if (i == kit_state.no_numbers)
        kit_state.no_numbers++;
    kit_no_number &n = kit_state.no_number[i];
    n.line = &line;
    n.value = value;
    snprintf(n.text, sizeof n.text, "%s", kit_state.info_line);
}

// If a blank line left a field at 0, the blank goes back while the field is still 0; once it is 5,
// null is returned and the caller writes 5.
const char *kit_no_number_text(const kit_line &line, uint32_t value)
{
    // The lock-out's 0 goes back, whatever the line said.
    if (kit_state.locked_out && line.field == &vn_control.user_security)
        return nullptr;
    for (int i = 0; i < kit_state.no_numbers; i++)
        if (kit_state.no_number[i].line == &line)
            return kit_state.no_number[i].value == value ? kit_state.no_number[i].text : nullptr;
    return nullptr;
}

void kit_take_line(const kit_line &line)
{
    char *text = static_cast<char *>(line.field);
    long value;
    // clang-format off
    switch (line.kind) {
    case kit_line_kind::kept:
    case kit_line_kind::straight:
    case kit_line_kind::skip:
        break;  // read straight into their place, or not at all
    case kit_line_kind::name:
        kit_take_name(text, line.size, kit_state.info_line);
        break;
    case kit_line_kind::cut:
        // The precision limits the copy to the field less its NUL.
        snprintf(text, line.size, "%.*s", line.size - 1, kit_state.info_line);
        break;
    case kit_line_kind::number:
    case kit_line_kind::unsigned_number:
        if (kit_take_number(kit_state.info_line, &value))
            store_number(line, value);
        else
            kit_keep_no_number(line, field_value(line));
        break;
    case kit_line_kind::minutes:
        if (kit_take_number(kit_state.info_line, &value)) {
            store_number(line, kit_as_minutes(value));
            // A line saying 99999 leaves 32767 in the field, so its text is kept apart for the way
            // back.
            if (value > long{TIME_LIMIT_MAX})
                kit_keep_unlimited(line);
        } else
            kit_keep_no_number(line, field_value(line));
        break;
    case kit_line_kind::on_off:
        *static_cast<uint8_t *>(line.field) = strcmp(kit_state.info_line, "FALSE") != 0;
        break;
    case kit_line_kind::own:
        line.take(line);
        break;
    }
    // clang-format on
}

// Stops at the first line that is not there; fields from the lines before it keep what they were
// given.
int kit_read_lines(dos_text *file, const kit_line *lines, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        // Must be a reference to the row itself: a copy would have another address, and its kept
        // text would not be found at exit.
        const kit_line &line = lines[i];
        if (line.kind == kit_line_kind::kept) {
            if (!kit_read_text_line(file, kit_state.storestr[line.slot], KEPT_LINE_ROOM))
                return 0;
        } else if (line.kind == kit_line_kind::straight) {
            char *text = static_cast<char *>(line.field);
            // kit_lines_valid demands a room below the field's size, which leaves space for the
            // NUL.
            if (!kit_read_text_line(file, text, line.room))
                return 0;
            kit_toname(text);
        } else {
            if (!kit_read_info_line(file))
                return 0;
            kit_take_line(line);
        }
    }
    return 1;
}

static void put_line(FILE *fp, const kit_line &line)
{
    const char *text = static_cast<const char *>(line.field);
    bool numeric = line.kind == kit_line_kind::number || line.kind == kit_line_kind::unsigned_number ||
                   line.kind == kit_line_kind::minutes;
    // Own lines are not covered here; their `put` has to ask for a kept text itself.
    if (numeric) {
        const char *as_read = kit_no_number_text(line, field_value(line));
        if (!as_read && line.kind == kit_line_kind::minutes)
            as_read = kit_unlimited_text(line);
        if (as_read) {
            kit_text_printf(fp, "%s\n", as_read);
            return;
        }
    }
    // clang-format off
    switch (line.kind) {
    case kit_line_kind::kept:
        kit_text_printf(fp, "%s\n", kit_state.storestr[line.slot]);
        break;
    // Writing nothing would shift the lines that follow, which is why kit_lines_valid refuses this
    // kind in a written format.
    case kit_line_kind::skip:
        break;
    case kit_line_kind::name:
    case kit_line_kind::straight:
    case kit_line_kind::cut:
        // Never past the field, even when the door left it full.
        kit_text_printf(fp, "%.*s\n", line.size - 1, text);
        break;
    case kit_line_kind::number:
        // Signed, as read: a value above 32767 goes out negative, the same bits.
        kit_text_printf(fp, "%d\n", line.size == 1 ? static_cast<int8_t>(field_value(line))
                                                   : static_cast<int16_t>(field_value(line)));
        break;
    case kit_line_kind::unsigned_number:
        // The same bits that a signed line shows as -1 go out here as 65535.
        kit_text_printf(fp, "%u\n", field_value(line));
        break;
    case kit_line_kind::minutes:
        // Signed: counted down past 0 while the time limit is not enforced.
        kit_text_printf(fp, "%d\n", static_cast<int16_t>(field_value(line)));
        break;
    case kit_line_kind::on_off:
        kit_text_printf(fp, "%s", *static_cast<const uint8_t *>(line.field) ? "TRUE\n" : "FALSE\n");
        break;
    case kit_line_kind::own:
        line.put(fp, line);
        break;
    }
    // clang-format on
}

void kit_write_lines(FILE *fp, const kit_line *lines, size_t count)
{
    for (size_t i = 0; i < count; i++)
        put_line(fp, lines[i]);
}

// The short DOOR.SYS form is found through other_type and shares its row with the long form. The
// EXITINFO types have no row, and formats without a writer are passed over, so both give null.
const kit_format *kit_format_writing(int info_type)
{
    for (const kit_format &f : kit_formats)
        if (f.write && (f.info_type == info_type || f.other_type == info_type))
            return &f;
    return nullptr;
}
