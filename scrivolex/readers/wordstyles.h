#pragma once
// Word's styles part and run properties as typed records. The text reader and
// the renderer both read them from here, so a style resolves alike in every view.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../package.h"
#include "../xml.h"

namespace scx {

struct WordStyle {
    std::string id, name, basedOn;
    std::string_view type;  // paragraph, character, table, numbering
    bool isDefault = false;
    std::string numId;  // the list the style's paragraphs belong to
    int ilvl = -1, outlineLvl = -1;
    pugi::xml_node node;  // the w:style, for the formatting only the renderer reads
};

class WordStyles {
public:
    // Reads the main part's styles part, if it has one.
    void load(const Package& pkg, const std::string& mainPart);
    // For a styles part already parsed.
    void load(XmlDoc xml);

    const WordStyle* find(std::string_view id) const;
    // Every style in the order the part gives them (ids may repeat; find gives the last).
    const std::vector<WordStyle>& all() const { return styles_; }

    // The style `id` and those it is based on, the most basic first.
    template <class Fn>
    void chain(const std::string& id, Fn&& fn, int depth = 0) const {
        const WordStyle* s = find(id);
        if (!s || depth > 20) return;
        if (!s->basedOn.empty() && s->basedOn != id) chain(s->basedOn, fn, depth + 1);
        fn(*s);
    }

    // Heading level of a paragraph style (1-9): its name "heading N", else its
    // outline level, else its base's; 0 when none.
    int headingLevel(const std::string& id) const;
    // The list of a paragraph style or its bases: numId, and ilvl when not set yet.
    void numbering(const std::string& id, std::string& numId, int& ilvl) const;

    const std::string& defaultParagraphStyle() const { return defaultParagraph_; }
    const std::string& defaultTableStyle() const { return defaultTable_; }
    pugi::xml_node defaultRPr() const { return defaultRPr_; }
    pugi::xml_node defaultPPr() const { return defaultPPr_; }

private:
    XmlDoc xml_;
    std::vector<WordStyle> styles_;
    std::unordered_map<std::string_view, size_t> byId_;
    std::string defaultParagraph_, defaultTable_;
    pugi::xml_node defaultRPr_, defaultPPr_;
};

// What a w:rPr sets; each member only when the element says so.
struct WordRunProps {
    std::optional<bool> bold, italic, underline, strike, doubleStrike, hidden, caps;
    std::optional<int> vertical;  // 1 superscript, -1 subscript, 0 baseline
    std::optional<double> size;   // points
    bool hasFonts = false;
    std::string_view font, fontTheme, eastAsiaFont;  // w:ascii, w:asciiTheme, w:eastAsia
    std::optional<std::string_view> color, highlight, shading;  // w:color, w:highlight names, w:shd fills
    std::string_view style;  // w:rStyle
};
WordRunProps parseRunProps(pugi::xml_node rPr);

// What a w:pPr sets; each member only when the element says so. Lengths in twips.
struct WordParaProps {
    std::string_view style;  // w:pStyle
    std::optional<std::string_view> jc;
    int outlineLvl = -1;
    std::optional<std::string_view> numId;
    std::optional<int> ilvl;
    std::optional<double> indStart, indEnd;  // w:left or w:start, w:right or w:end
    std::optional<double> firstLine;         // negative when hanging
    std::optional<double> before, after;
    bool beforeAuto = false, afterAuto = false;  // spacing chosen by the application
    std::optional<double> line;                  // w:line, with its rule as written
    std::string_view lineRule;
    std::optional<bool> pageBreakBefore, contextualSpacing;
    std::optional<std::string_view> shading;  // w:shd fill
    std::vector<double> tabs;                 // stop positions, cleared stops left out
    pugi::xml_node rPr, sectPr;               // the paragraph mark's run properties, a section's end
};
WordParaProps parseParaProps(pugi::xml_node pPr);

// A number attribute of Word markup, clamped to ±1e7; fallback when empty or not a number.
double wordNumber(pugi::xml_attribute a, double fallback = 0);

}  // namespace scx
