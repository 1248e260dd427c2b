// The text view: the document's text in reading order, for people and for
// language models. Paragraphs are lines; tables are rows of tab-separated cells.
#include <algorithm>
#include <cstdio>

#include "../json.h"
#include "common.h"
#include "views.h"

namespace scx {

// Builds the text in `out`. With a sink, it writes it out in large chunks as it grows. `flushed`
// records that text has already left, so blank() and the trimming in writeAll() know that `out` is
// not the start of the output.
class TextWriter {
public:
    std::string out;
    FILE* sink = nullptr;  // when set, text is written out as it grows
    bool links = false;    // hyperlink targets after their text
    bool flushed = false;

    // Writes all but the last two characters, which blank() still needs to see.
    void flush() {
        // Nothing is written until 64 KiB have gathered. The two characters kept are what blank()
        // checks for "\n\n".
        if (!sink || out.size() < (64u << 10)) return;
        std::fwrite(out.data(), 1, out.size() - 2, sink);
        out.erase(0, out.size() - 2);
        flushed = true;
    }

    void line(std::string_view s) {
        out.append(s);
        out += '\n';
        flush();
    }

    void blank() {
        // Adds at most one newline, so that the output ends in a blank line: "a\n" becomes
        // "a\n\n", while "a\n\n" stays as it is. Nothing is added at the very start of the output.
        if ((flushed || !out.empty()) && !out.ends_with("\n\n")) out += '\n';
    }

    void blocks(const Element& container, int indent = 0) {
        for (auto& c : container.children) block(*c, indent);
    }

    // Element types not listed here produce no text. Textbox and SmartArt contents are written as
    // blocks at the same indent.
    void block(const Element& e, int indent) {
        const std::string& t = e.type;
        if (t == "paragraph") {
            paragraph(e, indent);
        } else if (t == "table") {
            table(e);
        } else if (t == "textbox" || t == "smartart") {
            blocks(e, indent);
        } else if (t == "chart") {
            chart(e);
        } else if (t == "image") {
            std::string_view alt = e.get("alt");
            if (!alt.empty()) line("[image: " + std::string(alt) + "]");
        } else if (t == "math") {
            line(e.text);
        }
    }

    void paragraph(const Element& p, int indent) {
        // inlineText gathers nested block elements into `inner`; they are written after the
        // paragraph's own line.
        std::vector<const Element*> inner;
        std::string text = inlineText(p, &inner, links);
        std::string_view label = p.get("list-label");
        int level = toInt(p.get("list-level"), 0);
        bool listItem = !p.get("list-id").empty();
        if (!text.empty() || !label.empty()) {
            // Two spaces per indent step, plus two per list level for list items. A level-2 item
            // labelled "a." gives "    a. text".
            std::string s(static_cast<size_t>(indent + (listItem ? level : 0)) * 2, ' ');
            if (!label.empty()) {
                s += label;
                s += ' ';
            }
            s += text;
            // Trailing blanks and line breaks inside a paragraph stay as they are,
            // apart from the very end.
            while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
            if (!s.empty()) line(s);
        } else if (inner.empty()) {
            blank();
        }
        for (const Element* b : inner) block(*b, indent);
    }

    // A row is built at the end of the output, as a sheet's is, and dropped again
    // if it shows nothing: a table of many small cells is mostly this loop.
    void table(const Element& t) {
        // Cells are separated by tabs, and tabs or line breaks inside a cell become spaces, so a
        // row stays one line. A colspan of n adds n-1 extra tabs; "continue" cells add an empty
        // field. A cell "A" spanning two columns followed by "B" gives "A\t\tB". flush() runs only
        // after a whole row, so rowStart stays valid for the resize.
        for (auto& rp : t.children) {
            if (rp->type != "row") continue;
            const size_t rowStart = out.size();
            bool first = true;
            bool any = false;
            for (auto& cp : rp->children) {
                if (cp->type != "cell") continue;
                if (!first) out += '\t';
                first = false;
                // Merged cells appear once; the fields they cover stay empty so columns line up.
                int span = toInt(cp->get("colspan"), 1);
                if (cp->get("merged") != "continue") {
                    const size_t start = out.size();
                    if (cp->children.empty()) out += cp->text;
                    else appendFlatText(*cp, out, links);
                    for (size_t k = start; k < out.size(); ++k)
                        if (out[k] == '\t' || out[k] == '\n' || out[k] == '\r') out[k] = ' ';
                    if (out.size() > start) any = true;
                }
                if (span > 1 && span < 1000) out.append(static_cast<size_t>(span - 1), '\t');
            }
            if (!any) {
                out.resize(rowStart);
                continue;
            }
            while (out.size() > rowStart && out.back() == '\t') out.pop_back();
            out += '\n';
            flush();
        }
    }

    // A title line, then any data tables of the chart in the table layout.
    void chart(const Element& c) {
        std::string head = "[chart";
        if (!c.get("title").empty()) head += ": " + std::string(c.get("title"));
        line(head + "]");
        for (auto& ch : c.children)
            if (ch->type == "table") table(*ch);
    }

    void sheet(const Element& s) {
        std::string name(s.get("name"));
        std::string_view state = s.get("state");
        blank();
        // A sheet that is not visible is named but not written; an empty state counts as visible.
        if (!state.empty() && state != "visible") {
            line("=== Sheet: " + name + " (" + std::string(state) + ", not shown) ===");
            return;
        }
        if (s.get("kind") == "chartsheet") {
            line("=== Chart sheet: " + name + " ===");
            for (auto& c : s.children)
                if (c->type == "chart") chart(*c);
            return;
        }
        line("=== Sheet: " + name + " ===");
        // Prefers the sheet's text table over its cell store. rows[r].first is the index of row
        // r's first cell, and the next row's index (or the end) closes it.
        if (s.sheetText) {
            const SheetText& st = *s.sheetText;
            for (size_t r = 0; r < st.rows.size(); ++r) {
                size_t end = r + 1 < st.rows.size() ? st.rows[r + 1].first : st.cells.size();
                cellRow(st, st.rows[r].row, st.cells.begin() + st.rows[r].first, st.cells.begin() + end);
            }
        } else if (s.cells) {
            const CellStore& cs = *s.cells;
            for (auto it = cs.cells.begin(); it != cs.cells.end();) {
                auto end = it;
                while (end != cs.cells.end() && end->row == it->row) ++end;
                cellRow(cs, it->row, it, end);
                it = end;
            }
        }
    }

    // One row of tab-separated fields from the sheet's first used column; a hidden
    // row or column takes no line or field. Sheet: a CellStore or a SheetText.
    template <class Sheet, class It>
    void cellRow(const Sheet& cs, uint32_t r, It begin, It end) {
        // A hidden row gives no line. A minCol of 0 is read as column 1.
        if (cs.rowHidden(r)) return;
        const uint32_t firstCol = cs.minCol ? cs.minCol : 1;
        // The row is built at the end of the output and dropped again if it shows nothing.
        const size_t rowStart = out.size();
        uint32_t openCol = firstCol;  // the column whose field the row ends in
        size_t lastContent = 0;
        for (It it = begin; it != end; ++it) {
            const auto& c = *it;
            const uint32_t col = c.col;
            if (c.textLen == 0 || col < firstCol || cs.colHidden(col)) continue;
            // Hidden columns take no field, so the visible ones stay aligned.
            for (uint32_t k = openCol + 1; k <= col; ++k)
                if (!cs.colHidden(k)) out += '\t';
            openCol = col;
            size_t start = out.size();
            out.append(cs.text(c));
            for (size_t k = start; k < out.size(); ++k)
                if (out[k] == '\t' || out[k] == '\n' || out[k] == '\r') out[k] = ' ';
            lastContent = out.size();
        }
        // No written cell means the row is dropped entirely.
        if (lastContent) {
            out.resize(lastContent);
            out += '\n';
            flush();
        } else {
            out.resize(rowStart);
        }
    }

    // Elements are visited in reading order. Shape paragraphs are indented two spaces per level
    // and keep their bullet; other elements go through block(). Notes and then comments follow the
    // slide's content.
    void slide(const Element& s) {
        blank();
        std::string head = "=== Slide " + std::string(s.get("index"));
        if (isTrue(s.get("hidden"))) head += " (hidden)";
        line(head + " ===");
        for (const Element* e : readingOrder(s)) {
            std::string_view ph = e->get("placeholder");
            if (ph == "sldNum" || ph == "dt") continue;  // slide numbers and dates are page furniture
            if (e->type == "shape") {
                for (auto& p : e->children)
                    if (p->type == "paragraph") {
                        std::string text = inlineText(*p, nullptr, links);
                        while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
                        // Blank paragraphs in a shape leave no line at all, unlike paragraph(),
                        // which writes a blank line.
                        if (text.find_first_not_of(" \t\n") == std::string::npos) continue;
                        int level = toInt(p->get("level"), 0);
                        std::string s2(static_cast<size_t>(level) * 2, ' ');
                        std::string_view bullet = p->get("bullet");
                        if (!bullet.empty()) s2 += std::string(bullet) + " ";
                        line(s2 + text);
                    }
            } else {
                block(*e, 0);
            }
        }
        for (auto& c : s.children)
            if (c->type == "notes") {
                // Non-empty note paragraphs are joined by newlines under one "Notes:" line.
                std::string notes;
                for (auto& p : c->children) {
                    std::string text = inlineText(*p, nullptr, links);
                    if (text.empty()) continue;
                    notes += (notes.empty() ? "" : "\n") + text;
                }
                if (!notes.empty()) {
                    line("Notes:");
                    line(notes);
                }
            }
        bool head2 = false;
        for (auto& c : s.children)
            if (c->type == "comment" && !c->text.empty()) {
                if (!head2) line("Comments:");
                head2 = true;
                std::string who(c->get("author"));
                line("- " + (who.empty() ? "" : who + ": ") + c->text);
            }
    }

    // A PDF's page: its blocks under a line that says where the page begins.
    void page(const Element& p) {
        blank();
        line("=== Page " + std::string(p.get("index")) + " ===");
        blocks(p);
    }

    // Used for footnotes, endnotes and comments. Leading spaces are removed, and items with no
    // text are skipped. The title is written once, before the first item shown.
    void notes(const Document& doc, const char* type, const char* title) {
        bool any = false;
        for (auto& c : doc.root->children) {
            if (c->type != type) continue;
            std::string text = flatText(*c, links);
            size_t lead = text.find_first_not_of(' ');
            if (lead == std::string::npos) continue;
            text.erase(0, lead);
            if (!any) {
                blank();
                line(title);
            }
            any = true;
            if (std::string_view(type) == "comment") {
                std::string who(c->get("author"));
                std::string anchor(c->get("anchor"));
                // Cuts the anchor at 120 bytes. It steps back while the byte at the cut is a UTF-8
                // continuation byte, so that no character is split, and then appends an ellipsis.
                if (anchor.size() > 120) {
                    size_t n = 120;
                    while (n > 0 && (static_cast<unsigned char>(anchor[n]) & 0xC0) == 0x80) --n;
                    anchor = anchor.substr(0, n) + "…";
                }
                std::string head = "[" + std::string(c->get("id")) + "]";
                if (!who.empty()) head += " " + who;
                if (!anchor.empty()) head += " on \u201C" + anchor + "\u201D";
                line(head + ": " + text);
            } else {
                line("[" + std::string(c->get("label")) + "] " + text);
            }
        }
    }

    void headersFooters(const Document& doc) {
        bool any = false;
        for (auto& c : doc.root->children) {
            if (c->type != "header" && c->type != "footer") continue;
            std::string text = flatText(*c, links);
            if (text.empty()) continue;
            if (!any) {
                blank();
                line("Headers and footers:");
            }
            any = true;
            std::string kind(c->get("kind"));
            std::string name = c->type == "header" ? "Header" : "Footer";
            // Kinds other than "default" are named, e.g. "Header (first page)".
            if (kind != "default") name += " (" + kind + " page)";
            line(name + ": " + text);
        }
    }
};

namespace {
void writeAll(TextWriter& w, const Document& doc) {
    // Root children are written in document order, and the footnotes, endnotes, comments, headers
    // and footers of a Word document go after them.
    for (auto& c : doc.root->children) {
        if (c->type == "body") w.blocks(*c);
        else if (c->type == "sheet") w.sheet(*c);
        else if (c->type == "slide") w.slide(*c);
        else if (c->type == "page") w.page(*c);
    }
    if (doc.format == "docx") {
        w.notes(doc, "footnote", "Footnotes:");
        w.notes(doc, "endnote", "Endnotes:");
        w.notes(doc, "comment", "Comments:");
        w.headersFooters(doc);
    }
    // No blank lines at either end.
    std::string& s = w.out;
    // Leading newlines are stripped only while nothing has been written out, since text already
    // written cannot change. Trailing blank lines are cut to one final newline.
    if (!w.flushed) {
        size_t start = s.find_first_not_of('\n');
        s.erase(0, start == std::string::npos ? s.size() : start);
    }
    while (s.size() > 1 && s.ends_with("\n\n")) s.pop_back();
}
}  // namespace

std::string textView(const Document& doc) {
    TextWriter w;
    writeAll(w, doc);
    return std::move(w.out);
}

void writeTextView(const Document& doc, FILE* out) {
    TextWriter w;
    w.sink = out;
    writeAll(w, doc);
    // Writes what flush() held back.
    std::fwrite(w.out.data(), 1, w.out.size(), out);
}

std::string textJson(const Document& doc) { return textJson(doc.format, textView(doc)); }

std::string textJson(std::string_view format, std::string_view text) {
    Json j;
    j.beginObject().member("format", format).member("text", text).endObject();
    return j.take();
}

// For streaming: blocks() takes each batch of the body, and finish() comes once at the end. With a
// null sink the text stays in the writer for take().
TextOutput::TextOutput(FILE* out, bool links) : w_(std::make_unique<TextWriter>()) {
    w_->sink = out;
    w_->links = links;
}
TextOutput::~TextOutput() = default;

void TextOutput::blocks(const Element& body) { w_->blocks(body); }

void TextOutput::finish(const Document& doc) {
    // With a sink, the rest of the text is written and cleared, so take() then gives what is left
    // after that.
    writeAll(*w_, doc);
    if (w_->sink) {
        std::fwrite(w_->out.data(), 1, w_->out.size(), w_->sink);
        w_->out.clear();
    }
}

std::string TextOutput::take() { return std::move(w_->out); }

}  // namespace scx
