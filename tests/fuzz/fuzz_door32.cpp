// Fuzzes the DOOR32.SYS reader: start-up, the handle it offers the line,
// then the exit (which writes nothing back).
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_drop_file("DOOR32.SYS", data, size);
}
