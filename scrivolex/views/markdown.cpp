// The Markdown view: the document's structure for language models. One writer
// per format fills a list of blocks, each with the path it came from.
#include "../json.h"
#include "markdown_write.h"
#include "views.h"

namespace scx {

MarkdownBlocks markdownWord(const Document& doc, const MarkdownOptions&) {
    MarkdownBlocks out;
    std::string text = textView(doc);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out.add("/", std::move(text));
    return out;
}

namespace {
MarkdownBlocks markdownBlocks(const Document& doc, const MarkdownOptions& opts) {
    if (doc.format == "xlsx") return markdownSheets(doc, opts);
    if (doc.format == "pptx") return markdownSlides(doc, opts);
    return markdownWord(doc, opts);
}
}  // namespace

std::string markdownView(const Document& doc, const MarkdownOptions& opts) { return markdownBlocks(doc, opts).joined(); }

void writeMarkdownView(const Document& doc, const MarkdownOptions& opts, FILE* out) {
    // A workbook goes out as it is written: its sheets can be big.
    if (doc.format == "xlsx") {
        MarkdownBlocks b;
        b.sink = out;
        markdownSheets(doc, opts, b);
        b.finish();
        return;
    }
    std::string s = markdownView(doc, opts);
    std::fwrite(s.data(), 1, s.size(), out);
}

std::string markdownJson(const Document& doc, const MarkdownOptions& opts) {
    MarkdownBlocks b = markdownBlocks(doc, opts);
    Json j;
    j.beginObject().member("format", doc.format).member("markdown", b.joined());
    j.key("blocks").beginArray();
    for (auto& block : b.blocks) j.beginObject().member("path", block.path).member("markdown", block.markdown).endObject();
    j.endArray().endObject();
    return j.take();
}

}  // namespace scx
