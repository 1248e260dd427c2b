/*
 * UTF-8 helpers on ICU's byte macros: trimming Unicode white space from both ends of a view, and
 * appending one code point.
 */
#include "unicode.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

std::string_view trimUnicodeSpace(std::string_view s) {
    // ICU offsets are int32_t, so longer text comes back untrimmed.
    if (s.size() > static_cast<size_t>(INT32_MAX)) return s;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < len) {
        int32_t j = begin;
        UChar32 c;
        U8_NEXT(p, j, len, c);
        // A negative c marks ill-formed bytes, which end the trim.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = j;
    }
    int32_t end = len;
    while (end > begin) {
        int32_t j = end;
        UChar32 c;
        // U8_PREV never steps before begin; all-space text gives an empty view.
        U8_PREV(p, begin, j, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = j;
    }
    return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

void appendUtf8(std::string& out, uint32_t cp) {
    // The append is unchecked, so invalid values become U+FFFD first.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));
    out.append(buf, static_cast<size_t>(n));
}
