// Statistics: counts a writer or an analyst wants, per format.
#include <map>

#include "../json.h"
#include "common.h"
#include "views.h"

namespace scx {
namespace {

// True for code points in the Unicode blocks of Han ideographs (including extensions and
// compatibility forms), kana and Hangul syllables.
bool isCjk(uint32_t cp) {
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x20000 && cp <= 0x2A6DF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7AF);
}

// Besides ASCII blanks, this counts no-break space, ideographic space and U+2000 to U+200B, which
// includes zero-width space.
bool isSpace(uint32_t cp) {
    return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200B);
}

struct TextCounts {
    int64_t words = 0, chars = 0, charsNoSpaces = 0;
    // Every CJK character counts as a word; other words are runs between blanks.
    void add(std::string_view s) {
        // UTF-8 is decoded by its lead byte, and continuation bytes are not checked. A sequence
        // cut off at the end is read byte by byte, each byte as its own code point. Line breaks
        // end a word but are not counted as characters. For example, "ab cd" gives 2 words, 5
        // characters and 4 characters without spaces, while "日本語" gives 3 words.
        bool inWord = false;
        for (size_t i = 0; i < s.size();) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            uint32_t cp = c;
            size_t len = 1;
            if (c >= 0xF0 && i + 3 < s.size()) cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu), len = 4;
            else if (c >= 0xE0 && i + 2 < s.size()) cp = ((c & 15u) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu), len = 3;
            else if (c >= 0xC0 && i + 1 < s.size()) cp = ((c & 31u) << 6) | (s[i + 1] & 0x3Fu), len = 2;
            i += len;
            if (cp == '\n' || cp == '\r') {
                inWord = false;
                continue;
            }
            ++chars;
            if (isSpace(cp)) {
                inWord = false;
                continue;
            }
            ++charsNoSpaces;
            if (isCjk(cp)) {
                ++words;
                // inWord is reset after a CJK character, so "日x" counts two words.
                inWord = false;
            } else if (!inWord) {
                ++words;
                inWord = true;
            }
        }
    }
};

}  // namespace

// Counts shared by every walk of one StatsCount. operator[] on the map creates missing keys as 0,
// and the text counts accumulate across batches.
struct Stats {
    std::map<std::string, int64_t> counts;  // written in a fixed order below
    TextCounts text;
};

namespace {

// Every element is visited. Paragraph text counts toward words only while inBody is set, and a
// "notes" element clears it for its subtree. So note paragraphs are still counted as paragraphs,
// but their words are not. Each paragraph's text is followed by "\n", so words never join across
// paragraphs.
void walk(const Element& e, Stats& s, bool inBody) {
    auto& c = s.counts;
    const std::string& t = e.type;
    if (t == "paragraph") {
        ++c["paragraphs"];
        if (!e.get("heading").empty()) ++c["headings"];
        if (!e.get("list-id").empty()) ++c["listItems"];
        if (inBody) {
            s.text.add(inlineText(e));
            s.text.add("\n");
        }
    } else if (t == "table") ++c["tables"];
    else if (t == "image") ++c["images"];
    else if (t == "hyperlink") ++c["links"];
    else if (t == "chart") ++c["charts"];
    else if (t == "insertion" || t == "deletion") ++c["trackedChanges"];
    else if (t == "shape") ++c["shapes"];
    else if (t == "notes") {
        bool any = false;
        // A notes element counts once, and only when some child has text.
        for (auto& p : e.children) any |= !p->allText().empty();
        if (any) ++c["notes"];
    }
    bool body = inBody && t != "notes";
    for (auto& ch : e.children) walk(*ch, s, body);
}

}  // namespace

namespace {
using Counts = std::vector<std::pair<std::string, int64_t>>;

// Only the body is walked, so words come from it alone. Comments, notes, headers and footers are
// counted as root children. The loop below fixes the key order; "pages" appears only when the
// document has that property, and any other key not seen yet is written as 0.
Counts docxCounts(const Document& doc, Stats& s) {
    Counts out;
    auto& c = s.counts;
    for (auto& e : doc.root->children) {
        if (e->type == "body") {
            walk(*e, s, true);
            c["sections"] = toInt(e->get("sections"), 0);
        } else if (e->type == "comment") ++c["comments"];
        else if (e->type == "footnote") ++c["footnotes"];
        else if (e->type == "endnote") ++c["endnotes"];
        else if (e->type == "header") ++c["headers"];
        else if (e->type == "footer") ++c["footers"];
    }
    for (const char* k : {"paragraphs", "words", "characters", "charactersNoSpaces", "headings", "listItems", "tables",
                          "images", "charts", "links", "comments", "footnotes", "endnotes", "trackedChanges", "headers",
                          "footers", "sections", "pages"}) {
        std::string key = k;
        if (key == "words") out.emplace_back(key, s.text.words);
        else if (key == "characters") out.emplace_back(key, s.text.chars);
        else if (key == "charactersNoSpaces") out.emplace_back(key, s.text.charsNoSpaces);
        else if (key == "pages") {
            std::string p = doc.property("pages");
            if (!p.empty()) out.emplace_back(key, toInt(p, 0));
        } else out.emplace_back(key, c[key]);
    }
    return out;
}

// A new row number counts a new row, so a row counts if it has any stored cell. "cells" counts
// only cells with text. Each cell's text is followed by "\n", so words never run across cells.
// Only "words" and "characters" are given here, not characters without spaces.
Counts xlsxCounts(const Document& doc, Stats& s) {
    Counts out;
    int64_t sheets = 0, hidden = 0, rows = 0, cells = 0, formulas = 0, merges = 0, errors = 0, tables = 0, charts = 0, comments = 0;
    for (auto& e : doc.root->children) {
        if (e->type != "sheet") continue;
        ++sheets;
        if (e->get("state") != "visible") ++hidden;
        for (auto& ch : e->children) {
            if (ch->type == "table") ++tables;
            else if (ch->type == "chart") ++charts;
            else if (ch->type == "comment") ++comments;
        }
        if (!e->cells) continue;
        const CellStore& cs = *e->cells;
        merges += static_cast<int64_t>(cs.merges.size());
        uint32_t lastRow = 0;
        for (auto& cell : cs.cells) {
            if (cell.row != lastRow) ++rows, lastRow = cell.row;
            if (cell.textLen) {
                ++cells;
                s.text.add(cs.text(cell));
                s.text.add("\n");
            }
            if (cell.formulaLen) ++formulas;
            if (cell.type == 'e') ++errors;
        }
    }
    out = {{"sheets", sheets}, {"hiddenSheets", hidden}, {"rows", rows}, {"cells", cells}, {"formulas", formulas},
           {"errorCells", errors}, {"mergedRanges", merges}, {"tables", tables}, {"charts", charts},
           {"comments", comments}, {"words", s.text.words}, {"characters", s.text.chars}};
    return out;
}

// Each slide is walked with inBody set, so its notes add paragraphs but no words. Comments are
// counted among the slide's direct children.
Counts pptxCounts(const Document& doc, Stats& s) {
    Counts out;
    auto& c = s.counts;
    int64_t slides = 0, hidden = 0;
    for (auto& e : doc.root->children) {
        if (e->type != "slide") continue;
        ++slides;
        if (isTrue(e->get("hidden"))) ++hidden;
        walk(*e, s, true);
        for (auto& ch : e->children)
            if (ch->type == "comment") ++c["comments"];
    }
    out = {{"slides", slides}, {"hiddenSlides", hidden}, {"shapes", c["shapes"]}, {"paragraphs", c["paragraphs"]},
           {"words", s.text.words}, {"characters", s.text.chars}, {"charactersNoSpaces", s.text.charsNoSpaces},
           {"tables", c["tables"]}, {"images", c["images"]}, {"charts", c["charts"]}, {"links", c["links"]},
           {"notes", c["notes"]}, {"comments", c["comments"]}};
    return out;
}

// Pages, texts and Markdown: a body alone, without Word's notes, comments and sections.
Counts flowCounts(const Document& doc, Stats& s) {
    auto& c = s.counts;
    for (auto& e : doc.root->children)
        if (e->type == "body") walk(*e, s, true);
    return {{"paragraphs", c["paragraphs"]}, {"words", s.text.words}, {"characters", s.text.chars},
            {"charactersNoSpaces", s.text.charsNoSpaces}, {"headings", c["headings"]}, {"listItems", c["listItems"]},
            {"tables", c["tables"]}, {"images", c["images"]}, {"links", c["links"]}};
}

// Counts page children of the root and walks each page.
Counts pdfCounts(const Document& doc, Stats& s) {
    auto& c = s.counts;
    int64_t pages = 0;
    for (auto& e : doc.root->children)
        if (e->type == "page") ++pages, walk(*e, s, true);
    return {{"pages", pages}, {"paragraphs", c["paragraphs"]}, {"words", s.text.words}, {"characters", s.text.chars},
            {"charactersNoSpaces", s.text.charsNoSpaces}, {"headings", c["headings"]}, {"listItems", c["listItems"]},
            {"tables", c["tables"]}};
}

// Each format's counts, in the order its JSON gives them.
constexpr std::pair<std::string_view, Counts (*)(const Document&, Stats&)> kCounters[] = {
    {"docx", docxCounts}, {"xlsx", xlsxCounts}, {"pptx", pptxCounts}, {"pdf", pdfCounts},
    {"html", flowCounts}, {"text", flowCounts}, {"markdown", flowCounts}};

// A format not in the table gives only the three byte and part counts. Each call walks into the
// same Stats, so a second json() or view() on one StatsCount would count the document's elements
// twice.
Counts collect(const Document& doc, Stats& s) {
    Counts out;
    for (auto& [format, count] : kCounters)
        if (doc.format == format) out = count(doc, s);
    out.emplace_back("packageBytes", static_cast<int64_t>(doc.fileSize));
    out.emplace_back("uncompressedBytes", static_cast<int64_t>(doc.uncompressedSize));
    out.emplace_back("parts", static_cast<int64_t>(doc.partCount));
    return out;
}
}  // namespace

StatsCount::StatsCount() : s_(std::make_unique<Stats>()) {}
StatsCount::~StatsCount() = default;

// The same walk as over the whole body, one batch of its blocks at a time.
void StatsCount::blocks(const Element& body) {
    // Adds into the same Stats that collect() later adds the format's own walk into.
    for (auto& ch : body.children) walk(*ch, *s_, true);
}

std::string StatsCount::json(const Document& doc) {
    Json j;
    j.beginObject().member("format", doc.format);
    for (auto& [k, v] : collect(doc, *s_)) j.member(k, v);
    j.endObject();
    return j.take();
}

std::string StatsCount::view(const Document& doc) {
    std::string out = "format: " + doc.format + "\n";
    for (auto& [k, v] : collect(doc, *s_)) out += k + ": " + std::to_string(v) + "\n";
    return out;
}

std::string statsJson(const Document& doc) { return StatsCount().json(doc); }
std::string statsView(const Document& doc) { return StatsCount().view(doc); }

}  // namespace scx
