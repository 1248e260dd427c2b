// The Markdown view of a presentation: each shown slide a section titled by its
// title, its shapes in visual reading order (a group read as one piece), then
// the speaker notes and comments as quotations.
#include <algorithm>
#include <charconv>

#include "common.h"
#include "markdown_chart.h"
#include "markdown_write.h"

namespace scx {
namespace {

int64_t number(const Element& e, std::string_view name) {
    std::string_view v = e.get(name);
    int64_t n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
}

bool isTitle(const Element& e) {
    std::string_view ph = e.get("placeholder");
    return e.type == "shape" && (ph == "title" || ph == "ctrTitle");
}

// The pieces of a slide or group in reading order: titles, then subtitles, then
// top to bottom (tops within about 0.2 inch count as one line) and left to right.
// A group stays together, placed where it stands, its own pieces ordered alike.
void readingPieces(const Element& parent, std::vector<const Element*>& out) {
    struct Placed {
        const Element* e;
        int64_t x, y;
        int rank;
    };
    std::vector<Placed> placed;
    for (auto& c : parent.children) {
        const std::string& t = c->type;
        if (t != "shape" && t != "group" && t != "table" && t != "image" && t != "chart" && t != "smartart") continue;
        std::string_view ph = c->get("placeholder");
        int rank = isTitle(*c) ? 0 : ph == "subTitle" ? 1 : 2;
        placed.push_back({c.get(), number(*c, "x"), number(*c, "y"), rank});
    }
    const int64_t band = 200000;  // EMU
    std::stable_sort(placed.begin(), placed.end(), [&](const Placed& a, const Placed& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.y / band != b.y / band) return a.y / band < b.y / band;
        return a.x < b.x;
    });
    for (const Placed& p : placed) {
        if (p.e->type == "group") readingPieces(*p.e, out);
        else out.push_back(p.e);
    }
}

// A stretch of a paragraph with one formatting.
struct Piece {
    std::string text;  // raw
    bool bold = false, italic = false, strike = false, code = false;
    bool markdown = false;  // already Markdown (an equation's $…$), written as is
    std::string href;
    bool same(const Piece& o) const {
        return bold == o.bold && italic == o.italic && strike == o.strike && !code && !o.code && !markdown &&
               !o.markdown && href == o.href;
    }
};

void pieces(const Element& e, const std::string& href, std::vector<Piece>& out) {
    for (auto& cp : e.children) {
        const Element& c = *cp;
        if (c.type == "hyperlink") {
            pieces(c, std::string(c.get("href")), out);
            continue;
        }
        Piece p;
        p.href = href;
        if (c.type == "run") {
            p.text = c.text;
            p.bold = isTrue(c.get("bold"));
            p.italic = isTrue(c.get("italic"));
            p.strike = isTrue(c.get("strike"));
        } else if (c.type == "math") {
            // LaTeX as in Word documents; an equation LaTeX is not made for stays linear text in code.
            std::string_view tex = c.get("latex");
            p.text = tex.empty() ? c.text : "$" + std::string(tex) + "$";
            p.code = tex.empty();
            p.markdown = !tex.empty();
        } else {
            continue;
        }
        if (p.text.empty()) continue;
        if (!out.empty() && out.back().same(p)) out.back().text += p.text;
        else out.push_back(std::move(p));
    }
}

// Emphasis markers must touch text, so blanks at a piece's ends go outside them.
std::string emphasised(const Piece& p) {
    if (p.code) return mdCode(p.text);
    if (p.markdown) return p.text;
    std::string_view t = p.text;
    size_t lead = t.find_first_not_of(" \t");
    if (lead == std::string_view::npos) return std::string(t);
    size_t tail = t.find_last_not_of(" \t") + 1;
    std::string mark;
    if (p.bold) mark += "**";
    if (p.italic) mark += "*";
    if (p.strike) mark += "~~";
    std::string closing(mark.rbegin(), mark.rend());
    return std::string(t.substr(0, lead)) + mark + mdEscape(t.substr(lead, tail - lead)) + closing +
           std::string(t.substr(tail));
}

// A paragraph's runs as inline Markdown: emphasis, links, equations as LaTeX;
// line breaks stay (mdBlockText makes them hard breaks).
std::string inlineMd(const Element& para) {
    std::vector<Piece> ps;
    pieces(para, "", ps);
    std::string out;
    for (size_t i = 0; i < ps.size();) {
        if (ps[i].href.empty()) {
            out += emphasised(ps[i++]);
            continue;
        }
        std::string label;
        size_t j = i;
        for (; j < ps.size() && ps[j].href == ps[i].href; ++j) label += emphasised(ps[j]);
        out += "[" + label + "](" + mdLinkTarget(ps[i].href) + ")";
        i = j;
    }
    // Breaks and blanks at either end show nothing.
    size_t first = out.find_first_not_of(" \t\n"), last = out.find_last_not_of(" \t\n");
    if (first == std::string::npos) return {};
    return out.substr(first, last + 1 - first);
}

// The paragraphs of a shape: list items where the slide shows bullets (its
// own, or the body placeholder's, which the masters bullet), paragraphs else.
void shapeText(const Element& shape, MarkdownBlocks& out, bool asList) {
    std::vector<size_t> indents;  // each open list level's content indent
    std::vector<int> numbers;     // the next number per level of a numbered list
    bool inList = false;
    for (auto& p : shape.children) {
        if (p->type != "paragraph") continue;
        std::string text = mdBlockText(inlineMd(*p));
        if (text.empty()) continue;
        std::string_view bullet = p->get("bullet");
        if (!asList && bullet.empty()) {
            out.add(p->path(), text);
            inList = false;
            continue;
        }
        size_t level = static_cast<size_t>(std::clamp(toInt(p->get("level"), 0), 0, 8));
        if (!inList) indents.clear(), numbers.clear();
        indents.resize(level + 1, indents.empty() ? 0 : indents.back());
        numbers.resize(level + 1, 1);
        size_t indent = level ? indents[level - 1] : 0;
        std::string marker = bullet == "#" ? std::to_string(numbers[level]++) + ". " : "- ";
        indents[level] = indent + marker.size();
        std::string item = std::string(indent, ' ') + marker + text;
        // Lines after a break belong to the item.
        for (size_t i = item.find('\n'); i != std::string::npos; i = item.find('\n', i + 1))
            item.insert(i + 1, indents[level], ' ');
        out.add(p->path(), std::move(item), inList);
        inList = true;
    }
}

void table(const Element& t, MarkdownBlocks& out) {
    bool spans = false;
    for (auto& r : t.children)
        for (auto& c : r->children)
            if (toInt(c->get("colspan"), 1) > 1 || toInt(c->get("rowspan"), 1) > 1) spans = true;
    if (spans) {
        std::vector<std::vector<MdCell>> rows;
        for (auto& r : t.children) {
            if (r->type != "row") continue;
            auto& row = rows.emplace_back();
            for (auto& c : r->children) {
                if (c->type != "cell") continue;
                MdCell cell;
                cell.markdown = flatText(*c);
                cell.colspan = std::clamp(toInt(c->get("colspan"), 1), 1, 1000);
                cell.rowspan = std::clamp(toInt(c->get("rowspan"), 1), 1, 1000);
                cell.header = rows.size() == 1;
                cell.covered = c->get("merged") == "continue";
                row.push_back(std::move(cell));
            }
        }
        out.add(t.path(), mdHtmlTable(rows));
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (auto& r : t.children) {
        if (r->type != "row") continue;
        auto& row = rows.emplace_back();
        for (auto& c : r->children)
            if (c->type == "cell") row.push_back(mdEscape(flatText(*c)));
    }
    out.add(t.path(), mdTable(rows));
}

void piece(const Element& e, MarkdownBlocks& out) {
    std::string_view ph = e.get("placeholder");
    if (ph == "sldNum" || ph == "dt") return;  // page furniture
    if (e.type == "shape") {
        shapeText(e, out, ph == "body");
    } else if (e.type == "table") {
        table(e, out);
    } else if (e.type == "chart") {
        out.add(e.path(), mdChart(e));
    } else if (e.type == "smartart") {
        bool first = true;
        for (auto& p : e.children) {
            std::string text = mdBlockText(inlineMd(*p));
            if (text.empty()) continue;
            for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) text.insert(i + 1, "  ");
            out.add(p->path(), "- " + text, !first);
            first = false;
        }
    } else if (e.type == "image") {
        std::string alt = mdEscape(e.get("alt"));
        std::replace(alt.begin(), alt.end(), '\n', ' ');
        std::string target(e.get("target"));
        out.add(e.path(), "![" + alt + "](" + mdLinkTarget(target.empty() ? "image" : target) + ")");
    }
}

void notes(const Element& slide, MarkdownBlocks& out) {
    for (auto& n : slide.children) {
        if (n->type != "notes") continue;
        std::string quote;
        for (auto& p : n->children) {
            std::string text = mdBlockText(inlineMd(*p));
            if (text.empty()) continue;
            for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) text.insert(i + 1, "> ");
            quote += quote.empty() ? "> Notes: " + text : "\n>\n> " + text;
        }
        out.add(n->path(), quote);
    }
}

// Comments as the Word view writes them: "> **Comment (AUTHOR):** TEXT".
void comments(const Element& slide, MarkdownBlocks& out) {
    for (auto& c : slide.children) {
        if (c->type != "comment") continue;
        std::string quote = mdCommentQuote("Comment", c->get("author"), c->text);
        if (!quote.empty()) out.add(c->path(), quote);
    }
}

void writeSlide(const Element& slide, MarkdownBlocks& out) {
    std::string head = "## Slide " + std::string(slide.get("index"));
    std::string title(slide.get("title"));
    std::replace(title.begin(), title.end(), '\n', ' ');
    if (title.find_first_not_of(' ') != std::string::npos) head += ": " + mdEscape(title);
    out.add(slide.path(), head);
    // The title is the heading; the shape it came from is not written again.
    const Element* titleShape = nullptr;
    for (auto& c : slide.children)
        if (isTitle(*c)) {
            titleShape = c.get();
            break;
        }
    std::vector<const Element*> order;
    readingPieces(slide, order);
    for (const Element* e : order)
        if (e != titleShape) piece(*e, out);
    notes(slide, out);
    comments(slide, out);
}

}  // namespace

MarkdownBlocks markdownSlides(const Document& doc, const MarkdownOptions&) {
    MarkdownBlocks out;
    std::string hidden;
    for (auto& s : doc.root->children)
        if (s->type == "slide" && isTrue(s->get("hidden"))) hidden += (hidden.empty() ? "" : ", ") + std::string(s->get("index"));
    if (!hidden.empty()) out.add("/", "_Hidden slides left out: " + hidden + "_");
    for (auto& s : doc.root->children)
        if (s->type == "slide" && !isTrue(s->get("hidden"))) writeSlide(*s, out);
    return out;
}

}  // namespace scx
