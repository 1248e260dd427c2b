/*
 * Reads a worksheet as a stream of XmlScan events. scan pulls events until the input runs out or
 * the part ends, and start and end keep the current cell's row, column, type, style, value,
 * formula and inline text across calls. Each closed cell is handed to the sink, while hidden rows
 * and columns, merge ranges, the dimension and right-to-left are collected on the side. An error
 * is stored in error_ and read back through status. decodeXString and RichText handle escaped and
 * rich inline strings.
 */
#include "sheetscan.h"

#include <charconv>

#include "../xml.h"

namespace scx {

// Expands _xHHHH_ escapes; for example "A_x0041_" becomes "AA". _x000D_ is dropped. Code points of
// 0x80 and above go through a numeric character reference, so they come out as UTF-8. A sequence
// that is not four hex digits is copied as it is.
void decodeXString(std::string& s) {
    if (s.find("_x") == std::string::npos) return;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            unsigned v = 0;
            auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
            if (r.ptr == s.data() + i + 6) {
                if (v == 0x0D) {
                } else if (v < 0x80) {
                    out += static_cast<char>(v);
                } else {
                    XmlScan::decode("&#" + std::to_string(v) + ";", out);
                }
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    s = std::move(out);
}

// Returns true at the end tag named endTag. Text is kept only inside <t> and outside phonetic
// runs, and phonetic counts nested open rPh elements, with self-closing ones not counted.
bool RichText::step(const XmlScan& x, XmlScan::Kind k, std::string_view endTag, std::string& out) {
    if (k == XmlScan::Start) {
        if (x.name() == "rPh") phonetic += x.selfClosing() ? 0 : 1;
        else if (x.name() == "t" && !x.selfClosing()) inT = true;
    } else if (k == XmlScan::End) {
        if (x.name() == endTag) return true;
        if (x.name() == "rPh") --phonetic;
        else if (x.name() == "t") inT = false;
    } else if (k == XmlScan::Text && inT && phonetic <= 0) {
        XmlScan::decode(x.text(), out);
    }
    return false;
}

namespace {

// Gives fallback for empty, non-numeric or over-32-bit input. Trailing characters are ignored, so
// "12abc" gives 12.
uint32_t toU32(std::string_view s, uint32_t fallback) {
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || v > 0xFFFFFFFFull) return fallback;
    return static_cast<uint32_t>(v);
}

// A missing or unknown type is 'n'. "str" becomes 'S' so it stays distinct from the shared-string
// 's'.
char cellType(std::string_view t) {
    return t.empty() || t == "n" ? 'n' : t == "s" ? 's' : t == "inlineStr" ? 'i' : t == "b" ? 'b'
           : t == "e" ? 'e' : t == "str" ? 'S' : t == "d" ? 'd' : 'n';
}

}  // namespace

Status SheetScan::status() const {
    if (!error_.empty()) return fail(error_);
    return {};
}

// Returns true when the input runs out mid-part; the state is kept for the next call. Returns
// false at the end of the part or on an error.
bool SheetScan::scan(XmlScan& x) {
    for (;;) {
        XmlScan::Kind k = x.next();
        if (k == XmlScan::More) return true;
        if (inInline_) {
            // An unclosed <is> takes everything to the end of the part.
            if (k != XmlScan::Done && !rich_.step(x, k, "is", inlineText_)) continue;
            inInline_ = false;
            --depth_;
            // The inline text is unescaped once, after the whole <is> has been collected.
            decodeXString(inlineText_);
            if (k != XmlScan::Done) continue;
        }
        if (k == XmlScan::Done) {
            if (x.malformed()) error_ = "part " + part_ + " is not well-formed XML (cut short)";
            return false;
        }
        if (k == XmlScan::Start) {
            if (!start(x)) return false;
        } else if (k == XmlScan::End) {
            end(x);
        } else if (inV_) {
            value_.append(x.text());
        } else if (inF_) {
            XmlScan::decode(x.text(), formula_);
        }
    }
}

bool SheetScan::start(const XmlScan& x) {
    // Only elements that are not self-closing count toward the depth.
    if (!x.selfClosing() && ++depth_ > kMaxXmlDepth) {
        error_ = "part " + part_ + " nests elements deeper than " + std::to_string(kMaxXmlDepth) + " levels";
        return false;
    }
    std::string_view n = x.name();
    if (n == "c") {
        std::string_view ref, t, s;
        bool hasRef = false, hasT = false, hasS = false;
        size_t at = 0;
        std::string_view an, av;
        while (x.nextAttr(at, an, av)) {
            // Only the first occurrence of each attribute is used.
            if (an == "r" && !hasRef) ref = av, hasRef = true;
            else if (an == "t" && !hasT) t = av, hasT = true;
            else if (an == "s" && !hasS) s = av, hasS = true;
        }
        uint32_t r = 0, c = 0;
        if (!ref.empty() && parseCellRef(ref, r, c)) {
            col_ = c;
            row_ = r;
        } else {
            ++col_;  // no (or an impossible) reference: the next column
        }
        type_ = cellType(t);
        style_ = toU32(s, 0);
        value_.clear();
        formula_.clear();
        inlineText_.clear();
        inCell_ = !x.selfClosing();
    } else if (n == "row") {
        // A missing, zero or over-1048576 r means the row after the previous one; for example rows
        // without r after row 5 become 6. col_ resets, so cells without references start at column
        // 1.
        uint32_t r = toU32(x.attr("r"), row_ + 1);
        row_ = (r == 0 || r > 1048576) ? row_ + 1 : r;
        col_ = 0;
        std::string_view h = x.attr("hidden");
        if (h == "1" || h == "true") hiddenRows.push_back(row_);
    } else if (inCell_ && n == "v") {
        inV_ = !x.selfClosing();
    } else if (inCell_ && n == "f") {
        inF_ = !x.selfClosing();
    } else if (inCell_ && n == "is") {
        if (x.selfClosing()) decodeXString(inlineText_);
        else inInline_ = true, rich_ = {};
    } else if (n == "col") {
        std::string_view h = x.attr("hidden");
        if (h == "1" || h == "true") {
            uint32_t a = toU32(x.attr("min"), 0), b = toU32(x.attr("max"), 0);
            // Example: min=2 and max=4 add 2, 3 and 4. A min of 0 adds nothing, and the loop stops
            // at column 16384.
            for (uint32_t c = a; c >= 1 && c <= b && c <= 16384; ++c) hiddenCols.push_back(c);
        }
    } else if (n == "mergeCell") {
        mergeRefs.emplace_back(x.attr("ref"));
    } else if (n == "dimension") {
        sheet_.setIf("dimension", std::string(x.attr("ref")));
    } else if (n == "sheetPr" || n == "sheetView") {
        if (x.attr("rightToLeft") == "1") sheet_.set("right-to-left", "true");
    }
    return true;
}

// A cell is emitted only for a </c> whose start set inCell_. Row 0 becomes 1, and columns outside
// 1..16384 are dropped. sorted goes false when a cell is not after the previous one in row-major
// order; for example (3,2) after (3,5).
void SheetScan::end(const XmlScan& x) {
    --depth_;
    std::string_view n = x.name();
    if (n == "c" && inCell_) {
        inCell_ = inV_ = inF_ = false;
        if (row_ == 0) row_ = 1;
        if (col_ == 0 || col_ > 16384) return;
        if (row_ < lastRow_ || (row_ == lastRow_ && col_ <= lastCol_)) sorted = false;
        lastRow_ = row_, lastCol_ = col_;
        sink_.cell({row_, col_, type_, style_, value_, inlineText_, formula_});
    } else if (n == "v") {
        inV_ = false;
    } else if (n == "f") {
        inF_ = false;
    }
}

}  // namespace scx
