// The Markdown view: the document's structure for language models. One writer
// per format fills a list of blocks, each with the path it came from; this
// file holds the dispatch and the Word writer.
#include <algorithm>
#include <map>
#include <set>

#include "../json.h"
#include "common.h"
#include "markdown_write.h"
#include "views.h"

namespace scx {
namespace {

// Only these four ASCII characters count as blanks.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

// A stretch of a paragraph with one formatting. Raw pieces (images, note
// references, formulas) are Markdown already.
struct Piece {
    std::string text;
    std::string link;  // the destination, "" outside links
    // raw marks text that is already Markdown: it is neither trimmed nor escaped.
    bool bold = false, italic = false, strike = false, code = false, raw = false;
    int vertical = 0;  // 1 superscript, -1 subscript
    // Compares everything except the text, so pieces() can merge adjacent runs that look the same
    // into one piece.
    bool sameLook(const Piece& o) const {
        return link == o.link && bold == o.bold && italic == o.italic && strike == o.strike && code == o.code &&
               raw == o.raw && vertical == o.vertical;
    }
};

// Emphasis opens and closes as a stack in this order, links outermost, so a
// change closes only what must close.
enum Mark { kLink, kStrike, kBold, kItalic };

// The marks open at a point, outermost first (a piece is written once per paragraph: no allocation).
struct Marks {
    // Holds at most four entries, since marksOf pushes each Mark no more than once.
    Mark m[4];
    size_t n = 0;
    void push(Mark k) { m[n++] = k; }
};

// Pushes in stack order, outermost first; a bold, italic link gives kLink, kBold, kItalic.
Marks marksOf(const Piece& p) {
    Marks m;
    if (!p.link.empty()) m.push(kLink);
    if (p.strike) m.push(kStrike);
    if (p.bold) m.push(kBold);
    if (p.italic) m.push(kItalic);
    return m;
}

// Indexed by Mark, so the array must follow the enum's order.
const char* opener(Mark m) {
    static const char* kOpen[] = {"[", "~~", "**", "*"};
    return kOpen[m];
}

// A link closes as "](destination)"; the other marks close with their opener's symbol.
void close(std::string& out, Mark m, const std::string& link) {
    static const char* kClose[] = {"", "~~", "**", "*"};
    if (m != kLink) {
        out += kClose[m];
        return;
    }
    out += "](";
    out += link;
    out += ')';
}

// Pieces to inline Markdown. Blanks at a piece's ends go outside its marks, as
// "** bold**" would not be bold.
std::string writePieces(const std::vector<Piece>& pieces) {
    // gap holds blanks waiting to be written, and openLink holds the destination of the link that
    // is open.
    std::string out, gap, openLink;
    Marks open;
    for (const Piece& p : pieces) {
        size_t a = 0, b = p.text.size();
        if (!p.raw) {
            while (a < b && blank(p.text[a])) ++a;
            while (b > a && blank(p.text[b - 1])) --b;
        }
        // A piece made only of blanks goes to the gap, so no marks are opened or closed around it.
        if (a == b) {
            gap += p.text;
            continue;
        }
        Marks want = marksOf(p);
        size_t keep = 0;
        // Keeps the longest common prefix of the open and wanted marks. A link counts as shared
        // only if its destination is the same, so two adjacent different links close and reopen.
        // Example: "a " in bold, then "b" in bold italic: bold stays open and only "*" opens,
        // giving "**a *b***".
        while (keep < open.n && keep < want.n && open.m[keep] == want.m[keep] &&
               (open.m[keep] != kLink || openLink == p.link))
            ++keep;
        // Closes innermost first, while openLink still holds the old destination that close
        // writes.
        for (size_t k = open.n; k-- > keep;) close(out, open.m[k], openLink);
        open.n = keep;
        out += gap;
        // Gap and leading blanks are written after closing and before opening, so they sit outside
        // the marks.
        out.append(p.text, 0, a);
        gap.clear();
        for (size_t k = keep; k < want.n; ++k) {
            out += opener(want.m[k]);
            open.push(want.m[k]);
        }
        if (openLink != p.link) openLink = p.link;
        std::string_view core(p.text.data() + a, b - a);
        // Superscript and subscript are written as HTML inside the emphasis marks.
        if (p.vertical) out += p.vertical == 1 ? "<sup>" : "<sub>";
        if (p.raw) out += core;
        else if (p.code) out += mdCode(core);
        else out += mdEscape(core);
        if (p.vertical) out += p.vertical == 1 ? "</sup>" : "</sub>";
        // Trailing blanks wait in the gap until the next piece or the end.
        gap.append(p.text, b);
    }
    // The final gap follows the closed marks; inlineOf trims it later.
    for (size_t k = open.n; k-- > 0;) close(out, open.m[k], openLink);
    return out + gap;
}

// The destination of a hyperlink: its target, the bookmark it points to, or both.
std::string linkTarget(const Element& link) {
    // Joins href and anchor: an empty href with anchor "intro" gives "#intro".
    std::string url(link.get("href"));
    std::string_view anchor = link.get("anchor");
    if (!anchor.empty()) url += "#" + std::string(anchor);
    return mdLinkTarget(url);
}

std::string imageMarkdown(const Element& img) {
    std::string alt(img.get("alt"));
    // The alt text falls back to the title, and the target falls back to "image".
    if (alt.empty()) alt = img.get("title");
    std::string target(img.get("target"));
    if (target.empty()) target = "image";
    std::string a = mdEscape(alt);
    // Line breaks would end the image syntax, so they become spaces.
    for (char& c : a)
        if (c == '\n' || c == '\r') c = ' ';
    return "![" + a + "](" + mdLinkTarget(target) + ")";
}

std::string noteLabel(const Element& ref) {
    std::string t = trimmed(ref.text);
    // Strips one pair of brackets: "[3]" becomes "3".
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    return t;
}

// Writes a Word-shaped body as Markdown blocks. body_ gathers the body's blocks, while pieces()
// records comment ids as it meets them. bodyBlocks then turns those ids into spots before the next
// block index, and finish merges headers, body with comments, footers, leftover comments and notes
// into the final list. lists_ and code_ carry open lists and a pending code fence from block to
// block.
class WordMarkdown {
public:
    // A batch of the body's blocks, written as they come. Comments are read
    // after the body, so those a block points to are put in place at the end.
    void bodyBlocks(const Element& body) {
        for (auto& c : body.children) {
            // One child can add several blocks: a paragraph plus the text boxes and tables it
            // holds.
            block(*c, body_);
            if (!pendingComments_.empty()) {
                // The comments go before the next block, which places them after everything this
                // child wrote.
                commentSpots_.push_back({body_.blocks.size(), std::move(pendingComments_)});
                pendingComments_.clear();
            }
        }
    }

    // The document as read, its body holding what was not handed over.
    MarkdownBlocks finish(const Document& doc) {
        // Comments are indexed by id before the body is walked, so commentsOf can find them.
        for (auto& c : doc.root->children)
            if (c->type == "comment") comments_.emplace(std::string(c->get("id")), c.get());
        // A PDF's pages run on as one body.
        for (auto& c : doc.root->children)
            if (c->type == "body" || c->type == "page") bodyBlocks(*c);
        // Code lines still pending at the end of the body need their fence.
        flushCode(body_);
        MarkdownBlocks out;
        headersFooters(doc, "header", out);
        size_t spot = 0;
        // Runs one step past the last block so that comments recorded after it are written too.
        for (size_t i = 0; i <= body_.blocks.size(); ++i) {
            size_t had = out.blocks.size();
            for (; spot < commentSpots_.size() && commentSpots_[spot].before == i; ++spot)
                commentsOf(commentSpots_[spot].ids, out);
            if (i == body_.blocks.size()) break;
            // For example, a list item that follows comments gets a blank line before it rather
            // than a single newline.
            if (out.blocks.size() != had) body_.blocks[i].tight = false;  // a list goes on after the comments
            out.blocks.push_back(std::move(body_.blocks[i]));
        }
        headersFooters(doc, "footer", out);
        // Comments nothing written points to.
        for (auto& c : doc.root->children)
            if (c->type == "comment" && !written_.count(std::string(c->get("id")))) out.add(c->path(), comment(*c));
        notes(doc, "footnote", out);
        notes(doc, "endnote", out);
        return out;
    }

private:
    // Block elements found inside a paragraph are written as separate blocks after it.
    struct Inline {
        std::string markdown;
        std::vector<const Element*> blocks;  // text boxes, charts … met inside
    };

    void blocks(const Element& container, MarkdownBlocks& out) {
        for (auto& c : container.children) block(*c, out);
    }

    void block(const Element& e, MarkdownBlocks& out) {
        const std::string& t = e.type;
        if (t == "paragraph") {
            paragraph(e, out);
            return;
        }
        // Other element types are dropped. The four kinds that remain end any pending code fence
        // and any open list.
        if (t != "table" && t != "textbox" && t != "chart" && t != "smartart") return;
        flushCode(out);
        lists_.clear();
        if (t == "table") table(e, out);
        else if (t == "textbox") out.add(e.path(), quoted("Text box", e));
        else if (t == "chart") chart(e, out);
        else smartart(e, out);
    }

    // ---- paragraphs ----

    void pieces(const Element& e, Piece look, std::vector<Piece>& out, Inline& in) {
        for (auto& cp : e.children) {
            const Element& c = *cp;
            const std::string& t = c.type;
            if (t == "run") {
                if (isTrue(c.get("hidden")) || c.text.empty()) continue;
                Piece p = look;
                p.text = c.text;
                // A run with its own href or anchor overrides the enclosing link.
                if (!c.get("href").empty() || !c.get("anchor").empty()) p.link = linkTarget(c);  // in a hyperlink field
                p.bold = isTrue(c.get("bold"));
                p.italic = isTrue(c.get("italic"));
                p.strike = isTrue(c.get("strike"));
                p.code = isTrue(c.get("code"));
                std::string_view v = c.get("vertical");
                p.vertical = v == "superscript" ? 1 : v == "subscript" ? -1 : 0;
                if (!out.empty() && out.back().sameLook(p)) out.back().text += p.text;
                else out.push_back(std::move(p));
            } else if (t == "hyperlink") {
                Piece inner = look;
                inner.link = linkTarget(c);
                pieces(c, inner, out, in);
            } else if (t == "field") {
                Piece inner = look;
                if (!c.get("href").empty() || !c.get("anchor").empty()) inner.link = linkTarget(c);
                pieces(c, inner, out, in);
            } else if (t == "insertion") {
                pieces(c, look, out, in);  // tracked insertions stand, deletions are gone
            } else if (t == "noteref") {
                raw(out, look, "[^" + noteLabel(c) + "]");
            } else if (t == "commentref") {
                // The comment itself is written after the block; here only its id is noted.
                pendingComments_.emplace_back(c.get("id"));
            } else if (t == "image") {
                raw(out, look, imageMarkdown(c));
            } else if (t == "math") {
                // With LaTeX the formula goes raw as $…$; otherwise its text is escaped like any
                // run.
                std::string_view tex = c.get("latex");
                if (!tex.empty()) {
                    raw(out, look, "$" + std::string(tex) + "$");
                } else {
                    Piece p = look;
                    p.text = c.text;
                    out.push_back(std::move(p));
                }
            } else if (t == "break") {
                continue;  // page and column breaks are layout
            } else if (t == "textbox" || t == "chart" || t == "smartart" || t == "table") {
                // Kept by pointer and written after the paragraph by paragraph().
                in.blocks.push_back(&c);
            }
        }
    }

    static void raw(std::vector<Piece>& out, const Piece& look, std::string md) {
        Piece p = look;
        p.text = std::move(md);
        p.raw = true;
        out.push_back(std::move(p));
    }

    Inline inlineOf(const Element& p) {
        Inline in;
        std::vector<Piece> ps;
        pieces(p, Piece{}, ps, in);
        in.markdown = writePieces(ps);
        // Blanks at the ends, in place.
        size_t end = in.markdown.size();
        while (end > 0 && blank(in.markdown[end - 1])) --end;
        in.markdown.resize(end);
        size_t start = 0;
        while (start < end && blank(in.markdown[start])) ++start;
        in.markdown.erase(0, start);
        return in;
    }

    // A paragraph that is one display formula: $$…$$.
    static const Element* displayMath(const Element& p) {
        const Element* math = nullptr;
        for (auto& c : p.children) {
            if (c->type == "math" && !math) math = c.get();
            else if (c->type == "run" && trimmed(c->text).empty()) continue;
            else if (c->type != "bookmark") return nullptr;
        }
        return math && !math->get("latex").empty() ? math : nullptr;
    }

    void paragraph(const Element& p, MarkdownBlocks& out) {
        // A code paragraph goes into the fence only if it is neither a heading nor a list item.
        // Otherwise display math is tried first, then heading, then list item, then plain text.
        bool heading = !p.get("heading").empty() || isTrue(p.get("title"));
        bool listItem = !p.get("list-id").empty();
        if (isTrue(p.get("code")) && !heading && !listItem) {
            codeLine(p, out);
            return;
        }
        flushCode(out);
        Inline in = inlineOf(p);
        std::string md;
        bool tight = false;
        if (const Element* m = displayMath(p)) {
            lists_.clear();
            md = "$$\n" + std::string(m->get("latex")) + "\n$$";
        } else if (heading) {
            lists_.clear();
            md = headingText(p, in.markdown);
        } else if (listItem) {
            // lists_ is non-empty only while a list runs: other blocks clear it. An empty plain
            // paragraph leaves it alone, so the list goes on across that paragraph.
            tight = !lists_.empty();
            md = listItemText(p, in.markdown);
        } else if (!in.markdown.empty()) {
            lists_.clear();
            md = mdBlockText(in.markdown);
        }
        if (p.get("block") == "quote" && !md.empty()) {  // pages and Markdown sources keep quotations
            md.insert(0, "> ");
            // Each line after a break is quoted too.
            for (size_t i = md.find('\n'); i != std::string::npos; i = md.find('\n', i + 1)) md.insert(i + 1, "> ");
        }
        out.add(p.path(), std::move(md), tight);
        for (const Element* b : in.blocks) block(*b, out);
    }

    std::string headingText(const Element& p, const std::string& text) {
        // The level is clamped to 1–6. A title paragraph without a heading level gets toInt's
        // default of 1.
        int level = std::clamp(toInt(p.get("heading"), 1), 1, 6);
        std::string s = text;
        for (char& c : s)
            if (c == '\n' || c == '\r') c = ' ';  // a heading is one line
        std::string_view label = p.get("list-label");
        if (!label.empty() && !s.empty()) s = mdEscape(label) + " " + s;
        if (s.empty()) return {};
        // Closing hashes would be dropped as the heading's end.
        if (s.back() == '#') s.insert(s.find_last_not_of('#') + 1, "\\");
        return std::string(static_cast<size_t>(level), '#') + " " + s;
    }

    // A list item at its nesting level: "1." for a plain decimal number, "-" with
    // the label as written for any other number, "-" for a bullet.
    std::string listItemText(const Element& p, const std::string& text) {
        // Example: label "12." is a plain number and becomes the marker. "1.a" or "iv." is written
        // into the body after a "-" marker. A bullet format always gets "-", whatever its label.
        int level = std::clamp(toInt(p.get("list-level"), 0), 0, 8);
        std::string_view label = p.get("list-label");
        std::string_view fmt = p.get("list-format");
        std::string marker = "-", body = text;
        size_t digits = 0;
        while (digits < label.size() && label[digits] >= '0' && label[digits] <= '9') ++digits;
        bool plainNumber = digits > 0 && digits <= 9 && digits + 1 == label.size() &&
                           (label.back() == '.' || label.back() == ')');
        if (fmt != "bullet" && plainNumber) marker = std::string(label);
        else if (fmt != "bullet" && !label.empty()) body = mdEscape(label) + (body.empty() ? "" : " " + body);
        // Returns before touching lists_, so the nesting stays as it was.
        if (body.empty() && marker == "-") return {};  // an empty item; the list goes on
        while (!lists_.empty() && lists_.back().level >= level) lists_.pop_back();
        size_t indent = lists_.empty() ? 0 : lists_.back().contentIndent;
        lists_.push_back({level, indent + marker.size() + 1});
        std::string pad(indent, ' ');
        std::string md = pad + marker + " " + mdBlockText(body);
        // Lines after a break belong to the item.
        std::string inner(indent + marker.size() + 1, ' ');
        for (size_t i = md.find('\n'); i != std::string::npos; i = md.find('\n', i + 1)) md.insert(i + 1, inner);
        return md;
    }

    // ---- code: paragraphs in a monospace style, consecutive ones in one fence ----

    void codeLine(const Element& p, MarkdownBlocks& out) {
        if (code_.empty()) {
            codePath_ = p.path();
            codeLanguage_ = p.get("language");
        }
        std::string line;
        for (auto& c : p.children)
            if (c->type == "run" || c->type == "hyperlink" || c->type == "insertion" || c->type == "field")
                line += c->type == "run" ? (isTrue(c->get("hidden")) ? "" : c->text) : inlineText(*c);
        code_.push_back(std::move(line));
        lists_.clear();
        (void)out;
    }

    void flushCode(MarkdownBlocks& out) {
        while (!code_.empty() && trimmed(code_.back()).empty()) code_.pop_back();
        if (code_.empty()) return;
        std::string body;
        for (auto& l : code_) body += l + "\n";
        std::string fence = "```";
        while (body.find(fence) != std::string::npos) fence += '`';
        out.add(codePath_, fence + codeLanguage_ + "\n" + body + fence);
        code_.clear();
    }

    // ---- tables ----

    std::string cellMarkdown(const Element& cell) {
        std::string out;
        for (auto& c : cell.children) {
            std::string piece;
            if (c->type == "paragraph") {
                Inline in = inlineOf(*c);
                piece = in.markdown;
                std::string_view label = c->get("list-label");
                if (!label.empty() && !piece.empty()) piece = mdEscape(label) + " " + piece;
                for (const Element* b : in.blocks) {
                    std::string inner = mdEscape(flatText(*b));
                    if (!inner.empty()) piece += (piece.empty() ? "" : " ") + inner;
                }
            } else if (c->type == "table") {
                piece = mdEscape(flatText(*c));  // a table in a cell, flattened
            }
            if (piece.empty()) continue;
            if (!out.empty()) out += '\n';
            out += piece;
        }
        return out;
    }

    void table(const Element& t, MarkdownBlocks& out) {
        // Any span or merge continuation makes the whole table an HTML table; otherwise it becomes
        // a pipe table. The scan looks at every child, typed or not.
        bool merged = false;
        for (auto& r : t.children)
            for (auto& c : r->children)
                if (toInt(c->get("colspan"), 1) > 1 || toInt(c->get("rowspan"), 1) > 1 || c->get("merged") == "continue")
                    merged = true;
        std::string md;
        if (merged) {
            std::vector<std::vector<MdCell>> rows;
            for (auto& r : t.children) {
                if (r->type != "row") continue;
                auto& row = rows.emplace_back();
                for (auto& c : r->children) {
                    if (c->type != "cell") continue;
                    MdCell cell;
                    cell.covered = c->get("merged") == "continue";
                    if (!cell.covered) cell.markdown = cellMarkdown(*c);
                    cell.colspan = std::clamp(toInt(c->get("colspan"), 1), 1, 1000);
                    cell.rowspan = std::clamp(toInt(c->get("rowspan"), 1), 1, 100000);
                    // The header flag comes from the row, so every cell of a header row is a
                    // header.
                    cell.header = isTrue(r->get("header"));
                    row.push_back(std::move(cell));
                }
            }
            md = mdHtmlTable(rows);
        } else {
            std::vector<std::vector<std::string>> rows;
            for (auto& r : t.children) {
                if (r->type != "row") continue;
                auto& row = rows.emplace_back();
                for (auto& c : r->children) {
                    if (c->type != "cell") continue;
                    // Cells after a row's skipped grid columns keep their column.
                    size_t col = static_cast<size_t>(std::clamp(toInt(c->get("column"), 1), 1, 1000) - 1);
                    if (row.size() < col) row.resize(col);
                    row.push_back(cellMarkdown(*c));
                }
            }
            md = mdTable(rows);
        }
        out.add(t.path(), std::move(md));
    }

    // A bold title, then each data table as a pipe table of escaped cell text.
    void chart(const Element& c, MarkdownBlocks& out) {
        std::string md = "**Chart";
        if (!c.get("title").empty()) md += ": " + mdEscape(c.get("title"));
        md += "**";
        for (auto& ch : c.children)
            if (ch->type == "table") {
                std::vector<std::vector<std::string>> rows;
                for (auto& r : ch->children) {
                    auto& row = rows.emplace_back();
                    for (auto& cell : r->children) row.push_back(mdEscape(cell->text));
                }
                if (std::string t = mdTable(rows); !t.empty()) md += "\n\n" + t;
            }
        out.add(c.path(), std::move(md));
    }

    void smartart(const Element& s, MarkdownBlocks& out) {
        std::string md;
        for (auto& p : s.children) {
            // Each child with text becomes one bullet.
            std::string t = trimmed(inlineText(*p));
            if (t.empty()) continue;
            if (!md.empty()) md += '\n';
            md += "- " + mdEscape(t);
        }
        out.add(s.path(), std::move(md));
    }

    // ---- text boxes, headers, footers, comments, notes ----

    // The blocks of a container, on their own (the lists and code around it wait).
    std::string innerMarkdown(const Element& container, size_t& count) {
        MarkdownBlocks inner;
        auto savedLists = std::move(lists_);
        auto savedCode = std::move(code_);
        lists_.clear();
        code_.clear();
        blocks(container, inner);
        flushCode(inner);
        code_ = std::move(savedCode);
        lists_ = std::move(savedLists);
        count = inner.blocks.size();
        std::string body = inner.joined();
        while (!body.empty() && blank(body.back())) body.pop_back();
        return body;
    }

    // Blocks as a quotation under a bold title; a single line goes on the title's line.
    static std::string quote(const std::string& title, const std::string& body, size_t count) {
        if (body.empty()) return {};
        // Example: body "a\n\nb" gives "> **T**\n>\n> a\n>\n> b". A single one-line block gives ">
        // **T:** a".
        if (count == 1 && body.find('\n') == std::string::npos) return "> **" + title + ":** " + body;
        std::string md = "> **" + title + "**\n>";
        size_t pos = 0;
        while (pos <= body.size()) {
            size_t nl = body.find('\n', pos);
            if (nl == std::string::npos) nl = body.size();
            std::string_view line(body.data() + pos, nl - pos);
            md += line.empty() ? "\n>" : "\n> " + std::string(line);
            pos = nl + 1;
        }
        return md;
    }

    std::string quoted(const std::string& title, const Element& container) {
        size_t count = 0;
        std::string body = innerMarkdown(container, count);
        return quote(title, body, count);
    }

    void headersFooters(const Document& doc, const char* type, MarkdownBlocks& out) {
        for (auto& c : doc.root->children) {
            if (c->type != type) continue;
            std::string title = c->type == "header" ? "Header" : "Footer";
            std::string_view kind = c->get("kind");
            // A kind other than default is named in the title, as in "Header (first page)".
            if (!kind.empty() && kind != "default") title += " (" + std::string(kind) + " page)";
            size_t count = 0;
            std::string body = innerMarkdown(*c, count);
            // seenFurniture_ is shared by headers and footers, so a text already written for
            // either one is skipped.
            if (body.empty() || !seenFurniture_.insert(body).second) continue;  // the same text once
            out.add(c->path(), quote(title, body, count));
            // Comments referenced in a header or footer follow it directly.
            commentsOf(pendingComments_, out);
            pendingComments_.clear();
        }
    }

    std::string comment(const Element& c) {
        std::string who(c.get("author"));
        std::string md = "> **Comment" + (who.empty() ? std::string() : " (" + mdEscape(who) + ")") + ":**";
        bool first = true;
        for (auto& p : c.children) {
            if (p->type != "paragraph") continue;
            std::string text = mdBlockText(inlineOf(*p).markdown);
            if (text.empty()) continue;
            for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) text.insert(i + 1, "> ");
            // The first paragraph goes on the title line, and later ones follow after a quoted
            // blank line.
            md += first ? " " + text : "\n>\n> " + text;
            first = false;
        }
        return md;
    }

    void commentsOf(const std::vector<std::string>& ids, MarkdownBlocks& out) {
        for (auto& id : ids) {
            auto it = comments_.find(id);
            // Unknown ids are skipped, and written_ keeps each comment to one appearance.
            if (it == comments_.end() || !written_.insert(id).second) continue;
            out.add(it->second->path(), comment(*it->second));
        }
    }

    void notes(const Document& doc, const char* type, MarkdownBlocks& out) {
        for (auto& c : doc.root->children) {
            if (c->type != type) continue;
            size_t count = 0;
            std::string body = innerMarkdown(*c, count);
            if (body.empty()) continue;
            // Later lines of a definition are indented to stay in it.
            std::string md = "[^" + std::string(c->get("label")) + "]: ";
            // Lines after a break are indented four spaces, except empty lines: "a\n\nb" under
            // label 1 gives "[^1]: a\n\n    b".
            for (size_t i = 0; i < body.size(); ++i) {
                md += body[i];
                if (body[i] == '\n' && i + 1 < body.size() && body[i + 1] != '\n') md += "    ";
            }
            out.add(c->path(), std::move(md));
        }
    }

    struct OpenList {
        int level;
        size_t contentIndent;  // where an item's text starts, for the items nested in it
    };

    struct CommentSpot {
        size_t before;  // the body block the comments go in front of
        std::vector<std::string> ids;
    };

    MarkdownBlocks body_;
    std::vector<std::string> pendingComments_;  // ids met in the block being written
    std::vector<CommentSpot> commentSpots_;
    // std::less<> allows lookups without building a std::string.
    std::map<std::string, const Element*, std::less<>> comments_;
    std::set<std::string, std::less<>> written_;        // comments already written
    std::set<std::string, std::less<>> seenFurniture_;  // header and footer texts already written
    std::vector<OpenList> lists_;
    std::vector<std::string> code_;  // lines of the code block being gathered
    std::string codePath_;
    std::string codeLanguage_;  // the info string of a Markdown source's fence
};

// Called only for xlsx and pptx, so anything that is not xlsx goes to the slide writer.
MarkdownBlocks otherFormats(const Document& doc, const MarkdownOptions& opts) {
    if (doc.format == "xlsx") return markdownSheets(doc, opts);
    return markdownSlides(doc, opts);
}

std::string json(const Document& doc, const MarkdownBlocks& b) {
    Json j;
    j.beginObject().member("format", doc.format).member("markdown", b.joined());
    j.key("blocks").beginArray();
    for (auto& block : b.blocks) j.beginObject().member("path", block.path).member("markdown", block.markdown).endObject();
    j.endArray().endObject();
    return j.take();
}

}  // namespace

// A fresh writer per call; the options are not read.
MarkdownBlocks markdownWord(const Document& doc, const MarkdownOptions&) { return WordMarkdown().finish(doc); }

class MarkdownWriter : public WordMarkdown {
public:
    MarkdownOptions opts;
};

MarkdownOutput::MarkdownOutput() : w_(std::make_unique<MarkdownWriter>()) {}
MarkdownOutput::MarkdownOutput(const MarkdownOptions& opts) : MarkdownOutput() { w_->opts = opts; }
MarkdownOutput::~MarkdownOutput() = default;

void MarkdownOutput::blocks(const Element& body) { w_->bodyBlocks(body); }

// Only xlsx and pptx leave the Word writer, and options are passed only to those two.
MarkdownBlocks MarkdownOutput::finish(const Document& doc) {
    // Pages, texts, Markdown sources and PDF files have a Word-shaped body.
    return doc.format == "xlsx" || doc.format == "pptx" ? otherFormats(doc, w_->opts) : w_->finish(doc);
}

std::string MarkdownOutput::view(const Document& doc) { return finish(doc).joined(); }

void MarkdownOutput::write(const Document& doc, FILE* out) {
    // Blocks go straight to the sink through b.sink, and b.finish() ends the output.
    if (doc.format == "xlsx") {  // sheets can be big: their blocks go out as they are made
        MarkdownBlocks b;
        b.sink = out;
        markdownSheets(doc, w_->opts, b);
        b.finish();
        return;
    }
    MarkdownBlocks b = finish(doc);
    for (size_t i = 0; i < b.blocks.size(); ++i) {
        // A tight block follows the previous one after a single newline; all others follow after a
        // blank line.
        if (i > 0) std::fputs(b.blocks[i].tight ? "\n" : "\n\n", out);
        std::fwrite(b.blocks[i].markdown.data(), 1, b.blocks[i].markdown.size(), out);
    }
    std::fputc('\n', out);  // as print() ends what it writes
}
std::string MarkdownOutput::json(const Document& doc) { return scx::json(doc, finish(doc)); }

std::string markdownView(const Document& doc) { return MarkdownOutput().view(doc); }
std::string markdownJson(const Document& doc) { return MarkdownOutput().json(doc); }

}  // namespace scx
