#pragma once
// Text set with pango: runs with their own fonts and colours, wrapped to a
// width, measured line by line so that pages can break between lines.
#include <pango/pangocairo.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"

namespace scx::render {

struct RunStyle {
    std::string font;  // the document's font name; mapped to an installed family
    double size = 11;  // points
    bool bold = false, italic = false, underline = false, strike = false;
    int vertical = 0;  // 1 superscript, -1 subscript
    Color color;
    std::optional<Color> highlight;
};

// A picture that sits in the line like a character.
struct InlineObject {
    double width = 0, height = 0;  // points
    std::string target;            // the picture's part
};

struct TextRun {
    std::string text;
    RunStyle style;
    std::optional<InlineObject> object;  // text is ignored when set
};

enum class Align { Left, Center, Right, Justify };

struct ParaFormat {
    double width = 0;      // wrap width in points; 0 means no wrapping
    Align align = Align::Left;
    double indent = 0;     // first line relative to the others (negative: hanging)
    double lineMultiple = 1;
    double lineExact = 0;    // points; 0 when the spacing is a multiple
    double lineAtLeast = 0;  // points
    std::vector<double> tabs;  // explicit stops in points from the left edge
    double defaultTab = 36;
    RunStyle base;         // the font of an empty paragraph
    bool wrap = true;
};

// The family an installed font stands in for a document's font name: the CJK
// families cover Latin and Chinese alike, so mixed text never shows tofu.
std::string familyFor(std::string_view documentFont);

class Fonts {
public:
    explicit Fonts(cairo_t* cr);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    PangoContext* context() const { return ctx_; }
    // Ascent and descent in points of the font a description picks. Pango
    // measures a sample text for every query, so answers are kept.
    std::pair<double, double> ascentDescent(const PangoFontDescription* desc) const;

private:
    PangoContext* ctx_;
    mutable std::map<std::string, std::pair<double, double>, std::less<>> metrics_;
};

class TextBox {
public:
    TextBox(const Fonts& fonts, const std::vector<TextRun>& runs, const ParaFormat& fmt);
    ~TextBox();
    TextBox(const TextBox&) = delete;
    TextBox& operator=(const TextBox&) = delete;

    struct Line {
        double top = 0;       // within the box
        double height = 0;
        double baseline = 0;  // from the line's top
        double x = 0;         // offset from the box's left edge
        double width = 0;
    };
    const std::vector<Line>& lines() const { return lines_; }
    double height() const { return lines_.empty() ? 0 : lines_.back().top + lines_.back().height; }
    double naturalWidth() const;  // widest line
    // Draws line i with the box's left edge at x and the line's top at y.
    void drawLine(cairo_t* cr, size_t i, double x, double y) const;
    void draw(cairo_t* cr, double x, double y) const;

    struct PlacedObject {
        double x = 0, top = 0;  // from the box's left edge and the line's top
        double width = 0, height = 0;
        std::string target;
    };
    std::vector<PlacedObject> objectsOnLine(size_t i) const;
    // Characters no installed font could draw (they would show as boxes).
    int unknownGlyphs() const;

private:
    struct Object {
        size_t index;  // byte offset in the text
        InlineObject obj;
        size_t line = 0;
    };
    PangoLayout* layout_;
    std::vector<Line> lines_;
    std::vector<Object> objects_;
};

}  // namespace scx::render
