/*
 * Builds the document model under a body element from a stream of text calls and begin/end calls.
 * The builder holds the open paragraph and hyperlink, the current container (the body or a table
 * cell), stacks of open lists and tables, and counters for nested code and quote blocks. Every
 * structural call first closes the open paragraph; the next text or image call opens a new one
 * carrying the heading, block and list attributes then in force. Tables track, column by column,
 * how many rows a rowspan still covers so that covered positions get placeholder cells. Calls are
 * expected to nest: cells in rows in tables. finish closes whatever is left open.
 */
#include "flow.h"

#include "numbering.h"

#include <algorithm>
#include <cctype>

namespace scx {
namespace {

// Vertical tab is not treated as a blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The attributes a run of this style carries, in the order the Word reader writes them.
std::vector<Attr> runAttrs(const RunStyle& s) {
    std::vector<Attr> a;
    if (s.bold) a.push_back({"bold", "true"});
    if (s.italic) a.push_back({"italic", "true"});
    if (s.underline) a.push_back({"underline", "true"});
    if (s.strike) a.push_back({"strike", "true"});
    if (!s.vertical.empty()) a.push_back({"vertical", std::string(s.vertical)});
    if (s.code) a.push_back({"code", "true"});
    return a;
}

// Names and values must match in the same order; runAttrs emits in a fixed order, so equal styles
// compare equal.
bool sameAttrs(const std::vector<Attr>& a, const std::vector<Attr>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Attr& x, const Attr& y) { return x.name == y.name && x.value == y.value; });
}

}  // namespace

FlowBuilder::FlowBuilder(Element& body) : container_(&body) {}

// Opens a paragraph lazily. Code wins over quote. All levels of one outermost list share list-id,
// and list-level is the depth minus one, capped at kMaxListLevel. The label goes only on the first
// paragraph of an item.
Element& FlowBuilder::paragraph() {
    if (para_) return *para_;
    para_ = &container_->add("paragraph");
    // A new paragraph never continues a hyperlink from the previous one.
    link_ = nullptr;
    pendingBlank_ = false;
    if (heading_ > 0) para_->set("heading", std::to_string(heading_));
    if (code_ > 0) {
        para_->set("block", "code");
        para_->set("code", "true");  // as the Word reader marks a paragraph in a monospace style
        para_->setIf("language", codeLanguage_);
    } else if (quote_ > 0) {
        para_->set("block", "quote");
    }
    if (!lists_.empty()) {
        para_->set("list-id", std::to_string(listCount_));
        para_->set("list-level", std::to_string(std::min<size_t>(lists_.size() - 1, kMaxListLevel)));
        para_->set("list-format", lists_.back().format);
        if (itemFresh_) para_->set("list-label", pendingLabel_);
        itemFresh_ = false;
    }
    return *para_;
}

Element& FlowBuilder::runFor(const RunStyle& style) {
    Element& p = paragraph();
    Element* parent = &p;
    if (style.linked) {
        // A new hyperlink element starts when none is open, when the href changes, or when
        // something else has been added after the link, so unlinked text between two links splits
        // them.
        if (!link_ || linkHref_ != style.href || p.children.empty() || p.children.back().get() != link_) {
            link_ = &p.add("hyperlink");
            link_->set("href", std::string(style.href));
            linkHref_ = style.href;
        }
        parent = link_;
    } else {
        link_ = nullptr;
    }
    std::vector<Attr> attrs = runAttrs(style);
    // Consecutive text with equal attributes extends one run: bold "a" then bold "b" gives a
    // single run "ab".
    if (!parent->children.empty()) {
        Element& last = *parent->children.back();
        if (last.type == "run" && sameAttrs(last.attrs, attrs)) return last;
    }
    Element& r = parent->add("run");
    r.attrs = std::move(attrs);
    return r;
}

void FlowBuilder::text(std::string_view s, const RunStyle& style) {
    // With collapsing off, or inside code, text is kept verbatim. Empty strings are ignored so
    // they cannot open an empty paragraph.
    if (!collapse_ || code_ > 0) {
        if (s.empty()) return;
        runFor(style).text.append(s);
        return;
    }
    // Blanks run together into one; a blank is written only before more text, so
    // a paragraph neither starts nor ends with one.
    size_t i = 0;
    while (i < s.size()) {
        if (isBlank(s[i])) {
            // A blank before any paragraph is open is dropped. "  a  b " on a fresh builder gives
            // "a b", with the trailing blank pending until more text arrives or the paragraph
            // ends.
            if (para_ && !pendingBlank_) {
                pendingBlank_ = true;
                blankStyle_ = style;  // the blank goes with the text it was written in
            }
            ++i;
            continue;
        }
        size_t end = i;
        while (end < s.size() && !isBlank(s[end])) ++end;
        if (pendingBlank_) {
            runFor(blankStyle_).text += ' ';
            pendingBlank_ = false;
        }
        runFor(style).text.append(s.substr(i, end - i));
        i = end;
    }
}

// A blank pending before the break is discarded, so no space precedes the newline.
void FlowBuilder::lineBreak(const RunStyle& style) {
    runFor(style).text += '\n';
    pendingBlank_ = false;
}

void FlowBuilder::image(std::string_view alt, std::string_view src, std::string_view title, const RunStyle& style) {
    Element& p = paragraph();
    // The pending blank is flushed first so "see " followed by an image keeps its space.
    if (pendingBlank_) runFor(blankStyle_).text += ' ';
    pendingBlank_ = false;
    Element& parent = style.linked && link_ ? *link_ : p;
    Element& img = parent.add("image");
    img.setIf("alt", std::string(alt));
    img.setIf("title", std::string(title));
    img.setIf("target", std::string(src));
}

void FlowBuilder::endParagraph() {
    para_ = nullptr;
    link_ = nullptr;
    pendingBlank_ = false;
}

// The level is clamped to 0–6 and applies to every following paragraph until changed; 0 turns
// headings off.
void FlowBuilder::heading(int level) {
    endParagraph();
    heading_ = std::clamp(level, 0, 6);
}

// Code blocks nest by counter. The language keeps only letters, digits and - _ + . #, so "c++
// main" becomes "c++main". It is not restored by endCode, so an outer block keeps an inner block's
// language.
void FlowBuilder::beginCode(std::string_view language) {
    endParagraph();
    ++code_;
    // A word of a class or a fence's info string; only what a fence can carry back.
    codeLanguage_.clear();
    for (char c : language)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '+' || c == '.' || c == '#')
            codeLanguage_ += c;
}

// An unmatched end is ignored rather than driving the counter negative.
void FlowBuilder::endCode() {
    endParagraph();
    if (code_ > 0) --code_;
}

void FlowBuilder::beginQuote() {
    endParagraph();
    ++quote_;
}

void FlowBuilder::endQuote() {
    endParagraph();
    if (quote_ > 0) --quote_;
}

void FlowBuilder::beginList(bool ordered, long start, std::string_view format, bool reversed) {
    endParagraph();
    // listCount_ advances only for an outermost list, which gives every nested level one list-id.
    // Unordered lists get format "bullet", and reversed lists step by -1.
    if (lists_.empty()) ++listCount_;
    lists_.push_back({ordered, start, ordered ? std::string(format) : "bullet", reversed ? -1 : 1});
    // A paragraph inside a list but before any item gets list attributes but no label.
    itemFresh_ = false;
}

// An explicit value resets the counter. Bullets get "•". Decimal formats, and numbers outside
// 1–1000000, get plain digits; other formats go through formatListNumber. A reversed list from 2
// gives "2.", "1.", then "0." in plain digits.
void FlowBuilder::beginItem(const long* value) {
    endParagraph();
    if (lists_.empty()) return;  // an item outside any list reads as a paragraph
    List& l = lists_.back();
    if (value) l.next = *value;
    if (!l.ordered) pendingLabel_ = "\u2022";
    else if (l.format == "decimal" || l.next < 1 || l.next > 1000000) pendingLabel_ = std::to_string(l.next) + ".";
    else pendingLabel_ = formatListNumber(static_cast<int>(l.next), l.format) + ".";
    l.next += l.step;
    itemFresh_ = true;
}

void FlowBuilder::endItem() {
    endParagraph();
    itemFresh_ = false;
}

void FlowBuilder::endList() {
    endParagraph();
    if (!lists_.empty()) lists_.pop_back();
    itemFresh_ = false;
}

void FlowBuilder::beginTable() {
    endParagraph();
    // Past kMaxTableDepth, or inside a table already flattened, no table is built. Its rows and
    // cells are ignored and its content flows into the current container, while flatTables_ counts
    // it so the matching endTable is absorbed.
    if (flatTables_ > 0 || tables_.size() >= kMaxTableDepth) {
        ++flatTables_;
        return;
    }
    Table t;
    t.outerContainer = container_;
    t.table = &container_->add("table");
    // Open lists are parked with the table and restored at endTable, so list state does not carry
    // into cells.
    t.lists = std::move(lists_);
    lists_.clear();
    itemFresh_ = false;
    tables_.push_back(std::move(t));
}

// Placeholders for the grid columns a rowspan from above covers, from the
// current column on (to the row's end when toEnd), so columns line up as the
// Word reader's vertically merged cells do.
void FlowBuilder::fillCovered(Table& t, bool toEnd) {
    // Adds one placeholder per run of adjacent covered columns with the same owner. If a cell in
    // the row above spans rows 2 and columns 1–2, a cell begun at column 0 first gets a
    // placeholder at column 1 with colspan 2, and the real cell lands at column 3. With toEnd the
    // loop skips uncovered columns and goes on to the row's end.
    while (t.column < t.coveredRows.size() && t.coveredRows[t.column] > 0) {
        Element* owner = t.spanOwner[t.column];
        uint32_t span = 1;
        while (t.column + span < t.coveredRows.size() && t.coveredRows[t.column + span] > 0 &&
               t.spanOwner[t.column + span] == owner)
            ++span;
        Element& c = t.row->add("cell");
        c.set("column", std::to_string(t.column + 1));
        if (span > 1) c.set("colspan", std::to_string(span));
        c.set("merged", "continue");
        t.column += span;
        if (!toEnd) break;
        while (toEnd && t.column < t.coveredRows.size() && t.coveredRows[t.column] == 0) ++t.column;
    }
}

void FlowBuilder::beginRow(bool header) {
    endParagraph();
    if (flatTables_ > 0 || tables_.empty()) return;
    Table& t = tables_.back();
    // A missing endRow is tolerated: opening a row closes the previous one.
    if (t.row) endRow();
    t.row = &t.table->add("row");
    if (header) t.row->set("header", "true");
    t.column = 0;
    ++t.rows;
}

void FlowBuilder::beginCell(int colspan, int rowspan, bool header) {
    endParagraph();
    if (flatTables_ > 0 || tables_.empty()) return;
    // A cell with no open row opens one.
    if (!tables_.back().row) beginRow(false);
    Table& t = tables_.back();
    if (t.cell) endCell();
    colspan = std::clamp(colspan, 1, 1000);
    rowspan = std::clamp(rowspan, 1, 65534);
    while (t.column < t.coveredRows.size() && t.coveredRows[t.column] > 0) fillCovered(t, false);
    Element& c = t.row->add("cell");
    c.set("column", std::to_string(t.column + 1));
    if (colspan > 1) c.set("colspan", std::to_string(colspan));
    if (rowspan > 1) {
        c.set("rowspan", std::to_string(rowspan));
        // Spanning cells are remembered with their starting row so endTable can trim spans that
        // run past the last row.
        t.spanning.emplace_back(&c, t.rows);
    }
    if (header) c.set("header", "true");
    size_t end = t.column + static_cast<size_t>(colspan);
    // The span goes into pending, not coveredRows, because it only covers rows after this one;
    // endRow applies it.
    if (t.pending.size() < end) {
        t.pending.resize(end, 0);
        t.pendingOwner.resize(end, nullptr);
    }
    for (size_t k = t.column; k < end; ++k) {
        t.pending[k] = static_cast<uint32_t>(rowspan - 1);
        t.pendingOwner[k] = &c;
    }
    t.column = static_cast<uint32_t>(end);
    t.columns = std::max(t.columns, t.column);
    t.cell = &c;
    // Paragraphs now go into the cell; endCell restores the container that held the table.
    container_ = &c;
}

void FlowBuilder::endCell() {
    endParagraph();
    if (flatTables_ > 0 || tables_.empty()) return;
    Table& t = tables_.back();
    t.cell = nullptr;
    container_ = t.outerContainer;
}

void FlowBuilder::endRow() {
    endParagraph();
    if (flatTables_ > 0 || tables_.empty()) return;
    Table& t = tables_.back();
    if (!t.row) return;
    if (t.cell) endCell();
    // Covered columns after the last real cell still get placeholders.
    fillCovered(t, true);
    t.columns = std::max(t.columns, t.column);
    // This row used up one row of every rowspan from above; the cells that began
    // here start theirs.
    size_t n = std::max(t.coveredRows.size(), t.pending.size());
    t.coveredRows.resize(n, 0);
    t.spanOwner.resize(n, nullptr);
    // A cell with rowspan 3 in row 1 sets coverage 2 there; rows 2 and 3 each get a placeholder
    // and count it down to 0.
    for (size_t k = 0; k < n; ++k) {
        if (t.coveredRows[k] > 0) --t.coveredRows[k];
        if (k < t.pending.size() && t.pending[k] > 0) {
            t.coveredRows[k] = t.pending[k];
            t.spanOwner[k] = t.pendingOwner[k];
        }
    }
    t.pending.assign(t.pending.size(), 0);
    t.row = nullptr;
}

void FlowBuilder::endTable() {
    endParagraph();
    if (flatTables_ > 0) {
        --flatTables_;
        return;
    }
    if (tables_.empty()) return;
    if (tables_.back().row) endRow();
    Table& t = tables_.back();
    // A rowspan past the last row covers only the rows there are.
    for (auto& [cell, row] : t.spanning) {
        // most counts the rows from the cell's own row to the end. In a 4-row table a cell in row
        // 3 with rowspan 5 is cut to 2; one in row 4 loses the attribute.
        uint32_t most = t.rows - row + 1;
        if (static_cast<uint32_t>(std::stoi(std::string(cell->get("rowspan")))) > most) {
            if (most > 1) cell->set("rowspan", std::to_string(most));
            else std::erase_if(cell->attrs, [](const Attr& a) { return a.name == "rowspan"; });
        }
    }
    t.table->set("rows", std::to_string(t.rows));
    t.table->set("columns", std::to_string(t.columns));
    // The container and the lists from before the table are restored.
    container_ = t.outerContainer;
    lists_ = std::move(t.lists);
    tables_.pop_back();
}

// Closes the open paragraph, forgets flattened tables, closes every built table from the innermost
// out and drops open lists.
void FlowBuilder::finish() {
    endParagraph();
    flatTables_ = 0;
    while (!tables_.empty()) endTable();
    lists_.clear();
}

}  // namespace scx
