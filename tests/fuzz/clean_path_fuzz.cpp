// Path cleaning: the result is rooted, has no "." or ".." segments and no
// doubled "/", and cleaning it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view p(reinterpret_cast<const char*>(data), size);
    std::string c = cleanPath(p);
    if (c.empty() || c[0] != '/') __builtin_trap();
    if (c.find("//") != std::string::npos) __builtin_trap();
    if (c.find("/../") != std::string::npos || c.find("/./") != std::string::npos) __builtin_trap();
    if (c.size() >= 3 && c.compare(c.size() - 3, 3, "/..") == 0) __builtin_trap();
    if (cleanPath(c) != c) __builtin_trap();
    return 0;
}
