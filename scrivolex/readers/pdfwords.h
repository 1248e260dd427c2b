#pragma once
// A PDF's text as the PDF library lays it out: per page its size and its
// words, each with a box and its font's size and style. The library is loaded
// only by the helper program (render_loader.cpp), which hands this over as
// text lines; the layout (readers/pdflayout.*) makes the model from it.
#include <string>
#include <string_view>
#include <vector>

#include "../result.h"

namespace scx {

struct PdfWord {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // points, from the page's top left
    double size = 0;                        // font size in points
    bool bold = false, italic = false;
    bool lineStart = false;  // the library starts a line here
    std::string text;        // no blanks or line ends
};

struct PdfPage {
    double width = 0, height = 0;
    std::vector<PdfWord> words;  // in the library's order
};

struct PdfText {
    std::string title, author;
    std::vector<PdfPage> pages;
};

// The exchange form: "page W H", "word X0 Y0 X1 Y1 SIZE FLAGS TEXT" and
// "meta NAME VALUE" lines. decode takes any bytes and never fails on content
// it does not know; only numbers that do not parse make it an error.
std::string encodePdfText(const PdfText& t);
Result<PdfText> decodePdfText(std::string_view s);

// The text of the PDF at `file`, or the one-line reason it cannot be read
// (encrypted, damaged). In the tool this runs the helper program; in the
// helper and the tests it calls the PDF library directly (pdftext/extract.cpp).
Result<PdfText> extractPdfText(const std::string& file);

// The message the helper sends when it runs out of memory; the tool turns it
// into its usual out-of-memory error.
inline constexpr std::string_view kPdfOutOfMemory = "out of memory";

// What extractPdfText says when the library cannot open the file at all; the
// tool then asks the drawing side for the reason.
inline constexpr std::string_view kPdfNotOpened = "poppler cannot open the file";

}  // namespace scx
