#pragma once
// The one document model every reader fills and every view writes out:
// a tree of typed elements with attributes, text and children. Each element
// has a stable path ("/body/paragraph[3]/run[2]"); see docs/scrivolex.md for
// the element types, their attributes and the path grammar.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scx {

struct Attr {
    std::string name;
    std::string value;
};

// What decides which of a sheet's cells show and in which field: hidden rows and
// columns, and the first used column (fields start there).
struct SheetLayout {
    std::vector<uint32_t> hiddenRows;  // sorted row numbers
    std::vector<uint32_t> hiddenCols;  // sorted column numbers
    uint32_t minCol = 0;
    bool rowHidden(uint32_t r) const;
    bool colHidden(uint32_t c) const;
};

// A sheet's cells kept compactly (a big sheet would not fit as elements).
// Views read it directly; materialiseCells turns it into row/cell elements
// for the element tree and the selector.
struct CellStore : SheetLayout {
    struct Cell {
        uint32_t row = 0;  // 1-based
        uint32_t col = 0;  // 1-based
        uint32_t textOff = 0, textLen = 0;        // displayed text
        uint32_t rawOff = 0, rawLen = 0;          // stored value when it differs from the text
        uint32_t formulaOff = 0, formulaLen = 0;  // formula without "="
        char type = 'n';  // n number, s string, b boolean, e error, d date/time, z empty (styled only)
        bool sharedText = false;  // the text lies in sharedArena (a shared string), not in arena
    };
    std::vector<Cell> cells;     // in row-major order
    std::string arena;           // all texts
    std::shared_ptr<const std::string> sharedArena;  // the workbook's shared strings, not copied per cell
    struct Range {
        uint32_t r1, c1, r2, c2;
    };
    std::vector<Range> merges;
    uint32_t maxRow = 0, maxCol = 0;

    std::string_view text(const Cell& c) const {
        return {(c.sharedText ? sharedArena->data() : arena.data()) + c.textOff, c.textLen};
    }
    std::string_view raw(const Cell& c) const {
        return c.rawLen ? std::string_view(arena.data() + c.rawOff, c.rawLen) : text(c);
    }
    std::string_view formula(const Cell& c) const { return {arena.data() + c.formulaOff, c.formulaLen}; }
    uint32_t add(std::string_view s) {
        uint32_t off = static_cast<uint32_t>(arena.size());
        arena.append(s);
        return off;
    }
};

// A sheet as the text view shows it, kept instead of a CellStore when only the
// text is wanted: the shown text of every cell that has some, nothing else per
// cell, and rows as runs of cells. Eight bytes a cell, as memory is what a big
// sheet costs most.
struct SheetText : SheetLayout {
    struct Row {
        uint32_t row = 0;
        uint32_t first = 0;  // its first cell; its cells run to the next row's first
    };
    static constexpr uint16_t kLong = 0xFFFF;  // textLen of a text too long for it (see text())
    struct Cell {
        uint32_t textOff = 0;
        uint16_t col : 15 = 0;
        uint16_t sharedText : 1 = 0;  // the text lies in sharedArena
        uint16_t textLen = 0;         // 0: shows nothing (merged over)
    };
    std::vector<Row> rows;    // in order
    std::vector<Cell> cells;  // row by row, by column within a row
    std::string arena;        // texts; a long one after its length as 4 bytes
    std::shared_ptr<const std::string> sharedArena;

    std::string_view text(const Cell& c) const {
        if (c.textLen != kLong) return {(c.sharedText ? sharedArena->data() : arena.data()) + c.textOff, c.textLen};
        uint32_t n;
        std::memcpy(&n, arena.data() + c.textOff, sizeof n);
        return {arena.data() + c.textOff + sizeof n, n};
    }
    // Appends a cell's text at the end of `row`.
    void add(uint32_t row, uint32_t col, std::string_view text);
    void addShared(uint32_t row, uint32_t col, uint32_t sharedOff, std::string_view text);
    // Row by row and by column within a row, equal cells in the order they came.
    void sort();

private:
    void push(uint32_t row, Cell c);
};

struct Element;
// Elements come from, and go back to, a pool of nodes (elementpool.cpp): a
// document has one element per run, cell and paragraph, and allocating and
// freeing each of them cost more than reading its XML.
struct ElementDelete {
    void operator()(Element* e) const noexcept;
};
using ElementPtr = std::unique_ptr<Element, ElementDelete>;
// A fresh element of this type, taken from the pool.
ElementPtr makeElement(std::string_view type);

// A member added here is cleared in makeElement too, as nodes are reused.
struct Element {
    std::string type;
    std::vector<Attr> attrs;
    std::string text;  // the element's own text (runs, cells, …); containers have none
    std::vector<ElementPtr> children;
    Element* parent = nullptr;
    uint32_t ordinal = 0;  // 1-based among siblings of the same type
    std::string key;       // path key when not the ordinal: a row's number, a cell's reference
    std::shared_ptr<CellStore> cells;  // sheets only
    std::unique_ptr<SheetText> sheetText;  // sheets read for their text only, instead of cells
    bool cellsMaterialised = false;

    explicit Element(std::string t = {}) : type(std::move(t)) {}

    Element& add(std::string_view childType);
    const std::string* attr(std::string_view name) const;
    std::string_view get(std::string_view name) const;  // "" when absent
    Element& set(std::string_view name, std::string value);
    Element& setIf(std::string_view name, std::string value) {  // skips empty values
        if (!value.empty()) set(name, std::move(value));
        return *this;
    }

    std::string pathSegment() const;  // "paragraph[3]", "row[12]", "cell[B12]"
    std::string path() const;         // "/" for the root
    // Text of the element and its descendants in document order.
    std::string allText() const;
    size_t childCount() const { return children.size(); }
};

struct Issue {
    std::string severity;  // "error", "warning", "info"
    std::string code;      // short stable word: "hidden-sheet", "formula-error", …
    std::string message;
    std::string path;
};

struct Document {
    std::string format;  // "docx", "xlsx", "pptx"
    ElementPtr root = makeElement("document");
    uint64_t fileSize = 0;
    uint64_t uncompressedSize = 0;  // declared sizes of all parts
    uint64_t partCount = 0;
    std::vector<Issue> issues;       // problems only the reader can see
    std::vector<Attr> properties;    // title, creator, pages, … from docProps
    std::string property(std::string_view name) const;
};

// Builds the row/cell elements of every sheet from its CellStore (for get/query).
void materialiseCells(Element& sheet);
void materialiseAll(Document& doc);

// Finds the element at a path ("/" is the root); null when there is none.
const Element* findPath(const Element& root, std::string_view path);

// Spreadsheet references.
std::string columnName(uint32_t col);                 // 1 -> "A", 28 -> "AB"
bool parseCellRef(std::string_view ref, uint32_t& row, uint32_t& col);  // "B12"

}  // namespace scx
