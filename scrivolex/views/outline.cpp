// Outline: the heading tree of a document, the sheets of a workbook, the slides of a deck.
#include "../json.h"
#include "common.h"
#include "views.h"

namespace scx {
namespace {

// One heading: its level from the "heading" attribute, its text, its list label, its element path,
// and the sub-headings that nest() fills in.
struct Heading {
    int level;
    std::string text, label, path;
    std::vector<Heading> children;
};

}  // namespace

// Headings in document order, gathered before they are nested.
struct OutlineHeadings {
    // Kept behind OutlineCount, so headings from streamed batches and those found at the end go
    // into one list.
    std::vector<Heading> flat;
};

namespace {

// Recurses only into tables, rows, cells, bodies and pages; headings inside other containers are
// not gathered. Tabs and newlines in the text become spaces, so each heading fits one output line.
void findHeadings(const Element& e, std::vector<Heading>& flat) {
    for (auto& c : e.children) {
        if (c->type == "paragraph" && !c->get("heading").empty()) {
            std::string text = inlineText(*c);
            for (char& ch : text)
                if (ch == '\n' || ch == '\t') ch = ' ';
            flat.push_back({toInt(c->get("heading"), 1), text, std::string(c->get("list-label")), c->path(), {}});
        } else if (c->type == "table" || c->type == "row" || c->type == "cell" || c->type == "body" || c->type == "page") {
            findHeadings(*c, flat);
        }
    }
}

// Nests a flat list of headings by level.
std::vector<Heading> nest(std::vector<Heading>& flat) {
    // `stack` holds the headings still open, outermost first. Each heading pops every open one of
    // equal or deeper level and becomes a child of the new top, or a root. Levels 1, 2, 2, 1 give
    // one root with two children, then a second root. A push reallocates only a vector none of
    // whose elements is left on the stack, so the pointers stay valid. The headings are moved out
    // of `flat`.
    std::vector<Heading> roots;
    std::vector<Heading*> stack;
    for (auto& h : flat) {
        while (!stack.empty() && stack.back()->level >= h.level) stack.pop_back();
        std::vector<Heading>& into = stack.empty() ? roots : stack.back()->children;
        into.push_back(std::move(h));
        stack.push_back(&into.back());
    }
    return roots;
}

// Writes "number" only when there is a list label; "children" is always written, as [] when there
// are none.
void writeHeadings(Json& j, const std::vector<Heading>& hs) {
    j.beginArray();
    for (auto& h : hs) {
        j.beginObject().member("level", h.level).member("text", h.text);
        if (!h.label.empty()) j.member("number", h.label);
        j.member("path", h.path);
        j.key("children");
        writeHeadings(j, h.children);
        j.endObject();
    }
    j.endArray();
}

void headingLines(std::string& out, const std::vector<Heading>& hs, int depth) {
    for (auto& h : hs) {
        // Two spaces per nesting level.
        out.append(static_cast<size_t>(depth) * 2, ' ');
        if (!h.label.empty()) out += h.label + " ";
        out += h.text + "  (" + h.path + ")\n";
        headingLines(out, h.children, depth + 1);
    }
}

// The first row comes from the first stored cell, so the cells are taken to be ordered by row. The
// columns come from minCol and maxCol, and the last row from maxRow. An empty store gives "".
std::string usedRange(const CellStore& cs) {
    if (cs.cells.empty()) return {};
    uint32_t r1 = cs.cells.front().row;
    return columnName(cs.minCol) + std::to_string(r1) + ":" + columnName(cs.maxCol) + std::to_string(cs.maxRow);
}

void docxJson(Json& j, const Document& doc, std::vector<Heading>& flat) {
    // Headings already gathered from streamed batches stay in front; those found under the root's
    // body and page children are appended after them.
    for (auto& c : doc.root->children)
        if (c->type == "body" || c->type == "page") findHeadings(*c, flat);
    auto tree = nest(flat);
    j.key("headings");
    writeHeadings(j, tree);
}

void docxLines(std::string& out, const Document& doc, std::vector<Heading>& flat) {
    for (auto& c : doc.root->children)
        if (c->type == "body" || c->type == "page") findHeadings(*c, flat);
    auto tree = nest(flat);
    headingLines(out, tree, 0);
    // Shown only when no heading line was written.
    if (out.empty()) out = "(no headings)\n";
}

// Workbooks have no headings, so the heading list is ignored. The used range and cell count are
// written only for sheets with a cell store, but the "tables" and "charts" arrays are always
// written.
void xlsxJson(Json& j, const Document& doc, std::vector<Heading>&) {
    j.key("sheets").beginArray();
    for (auto& s : doc.root->children) {
        if (s->type != "sheet") continue;
        j.beginObject().member("name", s->get("name")).member("index", toInt(s->get("index"))).member("state", s->get("state"));
        j.member("kind", s->get("kind")).member("path", s->path());
        if (s->cells) {
            j.member("usedRange", usedRange(*s->cells));
            j.member("cells", static_cast<int64_t>(s->cells->cells.size()));
        }
        j.key("tables").beginArray();
        for (auto& t : s->children)
            if (t->type == "table") j.beginObject().member("name", t->get("name")).member("ref", t->get("ref")).member("path", t->path()).endObject();
        j.endArray();
        j.key("charts").beginArray();
        for (auto& t : s->children)
            if (t->type == "chart") j.beginObject().member("title", t->get("title")).member("path", t->path()).endObject();
        j.endArray();
        j.endObject();
    }
    j.endArray();
    j.key("definedNames").beginArray();
    for (auto& d : doc.root->children)
        if (d->type == "definedName") {
            j.beginObject().member("name", d->get("name")).member("value", d->get("value"));
            if (!d->get("scope").empty()) j.member("scope", d->get("scope"));
            j.endObject();
        }
    j.endArray();
}

void xlsxLines(std::string& out, const Document& doc, std::vector<Heading>&) {
    for (auto& s : doc.root->children) {
        if (s->type == "sheet") {
            out += "Sheet " + std::string(s->get("index")) + ": " + std::string(s->get("name"));
            // Any state other than "visible" is shown in parentheses.
            if (s->get("state") != "visible") out += " (" + std::string(s->get("state")) + ")";
            if (s->cells && !s->cells->cells.empty()) out += "  " + usedRange(*s->cells);
            out += "\n";
            for (auto& t : s->children)
                if (t->type == "table") out += "  table " + std::string(t->get("name")) + " " + std::string(t->get("ref")) + "\n";
                else if (t->type == "chart") out += "  chart " + std::string(t->get("title")) + "\n";
        } else if (s->type == "definedName") {
            out += "Name " + std::string(s->get("name")) + " = " + std::string(s->get("value")) + "\n";
        }
    }
}

// One object per slide; "hidden" is written as a boolean.
void pptxJson(Json& j, const Document& doc, std::vector<Heading>&) {
    j.key("slides").beginArray();
    for (auto& s : doc.root->children) {
        if (s->type != "slide") continue;
        j.beginObject().member("index", toInt(s->get("index"))).member("title", s->get("title")).member("layout", s->get("layout"));
        j.member("hidden", isTrue(s->get("hidden"))).member("path", s->path()).endObject();
    }
    j.endArray();
}

void pptxLines(std::string& out, const Document& doc, std::vector<Heading>&) {
    for (auto& s : doc.root->children)
        if (s->type == "slide")
            out += "Slide " + std::string(s->get("index")) + ": " +
                   (s->get("title").empty() ? std::string("(no title)") : std::string(s->get("title"))) +
                   (s->get("layout").empty() ? "" : "  [" + std::string(s->get("layout")) + "]") + "\n";
}

// One row of the dispatch table: a format name with its JSON writer and its text writer.
struct FormatOutline {
    std::string_view format;
    // Headings a streamed body gave already come first.
    void (*json)(Json&, const Document&, std::vector<Heading>& headings);
    void (*text)(std::string&, const Document&, std::vector<Heading>& headings);
};
constexpr FormatOutline kOutlines[] = {
    {"docx", docxJson, docxLines},
    {"xlsx", xlsxJson, xlsxLines},
    {"pptx", pptxJson, pptxLines},
    {"html", docxJson, docxLines},
    {"text", docxJson, docxLines},
    {"markdown", docxJson, docxLines},
    {"pdf", docxJson, docxLines},  // a PDF's headings, page by page
};

// Matches doc.format against the table in order. A format not listed falls back to kOutlines[2],
// the pptx entry.
const FormatOutline& outlineOf(const Document& doc) {
    for (auto& o : kOutlines)
        if (doc.format == o.format) return o;
    return kOutlines[2];  // a reader sets one of the formats above
}

}  // namespace

OutlineCount::OutlineCount() : h_(std::make_unique<OutlineHeadings>()) {}
OutlineCount::~OutlineCount() = default;

// Adds the headings of one streamed batch to the shared list; json() or view() later nests them
// with the rest.
void OutlineCount::blocks(const Element& body) { findHeadings(body, h_->flat); }

std::string OutlineCount::json(const Document& doc) {
    Json j;
    j.beginObject().member("format", doc.format);
    if (!doc.property("title").empty()) j.member("title", doc.property("title"));
    outlineOf(doc).json(j, doc, h_->flat);
    j.endObject();
    return j.take();
}

std::string OutlineCount::view(const Document& doc) {
    std::string out;
    outlineOf(doc).text(out, doc, h_->flat);
    return out;
}

// Each one-shot call uses a fresh OutlineCount, so only the headings found in the document tree
// appear.
std::string outlineJson(const Document& doc) { return OutlineCount().json(doc); }
std::string outlineView(const Document& doc) { return OutlineCount().view(doc); }

}  // namespace scx
