// Fuzzes EXITINFO.BBS: the record beside a valid DOOR.SYS, read at start-up
// and written back in place at the exit.
#include "fuzz_common.h"

static const char door_sys[] = "JOHN DOE\r\n1\r\n2400\r\n45\r\nG\r\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    put_file("DOOR.SYS", reinterpret_cast<const uint8_t *>(door_sys), sizeof door_sys - 1);
    return fuzz_drop_file("EXITINFO.BBS", data, size);
}
