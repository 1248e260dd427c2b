/*
 * Checks a file and lists each problem it finds in a ValidationReport, which is then rendered as
 * text or JSON. Page and text sources go to validateSource, and PDFs go to text extraction; any
 * other file is opened as a zip package. Each entry of the package is read once. That read checks
 * for duplicate names, content types and backslashes. It also checks XML well-formedness,
 * relationship ids and DTDs: XML parts under 8 MiB are parsed as a tree, and larger ones are
 * streamed through XmlCheck. The main part's root name is taken during that loop and checked after
 * it, and a last pass over the .rels entries checks that internal targets exist.
 */
#include "validate.h"

#include <optional>
#include <set>

#include "json.h"
#include "readers/pdf.h"
#include "readers/pdfwords.h"
#include "readers/reader.h"
#include "xml.h"
#include "xmlcheck.h"

namespace scx {
namespace {

// The name is matched by extension without regard to case, and the content type by its suffix as
// given. Example: "word/Document.XML" counts as XML, while "media/a.png" with "image/png" does
// not.
bool isXmlPart(const std::string& name, const std::string& contentType) {
    std::string n = lowerAscii(name);
    return n.ends_with(".xml") || n.ends_with(".rels") || n.ends_with(".vml") || contentType.ends_with("+xml") ||
           contentType.ends_with("/xml");
}

// Any format other than docx or xlsx is expected to have a presentation root.
std::string_view expectedRoot(std::string_view format) {
    if (format == "docx") return "document";
    if (format == "xlsx") return "workbook";
    return "presentation";
}

// Parts from this declared size on are checked as they inflate, never as a tree: a
// tree of millions of tiny elements takes ten times the part's size.
constexpr uint64_t kStreamCheckBytes = 8u << 20;

// Reads a part to its end (so its CRC is checked) keeping none of it.
class Discard : public ReadFilter {
public:
    // Returning 0 keeps nothing of each chunk, but the part is still inflated in full.
    size_t process(char*, size_t, bool) override { return 0; }
};

// Slides need a layout and layouts a master.
void checkSlideLinks(const Package& pkg, const std::string& part, ValidationReport& rep) {
    // The content types are matched by suffix, so template and macro-enabled slide types are
    // caught as well.
    std::string ct = pkg.contentType(part);
    if (ct.ends_with("presentationml.slide+xml") && !pkg.relationshipOfKind(part, "slideLayout"))
        rep.problems.push_back("slide " + part + " has no slide layout relationship");
    if (ct.ends_with("presentationml.slideLayout+xml") && !pkg.relationshipOfKind(part, "slideMaster"))
        rep.problems.push_back("slide layout " + part + " has no slide master relationship");
}

// Both the streamed path and the tree path use this, so a DTD is reported in the same words either
// way.
std::string dtdProblem(const std::string& part) {
    return "part " + part + " declares a DTD, which Office Open XML does not allow (its entities are not expanded)";
}

// A big XML part checked as it inflates; returns its root's local name ("" when broken or unread).
std::string checkStreamed(const Package& pkg, const Entry& e, ValidationReport& rep) {
    // A .rels part holds relationships rather than referring to them, so the id callback accepts
    // every id for it.
    const bool rels = lowerAscii(e.name).ends_with(".rels");
    XmlCheck check(e.name, [&](std::string_view id) { return rels || pkg.relationship(e.name, id); });
    // The check runs as the part inflates. A failed read, such as a CRC or limit error, is
    // reported with the read's own message.
    auto read = pkg.read(e, &check);
    if (!read) {
        rep.problems.push_back(read.error().message);
        return {};
    }
    // A fault starting with "nests" already reads as a clause, so it gets no "not well-formed"
    // prefix.
    if (!check.fault().empty()) {
        rep.problems.push_back(check.fault().starts_with("nests")
                                   ? "part " + e.name + " " + check.fault()
                                   : "part " + e.name + " is not well-formed XML: " + check.fault());
        // An empty root keeps the main part's root comparison from running on a part already
        // reported as broken.
        return {};
    }
    for (auto& id : check.missingIds())
        rep.problems.push_back("part " + e.name + " refers to relationship " + id + ", which its relationships do not hold");
    if (!rels) checkSlideLinks(pkg, e.name, rep);
    if (check.dtd()) rep.problems.push_back(dtdProblem(e.name));
    return check.root();
}

// Every relationship id an XML part uses (r:id, r:embed, …) must exist in its relationships.
void checkRelIds(const Package& pkg, const std::string& part, pugi::xml_node root, ValidationReport& rep) {
    // A relationships part declares ids rather than using them.
    if (lowerAscii(part).ends_with(".rels")) return;
    // Each missing id is reported once per part, however many attributes use it.
    std::set<std::string> reported;
    // An explicit stack walks the tree, so a deeply nested part does not deepen the call stack.
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        for (pugi::xml_attribute a : n.attributes()) {
            std::string_view name = a.name();
            // Only attributes written with the literal "r:" prefix and a non-empty value are
            // looked up.
            if (!name.starts_with("r:") || !*a.value()) continue;
            // The id is recorded only when the lookup fails; insert's false second result skips an
            // id already reported.
            if (pkg.relationship(part, a.value()) || !reported.insert(a.value()).second) continue;
            rep.problems.push_back("part " + part + " refers to relationship " + a.value() + ", which its relationships do not hold");
        }
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) stack.push_back(c);
    }
    // The slide and layout links are checked once per part, after all of its ids.
    checkSlideLinks(pkg, part, rep);
}

}  // namespace

// A page or text has no parts: it is sound when it reads and its bytes are all
// valid in its encoding.
ValidationReport validateSource(const std::string& path, const SourceFormat& source, const Limits& limits) {
    // A failure to read the source is its only problem, and no part is then counted.
    ValidationReport rep;
    rep.file = path;
    rep.format = source.format;
    ReadOptions opts;
    opts.limits = limits;
    auto doc = readDocument(path, opts);
    if (!doc) {
        rep.problems.push_back(doc.error().message);
        return rep;
    }
    // A readable source counts as one part.
    rep.partsChecked = 1;
    // Only encoding issues make a source invalid; every other issue the reader found is ignored
    // here.
    for (const Issue& i : doc->issues)
        if (i.code == "invalid-encoding") rep.problems.push_back(path + ": " + i.message);
    return rep;
}

ValidationReport validatePackage(const std::string& path, const Limits& limits) {
    // Source formats and PDFs are recognised before any attempt to open the file as a zip archive.
    if (const SourceFormat* source = sourceFormatOf(path)) return validateSource(path, *source, limits);
    ValidationReport rep;
    rep.file = path;
    // A PDF is sound when the PDF library opens it and reads every page.
    if (isPdfFile(path)) {
        rep.format = "pdf";
        auto text = extractPdfText(path);
        if (!text) rep.problems.push_back(text.error().message);
        else rep.partsChecked = text->pages.size();
        return rep;
    }
    auto pkg = Package::open(path, limits);
    if (!pkg) {
        rep.problems.push_back(pkg.error().message);
        return rep;
    }
    // The loop still runs without content types. The per-part "no content type" problem is then
    // held back, so this one problem is not repeated for every part.
    if (!pkg->hasContentTypes()) rep.problems.push_back("[Content_Types].xml is missing or unreadable");
    // Names are compared in lower case, so "Word/a.xml" and "word/a.xml" are reported as
    // duplicates.
    std::set<std::string> seen;
    // The main part's root is taken as the loop reads it, not by reading it again.
    auto main = findMainPart(*pkg);
    // The main entry is compared by address with each entry of the loop. When no main part is
    // found, it stays null and no root is recorded.
    const Entry* mainEntry = main ? pkg->find(main->name) : nullptr;
    std::string mainRoot;
    for (const Entry& e : pkg->entries()) {
        // Each entry is counted, including those whose read fails.
        ++rep.partsChecked;
        std::string lower = lowerAscii(e.name);
        if (!seen.insert(lower).second) rep.problems.push_back("part " + e.name + " appears twice in the zip archive");
        std::string ct = pkg->contentType(e.name);
        const bool xml = isXmlPart(e.name, ct);
        // Reading a part to its end checks its CRC; what is not XML is not kept.
        std::optional<Result<std::string>> data;
        // Non-XML parts of any size, and XML parts under 8 MiB, are read here. A 20 MiB image goes
        // through Discard, but a 20 MiB XML part leaves data empty and is streamed below.
        if (!xml || e.size < kStreamCheckBytes) {
            Discard discard;
            data = pkg->read(e, xml ? nullptr : &discard);
            // After a failed read, the name and content-type checks for that part are skipped as
            // well.
            if (!*data) {
                rep.problems.push_back(data->error().message);
                continue;
            }
        }
        // The content types part is found without regard to case and must then carry its exact
        // name; it needs no content type of its own.
        if (lower == "[content_types].xml") {
            if (e.name != "[Content_Types].xml") rep.problems.push_back("the content types part is named " + e.name + " instead of [Content_Types].xml");
        } else if (ct.empty() && pkg->hasContentTypes()) {
            rep.problems.push_back("part " + e.name + " has no content type in [Content_Types].xml");
        }
        if (e.name.find('\\') != std::string::npos) rep.problems.push_back("part name " + e.name + " uses backslashes");
        // Data is empty only for a large XML part, which is checked as it inflates.
        if (xml && !data) {
            std::string root = checkStreamed(*pkg, e, rep);
            if (&e == mainEntry) mainRoot = root;
        } else if (xml) {
            const std::string& text = **data;
            auto x = parseXml(text, e.name);
            if (!x) rep.problems.push_back(x.error().message);
            // Office Open XML forbids DTDs; one in a part is an entity bomb or an external entity waiting to happen.
            else if (x) checkRelIds(*pkg, e.name, (*x)->document_element(), rep);
            // The DTD test is a plain text search on a part that parsed.
            if (x && (text.find("<!DOCTYPE") != std::string::npos || text.find("<!ENTITY") != std::string::npos))
                rep.problems.push_back(dtdProblem(e.name));
            if (x && &e == mainEntry) mainRoot = localName((*x)->document_element());
        }
    }
    // The main part's problem comes after every per-part problem.
    if (!main) {
        rep.problems.push_back(main.error().message);
    } else {
        rep.format = main->format;
        // The main content type must match one of these strings exactly; case counts.
        static const char* kMainTypes[] = {
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
            "application/vnd.ms-word.document.macroEnabled.main+xml",
            "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
            "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
            "application/vnd.ms-excel.template.macroEnabled.main+xml",
            "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
            "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml",
            "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml",
            "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml",
            "application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml",
            "application/vnd.ms-powerpoint.template.macroEnabled.main+xml",
        };
        bool known = false;
        for (const char* t : kMainTypes) known |= main->contentType == t;
        if (!known)
            rep.problems.push_back("the main part " + main->name + " has content type \"" + main->contentType +
                                   "\", not that of a Word, Excel or PowerPoint document");
        // An empty root means the main part was unread, broken or not found, and that was reported
        // already.
        if (!mainRoot.empty() && mainRoot != expectedRoot(main->format))
            rep.problems.push_back("the main part " + main->name + " has root <" + mainRoot + ">, expected <" +
                                   std::string(expectedRoot(main->format)) + ">");
    }
    // Every internal relationship target must be present.
    for (const Entry& e : pkg->entries()) {
        std::string lower = lowerAscii(e.name);
        if (!lower.ends_with(".rels")) continue;
        // "dir/_rels/name.rels" describes "dir/name"; "_rels/.rels" the package.
        size_t r = lower.rfind("_rels/");
        if (r == std::string::npos) continue;
        // The length leaves out the 6 bytes of "_rels/" and the 5 of ".rels". For "_rels/.rels" it
        // is 0, and the source is empty.
        std::string source = e.name.substr(0, r) + e.name.substr(r + 6, e.name.size() - r - 6 - 5);
        // A name with nothing between "_rels/" and ".rels", as in "word/_rels/.rels", is taken as
        // the package's own relationships.
        if (source == e.name.substr(0, r)) source.clear();
        // Relationships of a part that is absent from the package are not followed.
        if (!source.empty() && !pkg->has(source)) continue;
        for (auto& rel : pkg->relationships(source)) {
            // External targets lie outside the package and are not looked up.
            if (rel.external) continue;
            if (!pkg->has(rel.target))
                rep.problems.push_back("relationship " + rel.id + " of " + (source.empty() ? "the package" : source) +
                                       " points to " + rel.target + ", which is missing");
        }
    }
    return rep;
}

std::string validationText(const ValidationReport& r) {
    std::string out;
    if (r.problems.empty()) {
        // A PDF's count is labelled in pages, and any other count in parts.
        out = "valid: " + r.file + " (" + r.format + ", " + std::to_string(r.partsChecked) + (r.format == "pdf" ? " pages" : " parts") +
              " checked)\n";
        return out;
    }
    // Example: 1 problem gives "(1 problem)", and 3 give "(3 problems)".
    out = "invalid: " + r.file + " (" + std::to_string(r.problems.size()) + " problem" + (r.problems.size() == 1 ? "" : "s") + ")\n";
    for (auto& p : r.problems) out += "- " + p + "\n";
    return out;
}

std::string validationJson(const ValidationReport& r) {
    Json j;
    j.beginObject();
    j.member("file", r.file);
    j.member("valid", r.problems.empty());
    j.member("format", r.format);
    // The count is written as a signed 64-bit JSON number.
    j.member("partsChecked", static_cast<int64_t>(r.partsChecked));
    j.key("problems").beginArray();
    for (auto& p : r.problems) j.value(p);
    j.endArray();
    j.endObject();
    return j.take();
}

}  // namespace scx
