// Fuzzes the DOOR.SYS reader and writer (both forms): start-up, then the exit.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_drop_file("DOOR.SYS", data, size);
}
