/*
 * Implements the element model's attributes, paths, flattened text, spreadsheet cell references
 * and the expansion of a sheet's packed cells into row and cell elements. Each element's ordinal
 * counts its same-type siblings up to and including itself, and a key, when set, replaces the
 * ordinal in paths. path writes segments as type[key-or-ordinal] and findPath reads the same form.
 * SheetText keeps cells in a flat vector grouped by row, with their text in one arena.
 */
#include "model.h"

#include <algorithm>

namespace scx {

// hiddenRows and hiddenCols must be sorted ascending for binary_search to work.
bool SheetLayout::rowHidden(uint32_t r) const { return std::binary_search(hiddenRows.begin(), hiddenRows.end(), r); }
bool SheetLayout::colHidden(uint32_t c) const { return std::binary_search(hiddenCols.begin(), hiddenCols.end(), c); }

// A new row group starts only when row differs from the previous cell's row, and rows[i].first is
// the index of that row's first cell. Example: cells pushed for rows 3, 3, 5 give rows {3,0} and
// {5,2}.
void SheetText::push(uint32_t row, Cell c) {
    if (rows.empty() || rows.back().row != row) rows.push_back({row, static_cast<uint32_t>(cells.size())});
    cells.push_back(c);
}

// Text shorter than kLong keeps its length in textLen. Longer text stores kLong as a marker and a
// 4-byte length in the arena just before the text, with textOff pointing at that length.
void SheetText::add(uint32_t row, uint32_t col, std::string_view t) {
    Cell c;
    c.col = static_cast<uint16_t>(col);
    c.textOff = static_cast<uint32_t>(arena.size());
    if (t.size() < kLong) {
        c.textLen = static_cast<uint16_t>(t.size());
    } else {
        c.textLen = kLong;
        uint32_t n = static_cast<uint32_t>(t.size());
        arena.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
    arena.append(t);
    push(row, c);
}

// Refers to shared text at sharedOff instead of copying it; the sharedText flag tells readers
// which store textOff points into.
void SheetText::addShared(uint32_t row, uint32_t col, uint32_t sharedOff, std::string_view t) {
    if (t.size() >= kLong) return add(row, col, t);  // copied, as the length does not fit
    Cell c;
    c.col = static_cast<uint16_t>(col);
    c.sharedText = 1;
    c.textOff = sharedOff;
    c.textLen = static_cast<uint16_t>(t.size());
    push(row, c);
}

// Rebuilds the groups in row-then-column order; the stable sort keeps cells with the same position
// in arrival order. Pushing them again merges groups of one row that arrived apart, so rows 2, 1,
// 2 become 1, 2.
void SheetText::sort() {
    struct Placed {
        uint32_t row, col;
        Cell cell;
    };
    std::vector<Placed> all;
    all.reserve(cells.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        size_t end = r + 1 < rows.size() ? rows[r + 1].first : cells.size();
        for (size_t i = rows[r].first; i < end; ++i) all.push_back({rows[r].row, cells[i].col, cells[i]});
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Placed& a, const Placed& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    rows.clear();
    cells.clear();
    for (const Placed& p : all) push(p.row, p.cell);
}

// The ordinal is one more than that of the nearest earlier sibling of the same type, or 1 if there
// is none. Example: after children paragraph, table, paragraph, a new paragraph gets 3.
Element& Element::add(std::string_view childType) {
    ElementPtr e = makeElement(childType);
    e->parent = this;
    e->ordinal = 1;
    // Same-type siblings are usually adjacent, so this scan stops early.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->type == childType) {
            e->ordinal = (*it)->ordinal + 1;
            break;
        }
    children.push_back(std::move(e));
    return *children.back();
}

// Linear scan that returns the first match, or null when the name is absent.
const std::string* Element::attr(std::string_view name) const {
    for (auto& a : attrs)
        if (a.name == name) return &a.value;
    return nullptr;
}

// Gives an empty view both when the attribute is absent and when its value is empty.
std::string_view Element::get(std::string_view name) const {
    const std::string* v = attr(name);
    return v ? std::string_view(*v) : std::string_view();
}

// An existing name gets its value replaced in place, keeping attribute order and leaving no
// duplicate.
Element& Element::set(std::string_view name, std::string value) {
    for (auto& a : attrs)
        if (a.name == name) {
            a.value = std::move(value);
            return *this;
        }
    if (attrs.empty()) attrs.reserve(4);  // most elements get a few; growing one by one cost a tenth of a read
    attrs.push_back({std::string(name), std::move(value)});
    return *this;
}

// Example: the third paragraph with no key gives paragraph[3]; a cell keyed B7 gives cell[B7].
std::string Element::pathSegment() const {
    return type + "[" + (key.empty() ? std::to_string(ordinal) : key) + "]";
}

// Climbs to the root, which has no parent and adds no segment, then writes the segments from the
// root down, for example /table[1]/row[2].
std::string Element::path() const {
    if (!parent) return "/";
    std::vector<const Element*> chain;
    for (const Element* e = this; e->parent; e = e->parent) chain.push_back(e);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out += '/';
        out += (*it)->pathSegment();
    }
    return out;
}

namespace {
bool isBlock(const std::string& t) {
    return t == "paragraph" || t == "row" || t == "table" || t == "sheet" || t == "slide" || t == "shape" ||
           t == "notes" || t == "footnote" || t == "endnote" || t == "comment" || t == "header" || t == "footer" ||
           t == "textbox" || t == "body" || t == "smartart" || t == "chart";
}

// Blocks are separated by a line end and cells by a tab, so texts do not run together.
void appendText(const Element& e, std::string& out) {
    // A separator goes in only between texts and never right after a line end: a block child adds
    // '\n', a cell adds a tab, and other children join directly. Example: a row with cells "a" and
    // "b" gives "a\tb".
    out += e.text;
    for (auto& c : e.children) {
        if (!out.empty() && out.back() != '\n') {
            if (isBlock(c->type)) out += '\n';
            else if (c->type == "cell") out += '\t';
        }
        appendText(*c, out);
    }
}
}  // namespace

std::string Element::allText() const {
    std::string out;
    appendText(*this, out);
    return out;
}

std::string Document::property(std::string_view name) const {
    for (auto& a : properties)
        if (a.name == name) return a.value;
    return {};
}

// Letters in bijective base 26, where 1 is A, 26 is Z and 27 is AA; 0 gives an empty string. For
// 28: rem 1 gives B and col becomes 1, then rem 0 gives A in front, so the result is AB.
std::string columnName(uint32_t col) {
    std::string s;
    while (col > 0) {
        uint32_t rem = (col - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + rem));
        col = (col - 1) / 26;
    }
    return s;
}

// Accepts A1-style references with an optional $ before the letters and before the digits, and
// letters in either case. Columns run to 16384 and rows from 1 to 1048576. Example: "$b$12" gives
// col 2, row 12. On failure, row and col are left untouched.
bool parseCellRef(std::string_view ref, uint32_t& row, uint32_t& col) {
    size_t i = 0;
    uint64_t c = 0, r = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    size_t letters = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
        if (++letters > 3) return false;  // beyond XFD
        ++i;
    }
    if (i < ref.size() && ref[i] == '$') ++i;
    size_t digits = 0;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + static_cast<uint64_t>(ref[i] - '0');
        if (++digits > 7) return false;  // beyond 1,048,576
        ++i;
    }
    if (i != ref.size() || letters == 0 || digits == 0 || c > 16384 || r == 0 || r > 1048576) return false;
    row = static_cast<uint32_t>(r);
    col = static_cast<uint32_t>(c);
    return true;
}

// Runs once per sheet, because the flag is set first. Rows get their own ordinals counted here
// rather than through add, and their key and index come from the row number. Example: row 7 with a
// cell in column 2 gives row key 7 and cell key B7.
void materialiseCells(Element& sheet) {
    if (!sheet.cells || sheet.cellsMaterialised) return;
    sheet.cellsMaterialised = true;
    const CellStore& cs = *sheet.cells;
    std::vector<ElementPtr> rows;
    Element* row = nullptr;
    uint32_t rowOrdinal = 0;
    for (const auto& c : cs.cells) {
        if (!row || std::to_string(c.row) != row->key) {
            rows.push_back(makeElement("row"));
            row = rows.back().get();
            row->parent = &sheet;
            row->ordinal = ++rowOrdinal;
            row->key = std::to_string(c.row);
            row->set("index", row->key);
            if (cs.rowHidden(c.row)) row->set("hidden", "true");
        }
        Element& cell = row->add("cell");
        cell.key = columnName(c.col) + std::to_string(c.row);
        cell.set("ref", cell.key);
        cell.set("type", std::string(1, c.type));
        if (c.rawLen) cell.set("value", std::string(cs.raw(c)));
        if (c.formulaLen) cell.set("formula", std::string(cs.formula(c)));
        if (cs.colHidden(c.col)) cell.set("hidden", "true");
        cell.text = std::string(cs.text(c));
    }
    // Rows come first, before the sheet's other children (merges, tables, comments).
    for (auto& c : sheet.children) rows.push_back(std::move(c));
    sheet.children = std::move(rows);
}

// Only the root's direct children that carry cells are expanded.
void materialiseAll(Document& doc) {
    for (auto& c : doc.root->children)
        if (c->cells) materialiseCells(*c);
}

namespace {
// Compares ASCII letters without regard to case by setting bit 0x20, so b7 matches B7.
bool lowerKeyEq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}
}  // namespace

// Empty segments from repeated or trailing slashes are skipped, and a segment without brackets
// means [1]. Each segment picks the first child of that type whose key, or ordinal when it has no
// key, equals the bracket text; cell keys also match case-insensitively. Example: /table/row[2]
// finds table[1], then its second row.
const Element* findPath(const Element& root, std::string_view path) {
    if (path.empty()) return nullptr;
    const Element* cur = &root;
    size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == '/') {
            ++pos;
            continue;
        }
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(pos, end - pos);
        pos = end;
        std::string_view type = seg, key = "1";
        if (size_t b = seg.find('['); b != std::string_view::npos) {
            // The bracket must close at the very end of the segment; otherwise there is no match.
            if (seg.back() != ']') return nullptr;
            type = seg.substr(0, b);
            key = seg.substr(b + 1, seg.size() - b - 2);
        }
        const Element* next = nullptr;
        for (auto& c : cur->children) {
            if (c->type != type) continue;
            bool match = c->key.empty() ? key == std::to_string(c->ordinal) : key == c->key;
            if (!match && !c->key.empty() && type == "cell") match = lowerKeyEq(key, c->key);
            if (match) {
                next = c.get();
                break;
            }
        }
        if (!next) return nullptr;
        cur = next;
    }
    return cur;
}

}  // namespace scx
