#include "pdflayout.h"

#include "pdfbidi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace scx {
namespace {

// A piece of a line: words on one baseline with no wide gap between them.
struct Frag {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, size = 0;
    bool bold = false, italic = false;
    std::vector<const PdfWord*> words;
    double midY() const { return (y0 + y1) / 2; }
};

// A line of text in a column, possibly led by a list label.
struct Line {
    double x0, y0, x1, y1, size;
    bool bold, italic;
    std::string label;  // "•", "1.", "a)" when the line starts a list item
    double textX0;      // where the text after the label starts
    std::string text;
};

struct Block {
    enum Kind { kParagraph, kTable } kind = kParagraph;
    std::string text, label;
    double size = 0, labelX = 0;
    bool bold = false, italic = false;
    int lines = 0;
    int listLevel = 0, listId = 0;
    std::vector<std::vector<std::string>> rows;  // a table's cells, columns aligned
};

double gapLimit(double size) { return 1.5 * std::max(size, 4.0); }

std::vector<Frag> fragments(const PdfPage& page) {
    std::vector<Frag> out;
    for (const PdfWord& w : page.words) {
        if (!(w.x1 >= w.x0) || !(w.y1 >= w.y0)) continue;
        if (!out.empty() && !w.lineStart) {
            Frag& f = out.back();
            double overlap = std::min(f.y1, w.y1) - std::max(f.y0, w.y0);
            bool sameLine = overlap > 0.5 * std::min(f.y1 - f.y0, w.y1 - w.y0);
            // Either side: right-to-left text runs leftwards in the library's order.
            double gap = std::max(w.x0 - f.x1, f.x0 - w.x1);
            if (sameLine && gap > -0.5 * f.size && gap <= gapLimit(std::max(f.size, w.size))) {
                f.x0 = std::min(f.x0, w.x0), f.x1 = std::max(f.x1, w.x1);
                f.y0 = std::min(f.y0, w.y0), f.y1 = std::max(f.y1, w.y1);
                f.words.push_back(&w);
                continue;
            }
        }
        Frag f;
        f.x0 = w.x0, f.y0 = w.y0, f.x1 = w.x1, f.y1 = w.y1;
        f.words.push_back(&w);
        out.push_back(std::move(f));
    }
    // A fragment's font is what most of its characters have.
    for (Frag& f : out) {
        std::map<double, size_t> sizes;
        size_t chars = 0, bold = 0, italic = 0;
        for (const PdfWord* w : f.words) {
            sizes[std::round(w->size * 2) / 2] += w->text.size();
            chars += w->text.size();
            if (w->bold) bold += w->text.size();
            if (w->italic) italic += w->text.size();
        }
        f.size = std::ranges::max_element(sizes, {}, &std::pair<const double, size_t>::second)->first;
        f.bold = bold * 5 >= chars * 4;
        f.italic = italic * 5 >= chars * 4;
    }
    return out;
}

std::string fragText(const Frag& f) {
    std::string s;
    for (const PdfWord* w : f.words) {
        if (!s.empty()) s += ' ';
        s += w->text;
    }
    return s;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Page numbers at the top or bottom edge are furniture, like a slide's number.
bool isPageNumber(const Frag& f, const PdfPage& page) {
    bool atEdge = f.y1 < page.height * 0.08 || f.y0 > page.height * 0.92;
    if (!atEdge) return false;
    std::string t = fragText(f);
    if (allDigits(t)) return true;
    if (t.starts_with("Page ")) return allDigits(t.substr(5, t.find(' ', 5) - 5));
    if (t.size() > 4 && t.starts_with("- ") && t.ends_with(" -")) return allDigits(t.substr(2, t.size() - 4));
    return false;
}

// ---- columns --------------------------------------------------------------

struct Gutter {
    double x0, x1;
};

// The widest gap in x between two columns of text, if the fragments have one:
// crossed only by a few full-width lines, with text-like lines on both sides
// that stand side by side rather than one above the other.
std::optional<Gutter> findGutter(const std::vector<const Frag*>& fs) {
    if (fs.size() < 6) return std::nullopt;
    double lo = fs[0]->x0, hi = fs[0]->x1;
    for (auto* f : fs) lo = std::min(lo, f->x0), hi = std::max(hi, f->x1);
    if (hi - lo < 50 || hi - lo > 20000) return std::nullopt;
    size_t bins = static_cast<size_t>(hi - lo) + 1;
    std::vector<int> cover(bins, 0);
    for (auto* f : fs) {
        size_t a = static_cast<size_t>(f->x0 - lo), b = std::min(bins - 1, static_cast<size_t>(f->x1 - lo));
        for (size_t i = a; i <= b; ++i) ++cover[i];
    }
    int allowed = std::max<int>(2, static_cast<int>(fs.size() / 8));
    std::optional<Gutter> best;
    size_t from = static_cast<size_t>((hi - lo) * 0.15), to = static_cast<size_t>((hi - lo) * 0.85);
    for (size_t i = from; i < to;) {
        if (cover[i] > allowed) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < to && cover[j] <= allowed) ++j;
        double g0 = lo + static_cast<double>(i), g1 = lo + static_cast<double>(j);
        if (g1 - g0 >= 6 && (!best || g1 - g0 > best->x1 - best->x0)) best = Gutter{g0, g1};
        i = j;
    }
    if (!best) return std::nullopt;
    // Both sides: enough lines, most of them filling their column, and beside each other.
    struct Side {
        size_t n = 0, wide = 0;
        double lo = 1e9, hi = -1e9, top = 1e9, bottom = -1e9;
    } left, right;
    for (auto* f : fs) {
        Side* s = f->x1 <= best->x0 + 1 ? &left : f->x0 >= best->x1 - 1 ? &right : nullptr;
        if (!s) continue;
        ++s->n;
        s->lo = std::min(s->lo, f->x0), s->hi = std::max(s->hi, f->x1);
        s->top = std::min(s->top, f->y0), s->bottom = std::max(s->bottom, f->y1);
    }
    for (auto* f : fs) {
        Side* s = f->x1 <= best->x0 + 1 ? &left : f->x0 >= best->x1 - 1 ? &right : nullptr;
        if (s && f->x1 - f->x0 >= 0.55 * (s->hi - s->lo)) ++s->wide;
    }
    for (Side* s : {&left, &right})
        if (s->n < 3 || s->wide * 2 < s->n) return std::nullopt;
    double shared = std::min(left.bottom, right.bottom) - std::max(left.top, right.top);
    if (shared < 0.3 * std::min(left.bottom - left.top, right.bottom - right.top)) return std::nullopt;
    return best;
}

// Splits fragments into flows (single columns) in reading order.
void order(std::vector<const Frag*> fs, std::vector<std::vector<const Frag*>>& flows, int depth = 0) {
    auto byY = [](const Frag* a, const Frag* b) { return a->midY() < b->midY() || (a->midY() == b->midY() && a->x0 < b->x0); };
    std::ranges::sort(fs, byY);
    auto g = depth < 4 ? findGutter(fs) : std::nullopt;
    if (!g) {
        if (!fs.empty()) flows.push_back(std::move(fs));
        return;
    }
    std::vector<const Frag*> left, right;
    auto flush = [&] {
        if (!left.empty()) order(std::move(left), flows, depth + 1);
        if (!right.empty()) order(std::move(right), flows, depth + 1);
        left.clear(), right.clear();
    };
    for (const Frag* f : fs) {
        if (f->x1 <= g->x0 + 1) {
            left.push_back(f);
        } else if (f->x0 >= g->x1 - 1) {
            right.push_back(f);
        } else {  // a full-width line ends the band above it
            flush();
            flows.push_back({f});
        }
    }
    flush();
}

// ---- lines, lists and tables ---------------------------------------------

bool isBullet(std::string_view w) {
    static constexpr std::string_view kBullets[] = {"•", "◦", "▪", "▫", "‣", "⁃", "–", "—", "-", "*", "·", "●", "○",
                                                    "■", "□", "◆", "❖", "➢", "➤", "✓", "✔", "\uF0B7", "\uF0A7", "\uF076", "\uF0D8", "\uF0FC"};
    return std::ranges::find(kBullets, w) != std::end(kBullets);
}

// "1.", "12)", "(3)", "a.", "b)", "iv.", "1.2."; not a heading's number alone.
bool isNumberLabel(std::string_view w) {
    if (w.size() < 2 || w.size() > 8) return false;
    if (w.front() == '(' && w.back() == ')') w = w.substr(1, w.size() - 2);
    else if (w.back() == '.' || w.back() == ')') w.remove_suffix(1);
    else return false;
    if (w.empty()) return false;
    bool digits = std::ranges::all_of(w, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) && w.front() != '.';
    if (digits) return true;
    if (w.size() == 1 && std::isalpha(static_cast<unsigned char>(w[0]))) return true;
    return std::ranges::all_of(w, [](char c) { return std::string_view("ivxlc").find(c) != std::string_view::npos; });
}

bool isLabel(std::string_view w) { return isBullet(w) || isNumberLabel(w); }

// A number label whose tab the PDF drew as a wide full stop comes glued to its
// text: "10.Jump".
size_t gluedLabel(std::string_view w) {
    size_t i = 0;
    while (i < w.size() && i < 3 && w[i] >= '0' && w[i] <= '9') ++i;
    if (i == 0 || i + 1 >= w.size() || (w[i] != '.' && w[i] != ')')) return 0;
    return std::isalpha(static_cast<unsigned char>(w[i + 1])) ? i + 1 : 0;
}

Line makeLine(const Frag& f) {
    Line l{f.x0, f.y0, f.x1, f.y1, f.size, f.bold, f.italic, {}, f.x0, fragText(f)};
    if (size_t n = gluedLabel(f.words[0]->text)) {
        l.label = f.words[0]->text.substr(0, n);
        l.text.erase(0, n);
        l.textX0 = f.x0 + 2 * f.size;
    } else if (f.words.size() > 1 && isLabel(f.words[0]->text)) {
        l.label = f.words[0]->text;
        l.textX0 = f.words[1]->x0;
        l.text = l.text.substr(l.label.size() + 1);
        // Symbol-font bullets come out in the private use area.
        if (l.label.size() == 3 && l.label[0] == '\xEF' && (l.label[1] & 0xFC) == 0x80) l.label = "•";
        l.bold = std::ranges::all_of(f.words.begin() + 1, f.words.end(), &PdfWord::bold);
    }
    return l;
}

// A row: the fragments of a flow that share a baseline, left to right.
std::vector<std::vector<const Frag*>> rowsOf(const std::vector<const Frag*>& flow) {
    std::vector<std::vector<const Frag*>> rows;
    for (const Frag* f : flow) {
        if (!rows.empty()) {
            const Frag* r = rows.back().front();
            double overlap = std::min(r->y1, f->y1) - std::max(r->y0, f->y0);
            if (overlap > 0.5 * std::min(r->y1 - r->y0, f->y1 - f->y0)) {
                rows.back().push_back(f);
                continue;
            }
        }
        rows.push_back({f});
    }
    for (auto& r : rows) std::ranges::sort(r, {}, &Frag::x0);
    return rows;
}

bool rightToLeft(const std::vector<const Frag*>& pieces) {
    std::string text;
    for (const Frag* f : pieces) text += fragText(*f);
    return isRightToLeftText(text);
}

// A label set apart from its text by a tab stop is a fragment of its own: join them.
Frag joined(const Frag& a, const Frag& b) {
    Frag f = a;
    f.x1 = std::max(a.x1, b.x1), f.y0 = std::min(a.y0, b.y0), f.y1 = std::max(a.y1, b.y1);
    f.words.insert(f.words.end(), b.words.begin(), b.words.end());
    f.size = b.size, f.bold = b.bold, f.italic = b.italic;
    return f;
}

// Joins a paragraph's next line. A hyphen the line break made goes (a Latin
// letter before it, a small letter after); any other hyphen at a line end
// stays and joins its two halves: compounds, number ranges, other scripts.
void appendLine(std::string& text, const std::string& next) {
    if (text.empty()) {
        text = next;
        return;
    }
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto latin = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.ends_with("\u00AD")) {  // a soft hyphen always goes
        text.resize(text.size() - 2);
        text += next;
        return;
    }
    for (std::string_view h : {std::string_view("-"), std::string_view("\u2010")}) {
        if (text.size() <= h.size() || !text.ends_with(h) || next.empty()) continue;
        char before = text[text.size() - h.size() - 1];
        if (before == ' ') break;  // a dash between words
        if (latin(before) && lower(next[0])) text.resize(text.size() - h.size());
        text += next;
        return;
    }
    text += ' ';
    text += next;
}

bool endsSentence(std::string_view t) {
    static constexpr std::string_view kEnds[] = {".", "!", "?", ":", ";", "\"", "\u201D", ")"};
    return std::ranges::any_of(kEnds, [&](std::string_view e) { return t.ends_with(e); });
}

class Builder {
public:
    int nextListId = 0;

    void flow(const std::vector<const Frag*>& flowFrags, std::vector<Block>& out) {
        auto rows = rowsOf(flowFrags);
        // Rows of one fragment are lines; two or more rows of several make a table.
        std::vector<Frag> merged;  // list items whose label sits apart
        merged.reserve(rows.size());
        for (auto& r : rows) {
            if (r.size() == 2 && r[0]->words.size() == 1 && isLabel(r[0]->words[0]->text)) {
                merged.push_back(joined(*r[0], *r[1]));
                r = {&merged.back()};
            }
        }
        std::vector<Line> lines;
        double left = 1e9, right = -1e9;
        for (auto& r : rows)
            for (auto* f : r) left = std::min(left, f->x0), right = std::max(right, f->x1);
        for (size_t i = 0; i < rows.size();) {
            size_t j = i;
            size_t widest = 0;
            while (j < rows.size() && (rows[j].size() >= 2 || (j > i && continues(rows[j - 1], rows[j], widest)))) {
                widest = std::max(widest, rows[j].size());
                ++j;
            }
            while (j > i && rows[j - 1].size() < 2) --j;  // a table ends with a row of its own
            if (j - i >= 2) {
                paragraphs(lines, left, right, out);
                lines.clear();
                out.push_back(table({rows.begin() + static_cast<long>(i), rows.begin() + static_cast<long>(j)}));
                i = j;
                continue;
            }
            if (j == i) {
                lines.push_back(makeLine(*rows[i][0]));
            } else {  // one row of several pieces reads as one line, from its reading side
                std::vector<const Frag*> pieces = rows[i];
                if (rightToLeft(pieces)) std::ranges::reverse(pieces);
                Frag f = *pieces[0];
                for (size_t k = 1; k < pieces.size(); ++k) f = joined(f, *pieces[k]);
                f.size = pieces[0]->size, f.bold = pieces[0]->bold;
                lines.push_back(makeLine(f));
            }
            ++i;
        }
        paragraphs(lines, left, right, out);
    }

private:
    // A row right under another, with fewer pieces than the table has columns, is
    // the wrapped text of that row's cells: rows have padding, a cell's lines none.
    static bool continues(const std::vector<const Frag*>& above, const std::vector<const Frag*>& row, size_t columns) {
        double bottom = 0;
        for (auto* f : above) bottom = std::max(bottom, f->y1);
        return row.size() < columns && row[0]->y0 - bottom < 0.2 * row[0]->size;
    }

    Block table(const std::vector<std::vector<const Frag*>>& rows) {
        // Column starts: the cells' left edges, clustered.
        std::vector<double> xs;
        double size = 0;
        for (auto& r : rows)
            for (auto* f : r) xs.push_back(f->x0), size = std::max(size, f->size);
        std::ranges::sort(xs);
        std::vector<double> starts;
        for (double x : xs)
            if (starts.empty() || x - starts.back() > std::max(size, 4.0)) starts.push_back(x);
        Block b;
        b.kind = Block::kTable;
        size_t widest = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
            const auto& r = rows[k];
            bool more = k > 0 && continues(rows[k - 1], r, widest);
            widest = std::max(widest, r.size());
            if (!more) b.rows.emplace_back(starts.size());
            std::vector<std::string>& cells = b.rows.back();
            for (auto* f : r) {
                size_t col = 0;
                while (col + 1 < starts.size() && starts[col + 1] <= f->x0 + std::max(size, 4.0) / 2) ++col;
                if (!cells[col].empty()) appendLine(cells[col], fragText(*f));
                else cells[col] = fragText(*f);
            }
        }
        // A right-to-left table's first column is its rightmost.
        std::vector<const Frag*> all;
        for (auto& r : rows) all.insert(all.end(), r.begin(), r.end());
        if (rightToLeft(all))
            for (auto& r : b.rows) std::ranges::reverse(r);
        return b;
    }

    void paragraphs(const std::vector<Line>& lines, double left, double right, std::vector<Block>& out) {
        if (lines.empty()) return;
        // The usual gap between lines of a paragraph: the median between lines of one size.
        std::vector<double> gaps;
        for (size_t i = 1; i < lines.size(); ++i)
            if (std::abs(lines[i].size - lines[i - 1].size) < 0.6 && lines[i].y0 > lines[i - 1].y1 - 1)
                gaps.push_back(lines[i].y0 - lines[i - 1].y1);
        double usual = -1;
        if (!gaps.empty()) {
            std::ranges::nth_element(gaps, gaps.begin() + static_cast<long>(gaps.size() / 2));
            usual = gaps[gaps.size() / 2];
        }
        std::vector<double> listIndents;  // label positions of the open list, outermost first
        const Line* prev = nullptr;
        for (const Line& l : lines) {
            bool start = !prev || !out.size() || out.back().kind != Block::kParagraph;
            if (!start) {
                const Block& b = out.back();
                double gap = l.y0 - prev->y1;
                double limit = usual >= 0 ? std::max(usual, 0.0) + 0.35 * l.size : 0.5 * l.size;
                bool hanging = !b.label.empty() && std::abs(l.x0 - prev->textX0) < 1.5 * l.size && l.x0 > b.labelX + 0.5 * l.size;
                start = !l.label.empty() || std::abs(l.size - b.size) > 0.6 || l.bold != b.bold || gap > limit ||
                        gap < -0.5 * l.size ||
                        (!b.label.empty() && !hanging) ||
                        (b.label.empty() && l.x0 > left + l.size && prev->x0 <= left + 0.3 * l.size) ||
                        (prev->x1 < right - std::max(0.2 * (right - left), 4 * l.size) && endsSentence(prev->text));
            }
            if (start) {
                Block b;
                b.size = l.size, b.bold = l.bold, b.italic = l.italic;
                b.label = l.label, b.labelX = l.x0;
                if (!l.label.empty()) {
                    bool continues = !out.empty() && out.back().kind == Block::kParagraph && !out.back().label.empty() &&
                                     !listIndents.empty();
                    if (!continues) listIndents.clear(), ++nextListId;
                    while (!listIndents.empty() && l.x0 < listIndents.back() - 0.5 * l.size) listIndents.pop_back();
                    if (listIndents.empty() || l.x0 > listIndents.back() + 0.5 * l.size) listIndents.push_back(l.x0);
                    b.listLevel = static_cast<int>(listIndents.size()) - 1;
                    b.listId = nextListId;
                } else {
                    listIndents.clear();
                }
                out.push_back(std::move(b));
            }
            Block& b = out.back();
            appendLine(b.text, l.text);
            b.italic = b.italic && l.italic;
            ++b.lines;
            prev = &l;
        }
    }
};

// Heading levels: one per size above the body's, largest first, then bold body text.
struct Headings {
    double body = 0;
    std::vector<double> sizes;  // descending

    bool bySize(const Block& b) const { return b.size >= body * 1.15 && b.size - body >= 1; }
    bool candidate(const Block& b) const {
        if (b.kind != Block::kParagraph || !b.label.empty() || b.lines > 3 || b.text.size() > 200) return false;
        if (!std::ranges::any_of(b.text, [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) return false;
        if (bySize(b)) return true;
        return b.bold && b.size >= body - 0.6 && b.lines <= 2 && !b.text.ends_with(".") && !b.text.ends_with(":");
    }
    int level(const Block& b) const {
        if (!bySize(b)) return std::min<int>(6, static_cast<int>(sizes.size()) + 1);
        int i = 0;
        while (i < static_cast<int>(sizes.size()) && sizes[static_cast<size_t>(i)] > b.size + 0.25) ++i;
        return std::min(6, i + 1);
    }
};

}  // namespace

void layoutPdf(const PdfText& text, Document& doc) {
    Builder builder;
    std::vector<std::vector<Block>> pages;
    std::map<double, size_t> chars;  // characters per font size, for the body's
    for (const PdfPage& page : text.pages) {
        std::vector<Frag> frags = fragments(page);
        std::vector<const Frag*> kept;
        for (const Frag& f : frags) {
            if (isPageNumber(f, page)) continue;
            kept.push_back(&f);
            for (const PdfWord* w : f.words) chars[f.size] += w->text.size();
        }
        std::vector<std::vector<const Frag*>> flows;
        order(std::move(kept), flows);
        std::vector<Block> blocks;
        for (auto& fl : flows) builder.flow(fl, blocks);
        pages.push_back(std::move(blocks));
    }
    Headings h;
    if (!chars.empty()) h.body = std::ranges::max_element(chars, {}, &std::pair<const double, size_t>::second)->first;
    for (auto& blocks : pages)
        for (auto& b : blocks)
            if (h.candidate(b) && h.bySize(b) &&
                std::ranges::none_of(h.sizes, [&](double s) { return std::abs(s - b.size) <= 0.25; }))
                h.sizes.push_back(b.size);
    std::ranges::sort(h.sizes, std::greater<>());

    for (size_t p = 0; p < pages.size(); ++p) {
        Element& page = doc.root->add("page");
        page.set("index", std::to_string(p + 1));
        page.set("width", std::to_string(static_cast<int>(std::lround(text.pages[p].width))));
        page.set("height", std::to_string(static_cast<int>(std::lround(text.pages[p].height))));
        for (const Block& b : pages[p]) {
            if (b.kind == Block::kTable) {
                Element& t = page.add("table");
                t.set("rows", std::to_string(b.rows.size()));
                t.set("columns", std::to_string(b.rows.empty() ? 0 : b.rows[0].size()));
                for (auto& r : b.rows) {
                    Element& row = t.add("row");
                    for (size_t c = 0; c < r.size(); ++c) {
                        Element& cell = row.add("cell");
                        cell.set("column", std::to_string(c + 1));
                        if (!r[c].empty()) cell.add("paragraph").add("run").text = r[c];
                    }
                }
                continue;
            }
            Element& para = page.add("paragraph");
            if (h.candidate(b)) {
                para.set("heading", std::to_string(h.level(b)));
            } else if (!b.label.empty()) {
                para.set("list-id", std::to_string(b.listId));
                para.set("list-level", std::to_string(b.listLevel));
                para.set("list-label", b.label);
                if (isBullet(b.label)) para.set("list-format", "bullet");
            }
            Element& run = para.add("run");
            // A heading's weight is the heading's, not emphasis.
            if (b.bold && !h.candidate(b)) run.set("bold", "true");
            if (b.italic && !h.candidate(b)) run.set("italic", "true");
            run.text = b.text;
        }
    }
    if (!text.title.empty()) doc.properties.push_back({"title", text.title});
    if (!text.author.empty()) doc.properties.push_back({"creator", text.author});
    doc.properties.push_back({"pages", std::to_string(text.pages.size())});
}

}  // namespace scx
