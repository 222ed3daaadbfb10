// Fuzzes the CALLINFO.BBS reader: start-up on the input, then the exit, with
// the properties of fuzz_common.h (it is never written back).
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_drop_file("CALLINFO.BBS", data, size);
}
