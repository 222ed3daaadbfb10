// Fuzzes the DOOR.SYS reader and writer (both forms): start-up on the input,
// the exit, and the written file read back to the same record
// (fuzz_common.h). The port line is where the format does not carry every
// value back, so it is checked here and then read as a BBS would write it.
#include "fuzz_common.h"

// The first line of `text`, and where the rest begins.
static std::string first_line(const std::string &text, size_t *rest)
{
    size_t end = text.find("\r\n");
    *rest = end == std::string::npos ? text.size() : end + 2;
    return text.substr(0, end == std::string::npos ? text.size() : end);
}

// The writer puts the port number alone, -1 for a local call.
static std::string port_line(const vn_control_t &c)
{
    return c.baud == 0 ? "-1" : std::to_string(c.port + 1);
}

static bool reread_as_written(std::string &written, fuzz_record &record)
{
    const vn_control_t &c = record.control;
    size_t rest;
    if (c.vn_info_type == INFO_DOOR_SYS) {
        // Line 1 is the port number, which the reader takes for the short
        // form: a BBS writes COMn:, so that is what is read again.
        std::string line = first_line(written, &rest);
        FUZZ_CHECK(line == port_line(c), "line 1 written as %s for port %d at %u", fuzz_show(line).c_str(), c.port,
                   c.baud);
        written = "COM" + std::string(1, static_cast<char>(c.port + 0x31)) + ":\r\n" + written.substr(rest);
        // Line 18, the seconds left, is written from the minutes when it
        // held a number: what reads back is what was written.
        size_t at = 0;
        for (int n = 1; n < 18 && at != std::string::npos; n++)
            at = written.find("\r\n", at) + 2;
        size_t end = written.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos, "line 18 missing");
        snprintf(record.storestr[7], sizeof record.storestr[7], "%.*s", KEPT_LINE_ROOM,
                 written.substr(at, end - at).c_str());
        return true;
    }
    // The short form: line 2 is read back by its first character, so a port
    // past COM9 or a local call's -1 comes back as that character says.
    first_line(written, &rest);
    std::string line = first_line(written.substr(rest), &rest);
    FUZZ_CHECK(line == port_line(c), "line 2 written as %s for port %d at %u", fuzz_show(line).c_str(), c.port, c.baud);
    record.control.port = static_cast<int8_t>(line[0] - 0x31);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_drop_file_checked("DOOR.SYS", std::string(reinterpret_cast<const char *>(data), size), nullptr,
                           reread_as_written);
    return 0;
}
