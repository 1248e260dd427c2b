// Excel reader: workbook, styles and shared strings, then each worksheet
// scanned as it is inflated, straight into a compact cell store (sheets can hold
// millions of cells), or into just its shown text when that is all that is wanted.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "../numfmt.h"
#include "../xml.h"
#include "drawing.h"
#include "officeparts.h"
#include "reader.h"
#include "sheetscan.h"

namespace scx {
namespace {

// Reads an Excel workbook into the document tree. Shared strings and cell number formats are
// loaded first, because show() formats every cell from them. Each worksheet is then streamed
// through SheetScan into one of two sinks: StoreCells builds the full CellStore with text, stored
// values and formulas, while TextCells keeps only the shown text. Both sinks share the
// shared-string arena rather than copying it. After a sheet is scanned, its cells are put in
// row-then-column order, cells covered by merges are blanked, and hidden rows and columns are
// attached. Tables, comments and charts come from the sheet's related parts.
struct SharedStrings {
    std::shared_ptr<std::string> arena = std::make_shared<std::string>();
    std::vector<std::pair<uint32_t, uint32_t>> items;  // offset, length
    std::string_view get(size_t i) const {
        if (i >= items.size()) return {};
        return {arena->data() + items[i].first, items[i].second};
    }
};

// The shared strings part, scanned as it is inflated.
class SharedStringScan : public XmlStream {
public:
    explicit SharedStringScan(SharedStrings& sst) : sst_(sst) {}
    bool malformed = false;

protected:
    // Called once per inflated piece. Returning true asks for more input, and returning false ends
    // the stream. An item runs from its si start until rich_.step reports it over. When Done
    // arrives mid-item, the partial item is still added, so the strings read so far keep their
    // places.
    bool scan(XmlScan& x) override {
        for (;;) {
            XmlScan::Kind k = x.next();
            if (k == XmlScan::More) return true;
            if (inItem_) {
                if (k != XmlScan::Done && !rich_.step(x, k, "si", item_)) continue;
                inItem_ = false;
                add();
            }
            if (k == XmlScan::Done) {
                malformed = x.malformed();
                return false;
            }
            if (k == XmlScan::Start && x.name() == "si") {
                item_.clear();
                // A self-closing si still adds an empty string, so every later index lines up with
                // its position in the part.
                if (x.selfClosing()) add();
                else inItem_ = true, rich_ = {};
            }
        }
    }

private:
    // Each item is decoded, then appended to the one arena and recorded as a 32-bit offset and
    // length. show() later hands out views and offsets into that arena instead of copies.
    void add() {
        decodeXString(item_);
        sst_.items.emplace_back(static_cast<uint32_t>(sst_.arena->size()), static_cast<uint32_t>(item_.size()));
        *sst_.arena += item_;
    }
    SharedStrings& sst_;
    RichText rich_;
    bool inItem_ = false;
    std::string item_;
};

// What a cell shows (see XlsxReader::show).
struct Shown {
    char type = 'n';
    std::string_view text;
    bool shared = false;      // text is a shared string as stored, not a copy: at sharedOff in their arena
    uint32_t sharedOff = 0;
    bool rawDiffers = false;  // a number whose text is not its stored value
};

// Cells covered by a merge (all but its top-left) show nothing: merged cells appear once.
void blankCovered(std::vector<CellStore::Cell>& cells, const CellStore::Range& m) {
    auto less = [](const CellStore::Cell& a, std::pair<uint32_t, uint32_t> b) {
        return a.row != b.first ? a.row < b.first : a.col < b.second;
    };
    auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(m.r1, m.c1), less);
    for (; it != cells.end() && it->row <= m.r2; ++it) {
        if (it->col < m.c1 || it->col > m.c2) {
            // Once a row passes the merge's last column, the scan jumps to the next row's first
            // cell at or after c1. The minus one offsets the loop's ++it. For example, with merge
            // A1:B3, the cell at row 1, column 5 leads straight to row 2's first cell at column 1
            // or later.
            if (it->col > m.c2) it = std::lower_bound(it, cells.end(), std::make_pair(it->row + 1, m.c1), less) - 1;
            continue;
        }
        // The top-left cell keeps its text. Every other covered cell keeps its entry but gets zero
        // text length.
        if (it->row == m.r1 && it->col == m.c1) continue;
        it->textLen = 0;
    }
}

// The same blanking on the text view. It finds the rows in the merge by binary search, then finds
// each row's cells from c1 inside that row's slice of st.cells, which runs from the row's first up
// to the next row's first.
void blankCovered(SheetText& st, const CellStore::Range& m) {
    auto row = std::lower_bound(st.rows.begin(), st.rows.end(), m.r1,
                                [](const SheetText::Row& a, uint32_t r) { return a.row < r; });
    for (; row != st.rows.end() && row->row <= m.r2; ++row) {
        auto first = st.cells.begin() + row->first;
        auto last = row + 1 != st.rows.end() ? st.cells.begin() + (row + 1)->first : st.cells.end();
        auto c = std::lower_bound(first, last, m.c1, [](const SheetText::Cell& a, uint32_t col) { return a.col < col; });
        for (; c != last && c->col <= m.c2; ++c)
            if (row->row != m.r1 || c->col != m.c1) c->textLen = 0;
    }
}

// A whole number as General writes it: up to 15 digits, no leading zero, no "+" or "-0".
bool plainWholeNumber(std::string_view v) {
    // For example, "42" and "-7" pass; "007", "-0", "+5", "1.0" and any value of 16 or more digits
    // fail. show() then parses and reprints those instead.
    bool negative = v.starts_with('-');
    std::string_view digits = v.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 15) return false;
    if (digits[0] == '0' && (digits.size() > 1 || negative)) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

// What a part may hold, from its declared size within the limits: a hint for
// reserving, never trusted further (reserved pages left unused cost nothing).
size_t sizeHint(const Entry& e, const Package& pkg) {
    const Limits& limits = pkg.limits();
    // The compressed size is clamped to the file size and raised to at least 1, so a zero or
    // oversized declared size still gives a usable ratio bound.
    uint64_t compressed = std::max<uint64_t>(std::min(e.compressed, pkg.fileSize()), 1);
    double byRatio = limits.maxRatio * static_cast<double>(compressed);
    uint64_t cap = limits.maxPartBytes;
    // The ratio bound replaces the part cap only when it is smaller, and never drops below
    // ratioSlack. For example, with a ratio of 100 and 2000 compressed bytes, the cap is 200000
    // bytes unless ratioSlack is larger.
    if (byRatio < static_cast<double>(cap)) cap = std::max(limits.ratioSlack, static_cast<uint64_t>(byRatio));
    // The hint is the smallest of the declared size, the cap and 1 GiB.
    return static_cast<size_t>(std::min<uint64_t>({e.size, cap, 1ull << 30}));
}

class XlsxReader {
public:
    XlsxReader(const Package& pkg, const std::string& main, Document& doc, const ReadOptions& opts)
        : pkg_(pkg), main_(main), doc_(doc), opts_(opts) {}

    // The order matters: styles and shared strings must be loaded before any sheet is read,
    // because show() uses formats_ and sst_. Sheets keep their workbook order and a 1-based index,
    // and a sheet with a missing part still takes its index and its place in sheetNames.
    Status run() {
        auto wb = readXml(pkg_, main_);
        if (!wb) return std::unexpected(wb.error());
        pugi::xml_node root = (*wb)->document_element();
        if (localName(root) != "workbook")
            return fail("the main part " + main_ + " is not an Excel workbook (root <" + std::string(root.name()) + ">)");
        date1904_ = root.child("workbookPr").attribute("date1904").as_bool();
        if (date1904_) doc_.root->set("date-system", "1904");
        loadStyles();
        if (auto st = loadSharedStrings(); !st) return st;
        std::vector<std::string> sheetNames;
        int index = 0;
        for (const WorkbookSheet& s : workbookSheets(pkg_, main_, root)) {
            ++index;
            Element& sheet = doc_.root->add("sheet");
            const std::string& name = s.name;
            sheetNames.push_back(name);
            sheet.set("name", name);
            sheet.set("index", std::to_string(index));
            sheet.set("state", s.state.empty() ? "visible" : s.state);
            const Relationship* r = s.rel;
            if (!r || r->external || !pkg_.has(r->target)) {
                sheet.set("kind", "worksheet");
                // The sheet element stays, with an error issue, and reading goes on with the next
                // sheet.
                doc_.issues.push_back({"error", "missing-part", "sheet \"" + name + "\" has no part in the package", sheet.path()});
                continue;
            }
            sheet.set("part", r->target);
            if (r->kind() == "chartsheet") {
                sheet.set("kind", "chartsheet");
                // A chartsheet has no cells, so only the charts of its drawings are read.
                readDrawings(r->target, sheet);
                continue;
            }
            sheet.set("kind", r->kind() == "dialogsheet" ? "dialogsheet" : "worksheet");
            if (auto st = readSheet(r->target, sheet); !st) return st;
        }
        for (pugi::xml_node d : root.child("definedNames").children("definedName")) {
            Element& e = doc_.root->add("definedName");
            e.set("name", d.attribute("name").value());
            e.set("value", d.child_value());
            if (d.attribute("localSheetId")) {
                size_t id = d.attribute("localSheetId").as_uint();
                // localSheetId indexes sheets in workbook order, including sheets whose part is
                // missing. An out-of-range id leaves the name without a scope.
                if (id < sheetNames.size()) e.set("scope", sheetNames[id]);
            }
            if (d.attribute("hidden").as_bool()) e.set("hidden", "true");
        }
        for (auto& r : pkg_.relationships(main_))
            if (r.kind() == "externalLink") {
                std::string target = r.target;
                // The link part's own externalLinkPath target replaces the relationship target
                // only when that part reads as XML. Otherwise the warning names the link part
                // itself.
                if (auto x = readXml(pkg_, r.target))
                    if (const Relationship* er = pkg_.relationshipOfKind(r.target, "externalLinkPath")) target = er->target;
                doc_.issues.push_back({"warning", "external-link", "the workbook links to an external workbook: " + target, "/"});
            }
        return {};
    }

private:
    void loadStyles() {
        const Relationship* r = pkg_.relationshipOfKind(main_, "styles");
        if (!r) return;
        auto x = readXml(pkg_, r->target);
        if (!x) return;
        // formats_ is indexed by a cell's style number. With no styles part, or one that does not
        // read, it stays empty, and every cell is treated as having no format.
        formats_ = cellNumberFormats((*x)->document_element());
    }

    Status loadSharedStrings() {
        const Relationship* r = pkg_.relationshipOfKind(main_, "sharedStrings");
        if (!r || !pkg_.has(r->target)) return {};
        const Entry& e = *pkg_.find(r->target);
        // Decoded text is shorter than its XML by at least the markup of each item:
        // half is a fair first guess that keeps a workbook of millions of tiny strings
        // from reserving its whole XML size against the memory cap.
        sst_.arena->reserve(sizeHint(e, pkg_) / 2);
        SharedStringScan scan(sst_);
        if (auto done = pkg_.read(e, &scan); !done) return std::unexpected(done.error());
        if (scan.malformed) return fail("part " + r->target + " is not well-formed XML");
        return {};
    }

    // Null for a style beyond the loaded formats. Callers then treat the cell as General.
    const NumberFormat* format(size_t style) const {
        return style < formats_.size() ? &formats_[style] : nullptr;
    }

    // What a cell shows, from its type, stored value, style and inline text; nothing for
    // a cell without value or formula. The one place cells are formatted, for the full
    // model and the text-only read alike. The text may lie in `buf`.
    std::optional<Shown> show(const CellXml& x, std::string& buf) const {
        Shown s;
        s.type = x.type;
        switch (x.type) {
            case 's': {
                size_t idx = 0;
                // A value that does not parse leaves idx at 0, so it shows the first shared
                // string.
                std::from_chars(x.value.data(), x.value.data() + x.value.size(), idx);
                const NumberFormat* f = format(x.style);
                // Under a text format the string cannot be returned as a shared view, because
                // formatText may change it. It falls through to the text-format step below. An
                // index out of range gives empty text.
                if (idx < sst_.items.size() && !(f && f->isText())) {
                    s.text = sst_.get(idx);
                    s.shared = true;
                    s.sharedOff = sst_.items[idx].first;
                    return s;
                }
                s.text = sst_.get(idx);
                break;
            }
            case 'i':
                s.text = x.inlineText;
                s.type = 's';
                break;
            case 'b':
                // Only "1" or "true" count as TRUE; any other stored value shows FALSE.
                s.text = x.value == "1" || x.value == "true" ? "TRUE" : "FALSE";
                break;
            case 'e':
                s.text = x.value;
                break;
            case 'S':  // formula string result
                buf.clear();
                XmlScan::decode(x.value, buf);
                decodeXString(buf);
                s.text = buf;
                s.type = 's';
                break;
            case 'd': {
                // ISO 8601 date cells: shown as written (date, and time when not midnight).
                buf = x.value;
                // For example, a value with a date part and "T00:00:00" keeps only the date part.
                // Otherwise each 'T' becomes a space.
                if (buf.ends_with("T00:00:00")) buf.resize(buf.size() - 9);
                std::replace(buf.begin(), buf.end(), 'T', ' ');
                s.text = buf;
                break;
            }
            default: {
                if (x.value.empty()) {
                    // A formula with no cached value still yields a cell, typed as a number with
                    // empty text, so its formula is kept.
                    if (x.formula.empty()) return std::nullopt;
                    s.type = 'n';
                    break;
                }
                const NumberFormat* f = format(x.style);
                if ((!f || f->isGeneral()) && plainWholeNumber(x.value)) {
                    s.text = x.value;  // General shows it as stored: no need to parse and print it
                    break;
                }
                double v = 0;
                auto res = std::from_chars(x.value.data(), x.value.data() + x.value.size(), v);
                // A value that does not parse as a number is shown as stored, with rawDiffers left
                // false.
                if (res.ec != std::errc()) {
                    s.text = x.value;
                    break;
                }
                if (f && f->isDate()) s.type = 'd';
                buf = f ? f->format(v, date1904_) : formatGeneral(v);
                // rawDiffers is set only when formatting changed the text. For example, a stored
                // 0.5 under a format that prints it differently keeps both forms, while a General
                // value printing back as stored does not.
                if (buf == x.value) {
                    s.text = x.value;
                } else {
                    s.text = buf;
                    s.rawDiffers = true;
                }
            }
        }
        // Text formats apply to every string result: shared strings under a text format, inline
        // strings and formula strings alike.
        if (s.type == 's' && !s.text.empty()) {
            if (const NumberFormat* f = format(x.style); f && f->isText()) {
                buf = f->formatText(s.text);
                s.text = buf;
            }
        }
        return s;
    }

    // The full model: every cell with its text, stored value and formula.
    class StoreCells : public CellSink {
    public:
        std::shared_ptr<CellStore> cs = std::make_shared<CellStore>();

        StoreCells(const XlsxReader& reader, size_t xmlSize) : reader_(reader) {
            cs->sharedArena = reader.sst_.arena;
            // A cell takes at least ~22 bytes of XML.
            cs->cells.reserve(xmlSize / 22);
        }
        void cell(const CellXml& x) override {
            auto s = reader_.show(x, buf_);
            if (!s) return;
            CellStore::Cell c;
            c.row = x.row;
            c.col = x.col;
            c.type = s->type;
            // A shared string stores only its offset into the shared arena; other text is copied
            // into the store's own arena.
            if (s->shared) {
                c.sharedText = true;
                c.textOff = s->sharedOff;
            } else {
                // The stored value is kept only when it differs from the shown text and the tree
                // option is set.
                if (s->rawDiffers && reader_.opts_.tree) {  // the stored value matters to get and query only
                    c.rawOff = cs->add(x.value);
                    c.rawLen = static_cast<uint32_t>(x.value.size());
                }
                c.textOff = cs->add(s->text);
            }
            c.textLen = static_cast<uint32_t>(s->text.size());
            if (!x.formula.empty()) {
                c.formulaOff = cs->add(x.formula);
                c.formulaLen = static_cast<uint32_t>(x.formula.size());
            }
            cs->cells.push_back(c);
            if (c.row > cs->maxRow) cs->maxRow = c.row;
            if (c.col > cs->maxCol) cs->maxCol = c.col;
            // minCol 0 means not yet set.
            if (cs->minCol == 0 || c.col < cs->minCol) cs->minCol = c.col;
        }

    private:
        const XlsxReader& reader_;
        std::string buf_;
    };

    // The text view's form: only cells that show some text, and only that text.
    class TextCells : public CellSink {
    public:
        std::unique_ptr<SheetText> st = std::make_unique<SheetText>();

        TextCells(const XlsxReader& reader, size_t xmlSize) : reader_(reader) {
            st->sharedArena = reader.sst_.arena;
            // Reserved, not touched: growing by copying would fault in every page twice.
            // A cell takes at least ~22 bytes of XML, a row with one at least ~38.
            st->cells.reserve(xmlSize / 22);
            st->rows.reserve(xmlSize / 38);
            st->arena.reserve(xmlSize / 2);
        }
        void cell(const CellXml& x) override {
            auto s = reader_.show(x, buf_);
            if (!s) return;
            // Cells without text still decide where the fields start.
            if (st->minCol == 0 || x.col < st->minCol) st->minCol = x.col;
            if (s->text.empty()) return;
            if (s->shared) st->addShared(x.row, x.col, s->sharedOff, s->text);
            else st->add(x.row, x.col, s->text);
        }

    private:
        const XlsxReader& reader_;
        std::string buf_;
    };

    Status readSheet(const std::string& part, Element& sheet) {
        const Entry& e = *pkg_.find(part);
        size_t hint = sizeHint(e, pkg_);
        std::optional<StoreCells> store;
        std::optional<TextCells> text;
        CellSink* sink;
        // The sink lives in a std::optional on this frame, so only the one chosen is constructed.
        // After the scan, whichever is engaged is handed to the sheet.
        if (opts_.textOnly) sink = &text.emplace(*this, hint);
        else sink = &store.emplace(*this, hint);
        SheetScan scan(part, sheet, *sink);
        if (auto done = pkg_.read(e, &scan); !done) return std::unexpected(done.error());
        if (auto st = scan.status(); !st) return st;

        // Hidden rows are only sorted, while hidden columns are also deduplicated, since they are
        // listed as a string.
        std::vector<uint32_t>& hiddenRows = scan.hiddenRows;
        std::vector<uint32_t>& hiddenCols = scan.hiddenCols;
        std::sort(hiddenRows.begin(), hiddenRows.end());
        std::sort(hiddenCols.begin(), hiddenCols.end());
        hiddenCols.erase(std::unique(hiddenCols.begin(), hiddenCols.end()), hiddenCols.end());
        if (!hiddenCols.empty()) {
            std::string list;
            // Column names are joined with commas and no spaces.
            for (uint32_t c : hiddenCols) list += (list.empty() ? "" : ",") + columnName(c);
            sheet.set("hidden-columns", list);
        }
        std::vector<CellStore::Range> merges = readMerges(scan.mergeRefs, sheet);
        if (text) {
            SheetText& st = *text->st;
            // Sorting must come before blanking, because blankCovered searches by row and column.
            if (!scan.sorted) st.sort();
            for (auto& m : merges) blankCovered(st, m);
            st.hiddenRows = std::move(hiddenRows);
            st.hiddenCols = std::move(hiddenCols);
            sheet.sheetText = std::move(text->st);
        } else {
            CellStore& cs = *store->cs;
            if (!scan.sorted)
                std::stable_sort(cs.cells.begin(), cs.cells.end(), [](const CellStore::Cell& a, const CellStore::Cell& b) {
                    return a.row != b.row ? a.row < b.row : a.col < b.col;
                });
            for (auto& m : merges) blankCovered(cs.cells, m);
            cs.hiddenRows = std::move(hiddenRows);
            cs.hiddenCols = std::move(hiddenCols);
            cs.merges = std::move(merges);
            // The store is shared with the sheet rather than moved, since cs is a shared_ptr.
            sheet.cells = store->cs;
        }
        readSheetParts(part, sheet);
        return {};
    }

    // The merged ranges that parse, each also a `merge` child of the sheet.
    static std::vector<CellStore::Range> readMerges(const std::vector<std::string>& refs, Element& sheet) {
        std::vector<CellStore::Range> merges;
        for (const std::string& ref : refs) {
            size_t colon = ref.find(':');
            // A ref without a colon names one cell, not a range, and is skipped, as is any ref
            // whose ends do not parse.
            if (colon == std::string::npos) continue;
            CellStore::Range m{};
            if (!parseCellRef(std::string_view(ref).substr(0, colon), m.r1, m.c1) ||
                !parseCellRef(std::string_view(ref).substr(colon + 1), m.r2, m.c2))
                continue;
            // Corners given in reverse order are normalised, so a ref such as "C3:A1" becomes rows
            // 1 to 3 and columns 1 to 3, the shape blankCovered needs. The merge child keeps the
            // ref as written.
            if (m.r2 < m.r1) std::swap(m.r1, m.r2);
            if (m.c2 < m.c1) std::swap(m.c1, m.c2);
            merges.push_back(m);
            sheet.add("merge").set("ref", ref);
        }
        return merges;
    }

    void readSheetParts(const std::string& part, Element& sheet) {
        for (auto& r : pkg_.relationships(part)) {
            if (r.external) continue;
            if (r.kind() == "table") {
                auto x = readXml(pkg_, r.target);
                if (!x) continue;
                pugi::xml_node t = (*x)->document_element();
                Element& e = sheet.add("table");
                std::string name = t.attribute("displayName").value();
                // displayName is preferred, and name is used when it is empty.
                e.set("name", name.empty() ? t.attribute("name").value() : name);
                e.set("ref", t.attribute("ref").value());
                std::string cols;
                for (pugi::xml_node c : t.child("tableColumns").children("tableColumn"))
                    cols += (cols.empty() ? "" : ", ") + std::string(c.attribute("name").value());
                e.setIf("columns", cols);
            } else if (r.kind() == "comments") {
                auto x = readXml(pkg_, r.target);
                if (!x) continue;
                pugi::xml_node root = (*x)->document_element();
                std::vector<std::string> authors;
                for (pugi::xml_node a : root.child("authors").children("author")) authors.push_back(a.child_value());
                for (pugi::xml_node c : root.child("commentList").children("comment")) {
                    Element& e = sheet.add("comment");
                    e.set("ref", c.attribute("ref").value());
                    size_t a = c.attribute("authorId").as_uint();
                    // authorId indexes the authors list in document order. An id out of range, or
                    // an empty author, leaves no author attribute.
                    if (a < authors.size()) e.setIf("author", authors[a]);
                    e.text = collectText(c.child("text"), "t");
                }
            } else if (r.kind() == "drawing") {
                readDrawing(r.target, sheet);
            }
        }
    }

    void readDrawings(const std::string& part, Element& sheet) {
        for (auto& r : pkg_.relationships(part))
            if (!r.external && r.kind() == "drawing") readDrawing(r.target, sheet);
    }

    // Only charts are read from a drawing; its other relationships are ignored.
    void readDrawing(const std::string& drawingPart, Element& sheet) {
        for (auto& r : pkg_.relationships(drawingPart))
            if (!r.external && r.kind() == "chart") readChart(pkg_, r.target, sheet);
    }

    const Package& pkg_;
    std::string main_;
    Document& doc_;
    const ReadOptions& opts_;
    bool date1904_ = false;
    std::vector<NumberFormat> formats_;
    SharedStrings sst_;
};

}  // namespace

Status readXlsx(const Package& pkg, const std::string& mainPart, Document& doc, const ReadOptions& opts) {
    return XlsxReader(pkg, mainPart, doc, opts).run();
}

}  // namespace scx
