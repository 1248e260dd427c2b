/*
 * Decides how a path is read and fills a Document from it. A file whose name ends in a known text
 * extension goes to its byte reader, a PDF file goes to readPdf, and anything else is opened as an
 * Office package. For a package, findMainPart follows the root relationships to the main part and
 * takes the format from the part's content type, or else from its folder. readDocument then adds
 * the package-wide properties and passes the package to that format's reader. Every error from
 * either branch reaches the caller with the path in front of its message.
 */
#include "reader.h"

#include "../xml.h"
#include "pdf.h"

namespace scx {
namespace {

// Matched as a prefix of the main part's content type; for example
// "application/vnd.ms-word.document.macroEnabled.main+xml" is docx. The prefixes do not overlap,
// so at most one entry matches.
struct FormatRule {
    std::string_view contentTypeStart;
    std::string_view format;
};
// Main-part content types (documents, templates and macro-enabled variants).
constexpr FormatRule kFormats[] = {
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.", "docx"},
    {"application/vnd.ms-word.", "docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.", "xlsx"},
    {"application/vnd.ms-excel.", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.", "pptx"},
    {"application/vnd.ms-powerpoint.", "pptx"},
};

// Each format: the folder its main part usually sits in (for packages whose content
// types say nothing) and its reader.
struct FormatReader {
    std::string_view format;
    std::string_view folder;
    Status (*read)(const Package&, const std::string&, Document&, const ReadOptions&);
};
constexpr FormatReader kReaders[] = {
    {"docx", "word/", readDocx},
    {"xlsx", "xl/", readXlsx},
    {"pptx", "ppt/", readPptx},
};

// Returns null for a format with no reader.
const FormatReader* readerFor(std::string_view format) {
    for (auto& r : kReaders)
        if (r.format == format) return &r;
    return nullptr;
}

// Case-insensitive folder match; for example "PPT/presentation.xml" gives "pptx". Any other folder
// gives an empty string.
std::string formatFromName(std::string_view part) {
    std::string p = lowerAscii(part);
    for (auto& r : kReaders)
        if (p.starts_with(r.folder)) return std::string(r.format);
    return {};
}

// Both parts are found through the package-root relationships (source ""). Only the listed names
// with non-empty text are kept: core ones under their local name, extended ones lowercased, so
// "Pages" becomes "pages". An unreadable part is skipped without an issue.
void readProperties(const Package& pkg, Document& doc) {
    if (const Relationship* r = pkg.relationshipOfKind("", "core-properties")) {
        if (auto x = readXml(pkg, r->target)) {
            for (pugi::xml_node n : (*x)->document_element().children()) {
                std::string_view ln = localName(n);
                if ((ln == "title" || ln == "creator" || ln == "subject" || ln == "lastModifiedBy" || ln == "created" ||
                     ln == "modified" || ln == "description" || ln == "keywords") &&
                    *n.child_value())
                    doc.properties.push_back({std::string(ln), n.child_value()});
            }
        }
    }
    if (const Relationship* r = pkg.relationshipOfKind("", "extended-properties")) {
        if (auto x = readXml(pkg, r->target)) {
            for (pugi::xml_node n : (*x)->document_element().children()) {
                std::string_view ln = localName(n);
                if ((ln == "Pages" || ln == "Words" || ln == "Application" || ln == "Slides" || ln == "Notes") &&
                    *n.child_value())
                    doc.properties.push_back({lowerAscii(ln), n.child_value()});
            }
        }
    }
}

// Extensions are lowercase with their dot, compared exactly against the lowercased ending of the
// path.
constexpr SourceFormat kSources[] = {
    {".html", "html", readHtml},          {".htm", "html", readHtml},          {".xhtml", "html", readHtml},
    {".txt", "text", readPlainText},      {".text", "text", readPlainText},    {".md", "markdown", readMarkdown},
    {".markdown", "markdown", readMarkdown},
};

// The whole file is read, up to the part size limit. Both sizes are its byte count, and it counts
// as one part.
Result<Document> readSource(const std::string& path, const SourceFormat& source, const ReadOptions& opts) {
    auto bytes = readSourceFile(path, opts.limits.maxPartBytes);
    if (!bytes) return std::unexpected(bytes.error());
    Document doc;
    doc.format = source.format;
    doc.fileSize = bytes->size();
    doc.uncompressedSize = bytes->size();
    doc.partCount = 1;
    doc.root->set("format", doc.format);
    Status st = source.read(*bytes, doc, opts);
    if (!st) return std::unexpected(Error{path + ": " + st.error().message});
    return doc;
}

}  // namespace

// The last dot must come after every slash, so "dir.v2/notes" gives null. "a/b.Md" gives ".md" and
// so markdown.
const SourceFormat* sourceFormatOf(std::string_view path) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return nullptr;
    std::string ext = lowerAscii(path.substr(dot));
    for (auto& s : kSources)
        if (s.extension == ext) return &s;
    return nullptr;
}

// A package without _rels/.rels is reported as encrypted when it holds an EncryptedPackage or
// encryption entry. The content type is tried before the folder name. The main part's presence is
// checked last, so an unknown format is reported first.
Result<MainPart> findMainPart(const Package& pkg) {
    if (!pkg.has("_rels/.rels")) {
        if (pkg.has("EncryptedPackage") || pkg.has("encryption"))
            return fail("the document is encrypted (password-protected)");
        return fail("the package has no _rels/.rels, so it is not an Office Open XML document");
    }
    const Relationship* r = pkg.relationshipOfKind("", "officeDocument");
    if (!r || r->external) return fail("the package names no main document part in _rels/.rels");
    MainPart m;
    m.name = r->target;
    m.contentType = pkg.contentType(m.name);
    for (auto& f : kFormats)
        if (m.contentType.starts_with(f.contentTypeStart)) m.format = f.format;
    if (m.format.empty()) m.format = formatFromName(m.name);
    if (m.format.empty()) return fail("the main part " + m.name + " is not a Word, Excel or PowerPoint document");
    if (!pkg.has(m.name)) return fail("the main part " + m.name + " is missing from the package");
    return m;
}

// The extension is checked before the PDF test, and anything else is treated as a package.
Result<Document> readDocument(const std::string& path, const ReadOptions& opts) {
    if (const SourceFormat* source = sourceFormatOf(path)) return readSource(path, *source, opts);
    if (isPdfFile(path)) return readPdf(path);
    auto pkg = Package::open(path, opts.limits);
    if (!pkg) return std::unexpected(pkg.error());
    auto main = findMainPart(*pkg);
    if (!main) return std::unexpected(Error{path + ": " + main.error().message});
    Document doc;
    doc.format = main->format;
    doc.fileSize = pkg->fileSize();
    doc.uncompressedSize = pkg->declaredUncompressed();
    doc.partCount = pkg->entries().size();
    doc.root->set("format", doc.format);
    if (!opts.textOnly) readProperties(*pkg, doc);  // the text view shows none of them
    // findMainPart gives only formats of the table.
    Status st = readerFor(doc.format)->read(*pkg, main->name, doc, opts);
    if (!st) return std::unexpected(Error{path + ": " + st.error().message});
    return doc;
}

}  // namespace scx
