// A PDF's words straight from poppler's text layer (TextOutputDev), the layer
// its C++ interface wraps: that wrapper converts every word through iconv,
// copies the page's whole font list into every word, scans each page's fonts a
// second time and copies the cross-reference table per page, which together
// cost more than reading the page. Only the PDF library itself is loaded: no
// GLib, cairo or fonts stack. The drawing side (render/pdf.cpp) keeps
// poppler-glib.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <Annot.h>
#include <Catalog.h>
#include <Error.h>
#include <Gfx.h>
#include <GlobalParams.h>
#include <Page.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>

#include "../readers/pdfbidi.h"
#include "../readers/pdfwords.h"

namespace scx {
namespace {

// poppler's own warnings about broken objects would go to standard error.
void quiet(ErrorCategory, Goffset, const char*) {}

struct Mapping {
    void* data = MAP_FAILED;
    size_t size = 0;
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

Result<std::unique_ptr<PDFDoc>> openPdf(const std::string& file, Mapping& map) {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(quiet);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail("cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(file + ": not a regular file");
    }
    if (st.st_size > 0 && st.st_size < (1LL << 31) - 1) {
        map.size = static_cast<size_t>(st.st_size);
        map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (map.data == MAP_FAILED) return fail(std::string(kPdfNotOpened));
    auto doc = std::make_unique<PDFDoc>(
        new MemStream(static_cast<const char*>(map.data), 0, static_cast<Goffset>(map.size), Object(objNull)));
    if (!doc->isOk() && doc->getErrorCode() == errEncrypted)
        return fail(file + ": the document is encrypted (password-protected); it cannot be read without the password");
    if (!doc->isOk()) return fail(std::string(kPdfNotOpened));
    if (doc->getNumPages() <= 0) return fail(file + ": the PDF file has no pages");
    return doc;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A document information string: UTF-16 after a byte order mark (an odd last
// byte dropped), otherwise one character per byte.
std::string infoText(const GooString* s) {
    std::string out;
    if (!s) return out;
    const std::string& b = s->toStr();
    const bool be = GooString::hasUnicodeMarker(b), le = GooString::hasUnicodeMarkerLE(b);
    if (!be && !le) {
        for (unsigned char c : b) appendUtf8(out, c);
        return out;
    }
    std::u16string u;
    for (size_t i = 2; i + 1 < b.size(); i += 2) {
        auto hi = static_cast<unsigned char>(b[be ? i : i + 1]), lo = static_cast<unsigned char>(b[be ? i + 1 : i]);
        u += static_cast<char16_t>(hi << 8 | lo);
    }
    for (size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
        appendUtf8(out, c);
    }
    return out;
}

// The characters a word carries as text: they end at a NUL, values past
// Unicode have no encoding and are left out, and a surrogate half on its own
// makes the word no text at all.
void wordChars(const TextWord& w, std::vector<char32_t>& out) {
    out.clear();
    for (int j = 0; j < w.getLength(); ++j) {
        const Unicode c = *w.getChar(j);
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xE000) {
            out.clear();
            return;
        }
        if (c <= 0x10FFFF) out.push_back(c);
    }
}

bool fontIs(std::string_view name, std::initializer_list<std::string_view> marks) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto m : marks)
        if (lower.find(m) != std::string::npos) return true;
    return false;
}

struct Style {
    bool bold = false, italic = false;
};

// A box as left, top, right and bottom; the far edges are computed from the
// origin and extent, as the numbers the layout was tuned with were.
struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
    Box() = default;
    Box(double x0, double y0, double x1, double y1) : left(x0), top(y0), right(x0 + (x1 - x0)), bottom(y0 + (y1 - y0)) {}
    double height() const { return bottom - top; }
};

// The words of one line as drawn, their characters with boxes, before they are
// put in reading order.
struct LineWords {
    std::vector<PdfVisualWord> chars;
    std::vector<PdfWord> words;  // box and font; text filled in at the end
};

void finishLine(LineWords& line, PdfPage& page) {
    if (line.words.empty()) return;
    if (!hasRightToLeft(line.chars)) {
        for (size_t i = 0; i < line.words.size(); ++i) {
            for (const PdfChar& c : line.chars[i]) appendUtf8(line.words[i].text, c.code);
            line.words[i].lineStart = i == 0;
            page.words.push_back(std::move(line.words[i]));
        }
    } else {
        bool first = true;
        for (const PdfLogicalWord& lw : readingOrder(line.chars)) {
            PdfWord w = line.words[lw.source];
            for (const PdfChar& c : lw.chars) appendUtf8(w.text, c.code);
            w.lineStart = first;
            first = false;
            page.words.push_back(std::move(w));
        }
    }
    line.chars.clear();
    line.words.clear();
}

// The library's words, in its reading order, made into ours: a new line where
// the baseline changes or the text goes back leftwards; words joined where the
// library saw no space, and split where glyphs stand apart.
class PageReader {
public:
    void read(const TextOutputDev& dev, PdfPage& out) {
        line_ = {};
        open_ = false;
        spaceAfter_ = false;
        lastFont_ = nullptr;  // the page's fonts go with it
        lastStyle_ = {};
        for (const TextFlow* f = dev.getFlows(); f; f = f->getNext())
            for (const TextBlock* b = f->getBlocks(); b; b = b->getNext())
                for (const TextLine* l = b->getLines(); l; l = l->getNext())
                    for (const TextWord* w = l->getWords(); w; w = w->getNext()) word(*w, out);
        finishLine(line_, out);
    }

private:
    static std::string_view nameOf(const TextFontInfo* font) {
        const GooString* name = font ? font->getFontName() : nullptr;
        return name ? std::string_view(name->toStr()) : std::string_view();
    }

    Style styleOf(const TextFontInfo* font) {
        if (font != lastFont_) {
            lastFont_ = font;
            std::string_view n = nameOf(font);
            lastStyle_.bold = fontIs(n, {"bold", "black", "heavy", "semibold", "demi"});
            lastStyle_.italic = fontIs(n, {"italic", "oblique"});
        }
        return lastStyle_;
    }

    void word(const TextWord& word, PdfPage& out) {
        double x0, y0, x1, y1;
        word.getBBox(&x0, &y0, &x1, &y1);
        const Box bb(x0, y0, x1, y1);
        const double size = std::max(word.getFontSize(), 0.0);
        if (!line_.words.empty()) {
            // The library sets a space after every word of a line but the last;
            // with none, only a word that touches the one before goes on the line.
            double overlap = std::min(prev_.bottom, bb.bottom) - std::max(prev_.top, bb.top);
            bool sameLine = spaceAfter_ || (overlap > 0.5 * std::min(prev_.height(), bb.height()) && bb.left >= prev_.left &&
                                            bb.left - prev_.right < 0.1 * std::max(size, 1.0));
            if (!sameLine) {
                finishLine(line_, out);
                open_ = false;
            }
        }
        prev_ = bb;
        spaceAfter_ = word.hasSpaceAfter();
        wordChars(word, chars_);
        if (chars_.empty()) {
            if (spaceAfter_) open_ = false;
            return;
        }
        // A word whose ends share a font has that font throughout.
        const bool oneFont = chars_.size() < 2 || nameOf(word.getFontInfo(0)) == nameOf(word.getFontInfo(static_cast<int>(chars_.size()) - 1));
        Style style = styleOf(word.getFontInfo(0));
        for (size_t k = 0; k < chars_.size(); ++k) {
            const char32_t c = chars_[k];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == 0xA0) {
                open_ = false;
                continue;
            }
            word.getCharBBox(static_cast<int>(k), &x0, &y0, &x1, &y1);
            const Box cb(x0, y0, x1, y1);
            // The Arabic tatweel stretches a justified line: no letter, but it
            // joins the letters around it, so the word spans it.
            if (c == 0x0640) {
                if (open_) line_.words.back().x1 = std::max(line_.words.back().x1, cb.right);
                continue;
            }
            if (!oneFont) style = styleOf(word.getFontInfo(static_cast<int>(k)));
            // Glyphs set apart without a blank between them are two words.
            if (open_ && cb.left - line_.words.back().x1 > 0.5 * std::max(size, 1.0)) open_ = false;
            if (!open_) {
                PdfWord w;
                w.x0 = cb.left, w.y0 = cb.top, w.x1 = cb.right, w.y1 = cb.bottom;
                w.size = size;
                w.bold = style.bold;
                w.italic = style.italic;
                line_.words.push_back(std::move(w));
                line_.chars.emplace_back();
                open_ = true;
            } else {
                PdfWord& w = line_.words.back();
                w.x0 = std::min(w.x0, cb.left), w.y0 = std::min(w.y0, cb.top);
                w.x1 = std::max(w.x1, cb.right), w.y1 = std::max(w.y1, cb.bottom);
            }
            line_.chars.back().push_back({c, cb.left, cb.right, size});
        }
        if (spaceAfter_) open_ = false;
    }

    LineWords line_;
    bool open_ = false;  // the last word of the line goes on
    bool spaceAfter_ = false;
    Box prev_;
    std::vector<char32_t> chars_;
    const TextFontInfo* lastFont_ = nullptr;
    Style lastStyle_;
};

// What a page is drawn with: its resources and boxes. Pages that share them
// can be drawn by one interpreter, which builds the resources' fonts once;
// poppler builds every font of the resources for every page, and a word
// processor's export names the whole document's fonts on each page, so that
// was a third of a long document's read.
struct PageSetting {
    Ref resources = Ref::INVALID();  // the resource dictionary, when the page names one by reference
    const Dict* inherited = nullptr;  // or the one it shares with its page tree node
    PDFRectangle media, crop;
    int rotate = 0;

    bool sharable() const { return resources != Ref::INVALID() || inherited; }
    bool operator==(const PageSetting& o) const {
        return resources == o.resources && inherited == o.inherited && media == o.media && crop == o.crop && rotate == o.rotate;
    }
};

PageSetting settingOf(PDFDoc& pdf, Page& page) {
    PageSetting s;
    s.media = *page.getMediaBox(), s.crop = *page.getCropBox(), s.rotate = page.getRotate();
    Object dict = pdf.getXRef()->fetch(page.getRef());
    if (!dict.isDict()) return s;
    const Object& res = dict.dictLookupNF("Resources");
    if (res.isRef()) s.resources = res.getRef();
    else if (res.isNull()) s.inherited = page.getResourceDict();
    return s;
}

// What Page::displaySlice does between making its interpreter and deleting it.
void drawPage(Page& page, Gfx& gfx, OutputDev& dev) {
    Object contents = page.getContents();
    if (!contents.isNull()) {
        gfx.saveState();
        gfx.display(&contents);
        gfx.restoreState();
    } else {
        dev.dump();
    }
    const std::vector<Annot*>& annots = page.getAnnots()->getAnnots();
    for (Annot* a : annots) a->draw(&gfx, false);
    if (!annots.empty()) dev.dump();
}

}  // namespace

Result<PdfText> extractPdfText(const std::string& file) {
    Mapping map;
    auto doc = openPdf(file, map);
    if (!doc) return std::unexpected(doc.error());
    PDFDoc& pdf = **doc;
    PdfText t;
    t.title = infoText(pdf.getDocInfoTitle().get());
    t.author = infoText(pdf.getDocInfoAuthor().get());
    const int n = pdf.getNumPages();
    t.pages.resize(static_cast<size_t>(n));
    // Optional content is switched by marked content, which an interpreter
    // keeps from one page to the next: such documents get one per page.
    const bool share = pdf.getOptContentConfig() == nullptr;
    // One text device for all pages, as it clears its page at each start; it
    // holds the words of page `drawn` until they are read.
    TextOutputDev dev(nullptr, false, 0, false, false);
    PageReader reader;
    std::unique_ptr<Gfx> gfx;  // its end ends the device's page
    PageSetting setting;
    size_t drawn = 0;
    for (int i = 0; i < n; ++i) {
        Page* page = pdf.getCatalog()->getPage(i + 1);
        if (!page) continue;
        PdfPage& out = t.pages[static_cast<size_t>(i)];
        const PDFRectangle* media = page->getMediaBox();
        out.width = media->x2 - media->x1, out.height = media->y2 - media->y1;
        if (page->getRotate() == 90 || page->getRotate() == 270) std::swap(out.width, out.height);
        PageSetting next = share ? settingOf(pdf, *page) : PageSetting{};
        if (gfx && next.sharable() && next == setting) {
            // What the interpreter does for its first page, done for this one.
            dev.endPage();
            reader.read(dev, t.pages[drawn]);
            GfxState* state = gfx->getState();
            dev.startPage(i + 1, state, pdf.getXRef());
            dev.setDefaultCTM(state->getCTM());
            dev.updateAll(state);
        } else {
            if (gfx) {
                gfx.reset();
                reader.read(dev, t.pages[drawn]);
            }
            gfx.reset(page->createGfx(&dev, 72, 72, 0, false, false, -1, -1, -1, -1, false, nullptr, nullptr, pdf.getXRef()));
            setting = next;
        }
        drawPage(*page, *gfx, dev);
        drawn = static_cast<size_t>(i);
    }
    if (gfx) {
        gfx.reset();
        reader.read(dev, t.pages[drawn]);
    }
    return t;
}

}  // namespace scx
