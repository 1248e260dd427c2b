/*
 * Draws one page of a document file to a PNG. screenshot sends PDF files to renderPdf and opens
 * every other file as a package. renderPackage finds the package's main part and looks its format
 * up in kRenderers, which holds the docx, pptx and xlsx drawers. Whichever path is taken, the
 * resulting canvas is encoded to PNG and written with writeFileAtomic.
 */
#include "render.h"

#include <algorithm>

#include <pango/pangocairo.h>

#include "../readers/pdf.h"
#include "../readers/reader.h"
#include "formats.h"

namespace scx {

namespace render {

// Builds a user-facing range error that pluralises the container's count, e.g. ("page", 5,
// "document", 3) gives "page 5 out of range (document has 3 pages)"; a count of 1 keeps "page"
// singular.
std::string outOfRange(const char* what, int chosen, const char* container, int count) {
    return std::string(what) + " " + std::to_string(chosen) + " out of range (" + container + " has " +
           std::to_string(count) + " " + what + (count == 1 ? "" : "s") + ")";
}

namespace {

struct FormatRenderer {
    std::string_view format;
    Result<Canvas> (*render)(const Package&, const std::string&, const ScreenshotOptions&);
};
// Main-part formats are matched exactly against these strings; any format not listed cannot be
// drawn.
constexpr FormatRenderer kRenderers[] = {
    {"docx", renderDocx},
    {"pptx", renderPptx},
    {"xlsx", renderXlsx},
};

}  // namespace

}  // namespace render

namespace {

Result<render::Canvas> renderPackage(const std::string& file, const ScreenshotOptions& opts) {
    auto pkg = Package::open(file, opts.limits);
    if (!pkg) return std::unexpected(pkg.error());
    auto main = findMainPart(*pkg);
    if (!main) return fail(file + ": " + main.error().message);
    // The projection compares main->format with each entry's format field, so the match is on the
    // string alone.
    auto r = std::ranges::find(render::kRenderers, main->format, &render::FormatRenderer::format);
    if (r == std::end(render::kRenderers)) return fail("cannot draw a " + main->format + " document");
    return r->render(*pkg, main->name, opts);
}

}  // namespace

Status screenshot(const std::string& file, const std::string& out, const ScreenshotOptions& opts) {
    // Pango loads the font configuration on a thread of its own once the font
    // map exists; made now, that runs while the package is read.
    pango_cairo_font_map_get_default();
    Result<render::Canvas> canvas = isPdfFile(file) ? render::renderPdf(file, opts) : renderPackage(file, opts);
    if (!canvas) return std::unexpected(canvas.error());
    auto png = render::encodePng(*canvas);
    if (!png) return std::unexpected(png.error());
    return render::writeFileAtomic(out, *png);
}

}  // namespace scx
