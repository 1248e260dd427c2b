#include "unicode.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

std::string_view trimUnicodeSpace(std::string_view s) {
    if (s.size() > static_cast<size_t>(INT32_MAX)) return s;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < len) {
        int32_t j = begin;
        UChar32 c;
        U8_NEXT(p, j, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = j;
    }
    int32_t end = len;
    while (end > begin) {
        int32_t j = end;
        UChar32 c;
        U8_PREV(p, begin, j, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = j;
    }
    return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}
