#pragma once
// Opening a document: the package, its main part, and the reader for its format.
#include <functional>
#include <string>

#include "../model.h"
#include "../package.h"
#include "../result.h"

namespace scx {

struct ReadOptions {
    Limits limits;
    bool tree = false;  // build row/cell elements for sheets (get, query)
    // For the text view: sheets keep only their shown text, not their cells, and
    // what only other views show (document properties, font checks) is not read.
    bool textOnly = false;
    // For a view that writes as it goes: a big Word body is handed over a batch of
    // blocks at a time and not kept, so its model never holds the whole body. The
    // batch is the body element's children, their ordinals (and so paths) the whole body's.
    std::function<void(const Element& body)> bodyBlocks;
};

// The main part and the format word it implies ("docx", "xlsx", "pptx"), from
// _rels/.rels and the part's content type; error when there is none.
struct MainPart {
    std::string name;
    std::string format;
    std::string contentType;
};
Result<MainPart> findMainPart(const Package& pkg);

Result<Document> readDocument(const std::string& path, const ReadOptions& opts);

// Sources that are not packages, told by the file name's ending: HTML pages,
// plain text and Markdown, read from their bytes into the same model.
struct SourceFormat {
    std::string_view extension;  // ".html"
    std::string_view format;     // "html", "text", "markdown"
    Status (*read)(std::string_view bytes, Document& doc, const ReadOptions& opts);
};
const SourceFormat* sourceFormatOf(std::string_view path);  // null for packages

Status readHtml(std::string_view bytes, Document& doc, const ReadOptions& opts);
Status readPlainText(std::string_view bytes, Document& doc, const ReadOptions& opts);
Status readMarkdown(std::string_view bytes, Document& doc, const ReadOptions& opts);

// One per format: fill doc.root from the package.
Status readDocx(const Package& pkg, const std::string& mainPart, Document& doc, const ReadOptions& opts);
Status readXlsx(const Package& pkg, const std::string& mainPart, Document& doc, const ReadOptions& opts);
Status readPptx(const Package& pkg, const std::string& mainPart, Document& doc, const ReadOptions& opts);

}  // namespace scx
