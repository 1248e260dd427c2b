#pragma once
// One renderer per format; each draws the chosen page onto a fresh canvas.
#include <string>

#include "../package.h"
#include "canvas.h"
#include "render.h"

namespace scx::render {

Result<Canvas> renderDocx(const Package& pkg, const std::string& mainPart, const ScreenshotOptions& opts);
Result<Canvas> renderPptx(const Package& pkg, const std::string& mainPart, const ScreenshotOptions& opts);
Result<Canvas> renderXlsx(const Package& pkg, const std::string& mainPart, const ScreenshotOptions& opts);
// A PDF is no package: its page is drawn by poppler from the file.
Result<Canvas> renderPdf(const std::string& file, const ScreenshotOptions& opts);

// "page 5 out of range (document has 3 pages)"
std::string outOfRange(const char* what, int chosen, const char* container, int count);

}  // namespace scx::render
