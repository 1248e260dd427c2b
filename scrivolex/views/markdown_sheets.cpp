// The Markdown view of a workbook. For now its text as the text view writes it,
// in one block.
#include "markdown_write.h"
#include "views.h"

namespace scx {

MarkdownBlocks markdownSheets(const Document& doc, const MarkdownOptions&) {
    MarkdownBlocks out;
    std::string text = textView(doc);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out.add("/", std::move(text));
    return out;
}

}  // namespace scx
