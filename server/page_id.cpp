/*
 * Validates page IDs. validUtf8 decodes each multibyte sequence and rejects bad lead or
 * continuation bytes, truncation, overlong forms, surrogates and values above U+10FFFF.
 * pageIdProblem runs that check and the others in a fixed order and returns the message of the
 * first one that fails.
 */
#include "page_id.h"

#include "unicode.h"

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // Example: C0 80 is read as length 2 with value 0, which is below min 0x80, so this
        // overlong form is rejected.
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
        else return false;
        // A lead byte whose sequence runs past the end fails here, before any continuation byte is
        // read.
        if (s.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

namespace {

// C0 controls, DEL, and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
bool hasControl(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // C1 controls are encoded as C2 followed by 80..9F, so any second byte below A0 after C2
        // counts.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> pageIdProblem(std::string_view id) {
    if (id.empty()) return "页面 ID 不能为空";
    // The limit counts bytes, not characters.
    if (id.size() > kMaxPageIdBytes) return "页面 ID 超过 128 字节";
    if (!validUtf8(id)) return "页面 ID 不是有效的 UTF-8";
    // This runs after validUtf8, so a C2 byte here is known to be a real lead byte.
    if (hasControl(id)) return "页面 ID 含有控制字符";
    // If trimming changes the length, the ID is refused.
    if (trimUnicodeSpace(id).size() != id.size()) return "页面 ID 首尾不能有空白";
    if (id.find('/') != std::string_view::npos) return "页面 ID 不能含有 \"/\"";
    if (id == "." || id == "..") return "页面 ID 不能是 \".\" 或 \"..\"";
    return std::nullopt;
}
