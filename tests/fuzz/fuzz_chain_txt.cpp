// Fuzzes the CHAIN.TXT reader and writer: start-up on the input, the exit,
// and the written file read back to the same record (fuzz_common.h).
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_drop_file("CHAIN.TXT", data, size);
}
