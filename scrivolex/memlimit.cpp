#include "memlimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace scx {

std::optional<uint64_t> parseMemoryLimit(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

void applyMemoryLimit(uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)bytes;
#else
    if (bytes == 0) return;
    // RLIMIT_DATA rather than RLIMIT_AS: it counts what the heap can grow to, not
    // the executable, the files mapped read-only or a child's loaded libraries.
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_DATA, &rl) != 0) return;
    rlim_t want = static_cast<rlim_t>(bytes);
    if (rl.rlim_max != RLIM_INFINITY) want = std::min(want, rl.rlim_max);
    rl.rlim_cur = want;
    (void)::setrlimit(RLIMIT_DATA, &rl);
#endif
}

}  // namespace scx
