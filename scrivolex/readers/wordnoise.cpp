/*
 * Filters WordprocessingML in place as it streams by. process copies text, comments, CDATA,
 * declarations and end tags unchanged, drops the self-closing elements listed in kDropped, and
 * strips revision and paragraph-id attributes from the start tags it keeps. Output is written
 * behind the read cursor in the same buffer, so it never grows past the input. A construct cut off
 * at the end of a chunk waits for the next call unless the call is final. Each self-closing
 * w:rFonts has its font names noted, and it survives only when its ascii font is monospace.
 */
#include "wordnoise.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "xmlscan.h"

namespace scx {
namespace {

// Self-closing property elements that carry nothing the views use.
constexpr std::string_view kDropped[] = {
    "w:rFonts", "w:sz",     "w:szCs",    "w:lang",      "w:noProof", "w:proofErr", "w:lastRenderedPageBreak",
    "w:kern",   "w:color",  "w:spacing", "w:ind",       "w:bCs",     "w:iCs",      "w:bookmarkEnd",
    "w:tcW",    "w:tblW",   "w:tblInd",  "w:tblLayout", "w:tblLook", "w:gridCol",  "w:widowControl",
    "w:autoSpaceDE", "w:autoSpaceDN", "w:adjustRightInd", "w:snapToGrid", "w:contextualSpacing", "w:w",
    "w:position", "w:shd",  "w:keepNext", "w:keepLines", "w:spacing", "w:textAlignment", "w:cs", "w:rtl",
};

bool dropped(std::string_view name) {
    for (auto d : kDropped)
        if (d == name) return true;
    return false;
}

// Revision ids and paragraph ids.
bool droppedAttribute(std::string_view name) {
    return name.starts_with("w:rsid") || name == "w14:paraId" || name == "w14:textId";
}

// The raw value of the attribute with the given local name in a tag's attribute text.
std::string_view attributeValue(std::string_view attrs, std::string_view local) {
    size_t i = 0;
    while (i < attrs.size()) {
        size_t eq = attrs.find('=', i);
        if (eq == std::string_view::npos) return {};
        size_t q = attrs.find_first_of("\"'", eq);
        if (q == std::string_view::npos) return {};
        size_t qe = attrs.find(attrs[q], q + 1);
        if (qe == std::string_view::npos) return {};
        std::string_view qn = attrs.substr(i, eq - i);
        while (!qn.empty() && (qn.front() == ' ' || qn.front() == '\t' || qn.front() == '\n' || qn.front() == '\r')) qn.remove_prefix(1);
        while (!qn.empty() && qn.back() == ' ') qn.remove_suffix(1);
        size_t colon = qn.find(':');
        if ((colon == std::string_view::npos ? qn : qn.substr(colon + 1)) == local) return attrs.substr(q + 1, qe - q - 1);
        i = qe + 1;
    }
    return {};
}

}  // namespace

size_t WordNoiseFilter::process(char* s, size_t n, bool final) {
    // r reads and w writes in the same buffer, both starting after the bytes an earlier call
    // already filtered. Because w never passes r, each memmove copies down or in place and never
    // overwrites input not yet read.
    size_t r = keep_, w = keep_;
    while (r < n) {
        const char* lt = static_cast<const char*>(std::memchr(s + r, '<', n - r));
        size_t next = lt ? static_cast<size_t>(lt - s) : n;
        if (next > r) {
            std::memmove(s + w, s + r, next - r);
            w += next - r;
            r = next;
        }
        if (r >= n) break;
        // Comments, CDATA, declarations and end tags are copied unchanged.
        if (r + 1 < n && (s[r + 1] == '!' || s[r + 1] == '?' || s[r + 1] == '/')) {
            std::string_view rest(s + r, n - r);
            size_t e = std::string_view::npos;
            if (rest.starts_with("<![CDATA[")) {
                e = rest.find("]]>");
                if (e != std::string_view::npos) e += 2;
            } else if (rest.starts_with("<!--")) {
                e = rest.find("-->");
                if (e != std::string_view::npos) e += 2;
            } else {
                e = rest.find('>');
            }
            if (e == std::string_view::npos && !final) break;  // the rest comes with the next chunk
            size_t stop = e == std::string_view::npos ? n : r + e + 1;
            std::memmove(s + w, s + r, stop - r);
            w += stop - r;
            r = stop;
            continue;
        }
        // A lone '<' as the chunk's last byte cannot be classified yet.
        if (r + 1 >= n && !final) break;
        // A start tag: its name, then attributes (quote-aware, as ">" may stand in a value).
        size_t i = r + 1;
        while (i < n && s[i] != ' ' && s[i] != '/' && s[i] != '>' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') ++i;
        std::string_view name(s + r + 1, i - r - 1);
        size_t tagEnd = i;
        char quote = 0;
        while (tagEnd < n && (quote || s[tagEnd] != '>')) {
            if (quote) {
                if (s[tagEnd] == quote) quote = 0;
            } else if (s[tagEnd] == '"' || s[tagEnd] == '\'') {
                quote = s[tagEnd];
            }
            ++tagEnd;
        }
        if (tagEnd >= n) {
            if (!final) break;
            // cut short: copy the rest and let the parser report it
            std::memmove(s + w, s + r, n - r);
            w += n - r;
            r = n;
            break;
        }
        // For example, <w:sz w:val="24"/> is self-closing and listed, so r jumps past it and
        // nothing is written. <w:rFonts w:ascii="Consolas"/> is noted and, since its ascii font is
        // monospace, copied on.
        bool selfClosing = s[tagEnd - 1] == '/';
        bool keptFont = false;
        if (selfClosing && name == "w:rFonts") {
            std::string_view attrs(s + i, tagEnd - i);
            noteFonts(attrs);
            keptFont = isMonospaceFont(attributeValue(attrs, "ascii"));
        }
        if (selfClosing && dropped(name) && !keptFont) {
            r = tagEnd + 1;
            continue;
        }
        // Copy the name, then each attribute unless it is a revision id.
        std::memmove(s + w, s + r, i - r);
        w += i - r;
        // Each attribute segment runs from its leading whitespace through its closing quote, so
        // dropping an attribute removes its whitespace too: <w:p w:rsidR="1" w14:paraId="2"> comes
        // out as <w:p>. The trailing '/' of a self-closing tag reads as a segment with an empty
        // name, and the branch below copies it, so the tag stays self-closing.
        size_t a = i;
        while (a < tagEnd) {
            size_t start = a;
            while (a < tagEnd && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r')) ++a;
            size_t nameStart = a;
            while (a < tagEnd && s[a] != '=' && s[a] != ' ' && s[a] != '/') ++a;
            std::string_view an(s + nameStart, a - nameStart);
            while (a < tagEnd && s[a] != '"' && s[a] != '\'' && s[a] != '/') ++a;
            if (a < tagEnd && (s[a] == '"' || s[a] == '\'')) {
                char q = s[a++];
                while (a < tagEnd && s[a] != q) ++a;
                if (a < tagEnd) ++a;
            }
            if (an.empty() || !droppedAttribute(an)) {
                std::memmove(s + w, s + start, a - start);
                w += a - start;
            }
            if (a < tagEnd && s[a] == '/' && an.empty()) {
                std::memmove(s + w, s + a, tagEnd - a);
                w += tagEnd - a;
                a = tagEnd;
            }
        }
        // The '>' has to be written anew because every copy above stops short of tagEnd.
        s[w++] = '>';
        r = tagEnd + 1;
    }
    // Move what is left unprocessed down behind the output.
    std::memmove(s + w, s + r, n - r);
    keep_ = w;
    return w + (n - r);
}

bool isMonospaceFont(std::string_view name) {
    static constexpr std::string_view kMonospace[] = {
        "Courier New", "Courier", "Consolas", "Lucida Console", "Lucida Sans Typewriter", "Menlo", "Monaco",
        "Source Code Pro", "DejaVu Sans Mono", "Liberation Mono", "Inconsolata", "Fira Code", "Fira Mono",
        "Cascadia Code", "Cascadia Mono", "Roboto Mono", "Ubuntu Mono", "Andale Mono", "JetBrains Mono",
        "SF Mono", "Noto Mono", "Noto Sans Mono", "IBM Plex Mono", "OCR A Extended", "Letter Gothic",
        "PT Mono", "Droid Sans Mono", "Hack", "Anonymous Pro", "Monospace",
    };
    for (auto m : kMonospace)
        if (m.size() == name.size() && std::equal(m.begin(), m.end(), name.begin(), [](char a, char b) {
                // Setting bit 0x20 on both bytes folds ASCII capitals to lower case, so "consolas"
                // matches. Names of another length are rejected before any byte is compared.
                return (a | 0x20) == (b | 0x20);
            }))
            return true;
    return false;
}

void WordNoiseFilter::noteFonts(std::string_view attributes) {
    for (std::string_view a : {"ascii", "hAnsi", "eastAsia", "cs"}) {
        std::string_view v = attributeValue(attributes, a);
        // Empty values are skipped, and so is a raw value already in the set. Entity references
        // are decoded before the name is stored.
        if (v.empty() || fonts_.find(v) != fonts_.end()) continue;
        std::string name;
        XmlScan::decode(v, name);
        fonts_.insert(std::move(name));
    }
}

void stripWordNoise(std::string& xml) {
    WordNoiseFilter f;
    // A single final call holds nothing back, and the string shrinks to the filtered size.
    xml.resize(f.process(xml.data(), xml.size(), true));
}

}  // namespace scx
