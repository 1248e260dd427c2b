/*
 * Brings text bytes to UTF-8. decodeText lets a byte order mark override the declared label, maps
 * that label through the browser aliases, and then either keeps the bytes as UTF-8, mending bad
 * sequences with repairUtf8, or hands them to convert, which runs ICU. convert first tries a
 * strict pass and only on error repeats it with U+FFFD substitution, marking the result damaged.
 * validUtf8 uses repairUtf8's byte rules, so it accepts exactly what repair would leave untouched.
 * A label ICU cannot open ends in repaired UTF-8, so decodeText always returns text.
 */
#include "textcodec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace scx {
namespace {

// Removes ASCII whitespace anywhere in the label, not only at its ends, and lowers ASCII letters
// only. For example, " UTF 8" becomes "utf8", which the alias table then maps to utf-8.
std::string lower(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Labels browsers read as another encoding than their name says.
struct Alias {
    std::string_view label;
    std::string_view encoding;
};
// Entries are matched exactly against the lowered label. A label not listed passes through
// unchanged, and ICU decides whether it knows it.
constexpr Alias kAliases[] = {
    {"utf8", "utf-8"},          {"unicode-1-1-utf-8", "utf-8"}, {"gbk", "gb18030"},
    {"gb2312", "gb18030"},      {"x-gbk", "gb18030"},           {"chinese", "gb18030"},
    {"csgb2312", "gb18030"},    {"iso-ir-58", "gb18030"},       {"gb_2312-80", "gb18030"},
    {"iso-8859-1", "windows-1252"}, {"iso8859-1", "windows-1252"}, {"latin1", "windows-1252"},
    {"l1", "windows-1252"},     {"ascii", "windows-1252"},      {"us-ascii", "windows-1252"},
    {"cp1252", "windows-1252"}, {"iso-8859-9", "windows-1254"}, {"latin5", "windows-1254"},
    {"shift_jis", "windows-31j"}, {"sjis", "windows-31j"},     {"x-sjis", "windows-31j"},
    {"ms_kanji", "windows-31j"}, {"euc-kr", "windows-949"},     {"ks_c_5601-1987", "windows-949"},
    {"big5", "big5-hkscs"},     {"utf-16", "utf-16le"},
};

std::string canonicalLabel(std::string_view label) {
    std::string l = lower(label);
    for (auto& a : kAliases)
        if (l == a.label) return std::string(a.encoding);
    return l;
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Converts with ICU; empty optional-like result (ok false) when ICU knows no such encoding.
bool convert(std::string_view bytes, const std::string& encoding, DecodedText& out) {
    UErrorCode err = U_ZERO_ERROR;
    Converter from(ucnv_open(encoding.c_str(), &err));
    if (U_FAILURE(err) || !from) return false;
    // First strictly, to know whether anything was replaced; again with U+FFFD if so.
    ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    err = U_ZERO_ERROR;
    Converter to(ucnv_open("UTF-8", &err));
    if (U_FAILURE(err) || !to) return false;
    // Converts everything in one go into a buffer sized at three output bytes per input byte plus
    // slack, then trims the buffer to what was written. Both flush flags are set because the whole
    // input is given at once.
    auto run = [&](std::string& text) -> UErrorCode {
        text.assign(bytes.size() * 3 + 16, '\0');
        char* target = text.data();
        const char* source = bytes.data();
        UErrorCode e = U_ZERO_ERROR;
        ucnv_convertEx(to.get(), from.get(), &target, text.data() + text.size(), &source, bytes.data() + bytes.size(),
                       nullptr, nullptr, nullptr, nullptr, true, true, &e);
        text.resize(static_cast<size_t>(target - text.data()));
        return e;
    };
    out.encoding = encoding;
    if (U_SUCCESS(run(out.text))) return true;
    // The failed strict pass leaves both converters mid-stream. Resetting them lets the second
    // pass start cleanly from the first byte.
    ucnv_reset(from.get());
    ucnv_reset(to.get());
    err = U_ZERO_ERROR;
    static const UChar kReplacement[] = {0xFFFD};
    ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    ucnv_setSubstString(from.get(), kReplacement, 1, &err);
    out.damaged = true;
    // In the substituting pass each unreadable sequence becomes U+FFFD, and the result is kept
    // whatever error code comes back.
    run(out.text);
    return true;
}

// Invalid sequences become U+FFFD, one per maximal bad prefix as browsers do.
std::string repairUtf8(std::string_view s, bool& damaged) {
    std::string out;
    out.reserve(s.size());
    // Take E2 82 41: a three-byte lead with one good continuation, then 'A'. The inner loop stops
    // at k = 2, writes one U+FFFD for both bytes and resumes at 41. A stray 80, or a lead of C0,
    // C1 or F5–FF, takes the n == 0 branch: one U+FFFD per byte. A sequence cut off by the end of
    // input is replaced the same way.
    for (size_t i = 0; i < s.size();) {
        size_t n = 0;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) n = 1;
        else if (c >= 0xC2 && c <= 0xF4) {
            size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // The second-byte bounds exclude overlong forms (E0, F0), UTF-16 surrogates (ED) and
            // values past U+10FFFF (F4). Later bytes need only lie in 80–BF.
            unsigned char lo = 0x80, hi = 0xBF;
            if (c == 0xE0) lo = 0xA0;
            else if (c == 0xED) hi = 0x9F;
            else if (c == 0xF0) lo = 0x90;
            else if (c == 0xF4) hi = 0x8F;
            size_t k = 1;
            for (; k < want && i + k < s.size(); ++k) {
                unsigned char d = static_cast<unsigned char>(s[i + k]);
                if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
            }
            if (k == want) n = want;
            else {
                out += "\xEF\xBF\xBD";
                damaged = true;
                i += k;
                continue;
            }
        }
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            damaged = true;
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

bool validUtf8(std::string_view s) {
    bool damaged = false;
    // ASCII bytes are stepped over one at a time. From the first non-ASCII byte on, the tail goes
    // through repairUtf8 only to learn whether anything would be replaced.
    for (size_t i = 0; i < s.size();) {  // fast path over ASCII
        if (static_cast<unsigned char>(s[i]) >= 0x80) {
            (void)repairUtf8(s.substr(i), damaged);
            return !damaged;
        }
        ++i;
    }
    return true;
}

DecodedText decodeText(std::string_view bytes, std::string_view declared, std::string_view fallback) {
    DecodedText out;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        declared = "utf-8";
    } else if (bytes.starts_with("\xFF\xFE")) {
        bytes.remove_prefix(2);
        declared = "utf-16le";
    } else if (bytes.starts_with("\xFE\xFF")) {
        bytes.remove_prefix(2);
        declared = "utf-16be";
    }
    std::string encoding = canonicalLabel(declared);
    // The label was empty or says UTF-8. A non-empty label, valid bytes or a UTF-8 fallback keep
    // UTF-8; otherwise the fallback picks the encoding. For example, Latin bytes with no label and
    // fallback "latin1" fail validUtf8 and go to convert as windows-1252.
    if (encoding.empty() || encoding == "utf-8" || encoding == "x-user-defined") {
        if (!encoding.empty() || validUtf8(bytes) || canonicalLabel(fallback) == "utf-8") {
            out.encoding = "utf-8";
            out.text = validUtf8(bytes) ? std::string(bytes) : repairUtf8(bytes, out.damaged);
            return out;
        }
        encoding = canonicalLabel(fallback);
    }
    if (convert(bytes, encoding, out)) return out;
    // A label ICU does not know: read as UTF-8, repaired where it is not.
    out = {};
    out.encoding = "utf-8";
    out.text = repairUtf8(bytes, out.damaged);
    return out;
}

}  // namespace scx
