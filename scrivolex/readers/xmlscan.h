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
    enum Kind { Start, End, Text, Done };

    explicit XmlScan(std::string_view xml) : s_(xml) {
        if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    }

    // Moves to the next tag or text run.
    Kind next();

    // For Start/End: the local name (prefix removed); for Start, whether it closed itself.
    std::string_view name() const { return name_; }
    bool selfClosing() const { return selfClosing_; }
    // For Start: an attribute's raw value by local name ("" when absent).
    std::string_view attr(std::string_view localName) const;
    bool hasAttr(std::string_view localName) const;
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
};

}  // namespace scx
