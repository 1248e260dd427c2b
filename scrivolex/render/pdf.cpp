// PDF through poppler: the words of every page with their boxes and fonts for
// the readers, and a page drawn for the screenshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <poppler.h>

#include "../readers/pdfwords.h"
#include "formats.h"

// poppler-glib has no way to quiet the library's own diagnostics, which it
// prints to stderr for every broken object; libpoppler's C++ entry point for
// its error callback does. Declared here as libpoppler defines it.
enum ErrorCategory : int {};
void setErrorCallback(void (*cbk)(ErrorCategory category, long long pos, const char* msg));

namespace scx {
namespace {

struct GDeleter {
    void operator()(void* p) const { g_object_unref(p); }
};
using DocumentPtr = std::unique_ptr<PopplerDocument, GDeleter>;
using PagePtr = std::unique_ptr<PopplerPage, GDeleter>;

void quiet(ErrorCategory, long long, const char*) {}

Result<DocumentPtr> openPdf(const std::string& file) {
    setErrorCallback(quiet);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail("cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(file + ": not a regular file");
    }
    GError* err = nullptr;
    // The document owns the descriptor from here, also when it fails.
    DocumentPtr doc(poppler_document_new_from_fd(fd, nullptr, &err));
    if (!doc) {
        bool encrypted = err && err->domain == POPPLER_ERROR && err->code == POPPLER_ERROR_ENCRYPTED;
        std::string why = err && err->message ? err->message : "unknown reason";
        if (err) g_error_free(err);
        if (encrypted) return fail(file + ": the document is encrypted (password-protected); it cannot be read without the password");
        return fail(file + ": the PDF file is damaged and cannot be read (" + why + ")");
    }
    if (poppler_document_get_n_pages(doc.get()) <= 0) return fail(file + ": the PDF file has no pages");
    return doc;
}

std::string takeString(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

bool fontIs(std::string_view name, std::initializer_list<std::string_view> marks) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto m : marks)
        if (lower.find(m) != std::string::npos) return true;
    return false;
}

// Length of the UTF-8 sequence that starts with byte c (1 for a stray byte).
size_t utf8Length(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// U+200E/F, U+202A-U+202E, U+2066-U+2069.
bool isBidiControl(std::string_view c) {
    if (c.size() != 3 || c[0] != '\xE2') return false;
    unsigned char b1 = static_cast<unsigned char>(c[1]), b2 = static_cast<unsigned char>(c[2]);
    return (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}

void readPage(PopplerPage* page, PdfPage& out) {
    poppler_page_get_size(page, &out.width, &out.height);
    std::string text = takeString(poppler_page_get_text(page));
    PopplerRectangle* rects = nullptr;
    guint nRects = 0;
    if (!poppler_page_get_text_layout(page, &rects, &nRects)) nRects = 0;
    // Per character: its font's size and style, from the attribute runs.
    struct Style {
        double size = 0;
        bool bold = false, italic = false;
    };
    std::vector<Style> styles(nRects);
    GList* attrs = poppler_page_get_text_attributes(page);
    for (GList* l = attrs; l; l = l->next) {
        auto* a = static_cast<PopplerTextAttributes*>(l->data);
        std::string_view font = a->font_name ? a->font_name : "";
        Style st{a->font_size, fontIs(font, {"bold", "black", "heavy", "semibold", "demi"}),
                 fontIs(font, {"italic", "oblique"})};
        for (gint i = std::max(0, a->start_index); i <= a->end_index && i < static_cast<gint>(nRects); ++i) styles[i] = st;
    }
    poppler_page_free_text_attributes(attrs);

    PdfWord word;
    bool lineStart = true;
    auto finish = [&] {
        if (!word.text.empty()) out.words.push_back(std::move(word));
        word = PdfWord{};
    };
    size_t ch = 0;
    for (size_t i = 0; i < text.size(); ++ch) {
        size_t len = std::min(utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
        std::string_view c(text.data() + i, len);
        i += len;
        // poppler wraps right-to-left runs in embedding marks, with no blank
        // where two runs meet: the marks part words and are dropped.
        if (c == " " || c == "\n" || c == "\t" || c == "\r" || c == "\xC2\xA0" || isBidiControl(c)) {
            finish();
            if (c == "\n") lineStart = true;
            continue;
        }
        if (ch >= nRects) continue;  // no box to place it by
        if (c == "\u0640") continue;  // Arabic tatweel stretches a justified line; it is no letter
        const PopplerRectangle& r = rects[ch];
        // Glyphs set apart without a blank between them are two words.
        if (!word.text.empty() && r.x1 - word.x1 > 0.5 * std::max(styles[ch].size, 1.0)) finish();
        if (word.text.empty()) {
            word.x0 = r.x1, word.y0 = r.y1, word.x1 = r.x2, word.y1 = r.y2;
            word.size = styles[ch].size;
            word.bold = styles[ch].bold;
            word.italic = styles[ch].italic;
            word.lineStart = lineStart;
            lineStart = false;
        } else {
            word.x0 = std::min(word.x0, r.x1), word.y0 = std::min(word.y0, r.y1);
            word.x1 = std::max(word.x1, r.x2), word.y1 = std::max(word.y1, r.y2);
        }
        word.text.append(c);
    }
    finish();
    g_free(rects);
}

}  // namespace

Result<PdfText> extractPdfText(const std::string& file) {
    auto doc = openPdf(file);
    if (!doc) return std::unexpected(doc.error());
    PdfText t;
    t.title = takeString(poppler_document_get_title(doc->get()));
    t.author = takeString(poppler_document_get_author(doc->get()));
    int n = poppler_document_get_n_pages(doc->get());
    t.pages.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        PagePtr page(poppler_document_get_page(doc->get(), i));
        if (page) readPage(page.get(), t.pages[static_cast<size_t>(i)]);
    }
    return t;
}

namespace render {

Result<Canvas> renderPdf(const std::string& file, const ScreenshotOptions& opts) {
    auto doc = openPdf(file);
    if (!doc) return std::unexpected(doc.error());
    int count = poppler_document_get_n_pages(doc->get());
    int chosen = opts.page ? opts.page : 1;
    if (chosen > count) return fail(outOfRange("page", chosen, "the document", count));
    PagePtr page(poppler_document_get_page(doc->get(), chosen - 1));
    if (!page) return fail(file + ": page " + std::to_string(chosen) + " of the PDF file cannot be read");
    double w = 0, h = 0;
    poppler_page_get_size(page.get(), &w, &h);
    auto canvas = Canvas::create(w, h, opts.width);
    if (!canvas) return std::unexpected(canvas.error());
    poppler_page_render(page.get(), canvas->cr());
    return canvas;
}

}  // namespace render
}  // namespace scx
