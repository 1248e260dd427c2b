/*
 * Writes JSON into a string as the calls arrive, with no tree kept. A stack of flags, one per open
 * object or array, records whether anything has been written in it yet, so separate puts a comma
 * before every item except the first. After a key, the next value skips that comma. Callers must
 * pair each begin with its end and follow each key with exactly one value. In pretty mode each
 * item starts a new line, indented two spaces per open container.
 */
#include "json.h"

#include <charconv>
#include <cmath>

namespace scx {

void Json::escape(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else if (c < 0x80) {
                    out += static_cast<char>(c);
                } else {
                    // Keep valid UTF-8 as is; replace broken sequences so the
                    // output is always valid JSON.
                    int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
                    // Only the continuation bytes are checked, each for the form 10xxxxxx. On
                    // success the whole sequence is copied and i skips it; on failure only the
                    // lead byte is replaced, and the bytes after it are examined again on their
                    // own.
                    bool ok = len > 0 && i + len <= s.size();
                    for (int k = 1; ok && k < len; ++k)
                        ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
                    if (ok) {
                        out.append(s.substr(i, len));
                        i += len - 1;
                    } else {
                        out += "\\ufffd";
                    }
                }
        }
    }
    out += '"';
}

// Indents by the number of containers still open. end* calls it after popping, so a closer lines
// up with its opener.
void Json::newline() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(first_.size() * 2, ' ');
}

// Example: in {"a":1,"b":2} the key b finds first_.back() false and writes the comma, and the
// value 2 only clears afterKey_. With no container open, nothing is written between values.
void Json::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
    }
}

Json& Json::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

Json& Json::endObject() {
    // An empty container is written as {} or [] with no newline, even in pretty mode.
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += '}';
    return *this;
}

Json& Json::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Json& Json::endArray() {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += ']';
    return *this;
}

Json& Json::key(std::string_view k) {
    separate();
    escape(out_, k);
    out_ += pretty_ ? ": " : ":";
    afterKey_ = true;
    return *this;
}

Json& Json::value(std::string_view s) {
    separate();
    escape(out_, s);
    return *this;
}

Json& Json::value(bool b) {
    separate();
    out_ += b ? "true" : "false";
    return *this;
}

Json& Json::value(int64_t n) {
    separate();
    out_ += std::to_string(n);
    return *this;
}

Json& Json::value(double d) {
    separate();
    // NaN and infinities have no JSON form, so they are written as null.
    if (!std::isfinite(d)) {
        out_ += "null";
        return *this;
    }
    // to_chars gives the shortest text that reads back as the same double, so 0.1 stays 0.1 and
    // 3.0 becomes 3.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out_.append(buf, r.ptr);
    return *this;
}

Json& Json::null() {
    separate();
    out_ += "null";
    return *this;
}

}  // namespace scx
