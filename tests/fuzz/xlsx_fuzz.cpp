// The xlsx reader: one part of a small real xlsx replaced by the input, then
// read and written through every view. Never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>

#include "scx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::PartSwapper swapper(LOREWELL_FUZZ_TEMPLATES "/xlsx/poi-comments.xlsx", ".xlsx");
    swapper.run(data, size);
    return 0;
}
