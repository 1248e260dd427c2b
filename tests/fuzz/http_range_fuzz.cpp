// Range, If-Range and the HTTP date forms: ranges always lie within the
// content, and every date read writes back to a date that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file_server.h"
#include "fuzz_util.h"

// Input: 8 bytes of content size, then the header text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint64_t contentSize;
    std::memcpy(&contentSize, data, 8);
    contentSize >>= (data[0] & 63);  // small sizes as often as large ones
    std::string_view header = fuzz::asView(data + 8, size - 8);

    if (auto ranges = parseRange(header, contentSize)) {
        for (const auto& r : *ranges) {
            if (r.length == 0 || r.start >= contentSize || r.length > contentSize - r.start) __builtin_trap();
        }
    }
    if (auto t = parseHttpDate(header)) {
        auto back = parseHttpDate(formatHttpDate(*t));
        if (!back || *back != *t) __builtin_trap();
    }
    std::optional<int64_t> mtime = static_cast<int64_t>(contentSize % 4000000000ull);
    (void)ifRangeHolds(header, mtime);
    Conditions c{header, header, header, header};
    (void)evaluateConditions("GET", c, mtime);
    (void)evaluateConditions("PUT", Conditions{.ifNoneMatch = header}, std::nullopt);
    return 0;
}
