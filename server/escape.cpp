/*
 * Two byte-by-byte escapers: one percent-encodes URL paths, and the other replaces HTML's five
 * special characters with references.
 */
#include "escape.h"

std::string escapePath(std::string_view p) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : p) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: a space, 0x20, becomes %20, and byte
            // 0xC3 becomes %C3.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    // The output is at least as long as the input, so that much is reserved up front.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}
