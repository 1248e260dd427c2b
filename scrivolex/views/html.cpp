// HTML: one self-contained, well-formed page. All document text is escaped;
// only http, https and mailto link targets are kept.
#include "common.h"
#include "views.h"

namespace scx {
namespace {

// All five special characters are escaped, so the output fits both element text and double-quoted
// attribute values. Every other byte, including UTF-8 sequences, passes through unchanged.
void esc(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

bool safeHref(std::string_view href) {
    std::string h;
    for (char c : href.substr(0, 8)) h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h.starts_with("http://") || h.starts_with("https://") || h.starts_with("mailto:");
}

}  // namespace

// Builds the page body into out. The head is added later by pageHead.
class HtmlWriter {
public:
    // Holds the kind of each open list level for a body fed in batches through HtmlOutput::blocks,
    // so a list can go on across calls.
    std::vector<std::string> bodyLists;  // open lists of a body read in batches
    std::string out;
    // Pages and Markdown sources: code and quotations are written as such (a Word
    // document's monospace runs stay plain text in this view).
    bool sourceMarkup = false;

    // Child types not listed here, such as deletions, write nothing. Block content inside a
    // paragraph is written by block after it.
    void inlines(const Element& e) {
        for (auto& cp : e.children) {
            const Element& c = *cp;
            const std::string& t = c.type;
            if (t == "run") run(c);
            else if (t == "noteref") { out += "<sup>"; esc(out, c.text); out += "</sup>"; }
            else if (t == "math") { out += "<code>"; esc(out, c.text); out += "</code>"; }
            else if (t == "break") out += "<br>";
            else if (t == "image") {
                out += "<span class=\"image\">[image";
                if (!c.get("alt").empty()) { out += ": "; esc(out, c.get("alt")); }
                out += "]</span>";
            } else if (t == "hyperlink") {
                std::string_view href = c.get("href");
                if (safeHref(href)) {
                    out += "<a href=\"";
                    esc(out, href);
                    out += "\">";
                    inlines(c);
                    out += "</a>";
                } else {
                    inlines(c);
                }
            } else if (t == "insertion") { out += "<ins>"; inlines(c); out += "</ins>"; }
            else if (t == "field") inlines(c);
        }
    }

    void run(const Element& r) {
        std::string open, close;
        // Each tag opens after the ones before it, and its close is put in front of theirs. Bold
        // with italic gives "<strong><em>…</em></strong>", properly nested.
        auto wrap = [&](const char* tag) {
            open += std::string("<") + tag + ">";
            close.insert(0, std::string("</") + tag + ">");
        };
        if (isTrue(r.get("bold"))) wrap("strong");
        if (isTrue(r.get("italic"))) wrap("em");
        if (isTrue(r.get("underline"))) wrap("u");
        if (isTrue(r.get("strike"))) wrap("s");
        // Superscript and subscript come from one attribute, so at most one of the two applies.
        if (r.get("vertical") == "superscript") wrap("sup");
        if (r.get("vertical") == "subscript") wrap("sub");
        if (sourceMarkup && isTrue(r.get("code"))) wrap("code");
        out += open;
        // Line breaks inside a run become <br>; every other character is escaped on its own.
        for (char ch : r.text) {
            if (ch == '\n') out += "<br>";
            else esc(out, std::string_view(&ch, 1));
        }
        out += close;
    }

    // Paragraphs with list items grouped into nested lists.
    void blocks(const Element& container) {
        // A fresh stack is used here, and every list it opened is closed before returning.
        std::vector<std::string> listStack;
        blocks(container, listStack);
        closeLists(listStack, 0);
    }

    // "ul" / "ol" per open level; a body read in batches keeps its lists open from one to the next.
    void closeLists(std::vector<std::string>& listStack, size_t depth) {
        // Each open level has an open li, so closing a level writes "</li>" and then the list's
        // end tag.
        while (listStack.size() > depth) {
            out += "</li></" + listStack.back() + ">";
            listStack.pop_back();
        }
    }

    void blocks(const Element& container, std::vector<std::string>& listStack) {
        auto closeTo = [&](size_t depth) { closeLists(listStack, depth); };
        for (auto& cp : container.children) {
            const Element& c = *cp;
            if (c.type == "paragraph" && !c.get("list-id").empty()) {
                // A missing or zero list-level gives depth 1, and "2" gives depth 3.
                size_t level = static_cast<size_t>(toInt(c.get("list-level"), 0)) + 1;
                std::string_view label = c.get("list-label");
                // A label starting with a letter or digit, such as "1." or "a)", makes an ordered
                // list. A bullet's first byte is not alphanumeric, so a bullet makes an unordered
                // one.
                bool ordered = !label.empty() && std::isalnum(static_cast<unsigned char>(label[0]));
                // At the same or a shallower depth, deeper levels are closed and a sibling item
                // starts. The kind of the level already open is kept.
                if (listStack.size() >= level) {
                    closeTo(level);
                    out += "</li><li>";
                } else {
                    // Going deeper opens every missing level, each with its own item. All of them
                    // take this paragraph's kind.
                    while (listStack.size() < level) {
                        listStack.push_back(ordered ? "ol" : "ul");
                        out += "<" + listStack.back() + "><li>";
                    }
                }
                // Only ordered items show their label, because the bullet comes from the ul.
                if (ordered) { out += "<span class=\"number\">"; esc(out, label); out += "</span> "; }
                inlines(c);
                continue;
            }
            // Any block that is not a list item ends every open list first.
            closeTo(0);
            block(c);
        }
    }

    void block(const Element& c) {
        const std::string& t = c.type;
        // Only run text goes into a code block; any other child is dropped.
        if (t == "paragraph" && sourceMarkup && c.get("block") == "code") {
            // Pages and Markdown keep code blocks as such.
            out += "<pre><code>";
            for (auto& r : c.children)
                if (r->type == "run") esc(out, r->text);
            out += "</code></pre>\n";
        } else if (t == "paragraph") {
            int h = toInt(c.get("heading"), 0);
            // Headings 1 to 6 map to h tags. Any other value, such as 7, falls back to h1 for a
            // title and to p otherwise.
            std::string tag = h >= 1 && h <= 6 ? "h" + std::to_string(h) : (isTrue(c.get("title")) ? "h1" : "p");
            bool quote = sourceMarkup && c.get("block") == "quote";
            out += quote ? "<blockquote><" + tag + ">" : "<" + tag + ">";
            inlines(c);
            out += quote ? "</" + tag + "></blockquote>\n" : "</" + tag + ">\n";
            // Inline writing skips block content, so text boxes, charts, SmartArt and tables
            // inside a paragraph follow it as blocks of their own.
            for (auto& sub : c.children)
                if (sub->type == "textbox" || sub->type == "chart" || sub->type == "smartart" || sub->type == "table") block(*sub);
        } else if (t == "table") {
            table(c);
        } else if (t == "textbox" || t == "smartart") {
            out += "<div class=\"" + t + "\">";
            blocks(c);
            out += "</div>\n";
        } else if (t == "chart") {
            out += "<figure class=\"chart\"><figcaption>Chart";
            if (!c.get("title").empty()) { out += ": "; esc(out, c.get("title")); }
            out += "</figcaption>";
            // Only a chart's table children are written, inside its figure.
            for (auto& ch : c.children)
                if (ch->type == "table") table(*ch);
            out += "</figure>\n";
        } else if (t == "image") {
            out += "<p class=\"image\">[image";
            if (!c.get("alt").empty()) { out += ": "; esc(out, c.get("alt")); }
            out += "]</p>\n";
        }
    }

    void table(const Element& t) {
        out += "<table>\n";
        for (auto& r : t.children) {
            if (r->type != "row") continue;
            out += "<tr>";
            for (auto& c : r->children) {
                // A cell marked "continue" lies under the span of an earlier cell and writes
                // nothing.
                if (c->type != "cell" || c->get("merged") == "continue") continue;  // covered by a span
                out += "<td";
                // The span is written as a number read back by toInt, so a non-numeric value
                // becomes 1 and the attribute text is never copied as is.
                if (!c->get("colspan").empty()) out += " colspan=\"" + std::to_string(toInt(c->get("colspan"), 1)) + "\"";
                if (!c->get("rowspan").empty()) out += " rowspan=\"" + std::to_string(toInt(c->get("rowspan"), 1)) + "\"";
                out += ">";
                // A cell with no children writes its own text. A cell with one paragraph writes it
                // inline, without a p; any other cell writes its content as blocks.
                if (c->children.empty()) esc(out, c->text);
                else if (c->children.front()->type == "paragraph" && c->children.size() == 1) inlines(*c->children.front());
                else blocks(*c);
                out += "</td>";
            }
            out += "</tr>\n";
        }
        out += "</table>\n";
    }

    void sheet(const Element& s) {
        out += "<section class=\"sheet\"><h2>";
        esc(out, s.get("name"));
        out += "</h2>\n";
        // Any state other than exactly "visible", an empty one included, shows only the sheet's
        // name.
        if (s.get("state") != "visible") {
            out += "<p>(hidden sheet)</p></section>\n";
            return;
        }
        if (s.cells && !s.cells->cells.empty()) {
            const CellStore& cs = *s.cells;
            // Spans from merges, keyed by the top-left cell; covered cells are skipped.
            std::vector<CellStore::Range> merges = cs.merges;
            // Each call scans every merge, so with m merges a row of n columns costs about n times
            // m.
            auto covered = [&](uint32_t r, uint32_t c) {
                for (auto& m : merges)
                    if (r >= m.r1 && r <= m.r2 && c >= m.c1 && c <= m.c2 && !(r == m.r1 && c == m.c1)) return true;
                return false;
            };
            auto anchor = [&](uint32_t r, uint32_t c) -> const CellStore::Range* {
                for (auto& m : merges)
                    if (r == m.r1 && c == m.c1) return &m;
                return nullptr;
            };
            // Past 2000 merges, neither scan runs and cells are written without spans.
            bool fewMerges = merges.size() <= 2000;  // beyond that spans are dropped to keep this linear
            out += "<table>\n";
            size_t i = 0;
            // Cells must come grouped by row and, within a row, by rising column; each pass takes
            // one row's stretch, from i to end.
            while (i < cs.cells.size()) {
                uint32_t r = cs.cells[i].row;
                size_t end = i;
                while (end < cs.cells.size() && cs.cells[end].row == r) ++end;
                if (cs.rowHidden(r)) { i = end; continue; }
                out += "<tr>";
                // Every row spans minCol to maxCol, so the columns line up, and a missing cell
                // becomes an empty td.
                uint32_t col = cs.minCol;
                size_t k = i;
                for (; col <= cs.maxCol; ++col) {
                    if (cs.colHidden(col)) continue;
                    while (k < end && cs.cells[k].col < col) ++k;
                    if (fewMerges && covered(r, col)) continue;
                    out += "<td";
                    if (fewMerges)
                        if (const auto* m = anchor(r, col)) {
                            // Example: a merge from column 2 to column 4 gives colspan="3".
                            if (m->c2 > m->c1) out += " colspan=\"" + std::to_string(m->c2 - m->c1 + 1) + "\"";
                            if (m->r2 > m->r1) out += " rowspan=\"" + std::to_string(m->r2 - m->r1 + 1) + "\"";
                        }
                    out += ">";
                    if (k < end && cs.cells[k].col == col) esc(out, cs.text(cs.cells[k]));
                    out += "</td>";
                }
                out += "</tr>\n";
                i = end;
            }
            out += "</table>\n";
        }
        for (auto& c : s.children)
            if (c->type == "chart") block(*c);
        out += "</section>\n";
    }

    void slide(const Element& s) {
        out += "<section class=\"slide\"><h2>Slide ";
        esc(out, s.get("index"));
        out += "</h2>\n";
        // Titles come first, then shapes top to bottom and left to right.
        for (const Element* e : readingOrder(s)) {
            std::string_view ph = e->get("placeholder");
            // Slide number and date placeholders are not part of the slide's text.
            if (ph == "sldNum" || ph == "dt") continue;
            if (e->type == "shape") {
                bool title = ph == "title" || ph == "ctrTitle";
                for (auto& p : e->children) {
                    // Paragraphs with no text write no empty p or h3.
                    if (p->type != "paragraph" || p->allText().empty()) continue;
                    out += title ? "<h3>" : "<p>";
                    inlines(*p);
                    out += title ? "</h3>\n" : "</p>\n";
                }
            } else {
                block(*e);
            }
        }
        for (auto& c : s.children)
            if (c->type == "notes" && !c->allText().empty()) {
                out += "<aside class=\"notes\">";
                blocks(*c);
                out += "</aside>\n";
            }
        out += "</section>\n";
    }
};


namespace {

std::string pageHead(const Document& doc) {
    // An empty title becomes "Document".
    std::string title = doc.property("title");
    std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    esc(out, title.empty() ? "Document" : title);
    out += "</title>\n<style>table{border-collapse:collapse}td{border:1px solid #999;padding:2px 6px}"
           "section{margin-bottom:2em}.notes{color:#555}</style>\n</head>\n<body>\n";
    return out;
}

// All after the head but the body's blocks already written.
void pageRest(HtmlWriter& w, const Document& doc) {
    // Code and quotation markup is used only for html, markdown and text documents.
    w.sourceMarkup = doc.format == "html" || doc.format == "markdown" || doc.format == "text";
    for (auto& c : doc.root->children) {
        if (c->type == "body") {
            // A body's blocks go on from lists left open by earlier HtmlOutput::blocks calls, and
            // then every level is closed.
            w.blocks(*c, w.bodyLists);
            w.closeLists(w.bodyLists, 0);
        } else if (c->type == "page") {  // a PDF's page
            w.out += "<section class=\"page\">\n";
            // A page shares the same stack, but its lists are closed before its section ends.
            w.blocks(*c, w.bodyLists);
            w.closeLists(w.bodyLists, 0);
            w.out += "</section>\n";
        } else if (c->type == "sheet") w.sheet(*c);
        else if (c->type == "slide") w.slide(*c);
    }
    bool notes = false;
    for (auto& c : doc.root->children)
        if (c->type == "footnote" || c->type == "endnote") {
            // The notes section opens with the first footnote or endnote and is closed once after
            // all of them.
            if (!notes) w.out += "<section class=\"notes\"><hr>\n";
            notes = true;
            w.out += "<div class=\"note\"><sup>";
            esc(w.out, c->get("label"));
            w.out += "</sup> ";
            // Each note's lists start and end within that note.
            w.blocks(*c);
            w.out += "</div>\n";
        }
    if (notes) w.out += "</section>\n";
    w.out += "</body>\n</html>\n";
}

}  // namespace

HtmlOutput::HtmlOutput() : w_(std::make_unique<HtmlWriter>()) {}
HtmlOutput::~HtmlOutput() = default;

// Lists stay open between calls, so one list can span several batches.
void HtmlOutput::blocks(const Element& body) { w_->blocks(body, w_->bodyLists); }

// The head needs the document's title, known only at the end: it is written
// ahead of the rest, which is never copied.
void HtmlOutput::write(const Document& doc, FILE* out) {
    // The rest is built first, since the head depends on the document's title. The head is then
    // written ahead of the rest, and the two are not joined into one string.
    pageRest(*w_, doc);
    std::string head = pageHead(doc);
    std::fwrite(head.data(), 1, head.size(), out);
    std::fwrite(w_->out.data(), 1, w_->out.size(), out);
}

std::string htmlView(const Document& doc) {
    HtmlWriter w;
    pageRest(w, doc);
    // Here the head and body are joined into one string.
    return pageHead(doc) + w.out;
}

}  // namespace scx
