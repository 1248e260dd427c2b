// The page's PNG: a palette when the page has at most 256 colours, full colour
// otherwise, and the same pixels either way.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>

#include "render/canvas.h"

using namespace scx::render;

namespace {

struct Reader {
    const std::string* data;
    size_t pos = 0;
};

cairo_status_t readFrom(void* closure, unsigned char* out, unsigned int n) {
    auto* r = static_cast<Reader*>(closure);
    if (r->data->size() - r->pos < n) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(r->data->data() + r->pos, n, out);
    r->pos += n;
    return CAIRO_STATUS_SUCCESS;
}

// Pixels of the canvas and of the decoded PNG that differ.
long differing(const Canvas& c, const std::string& png) {
    Reader r{&png};
    cairo_surface_t* back = cairo_image_surface_create_from_png_stream(readFrom, &r);
    EXPECT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    cairo_surface_t* s = c.surface();
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    EXPECT_EQ(cairo_image_surface_get_width(back), w);
    EXPECT_EQ(cairo_image_surface_get_height(back), h);
    long diff = 0;
    for (int y = 0; y < h; ++y) {
        auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
        auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(back) + y * cairo_image_surface_get_stride(back));
        for (int x = 0; x < w; ++x) diff += (a[x] & 0xFFFFFF) != (b[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(back);
    return diff;
}

}  // namespace

TEST(ScreenshotPng, PaletteUpTo256ColoursFullColourBeyond) {
    struct Case {
        const char* what;
        int colours;
        int colourType;  // 3 palette, 2 RGB
    };
    const Case cases[] = {{"white page", 1, 3}, {"255 greys and white", 256, 3}, {"one colour too many", 257, 2}};
    for (const Case& k : cases) {
        auto c = Canvas::create(300, 200, 300);
        ASSERT_TRUE(c.has_value());
        cairo_t* cr = c->cr();
        // Vertical stripes one point wide, each a colour of its own (white is the first).
        for (int i = 1; i < k.colours; ++i) {
            cairo_set_source_rgb(cr, (i % 256) / 255.0, (i / 256) / 255.0, 0.5);
            cairo_rectangle(cr, i % 300, (i / 300) * 10, 1, 10);
            cairo_fill(cr);
        }
        auto png = encodePng(*c);
        ASSERT_TRUE(png.has_value());
        ASSERT_GT(png->size(), 26u);
        EXPECT_EQ(static_cast<int>((*png)[25]), k.colourType) << k.what;
        EXPECT_EQ(differing(*c, *png), 0) << k.what;
    }
}
