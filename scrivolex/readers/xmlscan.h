#pragma once
// A minimal forward scanner over XML text, for the parts that can be huge
// (worksheets, shared strings): no tree, no allocation per element. It only
// knows tags, attributes and text; the DTD, comments and processing
// instructions are skipped, and only the predefined and numeric entities are decoded.
#include <cstdint>
#include <string>
#include <string_view>

namespace scx {

class XmlScan {
public:
    enum Kind { Start, End, Text, Done, More };

    explicit XmlScan(std::string_view xml) : s_(xml) {
        if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    }
    // A piece of a longer text that arrives piece by piece (see XmlStream): unless it
    // is the last, a token running past its end gives More and stays unread, so every
    // token comes out whole and exactly as a scan of the whole text gives it.
    XmlScan(std::string_view piece, size_t from, bool last) : s_(piece), pos_(from), last_(last) {}

    // Moves to the next tag or text run.
    Kind next();
    // Where the unread text starts (after More: the start of the unfinished token).
    size_t offset() const { return pos_; }

    // For Start/End: the local name (prefix removed); for Start, whether it closed itself.
    std::string_view name() const { return name_; }
    bool selfClosing() const { return selfClosing_; }
    // For Start: an attribute's raw value by local name ("" when absent).
    std::string_view attr(std::string_view localName) const;
    bool hasAttr(std::string_view localName) const;
    // For Start: the attributes one by one from `at` (0 at first), as attr() reads them;
    // false after the last. Reads several attributes of a tag in one pass.
    bool nextAttr(size_t& at, std::string_view& localName, std::string_view& value) const;
    // The same with qualified names, namespace declarations included.
    bool nextRawAttr(size_t& at, std::string_view& qname, std::string_view& value) const;
    // For Text: the raw text (entities not decoded).
    std::string_view text() const { return text_; }
    bool malformed() const { return malformed_; }

    // Appends raw text with entities decoded.
    static void decode(std::string_view raw, std::string& out);

private:
    std::string_view s_;
    size_t pos_ = 0;
    std::string_view name_, attrs_, text_;
    bool selfClosing_ = false;
    bool malformed_ = false;
    bool last_ = true;
};

}  // namespace scx
