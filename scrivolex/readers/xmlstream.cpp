#include "xmlstream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace scx {

size_t XmlStream::process(char* data, size_t size, bool final) {
    if (stopped_) return 0;
    // Rescanning a long unfinished token (a huge text run) at every step would take
    // quadratic time; waiting until the piece doubles keeps it linear.
    if (!final && size < waitFor_) return size;
    size_t from = 0;
    if (!started_) {
        if (size < 3 && !final) return size;
        started_ = true;
        if (std::string_view(data, size).starts_with("\xEF\xBB\xBF")) from = 3;
    }
    XmlScan x(std::string_view(data, size), from, final);
    if (!scan(x)) {
        stopped_ = true;
        return 0;
    }
    size_t used = std::min(x.offset(), size);
    size_t rest = size - used;
    if (rest) std::memmove(data, data + used, rest);
    waitFor_ = rest > (64u << 10) ? 2 * rest : 0;
    return rest;
}

}  // namespace scx
