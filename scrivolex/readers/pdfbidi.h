#pragma once
// Right-to-left text as a PDF holds it: glyphs are drawn left to right, so an
// Arabic or Hebrew word comes with its letters reversed and a right-to-left
// line with its words reversed. This puts a line back into reading order:
// right-to-left runs are turned round, numbers and Latin text inside them keep
// their own order, vowel marks stay on their letters, and Arabic's lam-alef
// ligature (one glyph whose two letters the PDF maps in reading order) is
// kept whole.
#include <cstddef>
#include <string_view>
#include <vector>

namespace scx {

struct PdfChar {
    char32_t code = 0;
    double left = 0, right = 0;  // the glyph's box in x, points
    double size = 0;             // font size in points
};

// One word's characters, as drawn (left to right).
using PdfVisualWord = std::vector<PdfChar>;

struct PdfLogicalWord {
    size_t source = 0;  // the drawn word it comes from (for its box and font)
    std::vector<PdfChar> chars;
};

bool hasRightToLeft(const std::vector<PdfVisualWord>& line);

// Whether UTF-8 text has more right-to-left letters than left-to-right ones.
bool isRightToLeftText(std::string_view text);

// The line's words in reading order. Meant for lines with right-to-left letters.
std::vector<PdfLogicalWord> readingOrder(const std::vector<PdfVisualWord>& line);

}  // namespace scx
