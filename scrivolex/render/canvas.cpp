#include "canvas.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <png.h>

namespace scx::render {
namespace {

// Larger pictures are drawn as placeholders: decoding them would cost more
// memory than the page itself.
constexpr uint64_t kMaxImagePixels = 40'000'000;
constexpr int kMaxCanvasPixelsHigh = 20000;
// About 160 MB of pixels: the most one picture may take, whatever the page's shape.
constexpr int64_t kMaxCanvasPixels = 40'000'000;

struct PngReader {
    std::string_view data;
    size_t pos = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->data.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data.data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

uint32_t be32(std::string_view s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

SurfacePtr decodePng(std::string_view data) {
    if (data.size() < 24) return nullptr;
    uint64_t w = be32(data, 16), h = be32(data, 20);
    if (w == 0 || h == 0 || w * h > kMaxImagePixels) return nullptr;
    PngReader r{data};
    SurfacePtr s(cairo_image_surface_create_from_png_stream(readPng, &r));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpegFail(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    longjmp(e->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

SurfacePtr decodeJpeg(std::string_view data) {
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegQuiet;
    // Only plain data lives across the jump: the surface is a raw pointer until the end.
    cairo_surface_t* volatile surface = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    if (static_cast<uint64_t>(info.image_width) * info.image_height > kMaxImagePixels || info.image_width == 0) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    info.out_color_space = JCS_RGB;  // CMYK and greyscale are converted (or fail cleanly)
    jpeg_start_decompress(&info);
    if (info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        jpeg_destroy_decompress(&info);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        auto* out = reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &row[static_cast<size_t>(x) * 3];
            out[x] = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    cairo_surface_mark_dirty(surface);
    return SurfacePtr(surface);
}

// The page's pixels in memory of their own, in huge pages where the kernel
// has them: a page of a few megabytes is otherwise touched in thousands of
// 4 KiB faults, which on a virtual machine cost more than drawing it.
cairo_surface_t* pixelSurface(int width, int height) {
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    if (stride <= 0) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    constexpr size_t kHuge = 2u << 20;
    size_t bytes = (static_cast<size_t>(stride) * static_cast<size_t>(height) + kHuge - 1) / kHuge * kHuge;
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    madvise(mem, bytes, MADV_HUGEPAGE);  // a hint; without it the pages are only smaller
    cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(mem), CAIRO_FORMAT_RGB24,
                                                             width, height, stride);
    static cairo_user_data_key_t key;
    struct Mapping {
        void* mem;
        size_t bytes;
    };
    auto* m = new Mapping{mem, bytes};
    auto release = [](void* p) {
        auto* m = static_cast<Mapping*>(p);
        munmap(m->mem, m->bytes);
        delete m;
    };
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(s, &key, m, release) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        release(m);
        return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    return s;
}

// The picture formats handed to gdk-pixbuf, told by their first bytes: only
// these loaders are ever used, whatever else is installed.
const char* pixbufType(std::string_view d) {
    if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) return "gif";
    if (d.starts_with("BM") && d.size() > 26) return "bmp";
    if (d.starts_with(std::string_view("II*\0", 4)) || d.starts_with(std::string_view("MM\0*", 4))) return "tiff";
    std::string_view head = d.substr(0, 1024);
    if (head.find("<svg") != std::string_view::npos) return "svg";
    return nullptr;
}

uint32_t le(std::string_view s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// The pixels a GIF's frames will take once decoded, read from its blocks
// without decoding any; -1 when the blocks do not add up. The GIF loader
// allocates every frame at its declared size (and an animation all of
// them), so this is checked before the loader sees a byte.
int64_t gifPixels(std::string_view d) {
    if (d.size() < 13) return -1;
    // Frames are composited onto the logical screen, which is allocated too.
    int64_t total = static_cast<int64_t>(le(d, 6, 2)) * le(d, 8, 2);
    size_t at = 13;
    if (d[10] & 0x80) at += 3u << ((d[10] & 7) + 1);
    auto skipSubBlocks = [&]() {
        while (at < d.size() && d[at] != 0) at += 1 + static_cast<unsigned char>(d[at]);
        ++at;
        return at <= d.size();
    };
    while (at < d.size()) {
        unsigned char block = static_cast<unsigned char>(d[at]);
        if (block == 0x3B) return total;
        if (block == 0x21) {
            at += 2;
            if (!skipSubBlocks()) return -1;
        } else if (block == 0x2C) {
            if (at + 10 > d.size()) return -1;
            total += static_cast<int64_t>(le(d, at + 5, 2)) * le(d, at + 7, 2);
            unsigned char flags = static_cast<unsigned char>(d[at + 9]);
            at += 10;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            ++at;  // LZW code size
            if (!skipSubBlocks()) return -1;
        } else {
            return -1;
        }
    }
    return total;  // no trailer: the loader takes what is there
}

// Width times height from the first image's header (BMP) or directory
// (TIFF); -1 when it cannot be read.
int64_t headerPixels(std::string_view d, std::string_view type) {
    if (type == "gif") return gifPixels(d);
    if (type == "bmp") {
        if (d.size() < 26) return -1;
        int64_t w = static_cast<int32_t>(le(d, 18, 4)), h = static_cast<int32_t>(le(d, 22, 4));
        return std::abs(w) * std::abs(h);
    }
    if (type == "tiff") {
        bool big = d[0] == 'M';
        auto get = [&](size_t at, int n) -> int64_t {
            if (at + static_cast<size_t>(n) > d.size()) return -1;
            if (!big) return le(d, at, n);
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(d[at + static_cast<size_t>(i)]);
            return v;
        };
        int64_t ifd = get(4, 4), count = ifd < 0 ? -1 : get(static_cast<size_t>(ifd), 2);
        if (count < 0) return -1;
        int64_t w = -1, h = -1;
        for (int64_t i = 0; i < count; ++i) {
            size_t e = static_cast<size_t>(ifd) + 2 + static_cast<size_t>(i) * 12;
            int64_t tag = get(e, 2), kind = get(e + 2, 2);
            if (tag < 0 || kind < 0) return -1;
            int64_t v = kind == 3 ? get(e + 8, 2) : get(e + 8, 4);
            if (tag == 256) w = v;
            if (tag == 257) h = v;
        }
        return w < 0 || h < 0 ? -1 : w * h;
    }
    return 0;  // SVG: drawn at the box's size, checked as it is set
}

// Refuses pictures too large to decode safely before any pixel is decoded;
// vector pictures are drawn at the size they will have on the page.
struct PixbufSize {
    int width = 0, height = 0;  // the box on the page in pixels, for vector pictures
    bool vector = false;
    bool tooLarge = false;
};

void sizePrepared(GdkPixbufLoader* loader, int w, int h, gpointer data) {
    auto* s = static_cast<PixbufSize*>(data);
    if (s->vector && s->width > 0 && s->height > 0) {
        gdk_pixbuf_loader_set_size(loader, s->width, s->height);
        w = s->width, h = s->height;
    }
    if (w <= 0 || h <= 0 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxImagePixels) {
        s->tooLarge = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

SurfacePtr decodePixbuf(std::string_view data, const char* type, int boxWidth, int boxHeight) {
    int64_t pixels = headerPixels(data, type);
    if (pixels < 0 || pixels > static_cast<int64_t>(kMaxImagePixels)) return nullptr;
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
    if (!loader) {
        g_clear_error(&err);
        return nullptr;
    }
    PixbufSize size{std::clamp(boxWidth, 0, 8000), std::clamp(boxHeight, 0, 8000), std::string_view(type) == "svg"};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &size);
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(), &err);
    ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
    g_clear_error(&err);
    GdkPixbuf* pb = ok && !size.tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    SurfacePtr out;
    if (pb && gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pb) == 8) {
        int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
        int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
        bool alpha = gdk_pixbuf_get_has_alpha(pb);
        const guchar* px = gdk_pixbuf_read_pixels(pb);
        cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && (n == 3 || n == 4)) {
            cairo_surface_flush(s);
            unsigned char* dst = cairo_image_surface_get_data(s);
            int dstride = cairo_image_surface_get_stride(s);
            for (int y = 0; y < h; ++y) {
                const guchar* src = px + static_cast<ptrdiff_t>(y) * stride;
                auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * dstride);
                for (int x = 0; x < w; ++x, src += n) {
                    // Cairo wants alpha premultiplied into the colour.
                    uint32_t a = alpha ? src[3] : 255;
                    auto mul = [a](guchar c) { return static_cast<uint32_t>((c * a + 127) / 255); };
                    row[x] = a << 24 | mul(src[0]) << 16 | mul(src[1]) << 8 | mul(src[2]);
                }
            }
            cairo_surface_mark_dirty(s);
            out.reset(s);
        } else {
            cairo_surface_destroy(s);
        }
    }
    g_object_unref(loader);
    return out;
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flushPng(png_structp) {}

}  // namespace

uint32_t Color::packed() const {
    auto c = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

std::optional<Color> parseHex(std::string_view hex) {
    if (hex.starts_with('#')) hex.remove_prefix(1);
    if (hex.size() == 8) hex.remove_prefix(2);  // ARGB as spreadsheets write it
    if (hex.size() != 6) return std::nullopt;
    uint32_t v = 0;
    for (char c : hex) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return Color::rgb(v);
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

Result<Canvas> Canvas::create(double widthPt, double heightPt, int widthPx) {
    if (!(widthPt > 1) || !(heightPt > 1) || widthPt > 1e6 || heightPt > 1e6)
        return fail("the page size is not usable (" + std::to_string(widthPt) + " x " + std::to_string(heightPt) + " pt)");
    Canvas c;
    c.scale_ = widthPx / widthPt;
    int heightPx = static_cast<int>(std::lround(heightPt * c.scale_));
    heightPx = std::clamp(heightPx, 1, kMaxCanvasPixelsHigh);
    if (static_cast<int64_t>(widthPx) * heightPx > kMaxCanvasPixels)
        return fail("the picture would be " + std::to_string(widthPx) + " x " + std::to_string(heightPx) +
                    " pixels, too large; ask for a smaller --width");
    c.surface_.reset(pixelSurface(widthPx, heightPx));
    if (cairo_surface_status(c.surface_.get()) != CAIRO_STATUS_SUCCESS) return fail("cannot allocate the picture");
    c.cr_.reset(cairo_create(c.surface_.get()));
    cairo_set_source_rgb(c.cr(), 1, 1, 1);
    cairo_paint(c.cr());
    cairo_scale(c.cr(), c.scale_, c.scale_);
    return c;
}

namespace {

// The page's colours when there are at most 256 of them, as a palette and
// each pixel's index in it; nothing otherwise. A page of black text, even
// antialiased, usually has far fewer, and a third of the bytes to compress.
struct Indexed {
    std::vector<png_color> palette;
    // Width x height, row by row; left uninitialised, so a page found to have
    // too many colours part way costs only the pages written so far.
    std::unique_ptr<unsigned char[]> pixels;
};

std::optional<Indexed> indexColours(const unsigned char* data, int w, int h, int stride) {
    // Open addressing over 1024 slots; runs of one colour skip the lookup.
    constexpr size_t kSlots = 1024;
    std::array<uint32_t, kSlots> keys{};
    std::array<int16_t, kSlots> index;
    index.fill(-1);
    Indexed out;
    out.pixels.reset(new unsigned char[static_cast<size_t>(w) * static_cast<size_t>(h)]);
    uint32_t last = 0;
    unsigned char lastIndex = 0;
    bool haveLast = false;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        unsigned char* dst = out.pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) {
            uint32_t c = row[x] & 0xFFFFFF;
            if (haveLast && c == last) {
                dst[x] = lastIndex;
                continue;
            }
            size_t slot = (c * 2654435761u) >> 22 & (kSlots - 1);
            while (index[slot] >= 0 && keys[slot] != c) slot = (slot + 1) & (kSlots - 1);
            if (index[slot] < 0) {
                if (out.palette.size() == 256) return std::nullopt;
                keys[slot] = c;
                index[slot] = static_cast<int16_t>(out.palette.size());
                out.palette.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
            }
            last = c, haveLast = true;
            lastIndex = static_cast<unsigned char>(index[slot]);
            dst[x] = lastIndex;
        }
    }
    return out;
}

}  // namespace

// libpng directly rather than cairo's writer: cairo compresses hard, and on a
// mostly white page the fastest zlib level is several times quicker for a
// file only slightly larger. Unfiltered rows: on pages of text they come out
// both smaller and quicker than with any row filter. Encoding is most of the
// time a page takes, so pages of few colours are written with a palette.
Result<std::string> encodePng(const Canvas& canvas) {
    cairo_surface_t* s = canvas.surface();
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    std::optional<Indexed> indexed = indexColours(data, w, h, stride);
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return fail("cannot encode the picture as PNG");
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return fail("cannot encode the picture as PNG");
    }
    out.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) / 16);  // a page of text compresses to about this
    png_set_write_fn(png, &out, appendPng, flushPng);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, indexed->palette.data(), static_cast<int>(indexed->palette.size()));
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    if (indexed) {
        for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = indexed->pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(w);
    } else {
        // Cairo's RGB24 pixels are native-endian 32-bit words: B, G, R, unused on little-endian machines.
        if constexpr (std::endian::native == std::endian::little) png_set_bgr(png);
        png_set_filler(png, 0, std::endian::native == std::endian::little ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
        for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = data + static_cast<ptrdiff_t>(y) * stride;
    }
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Status writeFileAtomic(const std::string& path, std::string_view bytes) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return fail("cannot write " + path + ": not a file name");
    std::string tmp = (slash == std::string::npos ? "" : dir) + "." + base + ".tmp-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return fail("cannot write " + path + ": " + std::strerror(errno));
    auto abandon = [&](const char* what, int e) {
        close(fd);
        unlink(name.data());
        return fail("cannot write " + path + ": " + what + ": " + std::strerror(e));
    };
    // mkstemp makes the file private; the picture gets the usual mode under the umask.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) return abandon("chmod", errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write", errno);
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        int e = errno;
        unlink(name.data());
        return fail("cannot write " + path + ": " + std::strerror(e));
    }
    if (rename(name.data(), path.c_str()) != 0) {
        int e = errno;
        unlink(name.data());
        return fail("cannot write " + path + ": " + std::strerror(e));
    }
    return {};
}

SurfacePtr loadImage(const Package& pkg, std::string_view partName, int boxWidth, int boxHeight) {
    if (partName.empty() || !pkg.has(partName)) return nullptr;
    auto bytes = pkg.read(partName);
    if (!bytes) return nullptr;
    std::string_view d = *bytes;
    if (d.starts_with("\x89PNG\r\n\x1a\n")) return decodePng(d);
    if (d.starts_with("\xFF\xD8")) return decodeJpeg(d);
    if (const char* type = pixbufType(d)) return decodePixbuf(d, type, boxWidth, boxHeight);
    return nullptr;
}

SurfacePtr loadImage(const Package& pkg, std::string_view partName, cairo_t* cr, double w, double h) {
    double dx = w, dy = h;
    cairo_user_to_device_distance(cr, &dx, &dy);
    auto px = [](double v) { return std::isfinite(v) ? static_cast<int>(std::clamp(std::lround(std::abs(v)), 0l, 8000l)) : 0; };
    return loadImage(pkg, partName, px(dx), px(dy));
}

void drawImage(cairo_t* cr, cairo_surface_t* img, double x, double y, double w, double h) {
    if (!(w > 0) || !(h > 0)) return;
    cairo_save(cr);
    if (img) {
        int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, w / iw, h / ih);
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // Edge pixels stretch to the box's edge rather than fading into it.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
    } else {
        cairo_rectangle(cr, x, y, w, h);
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        cairo_set_line_width(cr, 0.75);
        cairo_stroke(cr);
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + w, y + h);
        cairo_move_to(cr, x + w, y);
        cairo_line_to(cr, x, y + h);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

}  // namespace scx::render
