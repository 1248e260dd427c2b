// Upload bodies: any bytes under any Content-Type must give parts or a clean
// error, and every text handed back must lie inside the body it came from.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "multipart.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

// Input: the Content-Type header value, a line feed, then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = fuzz::asView(data, size);
    size_t nl = in.find('\n');
    if (nl == std::string_view::npos) return 0;
    std::string_view contentType = in.substr(0, nl);
    std::string_view body = in.substr(nl + 1);

    if (auto found = multipart::findFile(contentType, body, "file"); found && *found) {
        const auto& p = **found;
        if (!p.filename || p.filename->empty() || p.name != "file") __builtin_trap();
        if (!inside(p.body, body) || !inside(p.contentType, body)) __builtin_trap();
    }
    auto boundary = multipart::boundaryOf(contentType);
    if (!boundary) return 0;
    if (boundary->empty()) __builtin_trap();
    multipart::Reader reader(body, *boundary);
    for (int i = 0; i < 10000; ++i) {
        auto next = reader.next();
        if (!next || !*next) break;
        if (!inside((*next)->body, body) || !inside((*next)->contentType, body)) __builtin_trap();
    }
    return 0;
}
