#pragma once
// view FILE screenshot: one page, slide or sheet of a document drawn to a PNG.
#include <string>

#include "../package.h"
#include "../result.h"

namespace scx {

struct ScreenshotOptions {
    int page = 0;           // 1-based page (docx) or slide (pptx); 0 means the first
    std::string sheet;      // xlsx: the sheet to show; empty means the active one
    int width = 1200;       // width of the picture in pixels
    Limits limits;
};

constexpr int kMinScreenshotWidth = 16;
constexpr int kMaxScreenshotWidth = 4000;

// Renders the chosen page of `file` and writes it to `out` as a PNG, through a
// temporary file beside it and a rename, so `out` is either the whole picture
// or untouched. Nothing else is written.
Status screenshot(const std::string& file, const std::string& out, const ScreenshotOptions& opts);

// Opens a PDF as the drawing does: when the word reader cannot open a file,
// this gives poppler's reason, which the reader's interface does not.
Status checkPdf(const std::string& file);

}  // namespace scx
