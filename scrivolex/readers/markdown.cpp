// Markdown sources: parsed by cmark-gfm (tables, strikethrough and autolinks
// as on GitHub) into the Word-shaped body, so every view reads them as it reads
// a document. Text is kept as written (no blanks run together); a soft line
// break is a blank, a hard one a line break.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "flow.h"
#include "reader.h"
#include "textcodec.h"

namespace scx {
namespace {

// Out of memory inside cmark ends the run as it does anywhere else (cmark's
// own allocator would abort).
void* mdCalloc(size_t n, size_t size) {
    // Throws only when a non-zero request fails, since calloc may return null for a zero-size
    // request.
    void* p = std::calloc(n, size);
    if (!p && n && size) throw std::bad_alloc();
    return p;
}
void* mdRealloc(void* p, size_t size) {
    void* q = std::realloc(p, size);
    if (!q && size) throw std::bad_alloc();
    return q;
}
// Handed to the parser, so the nodes it builds are also released with std::free.
cmark_mem kMem = {mdCalloc, mdRealloc, std::free};

using ParserPtr = std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)>;
using NodePtr = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;
using IterPtr = std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)>;

std::string_view literal(cmark_node* n) {
    const char* s = cmark_node_get_literal(n);
    // A null literal becomes an empty view; the view points into the node and is valid only while
    // the tree lives.
    return s ? std::string_view(s) : std::string_view();
}

std::string_view typeName(cmark_node* n) {
    // Extension nodes (table parts, strikethrough) are told apart by this type string, because the
    // switches below leave them to the default case.
    const char* s = cmark_node_get_type_string(n);
    return s ? std::string_view(s) : std::string_view();
}

// Takes the language word of a fence info string: "  cpp linenos" gives "cpp", and null gives an
// empty view.
std::string_view firstWord(const char* s) {
    std::string_view v = s ? s : "";
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    size_t e = v.find_first_of(" \t");
    return v.substr(0, e);
}

class MarkdownWalker {
public:
    // The bottom style is a default RunStyle; pop never removes it, so style() always has one to
    // return.
    explicit MarkdownWalker(FlowBuilder& flow) : flow_(flow) { styles_.emplace_back(); }

    void run(cmark_node* document) {
        IterPtr iter(cmark_iter_new(document), &cmark_iter_free);
        cmark_event_type ev;
        // cmark reports container nodes on entering and leaving, leaf nodes such as text and code
        // only on entering, so leaves are handled wholly in enter.
        while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            cmark_node* n = cmark_iter_get_node(iter.get());
            if (ev == CMARK_EVENT_ENTER) enter(n);
            else exit(n);
        }
        // Called once after the walk so the builder can close whatever is still open.
        flow_.finish();
    }

private:
    const RunStyle& style() const { return styles_.back(); }
    void push(RunStyle s) { styles_.push_back(s); }
    void pop() {
        if (styles_.size() > 1) styles_.pop_back();
    }

    void text(std::string_view s) {
        // Inside an image, text becomes alt text and produces no run.
        if (altDepth_ > 0) alt_.append(s);
        else flow_.text(s, style());
    }

    void enter(cmark_node* n) {
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_BLOCK_QUOTE: flow_.beginQuote(); return;
            case CMARK_NODE_LIST:
                flow_.beginList(cmark_node_get_list_type(n) == CMARK_ORDERED_LIST, cmark_node_get_list_start(n));
                return;
            case CMARK_NODE_ITEM: flow_.beginItem(); return;
            case CMARK_NODE_CODE_BLOCK: {
                std::string_view code = literal(n);
                // The block literal ends with a newline; dropping it keeps a blank last line out
                // of the code.
                if (code.ends_with('\n')) code.remove_suffix(1);
                flow_.beginCode(firstWord(cmark_node_get_fence_info(n)));
                flow_.text(code, style());
                flow_.endCode();
                return;
            }
            case CMARK_NODE_HTML_BLOCK: {
                std::string_view html = literal(n);
                while (html.ends_with('\n')) html.remove_suffix(1);
                // The raw HTML is set apart as its own paragraph of plain text, closed before and
                // after.
                flow_.endParagraph();
                flow_.text(html, style());
                flow_.endParagraph();
                return;
            }
            // Entering a paragraph closes any open one; a thematic break only ends the paragraph
            // and draws nothing.
            case CMARK_NODE_PARAGRAPH: case CMARK_NODE_THEMATIC_BREAK: flow_.endParagraph(); return;
            // Exit passes 0, so text between enter and exit takes this heading level.
            case CMARK_NODE_HEADING: flow_.heading(cmark_node_get_heading_level(n)); return;
            case CMARK_NODE_TEXT: text(literal(n)); return;
            case CMARK_NODE_SOFTBREAK: text(" "); return;
            case CMARK_NODE_LINEBREAK:
                if (altDepth_ > 0) alt_ += ' ';
                else flow_.lineBreak(style());
                return;
            case CMARK_NODE_CODE: {
                // The code flag goes on a copy for this run only; inline code is a leaf, so
                // nothing is pushed.
                RunStyle s = style();
                s.code = true;
                if (altDepth_ > 0) alt_.append(literal(n));
                else flow_.text(literal(n), s);
                return;
            }
            case CMARK_NODE_HTML_INLINE:
                // Only tags starting "<br" make a line break, even inside alt text; all others are
                // dropped.
                if (literal(n).starts_with("<br")) flow_.lineBreak(style());
                return;  // other inline tags are markup, not text
            case CMARK_NODE_EMPH: { RunStyle s = style(); s.italic = true; push(s); return; }
            case CMARK_NODE_STRONG: { RunStyle s = style(); s.bold = true; push(s); return; }
            case CMARK_NODE_LINK: {
                RunStyle s = style();
                s.linked = true;
                const char* url = cmark_node_get_url(n);
                s.href = url ? url : "";
                push(s);
                return;
            }
            case CMARK_NODE_IMAGE:
                // altDepth_ counts nested images, and only the outermost clears the alt buffer, so
                // inner images add to the same alt text.
                if (altDepth_++ == 0) alt_.clear();
                return;
            default: break;
        }
        std::string_view t = typeName(n);
        if (t == "strikethrough") {
            RunStyle s = style();
            s.strike = true;
            push(s);
        } else if (t == "table") {
            flow_.beginTable();
        } else if (t == "table_header" || t == "table_row") {
            flow_.beginRow(t == "table_header");
        } else if (t == "table_cell") {
            cmark_node* row = cmark_node_parent(n);
            // A cell is a header cell when its parent row is the header row.
            flow_.beginCell(1, 1, row && typeName(row) == "table_header");
        }
    }

    void exit(cmark_node* n) {
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_BLOCK_QUOTE: flow_.endQuote(); return;
            case CMARK_NODE_LIST: flow_.endList(); return;
            case CMARK_NODE_ITEM: flow_.endItem(); return;
            case CMARK_NODE_PARAGRAPH: flow_.endParagraph(); return;
            case CMARK_NODE_HEADING: flow_.heading(0); return;
            case CMARK_NODE_EMPH: case CMARK_NODE_STRONG: case CMARK_NODE_LINK: pop(); return;
            case CMARK_NODE_IMAGE:
                // Only the outermost image emits one image, carrying all alt text gathered below
                // it.
                if (--altDepth_ == 0) {
                    const char* url = cmark_node_get_url(n);
                    const char* title = cmark_node_get_title(n);
                    flow_.image(alt_, url ? url : "", title ? title : "", style());
                }
                return;
            default: break;
        }
        std::string_view t = typeName(n);
        if (t == "strikethrough") pop();
        else if (t == "table") flow_.endTable();
        else if (t == "table_header" || t == "table_row") flow_.endRow();
        else if (t == "table_cell") flow_.endCell();
    }

    FlowBuilder& flow_;
    std::vector<RunStyle> styles_;
    int altDepth_ = 0;  // inside an image, whose text is its alt text
    std::string alt_;
};

}  // namespace

Status readMarkdown(std::string_view bytes, Document& doc, const ReadOptions&) {
    // Records the encoding found, and warns when bytes had to be replaced.
    DecodedText source = decodeText(bytes, {}, "gb18030");
    doc.root->set("encoding", source.encoding);
    doc.uncompressedSize = source.text.size();
    if (source.damaged)
        doc.issues.push_back({"warning", "invalid-encoding",
                              "bytes that are not valid " + source.encoding + " were replaced by U+FFFD", "/"});
    // Extensions must be registered before cmark_find_syntax_extension can find them by name.
    cmark_gfm_core_extensions_ensure_registered();
    ParserPtr parser(cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, &kMem), &cmark_parser_free);
    if (!parser) return fail("the Markdown parser cannot start");
    // An extension that cannot be found is skipped and the parse goes on without it.
    for (const char* name : {"table", "strikethrough", "autolink"})
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), ext);
    // The whole text is fed at once, so the tree is complete when the parser finishes.
    cmark_parser_feed(parser.get(), source.text.data(), source.text.size());
    NodePtr document(cmark_parser_finish(parser.get()), &cmark_node_free);
    if (!document) return fail("the Markdown cannot be parsed");
    Element& body = doc.root->add("body");
    FlowBuilder flow(body);
    flow.setCollapse(false);
    // Markdown is built into the same body element as a document, through one walk and its final
    // finish.
    MarkdownWalker(flow).run(document.get());
    return {};
}

}  // namespace scx
