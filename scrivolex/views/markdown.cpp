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
MarkdownBlocks markdownBlocks(const Document& doc) {
    MarkdownOptions opts;
    if (doc.format == "xlsx") return markdownSheets(doc, opts);
    if (doc.format == "pptx") return markdownSlides(doc, opts);
    return markdownWord(doc, opts);
}
}  // namespace

std::string markdownView(const Document& doc) { return markdownBlocks(doc).joined(); }

std::string markdownJson(const Document& doc) {
    MarkdownBlocks b = markdownBlocks(doc);
    Json j;
    j.beginObject().member("format", doc.format).member("markdown", b.joined());
    j.key("blocks").beginArray();
    for (auto& block : b.blocks) j.beginObject().member("path", block.path).member("markdown", block.markdown).endObject();
    j.endArray().endObject();
    return j.take();
}

}  // namespace scx
