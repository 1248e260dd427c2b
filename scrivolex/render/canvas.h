#pragma once
// The picture being drawn: a cairo image surface whose user units are the
// document's points, plus colours and embedded images shared by the renderers.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../package.h"
#include "../result.h"

namespace scx::render {

struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// 0xRRGGBB.
struct Color {
    double r = 0, g = 0, b = 0;
    static Color rgb(uint32_t v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }
    uint32_t packed() const;
};
// "FF0000" / "#ff0000"; nothing for "auto" or anything malformed.
std::optional<Color> parseHex(std::string_view hex);
void setColor(cairo_t* cr, const Color& c);

class Canvas {
public:
    // A white page of widthPt x heightPt points drawn `widthPx` pixels wide.
    static Result<Canvas> create(double widthPt, double heightPt, int widthPx);
    cairo_t* cr() const { return cr_.get(); }
    cairo_surface_t* surface() const { return surface_.get(); }
    double scale() const { return scale_; }

private:
    SurfacePtr surface_;
    CairoPtr cr_;
    double scale_ = 1;
};

// The PNG bytes of a finished canvas.
Result<std::string> encodePng(const Canvas& canvas);

// Writes bytes to `path` through a temporary sibling and a rename.
Status writeFileAtomic(const std::string& path, std::string_view bytes);

// An embedded picture (PNG, JPEG, GIF, BMP, TIFF or SVG) decoded to a
// surface; nothing for other formats (EMF, WMF) or pictures too large to
// decode safely. Vector pictures are drawn at the box's size in pixels when
// it is given.
SurfacePtr loadImage(const Package& pkg, std::string_view partName, int boxWidth = 0, int boxHeight = 0);
// The same for a picture filling a box of w x h user units on `cr`.
SurfacePtr loadImage(const Package& pkg, std::string_view partName, cairo_t* cr, double w, double h);

// Draws a picture stretched over the box, or a grey placeholder box with a
// cross when the picture could not be decoded.
void drawImage(cairo_t* cr, cairo_surface_t* img, double x, double y, double w, double h);

constexpr double kEmuPerPoint = 12700.0;
constexpr double kTwipsPerPoint = 20.0;

}  // namespace scx::render
