/*
 * Implements the XmlScan tokenizer. next() moves pos_ through the text and returns one Text, Start
 * or End token at a time, skipping processing instructions, comments and DOCTYPE, and returning
 * CDATA contents as Text. When scanning one piece of a longer stream, an unfinished token returns
 * More and leaves pos_ at its start, so XmlStream can keep that tail and scan it again with more
 * input. The attribute accessors parse the saved attrs_ view again on each call. decode expands
 * entities in raw text.
 */
#include "xmlscan.h"

#include <cstring>

namespace scx {

XmlScan::Kind XmlScan::next() {
    // Not the last piece: a token whose end is not in sight waits for the next one.
    const bool more = !last_;
    while (pos_ < s_.size()) {
        // A text run ends at the next '<'. In a piece that is not the last, a run with no '<' in
        // sight could go on, so it waits.
        if (s_[pos_] != '<') {
            size_t lt = s_.find('<', pos_);
            if (lt == std::string_view::npos) {
                if (more) return More;
                lt = s_.size();
            }
            text_ = s_.substr(pos_, lt - pos_);
            pos_ = lt;
            return Text;
        }
        // A lone '<' at the end of the text: in a piece it waits, and in the last piece scanning
        // stops.
        if (pos_ + 1 >= s_.size()) {
            if (more) return More;
            break;
        }
        char c = s_[pos_ + 1];
        if (c == '?') {
            size_t e = s_.find("?>", pos_ + 2);
            if (e == std::string_view::npos && more) return More;
            // An unterminated instruction in the last piece swallows the rest of the text.
            pos_ = e == std::string_view::npos ? s_.size() : e + 2;
            continue;
        }
        if (c == '!') {
            if (s_.compare(pos_, 4, "<!--") == 0) {
                size_t e = s_.find("-->", pos_ + 4);
                if (e == std::string_view::npos && more) return More;
                pos_ = e == std::string_view::npos ? s_.size() : e + 3;
            } else if (s_.compare(pos_, 9, "<![CDATA[") == 0) {
                size_t e = s_.find("]]>", pos_ + 9);
                if (e == std::string_view::npos && more) return More;
                size_t end = e == std::string_view::npos ? s_.size() : e;
                // CDATA contents come back as a Text token, without the markers.
                text_ = s_.substr(pos_ + 9, end - pos_ - 9);
                pos_ = e == std::string_view::npos ? s_.size() : e + 3;
                return Text;
            } else {
                // <!DOCTYPE …>: skipped with any internal subset, never expanded.
                int depth = 0;
                size_t i = pos_ + 2;
                for (; i < s_.size(); ++i) {
                    if (s_[i] == '[') ++depth;
                    else if (s_[i] == ']') --depth;
                    else if (s_[i] == '>' && depth <= 0) break;
                }
                // Also where a piece ends in "<!-" or "<![CDA": not yet known to be one of the others.
                if (i >= s_.size() && more) return More;
                pos_ = i + 1;
            }
            continue;
        }
        // Any other '<' opens a start or end tag that runs up to the first '>'. With none in the
        // last piece, the text is flagged malformed and scanning ends.
        size_t gt = s_.find('>', pos_);
        if (gt == std::string_view::npos) {
            if (more) return More;
            malformed_ = true;
            pos_ = s_.size();
            break;
        }
        bool end = c == '/';
        size_t nameStart = pos_ + (end ? 2 : 1);
        size_t i = nameStart;
        while (i < gt && s_[i] != ' ' && s_[i] != '/' && s_[i] != '\t' && s_[i] != '\n' && s_[i] != '\r') ++i;
        std::string_view qname = s_.substr(nameStart, i - nameStart);
        size_t colon = qname.find(':');
        // The prefix is dropped: "x:row" gives "row".
        name_ = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        selfClosing_ = !end && gt > pos_ && s_[gt - 1] == '/';
        // Attributes run from the end of the name to '>', without the closing '/' of a
        // self-closing tag. End tags get none.
        attrs_ = end ? std::string_view() : s_.substr(i, gt - i - (selfClosing_ ? 1 : 0));
        pos_ = gt + 1;
        return end ? End : Start;
    }
    // When the text is used up, a piece asks for more and the last piece reports Done.
    return more ? More : Done;
}

bool XmlScan::nextAttr(size_t& at, std::string_view& localName, std::string_view& value) const {
    std::string_view qn;
    while (nextRawAttr(at, qn, value)) {
        // Namespace declarations, both "xmlns" and "xmlns:p", are skipped.
        if (qn.starts_with("xmlns")) continue;
        size_t colon = qn.find(':');
        localName = colon == std::string_view::npos ? qn : qn.substr(colon + 1);
        return true;
    }
    return false;
}

// For example, with attrs_ ` r="A1" t='s'` and at 0, it yields r and A1, then leaves at just past
// the closing quote, so the next call yields t and s. A missing '=' or quote, or an unclosed
// value, returns false and ends the list.
bool XmlScan::nextRawAttr(size_t& at, std::string_view& qname, std::string_view& value) const {
    // Plain loops: names and values are short, shorter than a call to memchr pays for.
    const char* a = attrs_.data();
    const size_t n = attrs_.size();
    size_t i = at;
    while (i < n) {
        while (i < n && (a[i] == ' ' || a[i] == '\t' || a[i] == '\n' || a[i] == '\r')) ++i;
        size_t eq = i;
        while (eq < n && a[eq] != '=') ++eq;
        if (eq >= n) return false;
        size_t nameEnd = eq;
        while (nameEnd > i && a[nameEnd - 1] == ' ') --nameEnd;
        size_t q = eq + 1;
        while (q < n && a[q] != '"' && a[q] != '\'') ++q;
        if (q >= n) return false;
        size_t qe = q + 1;
        while (qe < n && a[qe] != a[q]) ++qe;
        if (qe >= n) return false;
        qname = std::string_view(a + i, nameEnd - i);
        value = std::string_view(a + q + 1, qe - q - 1);
        at = qe + 1;
        return true;
    }
    return false;
}

// The attributes are scanned afresh on each call, and the first attribute with a matching local
// name wins.
bool XmlScan::hasAttr(std::string_view localName) const {
    size_t at = 0;
    std::string_view name, value;
    while (nextAttr(at, name, value))
        if (name == localName) return true;
    return false;
}

std::string_view XmlScan::attr(std::string_view localName) const {
    size_t at = 0;
    std::string_view name, value;
    while (nextAttr(at, name, value))
        if (name == localName) return value;
    return {};
}

namespace {
void appendUtf8(uint32_t cp, std::string& out) {
    // NUL, values beyond 0x10FFFF and surrogates become U+FFFD. Otherwise it is standard UTF-8:
    // for example, 0xE9 becomes the two bytes C3 A9.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
}  // namespace

void XmlScan::decode(std::string_view raw, std::string& out) {
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, amp - i));
        size_t semi = raw.find(';', amp);
        // An '&' with no ';' within 12 characters is kept as a literal '&', and scanning resumes
        // just after it.
        if (semi == std::string_view::npos || semi - amp > 12) {
            out += '&';
            i = amp + 1;
            continue;
        }
        std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
        if (ent == "amp") out += '&';
        else if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (!ent.empty() && ent[0] == '#') {
            uint32_t cp = 0;
            // For example, "&#65;" and "&#x41;" both give 65, which is "A".
            bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
            for (size_t k = hex ? 2 : 1; k < ent.size(); ++k) {
                char c = ent[k];
                uint32_t d = (c >= '0' && c <= '9') ? static_cast<uint32_t>(c - '0')
                             : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? static_cast<uint32_t>((c | 0x20) - 'a' + 10)
                                                                            : 99;
                // A non-digit stops the number at U+FFFD. Checking the bound before each multiply
                // keeps cp from overflowing 32 bits. An empty number such as "&#;" leaves cp at 0,
                // which appendUtf8 also turns into U+FFFD.
                if (d == 99 || cp > 0x10FFFF) { cp = 0xFFFD; break; }
                cp = cp * (hex ? 16 : 10) + d;
            }
            appendUtf8(cp, out);
        } else {
            out.append(raw.substr(amp, semi - amp + 1));  // unknown entity: left as written
        }
        i = semi + 1;
    }
}

}  // namespace scx
