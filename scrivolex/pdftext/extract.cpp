// A PDF's words through poppler's C++ interface, which needs only the PDF
// library itself: no GLib, cairo or fonts stack to load, which cost a small
// document more than reading it. The drawing side (render/pdf.cpp) keeps
// poppler-glib.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "../readers/pdfbidi.h"
#include "../readers/pdfwords.h"

namespace scx {
namespace {

void quiet(const std::string&, void*) {}

struct Mapping {
    void* data = MAP_FAILED;
    size_t size = 0;
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

Result<std::unique_ptr<poppler::document>> openPdf(const std::string& file, Mapping& map) {
    // poppler's own warnings about broken objects would go to standard error.
    poppler::set_debug_error_function(quiet, nullptr);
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
    std::unique_ptr<poppler::document> doc;
    if (map.data != MAP_FAILED)
        doc.reset(poppler::document::load_from_raw_data(static_cast<const char*>(map.data), static_cast<int>(map.size)));
    if (!doc) return fail(std::string(kPdfNotOpened));
    if (doc->is_locked()) return fail(file + ": the document is encrypted (password-protected); it cannot be read without the password");
    if (doc->pages() <= 0) return fail(file + ": the PDF file has no pages");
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

std::string utf8(const poppler::ustring& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        appendUtf8(out, c);
    }
    return out;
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
void readPage(poppler::page& p, PdfPage& out) {
    poppler::rectf r = p.page_rect();
    out.width = r.width(), out.height = r.height();
    if (p.orientation() == poppler::page::landscape || p.orientation() == poppler::page::seascape) std::swap(out.width, out.height);
    LineWords line;
    bool open = false;  // the last word of the line goes on
    poppler::rectf prev;
    std::string lastFont;
    Style lastStyle;
    auto styleOf = [&](const std::string& font) {
        if (font != lastFont) {
            lastFont = font;
            lastStyle.bold = fontIs(font, {"bold", "black", "heavy", "semibold", "demi"});
            lastStyle.italic = fontIs(font, {"italic", "oblique"});
        }
        return lastStyle;
    };
    bool spaceAfter = false;
    for (const poppler::text_box& box : p.text_list(poppler::page::text_list_include_font)) {
        poppler::rectf bb = box.bbox();
        const double size = std::max(box.get_font_size(), 0.0);  // -1 when the library has no font for it
        if (!line.words.empty()) {
            // The library sets a space after every word of a line but the last;
            // with none, only a word that touches the one before goes on the line.
            double overlap = std::min(prev.bottom(), bb.bottom()) - std::max(prev.top(), bb.top());
            bool sameLine = spaceAfter || (overlap > 0.5 * std::min(prev.height(), bb.height()) &&
                                           bb.left() >= prev.left() && bb.left() - prev.right() < 0.1 * std::max(size, 1.0));
            if (!sameLine) {
                finishLine(line, out);
                open = false;
            }
        }
        prev = bb;
        spaceAfter = box.has_space_after();
        poppler::ustring text = box.text();
        // A word's font is looked up once unless its ends differ: each name is a string copy.
        size_t chars = 0;
        for (char16_t u : text) chars += u < 0xDC00 || u >= 0xE000;
        if (chars == 0) {  // nothing the encoding could carry; a font lookup would read past the word
            if (box.has_space_after()) open = false;
            continue;
        }
        std::string name = box.get_font_name(0);
        const bool oneFont = chars < 2 || name == box.get_font_name(static_cast<int>(chars) - 1);
        Style style = styleOf(name);
        size_t k = 0;  // the character's index, for its box and font
        for (size_t i = 0; i < text.size(); ++i, ++k) {
            char32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == 0xA0) {
                open = false;
                continue;
            }
            poppler::rectf cb = box.char_bbox(k);
            // The Arabic tatweel stretches a justified line: no letter, but it
            // joins the letters around it, so the word spans it.
            if (c == 0x0640) {
                if (open) line.words.back().x1 = std::max(line.words.back().x1, cb.right());
                continue;
            }
            if (!oneFont) style = styleOf(box.get_font_name(static_cast<int>(k)));
            // Glyphs set apart without a blank between them are two words.
            if (open && cb.left() - line.words.back().x1 > 0.5 * std::max(size, 1.0)) open = false;
            if (!open) {
                PdfWord w;
                w.x0 = cb.left(), w.y0 = cb.top(), w.x1 = cb.right(), w.y1 = cb.bottom();
                w.size = size;
                w.bold = style.bold;
                w.italic = style.italic;
                line.words.push_back(std::move(w));
                line.chars.emplace_back();
                open = true;
            } else {
                PdfWord& w = line.words.back();
                w.x0 = std::min(w.x0, cb.left()), w.y0 = std::min(w.y0, cb.top());
                w.x1 = std::max(w.x1, cb.right()), w.y1 = std::max(w.y1, cb.bottom());
            }
            line.chars.back().push_back({c, cb.left(), cb.right(), size});
        }
        if (box.has_space_after()) open = false;
    }
    finishLine(line, out);
}

}  // namespace

Result<PdfText> extractPdfText(const std::string& file) {
    Mapping map;
    auto doc = openPdf(file, map);
    if (!doc) return std::unexpected(doc.error());
    PdfText t;
    t.title = utf8((*doc)->get_title());
    t.author = utf8((*doc)->get_author());
    int n = (*doc)->pages();
    t.pages.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<poppler::page> page((*doc)->create_page(i));
        if (page) readPage(*page, t.pages[static_cast<size_t>(i)]);
    }
    return t;
}

}  // namespace scx
