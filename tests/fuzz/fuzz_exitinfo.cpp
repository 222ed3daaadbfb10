// Fuzzes EXITINFO.BBS: the record beside a valid DOOR.SYS, read at start-up
// and written back in place at the exit, then read again to the same record
// (fuzz_common.h). A record too short to take leaves DOOR.SYS the one read
// and written back.
#include "fuzz_common.h"

static const char door_sys[] = "JOHN DOE\r\n1\r\n2400\r\n45\r\nG\r\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string record(reinterpret_cast<const char *>(data), size);
    fuzz_drop_file_checked("DOOR.SYS", door_sys, &record, nullptr);
    return 0;
}
