#include "json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "unicode.h"

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not start one (overlong forms, surrogates and values above
// U+10FFFF are invalid; each bad byte is replaced on its own).
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = s.size() - i;
    auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    if (c < 0xC2) return 0;
    if (c < 0xE0) return n >= 2 && cont(i + 1) ? 2 : 0;
    if (c < 0xF0) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c < 0xF5) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Three bytes at p (at least three there) are a valid UTF-8 character; other
// than ASCII, most text of a wiki is such (CJK), so this is checked in line.
inline bool validThreeByte(const unsigned char* p) {
    unsigned char c = p[0], c1 = p[1], c2 = p[2];
    return (c & 0xF0) == 0xE0 && (c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 &&
           (c != 0xE0 || c1 >= 0xA0) &&  // overlong
           (c != 0xED || c1 < 0xA0);     // surrogate
}

// ASCII bytes that a JSON string of ours writes escaped.
constexpr auto kEscaped = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

}  // namespace

std::string toValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) { out += kReplacement; ++i; continue; }
        out.append(s.data() + i, n);
        i += n;
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time: most text of a wiki is either ASCII runs or CJK.
        uint64_t word;
        if (s.size() - i >= 8 && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        if (s.size() - i >= 3 && validThreeByte(reinterpret_cast<const unsigned char*>(s.data()) + i)) {
            i += 3;
            continue;
        }
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void appendJsonEscaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    // Room for the usual case, a few escapes (a body's tags) among the text, so the string grows once.
    if (s.size() > 256) out.reserve(out.size() + s.size() + s.size() / 4);
    size_t i = 0;
    while (i < s.size()) {
        // Copy the longest run that needs no escaping in one go; valid
        // multi-byte characters other than U+2028 and U+2029 belong to it.
        size_t start = i;
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        while (i < s.size()) {
            unsigned char c = p[i];
            if (c < 0x80) {
                if (kEscaped[c]) break;
                ++i;
                continue;
            }
            if (s.size() - i >= 3 && validThreeByte(p + i)) {
                if (c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8) break;  // U+2028, U+2029
                i += 3;
                continue;
            }
            size_t n = utf8SequenceLength(s, i);  // two or four bytes, or invalid (three-byte ones are above)
            if (n == 0 || n == 3) break;
            i += n;
        }
        out.append(s.data() + start, i - start);
        if (i >= s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = utf8SequenceLength(s, i);
            if (n == 0) { out += kReplacement; ++i; continue; }
            if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            } else {
                out.append(s.data() + i, n);
            }
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(esc, 6);
            }
        }
        ++i;
    }
}

std::string unescapeOwnJson(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex4 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t k = at; k < at + 4 && k < s.size(); ++k) {
            char c = s[k];
            v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return v;
    };
    for (size_t i = 0; i < s.size();) {
        size_t esc = s.find('\\', i);
        if (esc == std::string_view::npos) esc = s.size();
        out.append(s.data() + i, esc - i);
        if (esc + 1 >= s.size()) break;
        char c = s[esc + 1];
        i = esc + 2;
        switch (c) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = hex4(i);
                i += 4;
                // A pair of surrogates is one character; the writer never splits one.
                if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                    uint32_t low = hex4(i + 2);
                    if (low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                appendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
                break;
            }
            default: out += c;  // " \\ /
        }
    }
    return out;
}

std::string formatJsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    // Shortest round-trip digits come from the scientific form; the plain form
    // is laid out from them (fixed to_chars would print every exact digit of
    // large values, 12345678901234567168 instead of 12345678901234567000).
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    double a = std::fabs(v);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        // 1e-07 -> 1e-7 (one leading zero of a negative exponent goes)
        size_t n = sci.size();
        if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') sci.erase(n - 2, 1);
        return sci;
    }
    bool neg = sci[0] == '-';
    size_t epos = sci.find('e');
    std::string digits;
    for (size_t i = neg ? 1 : 0; i < epos; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    int exp = std::stoi(sci.substr(epos + 1));
    std::string out = neg ? "-" : "";
    if (a == 0) return out + "0";
    int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

void JsonWriter::beforeValue() {
    if (afterKey_) { afterKey_ = false; return; }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    if (indented_) {
        out_ += '\n';
        out_.append(counts_.size() * 2, ' ');
    }
}

void JsonWriter::open(char c) {
    beforeValue();
    out_ += c;
    counts_.push_back(0);
}

void JsonWriter::close(char c) {
    int n = counts_.back();
    counts_.pop_back();
    if (indented_ && n > 0) {
        out_ += '\n';
        out_.append(counts_.size() * 2, ' ');
    }
    out_ += c;
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(std::string_view k) {
    beforeValue();
    out_ += '"';
    appendJsonEscaped(out_, k);
    out_ += indented_ ? "\": " : "\":";
    afterKey_ = true;
}

void JsonWriter::string(std::string_view s) {
    beforeValue();
    out_ += '"';
    appendJsonEscaped(out_, s);
    out_ += '"';
}

void JsonWriter::integer(int64_t v) {
    beforeValue();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::number(double v) {
    beforeValue();
    out_ += formatJsonNumber(v);
}

void JsonWriter::boolean(bool v) {
    beforeValue();
    out_ += v ? "true" : "false";
}

void JsonWriter::null() {
    beforeValue();
    out_ += "null";
}

void JsonWriter::value(const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: null(); break;
        case boost::json::kind::bool_: boolean(v.get_bool()); break;
        case boost::json::kind::int64: integer(v.get_int64()); break;
        case boost::json::kind::uint64: {
            beforeValue();
            out_ += std::to_string(v.get_uint64());
            break;
        }
        case boost::json::kind::double_: number(v.get_double()); break;
        case boost::json::kind::string: string(v.get_string()); break;
        case boost::json::kind::array:
            beginArray();
            for (const auto& e : v.get_array()) value(e);
            endArray();
            break;
        case boost::json::kind::object: value(v.get_object()); break;
    }
}

void JsonWriter::value(const boost::json::object& obj) {
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(obj.size());
    for (const auto& m : obj) members.push_back(&m);
    // Byte order of the keys (std::string_view compares as unsigned char).
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
    beginObject();
    for (auto* m : members) {
        key(m->key());
        value(m->value());
    }
    endObject();
}

void JsonWriter::raw(std::string_view json) {
    beforeValue();
    out_.append(json);
}
